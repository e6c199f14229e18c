// Data sets and their fields: the field classes, field and index definitions,
// the data set with its cursor, editing, indexes, filters and events, and the
// data source through which data-aware controls observe a data set.
//
// The engine holds rows in memory (see TClientDataSet in DBClient.h, the one
// concrete data set). Everything runs on the main thread. The data set is
// implemented in DB.cpp, the other classes here in DBFields.cpp; what lies
// behind them (rows, views, cursor, binding of fields) is the engine,
// DBEngine.h.
//
// Notifications. A data set tells its data sources, and each source tells its
// data links (TDataLink) and its OnDataChange handler, after each change:
//   - ActiveChanged: opened or closed;
//   - DataSetChanged: the whole set changed (open, load of new data, empty,
//     refresh, a new filter or index, a post that moved the row, cancel of an
//     insert, EnableControls after suppressed changes); OnDataChange(nullptr);
//   - DataSetScrolled(distance): the current row changed; OnDataChange(nullptr);
//   - RecordChanged(field): a field of the current (edited) row was assigned,
//     field != nullptr, OnDataChange(field); or the current row was rewritten
//     as a whole (post or cancel of an edit in place), field == nullptr;
//   - RowInserted(index) / RowDeleted(index): a row appeared at / vanished from
//     view position `index` (0-based); sent after the change, so RecordCount()
//     already counts the new state; then DataSetScrolled or RecordChanged.
//   - EditingChanged: the state went into or out of dsEdit / dsInsert.
//   - LayoutChanged: new data replaced the dynamic fields by others (the
//     field list changed); followed by DataSetChanged.
//   - UpdateData: sent before a post, so a control can write its pending text.
// Between DisableControls and EnableControls only state changes
// (ActiveChanged, EditingChanged) and UpdateData are sent; the last
// EnableControls sends one DataSetChanged when anything happened meanwhile.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

class TDataSet;
class TDataSource;
class TField;
class TFields;
class TDataSetField;
// The engine behind each data set (DBEngine.h, internal to platform/db) and
// the notifications it sends to data sources.
struct TDataSetEngine;
enum class TDataEvent : int;

// Raised by data sets and fields; the message names the field or data set.
class EDatabaseError : public Exception {
 public:
  using Exception::Exception;
};

enum TFieldType {
  ftUnknown,
  ftString,
  ftSmallint,
  ftInteger,
  ftWord,
  ftBoolean,
  ftFloat,
  ftCurrency,
  ftBCD,
  ftDate,
  ftTime,
  ftDateTime,
  ftBytes,
  ftVarBytes,
  ftAutoInc,
  ftBlob,
  ftMemo,
  ftGraphic,
  ftFixedChar,
  ftWideString,
  ftLargeint,
  ftDataSet,
  ftTimeStamp,
  ftFMTBcd,
  ftFixedWideChar,
  ftWideMemo,
};

// Name of a field type as messages give it ("String", "Integer", "BCD").
std::string FieldTypeName(TFieldType type);

enum TFieldKind { fkData, fkCalculated, fkLookup, fkInternalCalc };

enum TDataSetState {
  dsInactive,
  dsBrowse,
  dsEdit,
  dsInsert,
  dsCalcFields,
  dsFilter,
  dsOpening,
};

enum TAlignment { taLeftJustify, taRightJustify, taCenter };

// Locate options (a bit set).
using TLocateOptions = unsigned;
constexpr TLocateOptions loCaseInsensitive = 1;
constexpr TLocateOptions loPartialKey = 2;

// Index options (a bit set).
using TIndexOptions = unsigned;
constexpr TIndexOptions ixPrimary = 1;
constexpr TIndexOptions ixUnique = 2;
constexpr TIndexOptions ixDescending = 4;  // every field descending
constexpr TIndexOptions ixCaseInsensitive = 8;

// Filter options (a bit set).
using TFilterOptions = unsigned;
constexpr TFilterOptions foCaseInsensitive = 1;

// A position in a data set, valid until the data set is closed, reloaded or
// its change log merged. A default-constructed bookmark points nowhere.
struct TBookmark {
  int64_t Row = -1;
  uint64_t Generation = 0;
  bool Assigned() const { return Row >= 0; }
  bool operator==(const TBookmark&) const = default;
};

// ---------------------------------------------------------------------------
// Field definitions: the layout of the stored rows.

class TFieldDefs;

class TFieldDef {
 public:
  TFieldDef(std::string name, TFieldType type, int size = 0, bool required = false)
      : name_(std::move(name)), type_(type), size_(size), required_(required) {}
  ~TFieldDef();
  TFieldDef(const TFieldDef& other);
  TFieldDef& operator=(const TFieldDef& other);

  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  TFieldType DataType() const { return type_; }
  void SetDataType(TFieldType type) { type_ = type; }
  // Characters for strings, decimal places for BCD, 0 for fixed-size types.
  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  // Total digits of BCD values (0 = not given).
  int Precision() const { return precision_; }
  void SetPrecision(int precision) { precision_ = precision; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool Hidden() const { return hidden_; }
  void SetHidden(bool hidden) { hidden_ = hidden; }
  bool FixedChar() const { return fixed_char_; }
  void SetFixedChar(bool fixed) { fixed_char_ = fixed; }
  // Nested data sets: the detail's field definitions.
  TFieldDefs& ChildDefs();
  const TFieldDefs& ChildDefs() const;
  bool HasChildDefs() const;

 private:
  std::string name_;
  TFieldType type_;
  int size_;
  int precision_ = 0;
  bool required_;
  bool read_only_ = false;
  bool hidden_ = false;
  bool fixed_char_ = false;
  std::unique_ptr<TFieldDefs> children_;
};

class TFieldDefs {
 public:
  TFieldDefs() = default;
  TFieldDefs(const TFieldDefs& other);
  TFieldDefs& operator=(const TFieldDefs& other);

  int Count() const { return static_cast<int>(defs_.size()); }
  TFieldDef& Items(int i) { return *defs_.at(static_cast<size_t>(i)); }
  const TFieldDef& Items(int i) const { return *defs_.at(static_cast<size_t>(i)); }
  TFieldDef& operator[](int i) { return Items(i); }
  const TFieldDef& operator[](int i) const { return Items(i); }
  TFieldDef& Add(std::string name, TFieldType type, int size = 0, bool required = false);
  TFieldDef& AddFieldDef(const TFieldDef& def);
  // Case-insensitive; -1 / nullptr when absent.
  int IndexOf(std::string_view name) const;
  TFieldDef* Find(std::string_view name);
  const TFieldDef* Find(std::string_view name) const;
  void Clear() { defs_.clear(); }

 private:
  std::vector<std::unique_ptr<TFieldDef>> defs_;
};

// ---------------------------------------------------------------------------
// Fields. A field reads and writes the value of its column in the data set's
// current row (or, during OnCalcFields / OnFilterRecord / a row-scoped read,
// in the row being worked on). Persistent fields are created in code before
// the data set opens (owner: typically the form or data module; SetDataSet
// adds the field to the data set's field list); dynamic fields are made by
// the data set from its field definitions when it opens without persistent
// fields, and are owned by it.

class TField : public TComponent {
 public:
  explicit TField(TComponent* owner, TFieldType type = ftUnknown);
  ~TField() override;

  TDataSet* DataSet() const { return dataset_; }
  // Moves the field to `dataset`'s field list (at the end). REQUIRES: closed.
  void SetDataSet(TDataSet* dataset);

  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name) { field_name_ = std::move(name); }
  TFieldType DataType() const { return type_; }
  TFieldKind FieldKind() const { return kind_; }
  void SetFieldKind(TFieldKind kind) { kind_ = kind; }
  bool Calculated() const { return kind_ == fkCalculated || kind_ == fkInternalCalc; }
  bool Lookup() const { return kind_ == fkLookup; }
  // 0-based position in the data set's field list; -1 when not in one.
  int Index() const;
  int FieldNo() const { return Index() + 1; }

  int Size() const { return size_; }
  void SetSize(int size) { size_ = size; }
  const std::string& DisplayLabel() const { return display_label_.empty() ? field_name_ : display_label_; }
  void SetDisplayLabel(std::string label) { display_label_ = std::move(label); }
  // Characters; defaults to Size for strings, 10 for numbers, 20 for dates.
  int DisplayWidth() const;
  void SetDisplayWidth(int width) { display_width_ = width; }
  bool Visible() const { return visible_; }
  void SetVisible(bool visible) { visible_ = visible; }
  bool Required() const { return required_; }
  void SetRequired(bool required) { required_ = required; }
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool read_only) { read_only_ = read_only; }
  bool FixedChar() const { return fixed_char_; }
  void SetFixedChar(bool fixed) { fixed_char_ = fixed; }
  TAlignment Alignment() const { return alignment_; }
  void SetAlignment(TAlignment a) { alignment_ = a; }
  // Numbers: "00000", "#,##0.00", "0.##"...; date-times: FormatDateTime codes.
  // Used by DisplayText; empty = the plain text.
  const std::string& DisplayFormat() const { return display_format_; }
  void SetDisplayFormat(std::string format) { display_format_ = std::move(format); }
  const std::string& EditFormat() const { return edit_format_; }
  void SetEditFormat(std::string format) { edit_format_ = std::move(format); }

  // Lookup fields: this data set's key fields ("A;B"), the lookup data set,
  // its key fields and its result field.
  const std::string& KeyFields() const { return key_fields_; }
  void SetKeyFields(std::string fields) { key_fields_ = std::move(fields); }
  TDataSet* LookupDataSet() const { return lookup_dataset_; }
  void SetLookupDataSet(TDataSet* dataset) { lookup_dataset_ = dataset; }
  const std::string& LookupKeyFields() const { return lookup_key_fields_; }
  void SetLookupKeyFields(std::string fields) { lookup_key_fields_ = std::move(fields); }
  const std::string& LookupResultField() const { return lookup_result_field_; }
  void SetLookupResultField(std::string field) { lookup_result_field_ = std::move(field); }

  // Value access. Reading a null gives "" / 0 / 0.0 / false. Writing
  // REQUIRES the data set in dsEdit or dsInsert (or dsCalcFields for a
  // calculated field); it raises EDatabaseError otherwise.
  //
  // One rule turns what is written into the field's value, whether it comes
  // as a text (SetAsString, SetText) or as a variant (SetAsVariant,
  // SetValue, SetFieldValues, AppendRecord, InsertRecord):
  //   - a null or empty variant clears the field;
  //   - a string, memo or blob field takes the text as it stands (any other
  //     variant as its text);
  //   - any other field takes a text with the blanks around it ignored: a
  //     blank text clears it; an integer field takes an integer text in its
  //     range, a float, currency or BCD field a number, a Boolean field
  //     True/T/Yes/Y/1 or False/F/No/N/0 in any letter case, a date, time
  //     or date-time field yyyy-mm-dd with an optional hh:nn[:ss[.zzz]], a
  //     time field also the time alone; anything else raises EConvertError
  //     "'x' is not a valid integer value" (floating point value, boolean
  //     value, date and time) with the text as given;
  //   - other variants convert as variants do (a Boolean field takes any
  //     value's truth);
  //   - an integer outside the field's range raises EDatabaseError
  //     "n is not a valid value for field 'X'. The allowed range is a to b";
  //     a date field keeps whole days, currency four decimal places, BCD
  //     its Size.
  // Locate, Lookup and filter literals read a text for a field by the same
  // rule where they compare it with the field's value.
  bool IsNull() const;
  void Clear();  // sets null
  std::string AsString() const;
  void SetAsString(std::string_view text);
  int32_t AsInteger() const;
  void SetAsInteger(int32_t v);
  int64_t AsLargeInt() const;
  void SetAsLargeInt(int64_t v);
  double AsFloat() const;
  void SetAsFloat(double v);
  double AsCurrency() const { return AsFloat(); }
  void SetAsCurrency(double v) { SetAsFloat(v); }
  TDateTime AsDateTime() const;
  void SetAsDateTime(TDateTime v);
  bool AsBoolean() const;
  void SetAsBoolean(bool v);
  // Null as a null variant; strings varString; integers varInteger (varInt64
  // for large ints); floats and BCD varDouble; date-times varDate; Boolean
  // varBoolean; blobs varString of the bytes.
  Variant AsVariant() const;
  void SetAsVariant(const Variant& v);
  Variant Value() const { return AsVariant(); }
  void SetValue(const Variant& v) { SetAsVariant(v); }
  // The text a control shows: OnGetText, else DisplayFormat applied, else AsString.
  std::string DisplayText() const;
  // The text an edit control starts with (EditFormat, else AsString).
  std::string Text() const;
  void SetText(std::string_view text) { SetAsString(text); }

  // Events.
  std::function<void(TField* sender)> OnChange;
  std::function<void(TField* sender)> OnValidate;
  std::function<void(TField* sender, std::string& text, bool display_text)> OnGetText;

 protected:
  TFieldType type_;

 private:
  friend struct TDataSetEngine;
  friend TField* CreateFieldOfType(TComponent* owner, TFieldType type);

  TDataSet* dataset_ = nullptr;
  std::string field_name_;
  std::string display_label_;
  std::string display_format_;
  std::string edit_format_;
  std::string key_fields_;
  std::string lookup_key_fields_;
  std::string lookup_result_field_;
  TDataSet* lookup_dataset_ = nullptr;
  TFieldKind kind_ = fkData;
  int size_ = 0;
  int display_width_ = 0;
  bool visible_ = true;
  bool required_ = false;
  bool read_only_ = false;
  bool fixed_char_ = false;
  TAlignment alignment_ = taLeftJustify;
  // The binding the engine gives the field: its column in the row store, or,
  // for calculated and lookup fields, its slot among the calculated values.
  int column_ = -1;
  int calc_slot_ = -1;
  bool dynamic_ = false;  // made by the data set from its field definitions
};

class TStringField : public TField {
 public:
  explicit TStringField(TComponent* owner) : TField(owner, ftString) { SetSize(20); }
  std::string Value() const { return AsString(); }
  void SetValue(std::string_view v) { SetAsString(v); }
};
class TWideStringField : public TStringField {
 public:
  explicit TWideStringField(TComponent* owner) : TStringField(owner) { type_ = ftWideString; }
};
class TNumericField : public TField {
 public:
  explicit TNumericField(TComponent* owner, TFieldType type) : TField(owner, type) { SetAlignment(taRightJustify); }
};
class TIntegerField : public TNumericField {
 public:
  explicit TIntegerField(TComponent* owner, TFieldType type = ftInteger) : TNumericField(owner, type) {}
  int32_t Value() const { return AsInteger(); }
  void SetValue(int32_t v) { SetAsInteger(v); }
};
class TSmallintField : public TIntegerField {
 public:
  explicit TSmallintField(TComponent* owner) : TIntegerField(owner, ftSmallint) {}
};
class TWordField : public TIntegerField {
 public:
  explicit TWordField(TComponent* owner) : TIntegerField(owner, ftWord) {}
};
class TAutoIncField : public TIntegerField {
 public:
  explicit TAutoIncField(TComponent* owner) : TIntegerField(owner, ftAutoInc) {}
};
class TLargeintField : public TNumericField {
 public:
  explicit TLargeintField(TComponent* owner) : TNumericField(owner, ftLargeint) {}
  int64_t Value() const { return AsLargeInt(); }
  void SetValue(int64_t v) { SetAsLargeInt(v); }
};
class TFloatField : public TNumericField {
 public:
  explicit TFloatField(TComponent* owner, TFieldType type = ftFloat) : TNumericField(owner, type) {}
  double Value() const { return AsFloat(); }
  void SetValue(double v) { SetAsFloat(v); }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }

 private:
  int precision_ = 15;
};
class TCurrencyField : public TFloatField {
 public:
  explicit TCurrencyField(TComponent* owner) : TFloatField(owner, ftCurrency) {}
};
// BCD numbers; Size = decimal places, Precision = total digits.
class TBCDField : public TNumericField {
 public:
  explicit TBCDField(TComponent* owner, TFieldType type = ftBCD) : TNumericField(owner, type) { SetSize(4); }
  double Value() const { return AsFloat(); }
  void SetValue(double v) { SetAsFloat(v); }
  int Precision() const { return precision_; }
  void SetPrecision(int p) { precision_ = p; }

 private:
  int precision_ = 0;
};
class TFMTBCDField : public TBCDField {
 public:
  explicit TFMTBCDField(TComponent* owner) : TBCDField(owner, ftFMTBcd) { SetSize(8); }
};
class TDateTimeField : public TField {
 public:
  explicit TDateTimeField(TComponent* owner, TFieldType type = ftDateTime) : TField(owner, type) {}
  TDateTime Value() const { return AsDateTime(); }
  void SetValue(TDateTime v) { SetAsDateTime(v); }
};
class TDateField : public TDateTimeField {
 public:
  explicit TDateField(TComponent* owner) : TDateTimeField(owner, ftDate) {}
};
class TTimeField : public TDateTimeField {
 public:
  explicit TTimeField(TComponent* owner) : TDateTimeField(owner, ftTime) {}
};
class TSQLTimeStampField : public TDateTimeField {
 public:
  explicit TSQLTimeStampField(TComponent* owner) : TDateTimeField(owner, ftTimeStamp) {}
};
class TBooleanField : public TField {
 public:
  explicit TBooleanField(TComponent* owner) : TField(owner, ftBoolean) {}
  bool Value() const { return AsBoolean(); }
  void SetValue(bool v) { SetAsBoolean(v); }
};
// Blobs and memos; AsString gives the bytes (memos: UTF-8 text).
class TBlobField : public TField {
 public:
  explicit TBlobField(TComponent* owner, TFieldType type = ftBlob) : TField(owner, type) {}
};
class TMemoField : public TBlobField {
 public:
  explicit TMemoField(TComponent* owner) : TBlobField(owner, ftMemo) {}
};
class TBytesField : public TField {
 public:
  explicit TBytesField(TComponent* owner, TFieldType type = ftBytes) : TField(owner, type) {}
};
class TVarBytesField : public TBytesField {
 public:
  explicit TVarBytesField(TComponent* owner) : TBytesField(owner, ftVarBytes) {}
};
// A nested data set: each row holds the rows of a detail data set, which a
// TClientDataSet bound to this field (SetDataSetField) shows for the current
// row. Its own field definitions describe the detail.
class TDataSetField : public TField {
 public:
  explicit TDataSetField(TComponent* owner) : TField(owner, ftDataSet) {}
  ~TDataSetField() override;
  // The detail data set bound to this field, or nullptr.
  TDataSet* NestedDataSet() const { return nested_; }

 private:
  friend struct TDataSetEngine;
  TDataSet* nested_ = nullptr;
};

// Makes a field of the class that fits `type` (dynamic fields).
TField* CreateFieldOfType(TComponent* owner, TFieldType type);

// The field list of a data set (non-owning; order = field order).
class TFields {
 public:
  int Count() const { return static_cast<int>(list_.size()); }
  TField* operator[](int i) const { return list_.at(static_cast<size_t>(i)); }
  TField* Fields(int i) const { return (*this)[i]; }
  // Case-insensitive; nullptr when absent.
  TField* FindField(std::string_view name) const;
  int IndexOf(const TField* f) const;
  const std::vector<TField*>& List() const { return list_; }

 private:
  friend struct TDataSetEngine;
  std::vector<TField*> list_;
};

// ---------------------------------------------------------------------------
// Index definitions. Fields and DescFields are lists "A;B" (a trailing ';'
// is allowed); ixDescending makes every field descending.

class TIndexDef {
 public:
  TIndexDef(std::string name, std::string fields, TIndexOptions options = 0)
      : name_(std::move(name)), fields_(std::move(fields)), options_(options) {}
  const std::string& Name() const { return name_; }
  void SetName(std::string name) { name_ = std::move(name); }
  const std::string& Fields() const { return fields_; }
  void SetFields(std::string fields) { fields_ = std::move(fields); }
  const std::string& DescFields() const { return desc_fields_; }
  void SetDescFields(std::string fields) { desc_fields_ = std::move(fields); }
  const std::string& CaseInsFields() const { return case_ins_fields_; }
  void SetCaseInsFields(std::string fields) { case_ins_fields_ = std::move(fields); }
  TIndexOptions Options() const { return options_; }
  void SetOptions(TIndexOptions options) { options_ = options; }

 private:
  std::string name_;
  std::string fields_;
  std::string desc_fields_;
  std::string case_ins_fields_;
  TIndexOptions options_;
};

class TIndexDefs {
 public:
  int Count() const { return static_cast<int>(defs_.size()); }
  TIndexDef& Items(int i) { return defs_.at(static_cast<size_t>(i)); }
  const TIndexDef& Items(int i) const { return defs_.at(static_cast<size_t>(i)); }
  TIndexDef& Add(std::string name, std::string fields, TIndexOptions options = 0);
  // Case-insensitive; nullptr when absent.
  TIndexDef* Find(std::string_view name);
  const TIndexDef* Find(std::string_view name) const;
  void Clear() { defs_.clear(); }

 private:
  std::vector<TIndexDef> defs_;
};

// ---------------------------------------------------------------------------
// Data links: how controls observe a data set through a data source. Derive
// and override what you need; see the notification list at the top.

class TDataLink {
 public:
  TDataLink() = default;
  virtual ~TDataLink();
  TDataLink(const TDataLink&) = delete;
  TDataLink& operator=(const TDataLink&) = delete;

  TDataSource* DataSource() const { return source_; }
  void SetDataSource(TDataSource* source);
  TDataSet* DataSet() const;
  // The source is enabled and its data set open.
  bool Active() const;
  bool Editing() const;
  // Puts the data set into edit mode (inserting when it is empty) unless it
  // is read-only; answers whether it is now editing.
  bool Edit();
  bool ReadOnly() const { return read_only_; }
  void SetReadOnly(bool ro) { read_only_ = ro; }

  virtual void ActiveChanged() {}
  virtual void DataSetChanged() {}
  virtual void DataSetScrolled(int /*distance*/) {}
  virtual void RecordChanged(TField* /*field*/) {}
  virtual void RowInserted(int /*index*/) {}
  virtual void RowDeleted(int /*index*/) {}
  virtual void EditingChanged() {}
  virtual void LayoutChanged() {}
  virtual void UpdateData() {}

 private:
  friend class TDataSource;
  TDataSource* source_ = nullptr;
  bool read_only_ = false;
};

// A link to one field by name, with callbacks (data-aware edits).
class TFieldDataLink : public TDataLink {
 public:
  const std::string& FieldName() const { return field_name_; }
  void SetFieldName(std::string name);
  // The field of that name in the linked data set, or nullptr.
  TField* Field() const;
  // Marks the control's text as changed, so UpdateData is called before post.
  void Modified() { modified_ = true; }
  void Reset();  // the control reloads its value (OnDataChange)

  std::function<void()> OnDataChange;  // the field's value or the row changed
  std::function<void()> OnUpdateData;  // write the control's text into Field()
  std::function<void()> OnEditingChange;
  std::function<void()> OnActiveChange;

  void ActiveChanged() override;
  void DataSetChanged() override;
  void DataSetScrolled(int distance) override;
  void RecordChanged(TField* field) override;
  void EditingChanged() override;
  void UpdateData() override;

 private:
  std::string field_name_;
  bool modified_ = false;
};

// ---------------------------------------------------------------------------

class TDataSource : public TComponent {
 public:
  explicit TDataSource(TComponent* owner = nullptr);
  ~TDataSource() override;

  TDataSet* DataSet() const { return dataset_; }
  void SetDataSet(TDataSet* dataset);
  bool Enabled() const { return enabled_; }
  void SetEnabled(bool enabled);
  TDataSetState State() const;
  bool AutoEdit() const { return auto_edit_; }
  void SetAutoEdit(bool v) { auto_edit_ = v; }

  // Field changes (the field) and row or whole-set changes (nullptr).
  std::function<void(TDataSource* sender, TField* field)> OnDataChange;
  std::function<void(TDataSource* sender)> OnStateChange;
  std::function<void(TDataSource* sender)> OnUpdateData;

  const std::vector<TDataLink*>& Links() const { return links_; }

 private:
  friend struct TDataSetEngine;
  friend class TDataLink;
  void Notify(TDataEvent ev, TField* field, int arg);

  TDataSet* dataset_ = nullptr;
  bool enabled_ = true;
  bool auto_edit_ = true;
  std::vector<TDataLink*> links_;
};

// ---------------------------------------------------------------------------
// The data set. Rows are seen in the order of the active index (or in the
// order they were stored), through the filter when Filtered is set. The
// cursor stands on one row of that view; Eof()/Bof() tell when a move ran
// past an end.

class TDataSet : public TComponent {
 public:
  explicit TDataSet(TComponent* owner = nullptr);
  ~TDataSet() override;

  // --- state
  bool Active() const;
  void SetActive(bool active);
  // Opens from the stored data (or, with none, raises EDatabaseError
  // "<name>: Missing data provider or data packet").
  void Open() { SetActive(true); }
  // Cancels a pending edit, closes; the stored rows are released.
  void Close() { SetActive(false); }
  TDataSetState State() const;
  // A field of the row being edited was assigned since Edit/Insert.
  bool Modified() const;
  bool ReadOnly() const;
  void SetReadOnly(bool ro);
  bool CanModify() const { return Active() && !ReadOnly(); }

  // --- fields
  TFields& Fields() { return fields_; }
  const TFields& Fields() const { return fields_; }
  int FieldCount() const { return fields_.Count(); }
  TFieldDefs& FieldDefs() { return field_defs_; }
  const TFieldDefs& FieldDefs() const { return field_defs_; }
  // Case-insensitive. FieldByName raises EDatabaseError
  // "<name>: Field 'X' not found".
  TField* FindField(std::string_view name) const { return fields_.FindField(name); }
  TField* FieldByName(std::string_view name) const;
  // Fields named in "A;B" (each must exist).
  std::vector<TField*> GetFieldList(std::string_view names) const;

  // --- navigation (a pending edit is posted first, as CheckBrowseMode)
  void First();
  void Last();
  void Next();
  void Prior();
  // Moves by `distance` rows; answers how many were moved.
  int MoveBy(int distance);
  bool Eof() const;
  bool Bof() const;
  // Rows in view (after the filter). 0 when closed.
  int RecordCount() const;
  bool IsEmpty() const { return RecordCount() == 0; }
  // 1-based position of the current row in view; 0 when there is none.
  int RecNo() const;
  void SetRecNo(int recno);

  // --- bookmarks
  TBookmark GetBookmark() const;
  TBookmark Bookmark() const { return GetBookmark(); }
  // Raises EDatabaseError "Record not found" for a bookmark that is no longer valid.
  void GotoBookmark(const TBookmark& bm);
  void SetBookmark(const TBookmark& bm) { GotoBookmark(bm); }
  bool BookmarkValid(const TBookmark& bm) const;
  void FreeBookmark(TBookmark& bm) { bm = TBookmark{}; }
  // Answers -1, 0, 1 by view order (either unassigned: by assignment).
  int CompareBookmarks(const TBookmark& a, const TBookmark& b) const;

  // --- search. `key_fields` is "A" or "A;B"; `values` one value per field
  // (a variant array of variants is taken apart too). Exact match by the
  // field's type (a text value converts to the field's type); a null value
  // matches a null field. Locate moves to the first row in view order that
  // matches and answers true, else stays and answers false.
  bool Locate(std::string_view key_fields, const Variant& value, TLocateOptions options = 0);
  bool Locate(std::string_view key_fields, const std::vector<Variant>& values, TLocateOptions options = 0);
  // The value of `result_field` in the first matching row, without moving;
  // a null variant when none matches.
  Variant Lookup(std::string_view key_fields, const std::vector<Variant>& values, std::string_view result_field) const;

  // --- editing. Edit on an empty data set inserts. Post checks required
  // fields ("Field 'X' must have a value"), stores the row at its place in
  // the index and logs the change; Cancel drops the pending changes.
  void Edit();
  void Insert();  // before the current row (in stored order; an index places it on post)
  void Append();  // after the last row
  void Post();
  void Cancel();
  void Delete();
  // Posts a pending edit that was modified, cancels one that was not.
  void CheckBrowseMode();
  // Insert/Append, assign the values to the first fields in order, post.
  void AppendRecord(const std::vector<Variant>& values);
  void InsertRecord(const std::vector<Variant>& values);
  // Sets the field values of the current row ("A;B" and one value each);
  // puts the data set into edit mode when it is not.
  void SetFieldValues(std::string_view fields, const std::vector<Variant>& values);

  // --- filters. Filter grammar: comparisons (= <> < > <= >=) between field
  // names, 'string' literals (quotes doubled inside), numbers, and
  // IS [NOT] NULL; AND, OR, NOT, parentheses; [bracketed] field names. A
  // literal compared with a field converts to the field's type. A text that
  // does not parse is refused by SetFilter (EDatabaseError naming the
  // position); an unknown field is reported when the filter is applied.
  const std::string& Filter() const;
  void SetFilter(std::string_view text);
  bool Filtered() const;
  void SetFiltered(bool filtered);
  TFilterOptions FilterOptions() const;
  void SetFilterOptions(TFilterOptions options);

  // --- controls
  void DisableControls();
  void EnableControls();
  bool ControlsDisabled() const;
  // Computes calculated and lookup fields again, applies the filter and the
  // index again, keeps the current row where it can.
  void Refresh();
  // Recomputes the calculated and lookup fields of the current row.
  void CalcFields();

  // --- row-scoped reads for grids: the value of `field` in view row `index`
  // (0-based) without moving the cursor. During an edit the edited row shows
  // its pending values. REQUIRES: 0 <= index < RecordCount().
  Variant ValueAt(int index, const TField* field) const;
  std::string DisplayTextAt(int index, const TField* field) const;
  std::string TextAt(int index, const TField* field) const;
  bool IsNullAt(int index, const TField* field) const;
  // Runs `fn` with the fields reading view row `index`.
  void WithRow(int index, const std::function<void()>& fn) const;

  // --- events
  std::function<void(TDataSet*)> BeforeOpen, AfterOpen, BeforeClose, AfterClose;
  std::function<void(TDataSet*)> BeforeInsert, AfterInsert, BeforeEdit, AfterEdit;
  std::function<void(TDataSet*)> BeforePost, AfterPost, BeforeCancel, AfterCancel;
  std::function<void(TDataSet*)> BeforeDelete, AfterDelete, BeforeScroll, AfterScroll;
  std::function<void(TDataSet*)> OnNewRecord;
  std::function<void(TDataSet*)> OnCalcFields;
  std::function<void(TDataSet*, bool& accept)> OnFilterRecord;

 protected:
  // For data sets that get their rows elsewhere (TClientDataSet): opening
  // without new data (Open, SetActive(true)), which the base refuses with
  // EDatabaseError "<name>: Missing data provider or data packet"; and
  // whether posts and deletes are logged as changes (the base: always).
  virtual void InternalOpen();
  virtual bool LogChangesEnabled() const;

 private:
  friend struct TDataSetEngine;
  TFields fields_;
  TFieldDefs field_defs_;
  std::unique_ptr<TDataSetEngine> engine_;  // rows, views, cursor, edit buffer, binding
};
