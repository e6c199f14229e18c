// Fields, field and index definitions, data sources and data links.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/db/DB.h"
#include "platform/db/DBStore.h"

std::string FieldTypeName(TFieldType type) {
  switch (type) {
    case ftUnknown: return "Unknown";
    case ftString: return "String";
    case ftSmallint: return "Smallint";
    case ftInteger: return "Integer";
    case ftWord: return "Word";
    case ftBoolean: return "Boolean";
    case ftFloat: return "Float";
    case ftCurrency: return "Currency";
    case ftBCD: return "BCD";
    case ftDate: return "Date";
    case ftTime: return "Time";
    case ftDateTime: return "DateTime";
    case ftBytes: return "Bytes";
    case ftVarBytes: return "VarBytes";
    case ftAutoInc: return "AutoInc";
    case ftBlob: return "Blob";
    case ftMemo: return "Memo";
    case ftGraphic: return "Graphic";
    case ftFixedChar: return "FixedChar";
    case ftWideString: return "WideString";
    case ftLargeint: return "Largeint";
    case ftDataSet: return "DataSet";
    case ftTimeStamp: return "TimeStamp";
    case ftFMTBcd: return "FMTBcd";
    case ftFixedWideChar: return "FixedWideChar";
    case ftWideMemo: return "WideMemo";
  }
  return "Unknown";
}

bool DateInRange(double d) { return std::isfinite(d) && d >= -693593.0 && d < 2958466.0; }

bool IsIntType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint ||
         t == ftBoolean;
}
bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd; }
bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }
bool IsStringType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar ||
         t == ftMemo || t == ftWideMemo;
}
bool IsBlobType(TFieldType t) {
  return t == ftBlob || t == ftGraphic || t == ftBytes || t == ftVarBytes || t == ftMemo ||
         t == ftWideMemo;
}
TValueClass ValueClassOf(TFieldType t) {
  if (IsIntType(t)) return TValueClass::Int;
  if (IsFloatType(t) || IsDateType(t)) return TValueClass::Float;
  if (IsStringType(t) || IsBlobType(t)) return TValueClass::Str;
  if (t == ftDataSet) return TValueClass::Nested;
  return TValueClass::None;
}

int TStoreLayout::ColumnIndex(std::string_view name) const {
  for (size_t i = 0; i < columns.size(); ++i)
    if (SameText(columns[i].name, name)) return static_cast<int>(i);
  return -1;
}

namespace {

bool SameCell(const TRecordStore& st, const TCell& a, const TCell& b) {
  if (a.IsString() && b.IsString()) return st.Str(a) == st.Str(b);
  if (a.tag() != b.tag()) return false;
  if (a.tag() == TCell::kNull) return true;
  return (a.tag() == TCell::kInt || a.tag() == TCell::kFloat) && std::memcmp(a.b, b.b, 8) == 0;
}

}  // namespace

void TRecordStore::MarkUnchanged(uint32_t r, int64_t previous, bool linked) {
  if (r >= RowCount()) return;
  if (!linked || !(status[r] & kRowModified)) {
    if (marks.empty()) return;
    for (size_t c = 0; c < stride; ++c)
      if (!At(r, c).IsNull()) SetMark(r, c, 0);
    return;
  }
  if (previous < 0) {
    // The version it replaces: by the log, or, as in a delta, the original
    // just before it.
    for (auto it = log.rbegin(); it != log.rend() && previous < 0; ++it)
      if (it->row == r && it->action == 8 && it->previous != 0) previous = static_cast<int64_t>(it->previous) - 1;
    if (previous < 0 && r > 0 && (status[r - 1] & kRowOriginal)) previous = r - 1;
  }
  const bool found = previous >= 0 && previous < static_cast<int64_t>(RowCount()) && previous != r;
  const uint32_t o = static_cast<uint32_t>(previous);
  for (size_t c = 0; c < stride; ++c) {
    const bool nested = layout && c < layout->columns.size() && layout->columns[c].type == ftDataSet;
    if (found && !nested && SameCell(*this, At(r, c), At(o, c)))
      SetMark(r, c, dpfsNotChanged);
    else
      SetMark(r, c, 0);
  }
}

std::shared_ptr<TRecordStore> TRecordStore::NestedOf(TCell& cell,
                                                     const std::shared_ptr<TStoreLayout>& child) {
  if (cell.tag() == TCell::kNested) {
    size_t i = static_cast<size_t>(cell.Int());
    if (i < nested.size() && nested[i]) return nested[i];
  }
  nested.push_back(std::make_shared<TRecordStore>(child));
  cell.SetNested(static_cast<int64_t>(nested.size() - 1));
  return nested.back();
}

// --- TFieldDef / TFieldDefs -------------------------------------------------

TFieldDef::~TFieldDef() = default;
TFieldDef::TFieldDef(const TFieldDef& o)
    : name_(o.name_), type_(o.type_), size_(o.size_), precision_(o.precision_),
      required_(o.required_), read_only_(o.read_only_), hidden_(o.hidden_),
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
    children_ = o.children_ ? std::make_unique<TFieldDefs>(*o.children_) : nullptr;
  }
  return *this;
}
TFieldDefs& TFieldDef::ChildDefs() {
  if (!children_) children_ = std::make_unique<TFieldDefs>();
  return *children_;
}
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
    defs_.clear();
    for (const auto& d : o.defs_) defs_.push_back(std::make_unique<TFieldDef>(*d));
  }
  return *this;
}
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

namespace {

// Formats `v` by a numeric format: 0 and # digit places, '.', ',' for
// thousands, other characters (and quoted text) copied. Sections after ';'
// give the negative and zero forms.
std::string FormatFloatText(std::string_view format, double v) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  bool in_quote = false;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (in_quote) {
      if (c == quote) in_quote = false;
    } else if (c == '"' || c == '\'') {
      in_quote = true;
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  sections.push_back(format.substr(start));
  std::string_view sec = sections[0];
  bool negative = v < 0;
  if (negative && sections.size() > 1 && !sections[1].empty()) {
    sec = sections[1];
    v = -v;
    negative = false;
  } else if (v == 0 && sections.size() > 2 && !sections[2].empty()) {
    sec = sections[2];
  }
  // Analyse the section.
  int int_zeros = 0, dec_zeros = 0, dec_places = 0;
  bool has_point = false, thousands = false;
  size_t first_ph = std::string_view::npos, last_ph = 0;
  in_quote = false;
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    if (in_quote) {
      if (c == quote) in_quote = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      in_quote = true;
      quote = c;
      continue;
    }
    if (c == '0' || c == '#' || c == '.' || c == ',') {
      if (first_ph == std::string_view::npos) first_ph = i;
      last_ph = i;
      if (c == '.') {
        if (has_point) continue;
        has_point = true;
      } else if (c == ',') {
        if (!has_point) thousands = true;
      } else if (has_point) {
        ++dec_places;
        if (c == '0') dec_zeros = dec_places;
      } else if (c == '0') {
        ++int_zeros;
      }
    }
  }
  auto literal = [&](std::string_view part) {
    std::string out;
    bool q = false;
    char qc = 0;
    for (char c : part) {
      if (q) {
        if (c == qc)
          q = false;
        else
          out += c;
      } else if (c == '"' || c == '\'') {
        q = true;
        qc = c;
      } else {
        out += c;
      }
    }
    return out;
  };
  if (first_ph == std::string_view::npos) return literal(sec);
  char buf[512];
  std::snprintf(buf, sizeof buf, "%.*f", dec_places, std::fabs(v));
  std::string digits(buf);
  std::string ip = digits, fp;
  size_t dot = digits.find('.');
  if (dot != std::string::npos) {
    ip = digits.substr(0, dot);
    fp = digits.substr(dot + 1);
  }
  while (fp.size() > static_cast<size_t>(dec_zeros) && !fp.empty() && fp.back() == '0') fp.pop_back();
  if (ip == "0" && int_zeros == 0) ip.clear();
  while (ip.size() < static_cast<size_t>(int_zeros)) ip.insert(ip.begin(), '0');
  if (thousands && ip.size() > 3) {
    std::string g;
    int n = 0;
    for (size_t i = ip.size(); i-- > 0;) {
      g.insert(g.begin(), ip[i]);
      if (++n % 3 == 0 && i > 0) g.insert(g.begin(), ',');
    }
    ip = g;
  }
  bool all_zero = ip.find_first_not_of("0,") == std::string::npos &&
                  fp.find_first_not_of('0') == std::string::npos;
  std::string out = literal(sec.substr(0, first_ph));
  if (negative && !all_zero) out += '-';
  out += ip;
  if (has_point && !fp.empty()) out += '.' + fp;
  out += literal(sec.substr(last_ph + 1));
  return out;
}

bool ParseBoolText(std::string_view s, bool& out) {
  std::string t = UpperCase(Trim(s));
  if (t == "TRUE" || t == "T" || t == "YES" || t == "Y" || t == "1") {
    out = true;
    return true;
  }
  if (t == "FALSE" || t == "F" || t == "NO" || t == "N" || t == "0") {
    out = false;
    return true;
  }
  return false;
}

}  // namespace

TField::TField(TComponent* owner, TFieldType type) : TComponent(owner), type_(type) {}

TField::~TField() {
  if (dataset_) dataset_->RemoveField(this);
}

void TField::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if ((dataset_ && dataset_->Active()) || (dataset && dataset->Active()))
    throw EDatabaseError(Name() + ": Cannot perform this operation on an open dataset");
  if (dataset_) dataset_->RemoveField(this);
  if (dataset) dataset->AddField(this);
}

int TField::Index() const { return dataset_ ? dataset_->Fields().IndexOf(this) : -1; }

int TField::DisplayWidth() const {
  if (display_width_ > 0) return display_width_;
  if (IsStringType(type_)) return size_ > 0 ? size_ : 20;
  if (IsDateType(type_)) return type_ == ftDate ? 10 : 19;
  if (type_ == ftBoolean) return 5;
  return 10;
}

bool TField::IsNull() const { return dataset_ ? dataset_->FieldIsNull(this) : true; }

void TField::Clear() {
  if (!dataset_) throw EDatabaseError("Field '" + field_name_ + "' has no dataset");
  dataset_->WriteFieldValue(this, Variant::Null());
}

Variant TField::AsVariant() const {
  if (!dataset_) return Variant::Null();
  return dataset_->ReadFieldValue(this);
}

void TField::SetAsVariant(const Variant& v) {
  if (!dataset_) throw EDatabaseError("Field '" + field_name_ + "' has no dataset");
  dataset_->WriteFieldValue(this, v);
}

std::string TField::AsString() const {
  if (type_ == ftDataSet) return "(DataSet)";
  Variant v = AsVariant();
  // By the stored value's kind, so that a value of another kind than the
  // field's still reads as its text.
  switch (v.VarType()) {
    case varEmpty:
    case varNull: return {};
    case varString: return v.RawString();
    case varBoolean: return v.RawInt() ? "True" : "False";
    case varDate: {
      double d = v.RawFloat();
      // Outside 0001-01-01 .. 9999-12-31 there is no calendar text: the number shows.
      if (!DateInRange(d)) return FloatToStr(d);
      if (type_ == ftDate) return DateToStr(d);
      if (type_ == ftTime) return TimeToStr(d);
      return DateTimeToStr(d);
    }
    case varDouble:
    case varSingle: return FloatToStr(v.RawFloat());
    case varSmallint:
    case varInteger:
    case varInt64:
    case varShortInt:
    case varByte:
    case varWord:
    case varLongWord: return IntToStr(v.RawInt());
    default: break;
  }
  return v.AsString();
}

void TField::SetAsString(std::string_view text) {
  switch (ValueClassOf(type_)) {
    case TValueClass::Str: SetAsVariant(Variant(std::string(text))); return;
    case TValueClass::Int: {
      std::string t = Trim(text);
      if (t.empty()) return Clear();
      if (type_ == ftBoolean) {
        bool b;
        if (!ParseBoolText(t, b)) throw EConvertError("'" + std::string(text) + "' is not a valid boolean value");
        return SetAsBoolean(b);
      }
      int64_t v;
      if (!TryStrToInt64(t, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
      return SetAsLargeInt(v);
    }
    case TValueClass::Float: {
      std::string t = Trim(text);
      if (t.empty()) return Clear();
      if (IsDateType(type_)) {
        TDateTime d;
        if (!TryStrToDateTime(t, d)) {
          // A time alone for a time field.
          int h = 0, n = 0, s = 0;
          char c1 = 0, c2 = 0;
          int got = std::sscanf(t.c_str(), "%d%c%d%c%d", &h, &c1, &n, &c2, &s);
          if (type_ == ftTime && got >= 3 && c1 == ':' && TryEncodeTime(h, n, got >= 5 ? s : 0, 0, d)) {
            return SetAsDateTime(d);
          }
          throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
        }
        return SetAsDateTime(d);
      }
      double d;
      if (!TryStrToFloat(t, d)) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
      return SetAsFloat(d);
    }
    case TValueClass::Nested:
    case TValueClass::None: break;
  }
  throw EDatabaseError("Field '" + field_name_ + "' cannot take a text value");
}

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
    case TValueClass::Int: return v.RawInt() == -1 && type_ == ftBoolean ? 1 : v.AsInt64();
    case TValueClass::Float: return static_cast<int64_t>(std::nearbyint(v.RawFloat()));
    case TValueClass::Str: {
      int64_t r;
      if (!TryStrToInt64(Trim(v.RawString()), r))
        throw EConvertError("'" + v.RawString() + "' is not a valid integer value");
      return r;
    }
    default: break;
  }
  throw EConvertError("Field '" + field_name_ + "' cannot be read as an integer");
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
    case TValueClass::Int: return type_ == ftBoolean ? (v.RawInt() ? 1 : 0) : static_cast<double>(v.AsInt64());
    case TValueClass::Float: return v.RawFloat();
    case TValueClass::Str: {
      double r;
      if (!TryStrToFloat(Trim(v.RawString()), r))
        throw EConvertError("'" + v.RawString() + "' is not a valid floating point value");
      return r;
    }
    default: break;
  }
  throw EConvertError("Field '" + field_name_ + "' cannot be read as a number");
}
void TField::SetAsFloat(double v) { SetAsVariant(Variant(v)); }

TDateTime TField::AsDateTime() const {
  Variant v = AsVariant();
  if (v.IsEmptyOrNull()) return 0;
  switch (ValueClassOf(type_)) {
    case TValueClass::Float: return v.RawFloat();
    case TValueClass::Str: return StrToDateTime(Trim(v.RawString()));
    default: break;
  }
  throw EConvertError("Field '" + field_name_ + "' cannot be read as a date and time");
}
void TField::SetAsDateTime(TDateTime v) {
  Variant x;
  x.SetDate(v);
  SetAsVariant(x);
}

bool TField::AsBoolean() const {
  Variant v = AsVariant();
  if (v.IsEmptyOrNull()) return false;
  switch (ValueClassOf(type_)) {
    case TValueClass::Int: return v.RawInt() != 0;
    case TValueClass::Float: return v.RawFloat() != 0;
    case TValueClass::Str: {
      bool b;
      if (!ParseBoolText(v.RawString(), b))
        throw EConvertError("'" + v.RawString() + "' is not a valid boolean value");
      return b;
    }
    default: break;
  }
  throw EConvertError("Field '" + field_name_ + "' cannot be read as a Boolean");
}
void TField::SetAsBoolean(bool v) { SetAsVariant(Variant(v)); }

std::string TField::FormatNumber(double v) const { return FormatFloatText(display_format_, v); }

std::string TField::DisplayText() const {
  if (OnGetText) {
    std::string t;
    OnGetText(const_cast<TField*>(this), t, true);
    return t;
  }
  if (IsNull()) return {};
  if (!display_format_.empty()) {
    if (IsDateType(type_)) {
      TDateTime d = AsDateTime();
      return DateInRange(d) ? FormatDateTime(display_format_, d) : FloatToStr(d);
    }
    if (type_ == ftBoolean) {
      // "yes;no" style.
      size_t semi = display_format_.find(';');
      std::string t = display_format_.substr(0, semi);
      std::string f = semi == std::string::npos ? std::string() : display_format_.substr(semi + 1);
      return AsBoolean() ? t : f;
    }
    if (IsIntType(type_) || IsFloatType(type_)) return FormatNumber(AsFloat());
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
  if (!edit_format_.empty() && (IsIntType(type_) || IsFloatType(type_)) && type_ != ftBoolean)
    return FormatFloatText(edit_format_, AsFloat());
  return AsString();
}

TDataSetField::~TDataSetField() {
  if (nested_) {
    TDataSet* d = nested_;
    nested_ = nullptr;
    d->dataset_field_ = nullptr;
  }
}

TField* CreateFieldOfType(TComponent* owner, TFieldType type) {
  switch (type) {
    case ftString:
    case ftFixedChar: {
      auto* f = new TStringField(owner);
      if (type == ftFixedChar) {
        f->type_ = ftFixedChar;
        f->SetFixedChar(true);
      }
      return f;
    }
    case ftWideString:
    case ftFixedWideChar: return new TWideStringField(owner);
    case ftSmallint: return new TSmallintField(owner);
    case ftInteger: return new TIntegerField(owner);
    case ftWord: return new TWordField(owner);
    case ftAutoInc: return new TAutoIncField(owner);
    case ftLargeint: return new TLargeintField(owner);
    case ftBoolean: return new TBooleanField(owner);
    case ftFloat: return new TFloatField(owner);
    case ftCurrency: return new TCurrencyField(owner);
    case ftBCD: return new TBCDField(owner);
    case ftFMTBcd: return new TFMTBCDField(owner);
    case ftDate: return new TDateField(owner);
    case ftTime: return new TTimeField(owner);
    case ftDateTime: return new TDateTimeField(owner);
    case ftTimeStamp: return new TSQLTimeStampField(owner);
    case ftMemo:
    case ftWideMemo: return new TMemoField(owner);
    case ftBlob: return new TBlobField(owner);
    case ftGraphic: return new TBlobField(owner, ftGraphic);
    case ftBytes: return new TBytesField(owner);
    case ftVarBytes: return new TVarBytesField(owner);
    case ftDataSet: return new TDataSetField(owner);
    case ftUnknown: break;
  }
  return new TField(owner, type);
}

// --- TDataLink / TFieldDataLink -------------------------------------------------

TDataLink::~TDataLink() { SetDataSource(nullptr); }

void TDataLink::SetDataSource(TDataSource* source) {
  if (source == source_) return;
  if (source_) {
    auto& v = source_->links_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  source_ = source;
  if (source_) source_->links_.push_back(this);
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

bool TDataLink::Edit() {
  if (!Active() || read_only_) return false;
  TDataSet* ds = DataSet();
  if (!Editing()) {
    if (!ds->CanModify()) return false;
    ds->Edit();
  }
  return Editing();
}

void TFieldDataLink::SetFieldName(std::string name) {
  field_name_ = std::move(name);
  if (OnDataChange) OnDataChange();
}

TField* TFieldDataLink::Field() const {
  TDataSet* ds = DataSet();
  return ds ? ds->FindField(field_name_) : nullptr;
}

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
  if (field == nullptr || field == Field()) Reset();
}
void TFieldDataLink::EditingChanged() {
  if (OnEditingChange) OnEditingChange();
}
void TFieldDataLink::UpdateData() {
  if (modified_) {
    modified_ = false;
    if (OnUpdateData) OnUpdateData();
  }
}

// --- TDataSource --------------------------------------------------------------

TDataSource::TDataSource(TComponent* owner) : TComponent(owner) {}

TDataSource::~TDataSource() {
  SetDataSet(nullptr);
  while (!links_.empty()) {
    TDataLink* l = links_.back();
    links_.pop_back();
    l->source_ = nullptr;
  }
}

void TDataSource::SetDataSet(TDataSet* dataset) {
  if (dataset == dataset_) return;
  if (dataset_) {
    auto& v = dataset_->sources_;
    v.erase(std::remove(v.begin(), v.end(), this), v.end());
  }
  dataset_ = dataset;
  if (dataset_) dataset_->sources_.push_back(this);
  Notify(Ev::Active, nullptr, 0);
}

void TDataSource::SetEnabled(bool enabled) {
  if (enabled_ == enabled) return;
  enabled_ = enabled;
  Notify(Ev::Active, nullptr, 0);
}

TDataSetState TDataSource::State() const {
  return dataset_ && enabled_ ? dataset_->State() : dsInactive;
}

void TDataSource::Notify(Ev ev, TField* field, int arg) {
  if (!enabled_ && ev != Ev::Active) return;
  // Links may detach themselves while being told; work on a copy.
  std::vector<TDataLink*> links = links_;
  auto alive = [this](TDataLink* l) { return std::find(links_.begin(), links_.end(), l) != links_.end(); };
  for (TDataLink* l : links) {
    if (!alive(l)) continue;
    switch (ev) {
      case Ev::Active: l->ActiveChanged(); break;
      case Ev::Changed: l->DataSetChanged(); break;
      case Ev::Scrolled: l->DataSetScrolled(arg); break;
      case Ev::Record: l->RecordChanged(field); break;
      case Ev::Inserted: l->RowInserted(arg); break;
      case Ev::Deleted: l->RowDeleted(arg); break;
      case Ev::Editing: l->EditingChanged(); break;
      case Ev::Layout: l->LayoutChanged(); break;
      case Ev::UpdateData: l->UpdateData(); break;
    }
  }
  switch (ev) {
    case Ev::Active:
    case Ev::Editing:
      if (OnStateChange) OnStateChange(this);
      if (ev == Ev::Active && OnDataChange && dataset_ && dataset_->Active()) OnDataChange(this, nullptr);
      break;
    case Ev::Changed:
    case Ev::Scrolled:
      if (OnDataChange) OnDataChange(this, nullptr);
      break;
    case Ev::Record:
      if (OnDataChange) OnDataChange(this, field);
      break;
    case Ev::UpdateData:
      if (OnUpdateData) OnUpdateData(this);
      break;
    default: break;
  }
}
