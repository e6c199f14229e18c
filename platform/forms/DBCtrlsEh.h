// Data-aware date and number edits, each bound to one field of a data source
// (as TDBEdit is): a date (or date and time) edit with an edit format in the
// codes YYYY MM DD HH NN SS, and a number edit for integer and float fields.
#pragma once

#include <QDateTimeEdit>
#include <QString>
#include <string>
#include <string_view>

#include "platform/db/DB.h"
#include "platform/forms/DBCtrls.h"

// What a date edit edits.
enum TDateTimeKind {
  dtkDate,      // a date; the field gets the date at 00:00
  dtkDateTime,  // a date and a time of day
};

// Converts an edit format in the codes YYYY (or YY) year, MM (or M) month,
// DD (or D) day, HH (or H) hour of 24, NN (or N) minutes, SS (or S) seconds,
// in either letter case, into a Qt date-time display format. Text in single
// or double quotes and letters that are no code are copied as literal text;
// every other character as it stands.
// "YYYY/MM/DD HH:NN" gives "yyyy/MM/dd HH:mm".
QString EditFormatToQt(std::string_view format);

// A date edit bound to `DataField` of `DataSource`. It shows the field's
// value of the current row in the edit format (by default yyyy-mm-dd for a
// date and yyyy-mm-dd hh:nn:ss for a date and time), and an empty edit
// when the field has no value, there is no row, or it is unbound; it follows
// the field when the row or the value changes. Every change that the clerk
// makes (typing, the arrows, the calendar) puts the data set into edit mode
// (inserting into an empty one) and writes the value into the field at once;
// a date edit writes the date at 00:00. When the data set cannot be edited
// the edit shows the field's value again; clearing the edit (its empty value,
// below every date) clears the field. Entering an empty edit shows
// today as the starting point, written only once the clerk changes it. A
// value the field refuses raises the field's exception, which goes to the
// error box, and the edit shows the field's value again.
class TDBDateTimeEditEh : public QDateTimeEdit {
  Q_OBJECT

 public:
  TDBDateTimeEditEh(const std::string& name, QWidget* parent);
  ~TDBDateTimeEditEh() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(std::string name);
  TField* Field() const { return link_.Field(); }

  TDateTimeKind Kind() const { return kind_; }
  void SetKind(TDateTimeKind kind);
  // In the codes of EditFormatToQt; "" gives the default of the kind.
  const std::string& EditFormat() const { return edit_format_; }
  void SetEditFormat(std::string format);

  // The edit shows no value.
  bool IsEmpty() const { return empty_; }
  // The value shown: a null variant when empty, else a varDate.
  Variant Value() const;
  // What the edit shows ("" when empty).
  std::string Text() const;

 protected:
  void focusInEvent(QFocusEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void ApplyFormat();
  void LoadFromField();
  void ShowEmpty();
  void Changed(const QDateTime& value);

  TFieldDataLink link_;
  TDateTimeKind kind_ = dtkDate;
  std::string edit_format_;
  bool empty_ = true;
  bool loading_ = false;
  bool writing_ = false;
  bool starting_point_ = false;  // today shown in an empty edit, not written
};

// A number edit bound to `DataField` of `DataSource`: TDBEdit's behaviour
// (typing enters edit mode, leaving the edit or Enter writes the text, an
// empty text clears the field, a refused text raises and shows the field's
// value again), right-aligned, accepting only what can become a number of
// the field: digits with a sign for integer fields, and a decimal point too
// for other fields.
class TDBNumberEditEh : public TDBEdit {
  Q_OBJECT

 public:
  TDBNumberEditEh(const std::string& name, QWidget* parent);
};
