// Data-aware controls: an edit and a label bound to one field of a data
// source, a grid whose model reads the rows of the data set in place (no
// copy of the rows into widgets, so a data set of any size shows at once),
// and a lookup combo box that offers the rows of a list data set and writes
// the chosen row's key into its bound field.
#pragma once

#include <QAbstractTableModel>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QTableView>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/DB.h"

// An edit that shows and edits the field `FieldName` of the current row of
// `DataSource`'s data set. Typing puts the data set into edit mode (an empty
// data set gets its row inserted); leaving the edit or pressing Enter writes
// the text into the field (an empty text clears it); the focus going to
// another window is no leaving. A text the field refuses raises the field's
// exception; the field keeps its value, and the edit keeps the typed text
// and the focus, so that it can be corrected.
class TDBEdit : public QLineEdit {
  Q_OBJECT

 public:
  TDBEdit(const std::string& name, QWidget* parent);
  ~TDBEdit() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(std::string name);
  TField* Field() const { return link_.Field(); }

  // Writes the edited text into the field now (what leaving the edit does).
  // Raises the field's exception for a text it refuses; the field keeps its
  // value, and the edit keeps the typed text, selected, takes the focus and
  // stays modified, so the text can be corrected (a later call tries it
  // again). Does nothing when the text was not edited.
  void UpdateRecord();

 protected:
  void focusOutEvent(QFocusEvent* event) override;

 private:
  void LoadFromField();
  void TextEdited();
  void EditingFinished();

  TFieldDataLink link_;
  bool modified_ = false;
  bool loading_ = false;
  // Why the edit is losing the focus, while its focus-out event runs.
  std::optional<Qt::FocusReason> focus_out_reason_;
};

// The model of a TDBGrid: one column per visible field in field order, one
// row per row of the data set in view order. Values are read from the data
// set row by row as the view asks for them.
class TDBGridModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  explicit TDBGridModel(QObject* parent = nullptr);
  ~TDBGridModel() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  // The field shown in `column`, or nullptr.
  TField* ColumnField(int column) const;
  int ColumnCount() const { return static_cast<int>(columns_.size()); }

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;

 signals:
  // The layout of the columns changed (fields opened, closed or replaced).
  void ColumnsChanged();
  // The data set's current row moved to `row` (-1: none).
  void CurrentRowChanged(int row);

 private:
  class Link : public TDataLink {
   public:
    explicit Link(TDBGridModel* model) : model_(model) {}
    void ActiveChanged() override { model_->Reload(); }
    void DataSetChanged() override { model_->Reload(); }
    void LayoutChanged() override { model_->Reload(); }
    void RowInserted(int) override { model_->Reload(); }
    void RowDeleted(int) override { model_->Reload(); }
    void DataSetScrolled(int) override { model_->Scrolled(); }
    void RecordChanged(TField*) override { model_->CurrentRecordChanged(); }

   private:
    TDBGridModel* model_;
  };

  TDataSet* DataSet() const;
  void Reload();
  void Scrolled();
  void CurrentRecordChanged();
  int CurrentRow() const;

  Link link_;
  std::vector<TField*> columns_;
  int rows_ = 0;
  int current_row_ = -1;
};

// A read-only grid over a data source: titles from the fields' display
// labels, column widths from their display widths, hidden fields left out,
// whole-row selection, and a row indicator at the left that marks the
// current row. Selecting a row moves the data set's cursor there. A double
// click anywhere in the cells' area (on a row, on the empty area below the
// rows, on an empty or unbound grid) runs OnDblClick after the click has
// moved the cursor; an exception from it goes to the error box.
class TDBGrid : public QTableView {
  Q_OBJECT

 public:
  TDBGrid(const std::string& name, QWidget* parent);
  ~TDBGrid() override;

  TDataSource* DataSource() const { return model_->DataSource(); }
  void SetDataSource(TDataSource* source);
  TDBGridModel* Model() const { return model_; }
  // Font height of the column titles, in pixels (the cells use the widget's font).
  void SetTitleFont(const std::string& family, int pixel_height);

  std::function<void(TDBGrid* sender)> OnDblClick;

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override;

 private:
  void ApplyColumns();
  void FollowCursor(int row);
  void RowSelected(const QModelIndex& current);

  TDBGridModel* model_;
  bool following_ = false;
};

// ---------------------------------------------------------------------------

class TLookupListModel;

// A lookup combo box.
//
// The list: the rows of ListSource's data set in its view order (its index
// and filter), one item per row; ListField names the field shown ("CNAME"),
// or several ("CODE;CNAME"), which the drop-down shows as columns, while the
// closed box shows the one at ListFieldIndex (0-based). KeyField is the list
// field whose value identifies an item. The items are read once per change
// of the list data set (opened, closed, new data, a filter switched on or
// off, a new index, rows inserted, deleted or posted) into a cache with a
// hash of the keys, so finding the item of a key and painting read no rows.
// Keys match by text: the value's text with trailing blanks dropped, and
// for a numeric key field the number ("01" finds the item of key 1).
//
// The bound field (DataSource, DataField) holds the key. The box shows the
// item of the field's value, and nothing when the value is null or no item
// has that key; it follows the field whenever the row or the value changes,
// and whenever the list changes. Choosing an item (the clerk's choice in the
// drop-down or with the keys; ChooseItem in code) puts the bound data set
// into edit mode (inserting into an empty one) and writes the item's key
// into the field, so the data source's OnDataChange fires for that field.
// A data set that cannot be edited keeps its value and the box shows it
// again; an exception raised meanwhile (by the field or a change handler)
// goes to the error box after a clerk's choice and leaves ChooseItem.
//
// Whenever the key changes (the field's value, a choice, SetKeyValue) and
// an item has it, the list data set's cursor moves to that item's row, so
// a detail of the list data set shows the chosen row's details. Reloading
// the list does not move its cursor.
//
// Without a bound field, choosing an item only sets KeyValue. Main thread only.
class TDBLookupComboBox : public QComboBox {
  Q_OBJECT

 public:
  TDBLookupComboBox(const std::string& name, QWidget* parent);
  ~TDBLookupComboBox() override;

  TDataSource* DataSource() const { return field_link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::string& DataField() const { return field_link_.FieldName(); }
  void SetDataField(std::string name);
  TField* Field() const { return field_link_.Field(); }

  TDataSource* ListSource() const { return list_link_.DataSource(); }
  void SetListSource(TDataSource* source);
  const std::string& KeyField() const { return key_field_; }
  void SetKeyField(std::string name);
  const std::string& ListField() const { return list_field_; }
  void SetListField(std::string names);
  int ListFieldIndex() const { return list_field_index_; }
  // Out of range counts as 0.
  void SetListFieldIndex(int index);
  // The drop-down's width in pixels; 0 (the default): the box's width.
  int DropDownWidth() const { return drop_down_width_; }
  void SetDropDownWidth(int width);

  // The key the box holds: the bound field's value (null when there is no
  // row), or the key last set or chosen when the box is unbound.
  const Variant& KeyValue() const { return key_value_; }
  // Shows the item of `key` (moving the list's cursor to it) without
  // writing the bound field; the box follows the field again at its next change.
  void SetKeyValue(const Variant& key);
  // What the closed box shows ("" when it shows no item).
  std::string Text() const;
  // The item shown, or -1.
  int ItemIndex() const { return currentIndex(); }
  int ItemCount() const { return static_cast<int>(items_.size()); }
  // The text of item `index` in list field `column` ("" out of range).
  std::string ItemText(int index, int column) const;
  // The key of item `index` (null out of range).
  Variant ItemKey(int index) const;
  // Chooses item `index` as the clerk does (see above); out of range does nothing.
  void ChooseItem(int index);

  void showPopup() override;

 private:
  friend class TLookupListModel;

  struct Item {
    Variant key;
    std::vector<QString> texts;
  };

  class ListLink : public TDataLink {
   public:
    explicit ListLink(TDBLookupComboBox* box) : box_(box) {}
    void ActiveChanged() override { box_->LoadList(); }
    void DataSetChanged() override { box_->LoadList(); }
    void LayoutChanged() override { box_->LoadList(); }
    void RowInserted(int) override { box_->LoadList(); }
    void RowDeleted(int) override { box_->LoadList(); }
    void RecordChanged(TField* field) override {
      if (!field) box_->LoadList();
    }

   private:
    TDBLookupComboBox* box_;
  };

  TDataSet* ListDataSet() const;
  bool Bound() const;
  void LoadList();
  void LoadFromField();
  // The text under which `key` is hashed; false when it has none (null).
  bool KeyText(const Variant& key, std::string& text) const;
  int IndexOfKey(const Variant& key) const;
  // Shows the item of key_value_ and, when `locate`, moves the list's cursor to it.
  void ShowKey(bool locate);
  void Activated(int index);

  TFieldDataLink field_link_;
  ListLink list_link_;
  TLookupListModel* model_;
  std::string key_field_;
  std::string list_field_;
  int list_field_index_ = 0;
  int drop_down_width_ = 0;
  TFieldType key_type_ = ftUnknown;  // of the list's key field when the list was read
  Variant key_value_;
  std::vector<Item> items_;
  std::unordered_map<std::string, int> index_;
  std::vector<int> column_widths_;
  bool showing_ = false;
  bool destroying_ = false;
};

// A data-aware label: bound (a data source and a field name), it shows the
// field's display text of the current row (nothing when there is no row or
// no such field) and follows it; unbound, it shows its caption.
class TDBText : public QLabel {
  Q_OBJECT

 public:
  TDBText(const std::string& name, const std::string& caption, QWidget* parent);
  ~TDBText() override;

  TDataSource* DataSource() const { return link_.DataSource(); }
  void SetDataSource(TDataSource* source);
  const std::string& DataField() const { return link_.FieldName(); }
  void SetDataField(std::string name);
  TField* Field() const { return link_.Field(); }
  const std::string& Caption() const { return caption_; }
  void SetCaption(std::string caption);
  // What the label shows.
  std::string Text() const { return text().toStdString(); }

 private:
  void Refresh();

  TFieldDataLink link_;
  std::string caption_;
};
