// The classes of DB.h besides the data set: fields, field and index
// definitions, the field list, data links and data sources.
#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/db/DB.h"
#include "platform/db/DBEngine.h"
#include "platform/db/DBErrors.h"
#include "platform/db/DBValue.h"

// The switch has no default, so a compiler with switch warnings on can point out an enumerator
// that was added without a name. The return after it answers for a value outside the enumeration,
// such as one cast from an integer.
std::string FieldTypeName(TFieldType type) {
  switch (type) {
    case ftUnknown:
      return "Unknown";
    case ftString:
      return "String";
    case ftSmallint:
      return "Smallint";
    case ftInteger:
      return "Integer";
    case ftWord:
      return "Word";
    case ftBoolean:
      return "Boolean";
    case ftFloat:
      return "Float";
    case ftCurrency:
      return "Currency";
    case ftBCD:
      return "BCD";
    case ftDate:
      return "Date";
    case ftTime:
      return "Time";
    case ftDateTime:
      return "DateTime";
    case ftBytes:
      return "Bytes";
    case ftVarBytes:
      return "VarBytes";
    case ftAutoInc:
      return "AutoInc";
    case ftBlob:
      return "Blob";
    case ftMemo:
      return "Memo";
    case ftGraphic:
      return "Graphic";
    case ftFixedChar:
      return "FixedChar";
    case ftWideString:
      return "WideString";
    case ftLargeint:
      return "Largeint";
    case ftDataSet:
      return "DataSet";
    case ftTimeStamp:
      return "TimeStamp";
    case ftFMTBcd:
      return "FMTBcd";
    case ftFixedWideChar:
      return "FixedWideChar";
    case ftWideMemo:
      return "WideMemo";
  }
  return "Unknown";
}

// --- TFieldDef / TFieldDefs -------------------------------------------------

TFieldDef::~TFieldDef() = default;
// Copies deeply: the nested definitions are cloned through the copy constructor of TFieldDefs,
// which comes back here for each child, so the two trees share nothing. A definition without a
// child list stays without one.
TFieldDef::TFieldDef(const TFieldDef& o)
    : name_(o.name_),
      type_(o.type_),
      size_(o.size_),
      precision_(o.precision_),
      required_(o.required_),
      read_only_(o.read_only_),
      hidden_(o.hidden_),
      fixed_char_(o.fixed_char_),
      children_(o.children_ ? std::make_unique<TFieldDefs>(*o.children_) : nullptr) {}
TFieldDef& TFieldDef::operator=(const TFieldDef& o) {
  if (this != &o) {
    name_ = o.name_;
    type_ = o.type_;
    size_ = o.size_;
    precision_ = o.precision_;
    required_ = o.required_;
    read_only_ = o.read_only_;
    hidden_ = o.hidden_;
    fixed_char_ = o.fixed_char_;
    // The new child list is built in full before the assignment releases the old one.
    children_ = o.children_ ? std::make_unique<TFieldDefs>(*o.children_) : nullptr;
  }
  return *this;
}
// Makes the child list on first use, so merely asking through a non-const definition leaves an
// empty list behind. That is why HasChildDefs looks at the count as well as the pointer.
TFieldDefs& TFieldDef::ChildDefs() {
  if (!children_) children_ = std::make_unique<TFieldDefs>();
  return *children_;
}
// The const form must not create anything, so definitions without children all answer with one
// shared empty list.
const TFieldDefs& TFieldDef::ChildDefs() const {
  static const TFieldDefs kEmpty;
  return children_ ? *children_ : kEmpty;
}
bool TFieldDef::HasChildDefs() const { return children_ && children_->Count() > 0; }

TFieldDefs::TFieldDefs(const TFieldDefs& o) {
  for (const auto& d : o.defs_) defs_.push_back(std::make_unique<TFieldDef>(*d));
}
TFieldDefs& TFieldDefs::operator=(const TFieldDefs& o) {
  if (this != &o) {
    // Clearing first is what makes the self-assignment test above necessary: without it, `a = a`
    // would empty the list before copying from it.
    defs_.clear();
    for (const auto& d : o.defs_) defs_.push_back(std::make_unique<TFieldDef>(*d));
  }
  return *this;
}
// The definition lives in its own heap object, so the returned reference stays good while further
// definitions are added; it ends when the list is assigned over or destroyed. Duplicate names are
// not refused here, and IndexOf and Find then answer with the first.
TFieldDef& TFieldDefs::Add(std::string name, TFieldType type, int size, bool required) {
  defs_.push_back(std::make_unique<TFieldDef>(std::move(name), type, size, required));
  return *defs_.back();
}
TFieldDef& TFieldDefs::AddFieldDef(const TFieldDef& def) {
  defs_.push_back(std::make_unique<TFieldDef>(def));
  return *defs_.back();
}
int TFieldDefs::IndexOf(std::string_view name) const {
  for (size_t i = 0; i < defs_.size(); ++i)
    if (SameText(defs_[i]->Name(), name)) return static_cast<int>(i);
  return -1;
}
TFieldDef* TFieldDefs::Find(std::string_view name) {
  int i = IndexOf(name);
  return i < 0 ? nullptr : defs_[static_cast<size_t>(i)].get();
}
const TFieldDef* TFieldDefs::Find(std::string_view name) const {
  int i = IndexOf(name);
  return i < 0 ? nullptr : defs_[static_cast<size_t>(i)].get();
}

// --- TIndexDefs / TFields ---------------------------------------------------

TIndexDef& TIndexDefs::Add(std::string name, std::string fields, TIndexOptions options) {
  // Index definitions are stored by value, unlike the field definitions above. The returned
  // reference and the pointers from Find therefore point into the container itself and last no
  // longer than its elements stay in place.
  defs_.emplace_back(std::move(name), std::move(fields), options);
  return defs_.back();
}
TIndexDef* TIndexDefs::Find(std::string_view name) {
  for (auto& d : defs_)
    if (SameText(d.Name(), name)) return &d;
  return nullptr;
}
const TIndexDef* TIndexDefs::Find(std::string_view name) const {
  for (const auto& d : defs_)
    if (SameText(d.Name(), name)) return &d;
  return nullptr;
}

// Compares with each field in list order; the first match wins, and null means no field has the
// name.
TField* TFields::FindField(std::string_view name) const {
  for (TField* f : list_)
    if (SameText(f->FieldName(), name)) return f;
  return nullptr;
}
int TFields::IndexOf(const TField* f) const {
  for (size_t i = 0; i < list_.size(); ++i)
    if (list_[i] == f) return static_cast<int>(i);
  return -1;
}

// --- TField -----------------------------------------------------------------

TField::TField(TComponent* owner, TFieldType type) : TComponent(owner), type_(type) {}

// Takes the field out of its data set, which would otherwise keep a pointer to a freed object.
TField::~TField() {
  if (dataset_) TDataSetEngine::Of(*dataset_).RemoveField(this);
}

// Moves the field between data sets, or detaches it with null. Both sides must be closed, because
// fields are bound to store columns when a data set opens. Setting the data set it already has
// returns before that check and so is allowed while open.
void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if ((dataset_ && dataset_->Active()) || (dataset && dataset->Active()))
    throw EDatabaseError(Name() + ": Cannot perform this operation on an open dataset");
  // Reached only after both data sets have passed the check, so a refused move leaves the field
  // where it was.
  if (dataset_) TDataSetEngine::Of(*dataset_).RemoveField(this);
  if (dataset) TDataSetEngine::Of(*dataset).AddField(this);
}

int TField::Index() const { return dataset_ ? dataset_->Fields().IndexOf(this) : -1; }

// A positive width set explicitly wins; otherwise the type decides. A string field of size 30 gets
// 30 and one of size 0 gets 20; ftDate gets 10 and the other date types 19; a Boolean gets 5, the
// length of "False".
int TField::DisplayWidth() const {
  if (display_width_ > 0) return display_width_;
  if (IsStringType(type_)) return size_ > 0 ? size_ : 20;
  if (IsDateType(type_)) return type_ == ftDate ? 10 : 19;
  if (type_ == ftBoolean) return 5;
  return 10;
}

bool TField::IsNull() const { return dataset_ ? TDataSetEngine::Of(*dataset_).FieldIsNull(this) : true; }

// Goes through the ordinary write path, so the editing rules and change notifications of
// WriteFieldValue apply to clearing too.
void TField::Clear() { SetAsVariant(Variant::Null()); }

Variant TField::AsVariant() const {
  if (!dataset_) return Variant::Null();
  return TDataSetEngine::Of(*dataset_).ReadFieldValue(this);
}

// Writing needs a data set and raises without one, whereas reading a detached field just gives
// Null.
void TField::SetAsVariant(const Variant& v) {
  if (!dataset_) throw FieldError(field_name_, " has no dataset");
  TDataSetEngine::Of(*dataset_).WriteFieldValue(this, v);
}

std::string TField::AsString() const {
  if (type_ == ftDataSet) return "(DataSet)";
  // Text and whole numbers of an ordinary field straight from their cell:
  // lists and trees read thousands of them.
  if (dataset_ && type_ != ftBoolean) {
    const TRecordStore* store = nullptr;
    // ActiveCell also hands back the store the cell belongs to, which is needed to reach the
    // characters of a string cell. With no cell, or a cell of another kind, the slower way through
    // the Variant below takes over. Booleans are kept out above because their text is "True" or
    // "False", not a number.
    if (const TCell* c = TDataSetEngine::Of(*dataset_).ActiveCell(this, store)) {
      if (c->IsString()) return std::string(store->Str(*c));
      if (c->tag() == TCell::kInt && IsIntType(type_)) return IntToStr(c->Int());
    }
  }
  Variant v = AsVariant();
  // By the stored value's kind, so that a value of another kind than the
  // field's still reads as its text.
  switch (v.VarType()) {
    case varEmpty:
    case varNull:
      return {};
    case varString:
      return v.RawString();
    case varBoolean:
      return v.RawInt() ? "True" : "False";
    case varDate: {
      double d = v.RawFloat();
      // Outside 0001-01-01 .. 9999-12-31 there is no calendar text: the number shows.
      if (!DateInRange(d)) return FloatToStr(d);
      // The field's type picks the part shown: a date field drops the time, a time field drops the
      // day, and other fields show both.
      if (type_ == ftDate) return DateToStr(d);
      if (type_ == ftTime) return TimeToStr(d);
      return DateTimeToStr(d);
    }
    case varDouble:
    case varSingle:
      return FloatToStr(v.RawFloat());
    case varSmallint:
    case varInteger:
    case varInt64:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord:
      return IntToStr(v.RawInt());
    default:
      break;
  }
  return v.AsString();
}

void TField::SetAsString(std::string_view text) { SetAsVariant(Variant(std::string(text))); }

// Narrows AsLargeInt with a range check, so 3000000000 raises EConvertError instead of wrapping to
// a negative number. Null reads as 0.
int32_t TField::AsInteger() const {
  int64_t v = AsLargeInt();
  if (v < INT32_MIN || v > INT32_MAX)
    throw EConvertError(IntToStr(v) + " is not a valid integer value for field '" + field_name_ + "'");
  return static_cast<int32_t>(v);
}
void TField::SetAsInteger(int32_t v) { SetAsLargeInt(v); }

int64_t TField::AsLargeInt() const {
  Variant v = AsVariant();
  if (v.IsEmptyOrNull()) return 0;
  switch (ValueClassOf(type_)) {
    case TValueClass::Int:
      // A Boolean true can be held as -1, and it must read as 1 here; every other whole number
      // passes unchanged.
      return v.RawInt() == -1 && type_ == ftBoolean ? 1 : v.AsInt64();
    case TValueClass::Float:
      // Rounds by the current floating-point mode, which by default takes halves to the even
      // neighbour: 2.5 gives 2 and 3.5 gives 4. A plain cast would cut the fraction off instead.
      return static_cast<int64_t>(std::nearbyint(v.RawFloat()));
    case TValueClass::Str: {
      int64_t r;
      // Blanks around the text are dropped, so " 42 " reads as 42. Text that is not a whole number
      // raises, and the message quotes it untrimmed.
      if (!TryStrToInt64(Trim(v.RawString()), r))
        throw EConvertError("'" + v.RawString() + "' is not a valid integer value");
      return r;
    }
    default:
      break;
  }
  throw EConvertError(FieldText(field_name_) + " cannot be read as an integer");
}
void TField::SetAsLargeInt(int64_t v) {
  Variant x;
  x.SetInt64(v);
  SetAsVariant(x);
}

double TField::AsFloat() const {
  Variant v = AsVariant();
  if (v.IsEmptyOrNull()) return 0;
  switch (ValueClassOf(type_)) {
    case TValueClass::Int:
      // Any nonzero Boolean reads as 1, whatever number it is held as. Large whole numbers lose
      // precision beyond 2^53: 9007199254740993 becomes 9007199254740992.
      return type_ == ftBoolean ? (v.RawInt() ? 1 : 0) : static_cast<double>(v.AsInt64());
    case TValueClass::Float:
      return v.RawFloat();
    case TValueClass::Str: {
      double r;
      if (!TryStrToFloat(Trim(v.RawString()), r))
        throw EConvertError("'" + v.RawString() + "' is not a valid floating point value");
      return r;
    }
    default:
      break;
  }
  throw EConvertError(FieldText(field_name_) + " cannot be read as a number");
}
void TField::SetAsFloat(double v) { SetAsVariant(Variant(v)); }

// Null reads as 0, which is itself a possible date value, so callers that must tell them apart ask
// IsNull first. Whole-number fields raise; they are not taken as a count of days.
TDateTime TField::AsDateTime() const {
  Variant v = AsVariant();
  if (v.IsEmptyOrNull()) return 0;
  switch (ValueClassOf(type_)) {
    case TValueClass::Float:
      return v.RawFloat();
    case TValueClass::Str:
      return StrToDateTime(Trim(v.RawString()));
    default:
      break;
  }
  throw EConvertError(FieldText(field_name_) + " cannot be read as a date and time");
}
// Built with SetDate so that the value carries the date kind; passing the double directly, as
// SetAsFloat does, would make it a plain number.
void TField::SetAsDateTime(TDateTime v) {
  Variant x;
  x.SetDate(v);
  SetAsVariant(x);
}

// Null reads as false and any nonzero number as true. Text must be something ParseBoolText
// accepts, otherwise EConvertError is raised.
bool TField::AsBoolean() const {
  Variant v = AsVariant();
  if (v.IsEmptyOrNull()) return false;
  switch (ValueClassOf(type_)) {
    case TValueClass::Int:
      return v.RawInt() != 0;
    case TValueClass::Float:
      return v.RawFloat() != 0;
    case TValueClass::Str: {
      bool b;
      if (!ParseBoolText(v.RawString(), b)) throw EConvertError("'" + v.RawString() + "' is not a valid boolean value");
      return b;
    }
    default:
      break;
  }
  throw EConvertError(FieldText(field_name_) + " cannot be read as a Boolean");
}
void TField::SetAsBoolean(bool v) { SetAsVariant(Variant(v)); }

std::string TField::DisplayText() const {
  // The handler comes before the null test, so it can supply text for a null field as well. It
  // replaces all formatting below. The last argument tells it which text is wanted: true here for
  // display, false in Text for editing.
  if (OnGetText) {
    std::string t;
    OnGetText(const_cast<TField*>(this), t, true);
    return t;
  }
  // Must come before the formats: AsFloat and AsDateTime turn null into 0, which would then show
  // as a formatted zero.
  if (IsNull()) return {};
  if (!display_format_.empty()) {
    if (IsDateType(type_)) {
      TDateTime d = AsDateTime();
      return DateInRange(d) ? FormatDateTime(display_format_, d) : FloatToStr(d);
    }
    // Tested ahead of the numeric formats below. With "yes;no" the semicolon is at 3, so true
    // shows "yes" and false "no"; with "yes" alone the whole format stands for true and false
    // shows as empty text.
    if (type_ == ftBoolean) {
      // "yes;no" style.
      size_t semi = display_format_.find(';');
      std::string t = display_format_.substr(0, semi);
      std::string f = semi == std::string::npos ? std::string() : display_format_.substr(semi + 1);
      return AsBoolean() ? t : f;
    }
    if (IsIntType(type_) || IsFloatType(type_)) return FormatFloatText(display_format_, AsFloat());
  }
  return AsString();
}

std::string TField::Text() const {
  if (OnGetText) {
    std::string t;
    OnGetText(const_cast<TField*>(this), t, false);
    return t;
  }
  if (IsNull()) return {};
  // Only numbers have an edit format. Booleans are excluded by name, and dates and text are edited
  // as AsString gives them.
  if (!edit_format_.empty() && (IsIntType(type_) || IsFloatType(type_)) && type_ != ftBoolean)
    return FormatFloatText(edit_format_, AsFloat());
  return AsString();
}

// Clears the detail data set's pointer back to this field, so that it does not follow a field that
// no longer exists. The detail itself is neither closed nor freed here.
TDataSetField::~TDataSetField() {
  if (nested_) {
    TDataSet* d = nested_;
    nested_ = nullptr;
    TDataSetEngine::Of(*d).dataset_field = nullptr;
  }
}

TField* CreateFieldOfType(TComponent* owner, TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar: {
      auto* f = new TStringField(owner);
      if (type == ftFixedChar) {
        // TStringField serves both types, so the type is overwritten after construction; otherwise
        // the field would not report itself as ftFixedChar.
        f->type_ = ftFixedChar;
        f->SetFixedChar(true);
      }
      return f;
    }
    case ftWideString:
    case ftFixedWideChar:
      return new TWideStringField(owner);
    case ftSmallint:
      return new TSmallintField(owner);
    case ftInteger:
      return new TIntegerField(owner);
    case ftWord:
      return new TWordField(owner);
    case ftAutoInc:
      return new TAutoIncField(owner);
    case ftLargeint:
      return new TLargeintField(owner);
    case ftBoolean:
      return new TBooleanField(owner);
    case ftFloat:
      return new TFloatField(owner);
    case ftCurrency:
      return new TCurrencyField(owner);
    case ftBCD:
      return new TBCDField(owner);
    case ftFMTBcd:
      return new TFMTBCDField(owner);
    case ftDate:
      return new TDateField(owner);
    case ftTime:
      return new TTimeField(owner);
    case ftDateTime:
      return new TDateTimeField(owner);
    case ftTimeStamp:
      return new TSQLTimeStampField(owner);
    case ftMemo:
    case ftWideMemo:
      return new TMemoField(owner);
    case ftBlob:
      return new TBlobField(owner);
    case ftGraphic:
      return new TBlobField(owner, ftGraphic);
    case ftBytes:
      return new TBytesField(owner);
    case ftVarBytes:
      return new TVarBytesField(owner);
    case ftDataSet:
      return new TDataSetField(owner);
    case ftUnknown:
      break;
  }
  // Reached for ftUnknown and for values outside the enumeration: a plain TField that keeps the
  // type it was asked for.
  return new TField(owner, type);
}

// --- TDataLink / TFieldDataLink -------------------------------------------------

TDataLink::~TDataLink() { SetDataSource(nullptr); }

// Leaves the old source's list, joins the new one's and then tells the link. Each source lists
// exactly the links that point to it, and TDataSource::Notify relies on that to recognise links
// that have gone.
void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) {
    auto& v = source_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  source_ = source;
  if (source_) source_->links_.push_back(this);
  // Runs for a null source too, so the link learns that it has nothing to show. When the call
  // comes from ~TDataLink, the derived part is already destroyed and only TDataLink's own
  // ActiveChanged runs.
  ActiveChanged();
}

TDataSet* TDataLink::DataSet() const { return source_ ? source_->DataSet() : nullptr; }

bool TDataLink::Active() const {
  return source_ && source_->Enabled() && source_->DataSet() && source_->DataSet()->Active();
}

bool TDataLink::Editing() const {
  if (!Active()) return false;
  auto s = DataSet()->State();
  return s == dsEdit || s == dsInsert;
}

// Answers whether the data set is in an editing state on return. A read-only link refuses even
// when the data set is already being edited. A running edit or insert is left as it is, without
// asking CanModify.
bool TDataLink::Edit() {
  if (!Active() || read_only_) return false;
  TDataSet* ds = DataSet();
  if (!Editing()) {
    if (!ds->CanModify()) return false;
    ds->Edit();
  }
  // Asks for the state again instead of assuming that Edit succeeded.
  return Editing();
}

void TFieldDataLink::SetFieldName(std::string name) {
  field_name_ = std::move(name);
  if (OnDataChange) OnDataChange();
}

// Looked up by name on each call and not kept, because dynamic fields can be freed and made anew,
// which would leave a stored pointer dangling.
TField* TFieldDataLink::Field() const {
  TDataSet* ds = DataSet();
  return ds ? ds->FindField(field_name_) : nullptr;
}

// Drops the modified mark before the control reloads, so text typed but not yet handed over is
// discarded and a later UpdateData does nothing.
void TFieldDataLink::Reset() {
  modified_ = false;
  if (OnDataChange) OnDataChange();
}

void TFieldDataLink::ActiveChanged() {
  if (OnActiveChange) OnActiveChange();
  Reset();
}
void TFieldDataLink::DataSetChanged() { Reset(); }
void TFieldDataLink::DataSetScrolled(int) { Reset(); }
void TFieldDataLink::RecordChanged(TField* field) {
  // A null field means that the whole record may have changed, so it concerns every link;
  // otherwise only the link showing that field reloads.
  if (field == nullptr || field == Field()) Reset();
}
void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}
void TFieldDataLink::UpdateData() {
  if (modified_) {
    // Cleared before the handler runs, so an UpdateData that arrives while it is working does not
    // call it a second time.
    modified_ = false;
    if (OnUpdateData) OnUpdateData();
  }
}

// --- TDataSource --------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  // Done while the links are still attached, so they hear that the data set has gone.
  SetDataSet(nullptr);
  while (!links_.empty()) {
    TDataLink* l = links_.back();
    links_.pop_back();
    // Unhooked directly and not through SetDataSource, which would search links_ for the link
    // again and call ActiveChanged once more. Without this the links would keep a pointer to a
    // destroyed source.
    l->source_ = nullptr;
  }
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_) {
    auto& v = TDataSetEngine::Of(*dataset_).sources;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  dataset_ = dataset;
  if (dataset_) TDataSetEngine::Of(*dataset_).sources.push_back(this);
  // Sent only once both the pointer and the data set's `sources` list are up to date, because
  // links and handlers read the new state while being told.
  Notify(TDataEvent::Active, nullptr, 0);
}

// The flag changes before the notice goes out, so links find Active() already answering for the
// new setting.
void TDataSource::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Notify(TDataEvent::Active, nullptr, 0);
}

TDataSetState TDataSource::State() const { return dataset_ && enabled_ ? dataset_->State() : dsInactive; }

void TDataSource::Notify(TDataEvent ev, TField* field, int arg) {
  // Active passes even when the source is disabled; otherwise links would never hear that it was
  // switched off.
  if (!enabled_ && ev != TDataEvent::Active) return;
  // Links may detach themselves while being told; work on a copy.
  std::vector<TDataLink*> links = links_;
  // Compares addresses only and never looks into the link, so it also works for one destroyed by
  // an earlier handler, whose destructor took it out of links_. Links attached during the loop are
  // not in the copy; SetDataSource has already told them.
  auto alive = [this](TDataLink* l) { return std::find(links_.begin(), links_.end(), l) != links_.end(); };
  for (TDataLink* l : links) {
    if (!alive(l)) continue;
    switch (ev) {
      case TDataEvent::Active:
        l->ActiveChanged();
        break;
      case TDataEvent::Changed:
        l->DataSetChanged();
        break;
      case TDataEvent::Scrolled:
        l->DataSetScrolled(arg);
        break;
      case TDataEvent::Record:
        l->RecordChanged(field);
        break;
      case TDataEvent::Inserted:
        l->RowInserted(arg);
        break;
      case TDataEvent::Deleted:
        l->RowDeleted(arg);
        break;
      case TDataEvent::Editing:
        l->EditingChanged();
        break;
      case TDataEvent::Layout:
        l->LayoutChanged();
        break;
      case TDataEvent::UpdateData:
        l->UpdateData();
        break;
    }
  }
  // The source's own handlers run after all links, so they find the links already updated.
  switch (ev) {
    case TDataEvent::Active:
    case TDataEvent::Editing:
      if (OnStateChange) OnStateChange(this);
      // Opening also counts as a data change, but only with an open data set; on closing or
      // detaching, OnStateChange alone is called.
      if (ev == TDataEvent::Active && OnDataChange && dataset_ && dataset_->Active()) OnDataChange(this, nullptr);
      break;
    case TDataEvent::Changed:
    case TDataEvent::Scrolled:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case TDataEvent::Record:
      if (OnDataChange) OnDataChange(this, field);
      break;
    case TDataEvent::UpdateData:
      if (OnUpdateData) OnUpdateData(this);
      break;
    // Inserted, Deleted and Layout go to the links only; the source has no event of its own for
    // them.
    default:
      break;
  }
}
