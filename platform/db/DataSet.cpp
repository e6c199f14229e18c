// The data set engine: cursor, views through index and filter, editing with
// the change log, calculated and lookup fields, notifications, details.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstring>
#include <string>
#include <unordered_map>

#include "platform/db/DB.h"
#include "platform/db/DBFilter.h"
#include "platform/db/DBStore.h"

// While alive, the fields of `ds` read `row` (or the edit buffer).
struct TRowScope {
  // The members below hold the scope that was active before this one, so scopes can be nested.
  const TDataSet* ds;
  bool saved_scoped;
  int64_t saved_row;
  bool saved_edit;
  TRowScope(const TDataSet* d, int64_t row, bool edit)
      : ds(d), saved_scoped(d->scoped_), saved_row(d->scope_row_), saved_edit(d->scope_edit_) {
    // ActiveCell looks at these members before the state and the cursor. A row can thus be read
    // through the ordinary field methods without moving the cursor or sending events.
    d->scoped_ = true;
    d->scope_row_ = row;
    d->scope_edit_ = edit;
  }
  // Runs on exceptions too. Without it, a handler that threw would leave the fields reading a row
  // that is no longer the current one.
  ~TRowScope() {
    ds->scoped_ = saved_scoped;
    ds->scope_row_ = saved_row;
    ds->scope_edit_ = saved_edit;
  }
  // A copy would restore the saved scope a second time, possibly after a newer scope had been set.
  TRowScope(const TRowScope&) = delete;
  TRowScope& operator=(const TRowScope&) = delete;
};

namespace {

// NotifySources casts these values to TDataSource::Ev, so the order here has to match that
// enumeration.
enum NotifyEv { kActive, kChanged, kScrolled, kRecord, kInserted, kDeleted, kEditing, kLayout, kUpdateData };

// Splits a list of names at semicolons, trims the parts and drops empty ones, so "A; B;" gives "A"
// and "B".
std::vector<std::string> SplitNames(std::string_view names) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= names.size()) {
    size_t semi = names.find(';', start);
    if (semi == std::string_view::npos) semi = names.size();
    std::string n = Trim(names.substr(start, semi - start));
    if (!n.empty()) out.push_back(std::move(n));
    start = semi + 1;
  }
  return out;
}

bool InList(const std::vector<std::string>& list, std::string_view name) {
  for (const auto& n : list)
    if (SameText(n, name)) return true;
  return false;
}

// Orders two cells of one store. NULL comes before a value, and two NULLs are equal. Two integers
// are compared as integers, since doubles would merge neighbours above 2^53; a mix of integer and
// float is compared as double. What remains is compared as text.
int CompareCells(const TCell& a, const TCell& b, const TRecordStore& st, bool case_ins) {
  bool an = a.IsNull(), bn = b.IsNull();
  if (an || bn) return an == bn ? 0 : (an ? -1 : 1);
  auto ta = a.tag(), tb = b.tag();
  if (ta == TCell::kInt && tb == TCell::kInt) {
    int64_t x = a.Int(), y = b.Int();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  if ((ta == TCell::kInt || ta == TCell::kFloat) && (tb == TCell::kInt || tb == TCell::kFloat)) {
    double x = ta == TCell::kInt ? static_cast<double>(a.Int()) : a.Float();
    double y = tb == TCell::kInt ? static_cast<double>(b.Int()) : b.Float();
    return x < y ? -1 : (x > y ? 1 : 0);
  }
  std::string_view x = st.Str(a), y = st.Str(b);
  if (case_ins) return CompareText(x, y);
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

// Field types without an entry here are let through unchecked. The limits are inclusive, so a
// smallint field takes 32767 and refuses 32768.
void RangeCheck(const TField* f, int64_t v) {
  int64_t lo = 0, hi = 0;
  switch (f->DataType()) {
    case ftSmallint: lo = -32768; hi = 32767; break;
    case ftWord: lo = 0; hi = 65535; break;
    case ftInteger:
    case ftAutoInc: lo = INT32_MIN; hi = INT32_MAX; break;
    default: return;
  }
  if (v < lo || v > hi)
    throw EDatabaseError(IntToStr(v) + " is not a valid value for field '" + f->DisplayLabel() +
                         "'. The allowed range is " + IntToStr(lo) + " to " + IntToStr(hi));
}

// Accepts the words in either case and with blanks around them. On failure `out` is left as it
// was, so callers have to test the result first.
bool ParseBool(std::string_view s, bool& out) {
  std::string t = UpperCase(Trim(s));
  if (t == "TRUE" || t == "T" || t == "YES" || t == "Y" || t == "1") return out = true, true;
  if (t == "FALSE" || t == "F" || t == "NO" || t == "N" || t == "0") return out = false, true;
  return false;
}

bool IsStringVariant(const Variant& v) {
  TVarType t = v.VarType() & varTypeMask;
  return !v.IsArray() && (t == varString || t == varOleStr);
}

// Values outside the guarded range, NaN included, come back unchanged. In the default rounding
// mode ties go to the even digit: 0.125 to two places is 12.5 scaled, then 12, so 0.12.
double RoundTo(double v, int places) {
  if (places <= 0 || places > 12 || !(std::fabs(v) < 1e15)) return v;
  double p = std::pow(10.0, places);
  return std::nearbyint(v * p) / p;
}

}  // namespace

// ---------------------------------------------------------------------------

TDataSet::TDataSet(TComponent* owner) : TComponent(owner) {}

// Links are cut in a fixed order: the master, the details, the rows, the data sources, then the
// fields. Details are detached before InternalClose, whose call to MasterChanged would otherwise
// reach them.
TDataSet::~TDataSet() {
  // No events from a data set being destroyed: its handlers' owner may be gone.
  BeforeOpen = AfterOpen = BeforeClose = AfterClose = nullptr;
  BeforeScroll = AfterScroll = nullptr;
  if (dataset_field_) {
    dataset_field_->nested_ = nullptr;
    dataset_field_ = nullptr;
  }
  for (TField* f : fields_.list_) {
    if (f->type_ == ftDataSet) {
      auto* df = dynamic_cast<TDataSetField*>(f);
      if (df && df->nested_) {
        TDataSet* d = df->nested_;
        df->nested_ = nullptr;
        // Cleared before the close, so the detail no longer refers to a field that is about to go
        // away.
        d->dataset_field_ = nullptr;
        if (d->Active()) d->InternalClose(false);
      }
    }
  }
  // An exception leaving a destructor would end the program, so one raised by a notified source is
  // dropped here.
  try {
    InternalClose(false);
  } catch (...) {
  }
  for (TDataSource* s : sources_) s->dataset_ = nullptr;
  sources_.clear();
  DestroyDynamicFields();
  for (TField* f : fields_.list_) f->dataset_ = nullptr;
  fields_.list_.clear();
}

void TDataSet::AddField(TField* f) {
  f->dataset_ = this;
  fields_.list_.push_back(f);
}

// Takes the field out of both lists but does not delete it; that stays with the caller.
void TDataSet::RemoveField(TField* f) {
  auto& v = fields_.list_;
  v.erase(std::remove(v.begin(), v.end(), f), v.end());
  auto& d = dynamic_fields_;
  d.erase(std::remove(d.begin(), d.end(), f), d.end());
  f->dataset_ = nullptr;
}

void TDataSet::DestroyDynamicFields() {
  std::vector<TField*> dyn;
  // The list is emptied first and each field is unlinked before it is deleted, so neither list
  // holds a dangling pointer while a field's destructor runs.
  dyn.swap(dynamic_fields_);
  for (TField* f : dyn) {
    auto& v = fields_.list_;
    v.erase(std::remove(v.begin(), v.end(), f), v.end());
    f->dataset_ = nullptr;
    delete f;
  }
}

// Creates one field for each definition. The size is passed on for text, bytes and BCD types
// alone, because the other types have a size of their own.
void TDataSet::MakeDynamicFields(const TFieldDefs& defs) {
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& d = defs[i];
    TField* f = CreateFieldOfType(nullptr, d.DataType());
    f->SetFieldName(d.Name());
    if (IsStringType(d.DataType()) || d.DataType() == ftBytes || d.DataType() == ftVarBytes ||
        d.DataType() == ftBCD || d.DataType() == ftFMTBcd)
      f->SetSize(d.Size());
    if (auto* b = dynamic_cast<TBCDField*>(f)) b->SetPrecision(d.Precision());
    f->SetRequired(d.Required());
    f->SetReadOnly(d.ReadOnly());
    f->SetVisible(!d.Hidden());
    if (d.FixedChar()) f->SetFixedChar(true);
    // This mark tells BindFields that the field may be destroyed and made anew when the layout
    // changes. Fields without it are kept.
    f->dynamic_ = true;
    AddField(f);
    dynamic_fields_.push_back(f);
  }
}

namespace {

// The reverse of DefsToLayout. Both go down into nested data sets, so definitions and layout
// describe the same tree.
void LayoutToDefs(const TStoreLayout& layout, TFieldDefs& defs) {
  defs.Clear();
  for (const auto& c : layout.columns) {
    TFieldDef& d = defs.Add(c.name, c.type, c.size, c.required);
    d.SetPrecision(c.precision);
    d.SetReadOnly(c.read_only);
    d.SetHidden(c.hidden);
    d.SetFixedChar(c.fixed_char);
    if (c.child) LayoutToDefs(*c.child, d.ChildDefs());
  }
}

std::shared_ptr<TStoreLayout> DefsToLayout(const TFieldDefs& defs) {
  auto l = std::make_shared<TStoreLayout>();
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& d = defs[i];
    TStoreColumn c;
    c.name = d.Name();
    c.type = d.DataType();
    c.size = d.Size();
    c.precision = d.Precision();
    c.required = d.Required();
    c.read_only = d.ReadOnly();
    c.hidden = d.Hidden();
    c.fixed_char = d.FixedChar() || d.DataType() == ftFixedChar;
    if (d.DataType() == ftDataSet) c.child = DefsToLayout(d.ChildDefs());
    l->columns.push_back(std::move(c));
  }
  return l;
}

}  // namespace

// Field definitions take precedence. Without them the layout comes from the data fields, and
// calculated and lookup fields are passed over because their values are kept in a separate store.
// For a nested field the linked detail data set is asked for its layout in the same way.
std::shared_ptr<TRecordStore> TDataSet::NewStoreFromDefs() const {
  if (field_defs_.Count() > 0) return std::make_shared<TRecordStore>(DefsToLayout(field_defs_));
  auto l = std::make_shared<TStoreLayout>();
  for (TField* f : fields_.list_) {
    if (f->FieldKind() != fkData) continue;
    TStoreColumn c;
    c.name = f->FieldName();
    c.type = f->DataType();
    c.size = f->Size();
    if (auto* b = dynamic_cast<const TBCDField*>(f)) c.precision = b->Precision();
    c.required = f->Required();
    c.read_only = f->ReadOnly();
    c.hidden = !f->Visible() && false;
    c.fixed_char = f->FixedChar();
    if (f->DataType() == ftDataSet) {
      auto* df = dynamic_cast<const TDataSetField*>(f);
      if (df && df->nested_) {
        auto child = df->nested_->NewStoreFromDefs();
        c.child = child->layout;
      } else {
        c.child = std::make_shared<TStoreLayout>();
      }
    }
    l->columns.push_back(std::move(c));
  }
  if (l->columns.empty())
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") +
                         "Cannot create a data set without field definitions or fields");
  return std::make_shared<TRecordStore>(l);
}

// Connects the fields to the columns of a store. With no field of the program's own, the fields
// are made from the layout. Otherwise they stay as they are, and a data field whose column is
// absent raises an error.
void TDataSet::BindFields(const TRecordStore& store) {
  const auto& cols = store.layout->columns;
  bool persistent = false;
  for (TField* f : fields_.list_)
    if (!f->dynamic_) persistent = true;
  // One field that is not dynamic is enough to turn off automatic creation altogether.
  if (!persistent) {
    // Fields that already fit by position, name and type are kept and just updated. Pointers held
    // elsewhere then stay valid when similar data is loaded again.
    bool match = dynamic_fields_.size() == cols.size();
    for (size_t i = 0; match && i < cols.size(); ++i)
      match = dynamic_fields_[i]->FieldName() == cols[i].name &&
              dynamic_fields_[i]->DataType() == cols[i].type;
    if (!match) {
      // OpenStore reads this flag later to tell the data sources that the fields themselves were
      // replaced.
      layout_changed_ = true;
      DestroyDynamicFields();
      TFieldDefs defs;
      LayoutToDefs(*store.layout, defs);
      MakeDynamicFields(defs);
    } else {
      for (size_t i = 0; i < cols.size(); ++i) {
        TField* f = dynamic_fields_[i];
        if (IsStringType(cols[i].type)) f->SetSize(cols[i].size);
        f->SetRequired(cols[i].required);
        f->SetReadOnly(cols[i].read_only);
      }
    }
  }
  // Data fields get a column of the store; the others are numbered in a row of their own. With ID,
  // Total (calculated), Name and City (lookup), Total gets slot 0, City slot 1, and calc_count_
  // becomes 2.
  int slot = 0;
  for (TField* f : fields_.list_) {
    if (f->FieldKind() == fkData) {
      f->column_ = store.layout->ColumnIndex(f->FieldName());
      f->calc_slot_ = -1;
      if (f->column_ < 0)
        throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") + "Field '" +
                             f->FieldName() + "' not found");
    } else {
      f->column_ = -1;
      f->calc_slot_ = slot++;
    }
  }
  calc_count_ = slot;
  LayoutToDefs(*store.layout, field_defs_);
}

// A row has the same number in calc_ as in store_, so calc_ has to grow whenever store_ does. That
// is why rows are added through NewRow.
void TDataSet::EnsureCalcRows() {
  if (!calc_ || !store_) return;
  while (calc_->RowCount() < store_->RowCount()) calc_->AddRow();
}

uint32_t TDataSet::NewRow() {
  uint32_t r = store_->AddRow();
  EnsureCalcRows();
  return r;
}

void TDataSet::CheckActive() const {
  if (!Active())
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") +
                         "Cannot perform this operation on a closed dataset");
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f)
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") + "Field '" +
                         std::string(name) + "' not found");
  return f;
}

// Raises for the first unknown name. An empty list of names gives an empty result.
std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  for (const auto& n : SplitNames(names)) out.push_back(FieldByName(n));
  return out;
}

void TDataSet::InternalOpen() {
  throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") +
                       "Missing data provider or data packet");
}

void TDataSet::SetActive(bool active) {
  if (active == Active()) return;
  if (active)
    InternalOpen();
  else
    InternalClose(true);
}

// Drops the rows, the views and the edit buffer without posting a pending edit. BeforeClose runs
// while the rows can still be read; the sources, the details and AfterClose hear of it once
// everything is cleared.
void TDataSet::InternalClose(bool events) {
  ++change_count_;
  if (!Active()) return;
  if (events && BeforeClose) BeforeClose(this);
  state_ = dsInactive;
  edit_.reset();
  edit_calc_.reset();
  store_.reset();
  calc_.reset();
  natural_.clear();
  order_.clear();
  view_.clear();
  pass_.clear();
  filtered_active_ = false;
  cur_ = -1;
  bof_ = eof_ = true;
  modified_ = false;
  // Bookmarks carry this number, so those taken before the close stop being valid.
  ++generation_;
  NotifySources(kActive, nullptr, 0);
  MasterChanged();
  if (events && AfterClose) AfterClose(this);
}

// Turns the stored names into keys. Calculated fields are refused because CompareRows reads
// columns of the store. An error may leave the list half filled, so both callers clear it when
// they catch one.
void TDataSet::ParseIndexFields() {
  index_keys_.clear();
  if (index_fields_.empty()) return;
  auto desc = SplitNames(index_desc_fields_);
  auto ci = SplitNames(index_caseins_fields_);
  for (const auto& n : SplitNames(index_fields_)) {
    TField* f = FieldByName(n);
    if (f->column_ < 0 || ValueClassOf(f->DataType()) == TValueClass::Nested)
      throw EDatabaseError("Field '" + f->FieldName() + "' cannot be used in an index");
    IndexKey k;
    k.column = f->column_;
    k.field = f;
    // The flag for the whole index wins over the list of descending fields.
    k.descending = index_all_desc_ || InList(desc, n);
    k.case_insensitive = InList(ci, n);
    index_keys_.push_back(k);
  }
}

void TDataSet::SetIndexKeys(std::string fields, std::string desc_fields, std::string case_ins_fields,
                            bool all_descending) {
  index_fields_ = std::move(fields);
  index_desc_fields_ = std::move(desc_fields);
  index_caseins_fields_ = std::move(case_ins_fields);
  index_all_desc_ = all_descending;
  // On a closed data set the names are just stored; OpenStore parses them when the fields exist.
  if (!Active()) return;
  CheckBrowseMode();
  try {
    ParseIndexFields();
  } catch (...) {
    // With keys that cannot be used, the rows go back to stored order and are shown that way
    // before the error is passed on.
    index_keys_.clear();
    RebuildViews(true);
    NotifySources(kChanged, nullptr, 0);
    throw;
  }
  RebuildViews(true);
  NotifySources(kChanged, nullptr, 0);
  MasterChanged();
}

// Goes through the keys until one differs. Equal rows give 0, and the callers decide how such ties
// are ordered.
int TDataSet::CompareRows(uint32_t a, uint32_t b) const {
  for (const auto& k : index_keys_) {
    int c = CompareCells(store_->At(a, static_cast<size_t>(k.column)),
                         store_->At(b, static_cast<size_t>(k.column)), *store_, k.case_insensitive);
    if (c) return k.descending ? -c : c;
  }
  return 0;
}

bool TDataSet::RowLess(uint32_t a, uint32_t b) const { return CompareRows(a, b) < 0; }

namespace {

// Order-preserving 64-bit images of the first two index keys of a row, so
// that most comparisons of a sort are two integer comparisons.
struct SortItem {
  uint64_t key[2];
  uint32_t row;
  uint32_t pos;    // place in stored order: equal rows keep it
  uint8_t flags;   // per key: bit 0 null, bit 1 image is the whole value
};

// Flipping the sign bit makes unsigned order match signed order: -1 becomes 0x7FFFFFFFFFFFFFFF and
// 0 becomes 0x8000000000000000.
uint64_t IntImage(int64_t v) { return static_cast<uint64_t>(v) ^ (uint64_t{1} << 63); }

uint64_t FloatImage(double d) {
  if (d == 0) d = 0;  // -0 sorts with 0
  uint64_t u;
  std::memcpy(&u, &d, 8);
  // For negative numbers the bits are inverted, because a larger magnitude has to sort lower.
  // Positive ones get the top bit, which puts them above the negative ones.
  return (u & (uint64_t{1} << 63)) ? ~u : (u | (uint64_t{1} << 63));
}

// First 7 bytes big-endian, then the length (capped): exact for texts of up to 7 bytes.
uint64_t TextImage(std::string_view s, bool case_ins) {
  uint64_t v = 0;
  for (size_t i = 0; i < 7; ++i) {
    unsigned char c = i < s.size() ? static_cast<unsigned char>(s[i]) : 0;
    if (case_ins && c >= 'a' && c <= 'z') c = static_cast<unsigned char>(c - 'a' + 'A');
    v = (v << 8) | c;
  }
  return (v << 8) | (s.size() > 255 ? 255 : s.size());
}

}  // namespace

// Sorts order_ by the index keys. Images of up to two keys are computed once for each row, which
// spares most comparisons a visit to the store; further keys go through CompareCells.
void TDataSet::SortOrder() {
  const size_t fast = std::min<size_t>(index_keys_.size(), 2);
  std::vector<SortItem> items(order_.size());
  for (size_t i = 0; i < order_.size(); ++i) {
    SortItem& it = items[i];
    it.row = order_[i];
    it.pos = static_cast<uint32_t>(i);
    it.flags = 0;
    it.key[0] = it.key[1] = 0;
    for (size_t k = 0; k < fast; ++k) {
      const TCell& c = store_->At(it.row, static_cast<size_t>(index_keys_[k].column));
      switch (c.tag()) {
        // Both bits of the key are set, so a NULL in the second key gives 0x0C. The comparison
        // below tests for the value 3 before it looks at the image, which is zero for a NULL.
        case TCell::kNull: it.flags |= static_cast<uint8_t>(3 << (2 * k)); break;
        case TCell::kInt: it.key[k] = IntImage(c.Int()); it.flags |= static_cast<uint8_t>(2 << (2 * k)); break;
        case TCell::kFloat: it.key[k] = FloatImage(c.Float()); it.flags |= static_cast<uint8_t>(2 << (2 * k)); break;
        case TCell::kInline:
        case TCell::kArena: {
          std::string_view sv = store_->Str(c);
          it.key[k] = TextImage(sv, index_keys_[k].case_insensitive);
          if (sv.size() <= 7) it.flags |= static_cast<uint8_t>(2 << (2 * k));
          break;
        }
        case TCell::kNested: break;
      }
    }
  }
  // Mixed integer and float cells in one column compare by value, which the
  // images do not give; such columns use the full comparison.
  bool mixed[2] = {false, false};
  // A column counts as mixed when it holds at least one integer and at least one float. Their
  // images follow different rules, so comparing them with each other would mean nothing.
  for (size_t k = 0; k < fast; ++k) {
    bool has_int = false, has_float = false;
    for (uint32_t r : order_) {
      auto t = store_->At(r, static_cast<size_t>(index_keys_[k].column)).tag();
      has_int |= t == TCell::kInt;
      has_float |= t == TCell::kFloat;
    }
    mixed[k] = has_int && has_float;
  }
  auto less = [&](const SortItem& a, const SortItem& b) {
    for (size_t k = 0; k < index_keys_.size(); ++k) {
      const IndexKey& key = index_keys_[k];
      int c;
      if (k < fast && !mixed[k]) {
        bool an = ((a.flags >> (2 * k)) & 3) == 3, bn = ((b.flags >> (2 * k)) & 3) == 3;
        if (an || bn) {
          c = an == bn ? 0 : (an ? -1 : 1);
        } else if (a.key[k] != b.key[k]) {
          c = a.key[k] < b.key[k] ? -1 : 1;
        } else if (((a.flags >> (2 * k)) & 2) && ((b.flags >> (2 * k)) & 2)) {
          c = 0;
        } else {
          c = CompareCells(store_->At(a.row, static_cast<size_t>(key.column)),
                           store_->At(b.row, static_cast<size_t>(key.column)), *store_, key.case_insensitive);
        }
      } else {
        c = CompareCells(store_->At(a.row, static_cast<size_t>(key.column)),
                         store_->At(b.row, static_cast<size_t>(key.column)), *store_, key.case_insensitive);
      }
      // Turning the result round also moves NULLs, which come first in ascending order and last in
      // descending order.
      if (c) return key.descending ? c > 0 : c < 0;
    }
    // std::sort does not keep equal elements in place, so the stored position decides ties. It is
    // not reversed for descending keys.
    return a.pos < b.pos;
  };
  std::sort(items.begin(), items.end(), less);
  for (size_t i = 0; i < items.size(); ++i) order_[i] = items[i].row;
}

// Judges one row with the fields reading that row and the state set to dsFilter. The filter
// expression goes first; the handler is asked about rows that passed it and can still reject them.
// State and scope are restored even when one of them throws.
bool TDataSet::PassesFilter(uint32_t row) {
  struct StateGuard {
    TDataSet* d;
    TDataSetState s;
    ~StateGuard() { d->state_ = s; }
  } guard{this, state_};
  TRowScope scope(this, row, false);
  state_ = dsFilter;
  bool ok = true;
  if (filter_) ok = EvalFilter(*filter_, filter_options_);
  if (ok && OnFilterRecord) OnFilterRecord(this, ok);
  return ok;
}

// Derives both lists afresh: natural_ is copied to order_ and sorted, and the rows that pass the
// filter go to view_. With keep_position the cursor follows its row by row number. If that row is
// no longer visible, or no position is kept, the first row becomes current.
void TDataSet::RebuildViews(bool keep_position) {
  ++change_count_;
  int64_t cur_row = -1;
  if (keep_position && cur_ >= 0 && static_cast<size_t>(cur_) < View().size()) cur_row = View()[static_cast<size_t>(cur_)];
  order_ = natural_;
  if (!index_keys_.empty()) SortOrder();
  filtered_active_ = filtered_ && (filter_ || OnFilterRecord);
  view_.clear();
  pass_.clear();
  if (filtered_active_) {
    // Indexed by row number, not by position, so a later insert can rebuild view_ without judging
    // the other rows again.
    pass_.assign(store_->RowCount(), 0);
    try {
      for (uint32_t r : order_) {
        if (PassesFilter(r)) {
          pass_[r] = 1;
          view_.push_back(r);
        }
      }
    } catch (...) {
      // A filter that throws leaves the data set usable: the unfiltered rows with the cursor on
      // the first one.
      filtered_active_ = false;
      view_.clear();
      pass_.clear();
      cur_ = order_.empty() ? -1 : 0;
      bof_ = true;
      eof_ = order_.empty();
      throw;
    }
  }
  cur_ = -1;
  if (cur_row >= 0) cur_ = ViewIndexOfRow(static_cast<uint32_t>(cur_row));
  if (cur_ < 0 && !View().empty()) cur_ = 0;
  bof_ = cur_ <= 0;
  eof_ = View().empty();
}

// A linear search. The result is -1 for a row that the filter hides or that has been removed.
int TDataSet::ViewIndexOfRow(uint32_t row) const {
  const auto& v = View();
  auto it = std::find(v.begin(), v.end(), row);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

// Expects the row to be in natural_ already and, when there is an index, not to be in order_. Post
// therefore removes an edited row before it calls this.
void TDataSet::InsertIntoViews(uint32_t row) {
  ++change_count_;
  if (index_keys_.empty()) {
    order_ = natural_;
  } else {
    // Finds the place after rows with equal keys, so a new row follows those already there. The
    // search relies on order_ being sorted.
    auto it = std::upper_bound(order_.begin(), order_.end(), row,
                               [this](uint32_t a, uint32_t b) { return CompareRows(a, b) < 0; });
    order_.insert(it, row);
  }
  if (filtered_active_) {
    pass_.resize(store_->RowCount(), 0);
    // The new or edited row is judged here; the others keep their earlier verdict.
    pass_[row] = PassesFilter(row) ? 1 : 0;
    view_.clear();
    for (uint32_t r : order_)
      if (pass_[r]) view_.push_back(r);
  }
}

void TDataSet::RemoveFromViews(uint32_t row, int* view_pos) {
  ++change_count_;
  // The position has to be taken before the row is erased, since it could not be found afterwards.
  if (view_pos) *view_pos = ViewIndexOfRow(row);
  auto erase = [row](std::vector<uint32_t>& v) {
    auto it = std::find(v.begin(), v.end(), row);
    if (it != v.end()) v.erase(it);
  };
  erase(natural_);
  erase(order_);
  if (filtered_active_) erase(view_);
}

// Keys of the lookup index: per key field a tag and the value as Locate
// compares it (the text of a string field, the number of a numeric or date
// field; '0' for null), so that equal keys are exactly the matches of
// RowMatches without options.
struct TDataSet::TLookupIndex {
  std::vector<TField*> fields;
  // This and the next three members record what the index was built from. LookupIndexOf compares
  // them with the present state to see whether the index still holds.
  uint64_t change_count = 0;
  const TRecordStore* store = nullptr;
  const uint32_t* view = nullptr;
  size_t view_size = 0;
  std::unordered_map<std::string, uint32_t> rows;  // key -> first row in view order
};

namespace {

// Whether Lookup can answer for these fields through its index.
bool IndexableKeys(const std::vector<TField*>& fields) {
  for (const TField* f : fields) {
    const TFieldType t = f->DataType();
    // A field without a column is calculated, and its value can change without the row being
    // edited, so it is left to the slower scan.
    if (f->column_ < 0 || !(IsStringType(t) || IsIntType(t) || IsFloatType(t) || IsDateType(t))) return false;
  }
  return true;
}

void AppendNumberKey(std::string& key, double x) {
  // The two zeros are equal but differ in their bytes, and the key is made of the bytes.
  if (x == 0) x = 0;  // -0 equals 0
  key.push_back('n');
  key.append(reinterpret_cast<const char*>(&x), sizeof x);
}

// The key part of a field's value in the current (scoped) row; false for a
// value nothing can equal (NaN).
bool FieldKey(const TField* f, std::string& key) {
  if (f->IsNull()) {
    key.push_back('0');
    return true;
  }
  if (IsStringType(f->DataType())) {
    const std::string s = f->AsString();
    key.push_back('s');
    // The length keeps neighbouring parts apart. "a" with "bc" gives s1:as2:bc, while "ab" with
    // "c" gives s2:abs1:c; without lengths both would be the same text.
    key.append(std::to_string(s.size())).push_back(':');
    key.append(s);
    return true;
  }
  const double x = f->AsFloat();
  // The row is then left out of the index, as NaN compares equal to nothing.
  if (std::isnan(x)) return false;
  AppendNumberKey(key, x);
  return true;
}

// The key part of a value looked for; false when it matches no row.
bool ValueKey(const TField* f, const Variant& v, std::string& key) {
  if (v.IsEmptyOrNull()) {
    key.push_back('0');
    return true;
  }
  // The type of the searched field decides, not that of the value. The text "007" stays text for a
  // string field and becomes 7 for an integer field, which matches what FieldKey produced.
  const TFieldType t = f->DataType();
  if (IsStringType(t)) {
    const std::string s = v.AsString();
    key.push_back('s');
    key.append(std::to_string(s.size())).push_back(':');
    key.append(s);
    return true;
  }
  double x = 0;
  if (IsStringVariant(v)) {
    const std::string s = Trim(v.AsString());
    if (IsDateType(t) ? !TryStrToDateTime(s, x) : !TryStrToFloat(s, x)) return false;
  } else {
    try {
      x = v.AsDouble();
    } catch (const Exception&) {
      // A value that has no numeric form matches no row, so it counts as not found instead of
      // raising.
      return false;
    }
  }
  if (std::isnan(x)) return false;
  AppendNumberKey(key, x);
  return true;
}

}  // namespace

// Returns the cached index while the key fields, the change counter, the store and the view are
// the same, and builds a new one otherwise. The reference holds until the next rebuild.
const TDataSet::TLookupIndex& TDataSet::LookupIndexOf(const std::vector<TField*>& fields) const {
  const std::vector<uint32_t>& view = View();
  TLookupIndex* ix = lookup_index_.get();
  if (ix && ix->fields == fields && ix->change_count == change_count_ && ix->store == store_.get() &&
      ix->view == view.data() && ix->view_size == view.size())
    return *ix;
  auto fresh = std::make_unique<TLookupIndex>();
  fresh->fields = fields;
  fresh->change_count = change_count_;
  fresh->store = store_.get();
  fresh->view = view.data();
  fresh->view_size = view.size();
  fresh->rows.reserve(view.size());
  std::string key;
  for (uint32_t r : view) {
    TRowScope scope(this, r, false);
    key.clear();
    bool ok = true;
    for (const TField* f : fields) ok = ok && FieldKey(f, key);
    // emplace does not replace an existing entry, so of several rows with equal keys the first in
    // view order stays. A scan from the top would find the same one.
    if (ok) fresh->rows.emplace(key, r);
  }
  // Assigned after the loop, so an error while reading a row leaves the earlier index in place.
  lookup_index_ = std::move(fresh);
  return *lookup_index_;
}

// One lookup field of a pass over the rows, its names resolved once.
struct TDataSet::TLookupPlan {
  TField* field;
  TDataSet* dataset;                  // the lookup data set
  std::vector<TField*> keys;          // this data set's key fields
  std::vector<TField*> lookup_keys;   // the lookup data set's key fields
  TField* result;
  bool indexed;
};

// Resolves the names of the lookup fields once for a whole pass. Fields whose lookup data set is
// closed or that have no key fields are left out, and ComputeCalcRow then leaves them NULL. An
// unknown name raises here.
std::vector<TDataSet::TLookupPlan> TDataSet::MakeLookupPlan() const {
  std::vector<TLookupPlan> plan;
  for (TField* f : fields_.list_) {
    if (!f->Lookup() || f->calc_slot_ < 0) continue;
    TDataSet* lds = f->LookupDataSet();
    if (!lds || !lds->Active() || f->KeyFields().empty()) continue;
    TLookupPlan p{f, lds, GetFieldList(f->KeyFields()), lds->GetFieldList(f->LookupKeyFields()),
                  lds->FieldByName(f->LookupResultField()), false};
    p.indexed = p.keys.size() == p.lookup_keys.size() && IndexableKeys(p.lookup_keys);
    plan.push_back(std::move(p));
  }
  return plan;
}

// For a single row. ComputeAllCalcs makes the plan itself and reuses it for its rows.
void TDataSet::ComputeCalcRow(uint32_t row, bool edit_buffer) {
  if (calc_count_ == 0) return;
  const std::vector<TLookupPlan> plan = MakeLookupPlan();
  ComputeCalcRow(row, edit_buffer, plan);
}

// Fills the calculated and lookup values of one row, in calc_ or in the single row of edit_calc_.
// Lookups come first, so OnCalcFields can use their results.
void TDataSet::ComputeCalcRow(uint32_t row, bool edit_buffer, const std::vector<TLookupPlan>& plan) {
  if (calc_count_ == 0) return;
  TRecordStore* cs = edit_buffer ? edit_calc_.get() : calc_.get();
  if (!cs) return;
  uint32_t r = edit_buffer ? 0 : row;
  if (r >= cs->RowCount()) return;
  // Old values are cleared first. A field that neither a lookup nor the handler sets is then NULL
  // and does not keep its last result.
  for (size_t i = 0; i < cs->stride; ++i) cs->At(r, i).SetNull();
  struct StateGuard {
    TDataSet* d;
    TDataSetState s;
    ~StateGuard() { d->state_ = s; }
  } guard{this, state_};
  TRowScope scope(this, row, edit_buffer);
  // In this state WriteFieldValue accepts calculated fields and returns before it sends events or
  // recalculates, which would lead back here.
  state_ = dsCalcFields;
  std::string key;
  for (const TLookupPlan& p : plan) {
    // Checked again for each row because OnCalcFields, run for an earlier row, may have closed the
    // lookup data set.
    if (!p.dataset->Active()) continue;
    if (!p.indexed) {
      std::vector<Variant> keys;
      for (TField* k : p.keys) keys.push_back(k->AsVariant());
      WriteFieldValue(p.field, p.dataset->Lookup(p.field->LookupKeyFields(), keys, p.field->LookupResultField()));
      continue;
    }
    const TLookupIndex& ix = p.dataset->LookupIndexOf(p.lookup_keys);
    key.clear();
    bool ok = true;
    // The key is built with the type of the lookup data set's field, as the index was, so a text
    // key in this data set can still match a number there.
    for (size_t i = 0; ok && i < p.keys.size(); ++i) ok = ValueKey(p.lookup_keys[i], p.keys[i]->AsVariant(), key);
    auto it = ok ? ix.rows.find(key) : ix.rows.end();
    if (it == ix.rows.end()) {
      WriteFieldValue(p.field, Variant::Null());
      continue;
    }
    // The found row is read under a scope of its own, so the cursor of the lookup data set does
    // not move.
    TRowScope lookup_scope(p.dataset, it->second, false);
    WriteFieldValue(p.field, p.result->AsVariant());
  }
  if (OnCalcFields) OnCalcFields(this);
}

// Covers the live rows, including those a filter hides. It has to run before RebuildViews, because
// a filter may read calculated fields and would otherwise judge old values.
void TDataSet::ComputeAllCalcs() {
  if (calc_count_ == 0 || !store_) return;
  EnsureCalcRows();
  const std::vector<TLookupPlan> plan = MakeLookupPlan();
  for (uint32_t r : natural_) ComputeCalcRow(r, false, plan);
}

void TDataSet::CalcFields() {
  if (!Active() || calc_count_ == 0) return;
  if (state_ == dsEdit || state_ == dsInsert) {
    ComputeCalcRow(0, true);
  } else if (cur_ >= 0) {
    ComputeCalcRow(View()[static_cast<size_t>(cur_)], false);
  }
}

// Puts a store in place and derives the rest from it: field bindings, calculated values, index and
// views, then the notifications. It serves both opening and replacing the rows of an open data
// set, such as a detail whose master has moved.
void TDataSet::OpenStore(std::shared_ptr<TRecordStore> store, bool fire_events) {
  ++change_count_;
  bool was_active = Active();
  if (fire_events && BeforeOpen) BeforeOpen(this);
  edit_.reset();
  edit_calc_.reset();
  modified_ = false;
  // Layouts are compared by address. Stores that share one layout object skip the binding, and the
  // fields stay as they are.
  bool relayout = !was_active || !store_ || store_->layout != store->layout;
  if (relayout) {
    try {
      BindFields(*store);
    } catch (...) {
      if (was_active) InternalClose(false);
      throw;
    }
  }
  // The rows shown so far, so that a load whose calculated fields fail
  // leaves them in place.
  std::shared_ptr<TRecordStore> previous = was_active ? store_ : nullptr;
  store_ = std::move(store);
  calc_ = std::make_unique<TRecordStore>(nullptr);
  // calc_ has no layout, so its width is set by hand. The count comes from BindFields, which must
  // have run before.
  calc_->stride = static_cast<size_t>(calc_count_);
  EnsureCalcRows();
  natural_.clear();
  natural_.reserve(store_->RowCount());
  // The other rows stay in the store for the sake of the change log but are not shown.
  for (uint32_t r = 0; r < store_->RowCount(); ++r)
    if (store_->Live(r)) natural_.push_back(r);
  state_ = dsBrowse;
  ++generation_;
  cur_ = -1;
  // Errors from here on are kept and raised at the end, so the data set is left open and the
  // sources are told about it. AfterOpen does not run in that case.
  std::exception_ptr error;
  try {
    ParseIndexFields();
  } catch (...) {
    index_keys_.clear();
    error = std::current_exception();
  }
  try {
    ComputeAllCalcs();
  } catch (...) {
    // If a load over existing rows fails in its calculated fields, the earlier store is opened
    // again without events, and the failure is passed on.
    if (previous && previous != store_) {
      // Back to the earlier rows (their fields computed before), then fail.
      std::exception_ptr failure = std::current_exception();
      OpenStore(std::move(previous), false);
      std::rethrow_exception(failure);
    }
    if (!error) error = std::current_exception();
  }
  try {
    if (filtered_ && filter_) BindFilter(*filter_, *this);
    RebuildViews(false);
  } catch (...) {
    filtered_active_ = false;
    if (!error) error = std::current_exception();
    RebuildViews(false);
  }
  bof_ = true;
  // Sources hear of the activation on a first opening, and of changed fields on a reload that
  // replaced them. The change of rows is reported in both cases, and last.
  if (!was_active) NotifySources(kActive, nullptr, 0);
  if (layout_changed_ && was_active) NotifySources(kLayout, nullptr, 0);
  layout_changed_ = false;
  NotifySources(kChanged, nullptr, 0);
  MasterChanged();
  if (error) std::rethrow_exception(error);
  if (fire_events && AfterOpen) AfterOpen(this);
}

// --- notifications ------------------------------------------------------------

void TDataSet::NotifySources(int ev, TField* field, int arg) {
  // A scroll or a request for pending input leaves the rows as they were. Not counting them keeps
  // a lookup index usable while the cursor moves.
  if (ev != kScrolled && ev != kUpdateData) ++change_count_;
  if (disable_count_ > 0) {
    // Remembered so that EnableControls can make up for dropped events with one kChanged. The
    // three kinds named on the next line still go out.
    if (ev != kUpdateData) pending_change_ = true;
    if (ev != kActive && ev != kEditing && ev != kUpdateData) return;
  }
  // A source may attach or detach others while it is being notified, so the loop runs over a copy
  // and skips those that have left in the meantime.
  std::vector<TDataSource*> sources = sources_;
  for (TDataSource* s : sources) {
    if (std::find(sources_.begin(), sources_.end(), s) == sources_.end()) continue;
    s->Notify(static_cast<TDataSource::Ev>(ev), field, arg);
  }
}

void TDataSet::DataSetChangedEvent() { NotifySources(kChanged, nullptr, 0); }

void TDataSet::DisableControls() { ++disable_count_; }

void TDataSet::EnableControls() {
  // A surplus call is ignored, so the counter cannot go below zero. With nested calls, just the
  // last one sends the postponed notification.
  if (disable_count_ == 0) return;
  if (--disable_count_ == 0 && pending_change_) {
    pending_change_ = false;
    NotifySources(kChanged, nullptr, 0);
  }
}

// Does not load data again. It computes the calculated fields, filters and sorts the rows already
// present, and stays on the current row if that is still visible.
void TDataSet::Refresh() {
  CheckActive();
  CheckBrowseMode();
  ComputeAllCalcs();
  if (filtered_ && filter_) BindFilter(*filter_, *this);
  RebuildViews(true);
  NotifySources(kChanged, nullptr, 0);
  MasterChanged();
}

// --- filters ------------------------------------------------------------------

void TDataSet::SetFilter(std::string_view text) {
  // Parsing comes before the members are assigned, so a text with a syntax error leaves the
  // previous filter in force. Blank text removes the filter.
  std::shared_ptr<TFilterNode> node;
  if (!Trim(text).empty()) node = ParseFilter(text);
  filter_text_ = std::string(text);
  filter_ = node;
  if (Active() && filtered_) {
    CheckBrowseMode();
    if (filter_) BindFilter(*filter_, *this);
    RebuildViews(false);
    NotifySources(kChanged, nullptr, 0);
    MasterChanged();
  }
}

void TDataSet::SetFiltered(bool filtered) {
  if (filtered == filtered_) return;
  filtered_ = filtered;
  if (!Active()) return;
  CheckBrowseMode();
  try {
    if (filtered_ && filter_) BindFilter(*filter_, *this);
    RebuildViews(false);
  } catch (...) {
    // A filter that cannot be bound or evaluated is switched off again, and the unfiltered rows
    // are shown before the error goes on to the caller.
    filtered_ = false;
    RebuildViews(false);
    NotifySources(kChanged, nullptr, 0);
    throw;
  }
  NotifySources(kChanged, nullptr, 0);
  MasterChanged();
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  filter_options_ = options;
  if (Active() && filtered_) {
    RebuildViews(false);
    NotifySources(kChanged, nullptr, 0);
  }
}

// --- value access ---------------------------------------------------------------

const TCell* TDataSet::ActiveCell(const TField* f, const TRecordStore*& st) const {
  bool use_edit;
  int64_t row = 0;
  // Finds the cell a field reads at this moment. An explicit row scope wins, then the edit buffer,
  // then the row under the cursor. Where there is no such cell the result is null, and the field
  // reads as NULL.
  if (scoped_) {
    use_edit = scope_edit_;
    row = scope_row_;
  } else if (state_ == dsEdit || state_ == dsInsert) {
    use_edit = true;
  } else {
    if (!Active() || cur_ < 0 || static_cast<size_t>(cur_) >= View().size()) return nullptr;
    use_edit = false;
    row = View()[static_cast<size_t>(cur_)];
  }
  if (f->calc_slot_ >= 0) {
    st = use_edit ? edit_calc_.get() : calc_.get();
    // An edit buffer consists of a single row, whatever number the edited row has in the store.
    if (use_edit) row = 0;
    if (!st || row < 0 || static_cast<uint32_t>(row) >= st->RowCount()) return nullptr;
    return &st->At(static_cast<uint32_t>(row), static_cast<size_t>(f->calc_slot_));
  }
  if (f->column_ < 0) return nullptr;
  st = use_edit ? edit_.get() : store_.get();
  if (use_edit) row = 0;
  if (!st || row < 0 || static_cast<uint32_t>(row) >= st->RowCount() ||
      static_cast<size_t>(f->column_) >= st->stride)
    return nullptr;
  return &st->At(static_cast<uint32_t>(row), static_cast<size_t>(f->column_));
}

bool TDataSet::FieldIsNull(const TField* f) const {
  const TRecordStore* st = nullptr;
  const TCell* c = ActiveCell(f, st);
  return !c || c->IsNull();
}

Variant TDataSet::ReadFieldValue(const TField* f) const {
  const TRecordStore* st = nullptr;
  const TCell* c = ActiveCell(f, st);
  if (!c || c->IsNull()) return Variant::Null();
  Variant v;
  switch (c->tag()) {
    case TCell::kInt:
      // Integer cells hold 64 bits for several field types. Booleans are turned back by type, and
      // a value goes out as 64 bits when the field is ftLargeint or the number does not fit into
      // 32.
      if (f->DataType() == ftBoolean)
        v.SetBoolean(c->Int() != 0);
      else if (f->DataType() == ftLargeint || c->Int() < INT32_MIN || c->Int() > INT32_MAX)
        v.SetInt64(c->Int());
      else
        v.SetInteger(static_cast<int32_t>(c->Int()));
      break;
    case TCell::kFloat:
      if (IsDateType(f->DataType()))
        v.SetDate(c->Float());
      else
        v.SetDouble(c->Float());
      break;
    case TCell::kInline:
    case TCell::kArena: v.SetString(std::string(st->Str(*c))); break;
    case TCell::kNested: v.SetInteger(static_cast<int32_t>(c->Int())); break;
    case TCell::kNull: break;
  }
  return v;
}

// Lookup fields are refused in any state. Other calculated fields may be set during calculation
// and while editing, and their ReadOnly flag is not consulted. Data fields need edit or insert
// mode and must not be read-only.
void TDataSet::CheckEditing(const TField* f) const {
  CheckActive();
  if (f->Lookup())
    throw EDatabaseError("Field '" + f->DisplayLabel() + "' cannot be modified");
  bool calc = f->calc_slot_ >= 0;
  if (calc && state_ == dsCalcFields) return;
  if (state_ != dsEdit && state_ != dsInsert)
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") +
                         "Dataset not in edit or insert mode");
  if (!calc && f->ReadOnly())
    throw EDatabaseError("Field '" + f->DisplayLabel() + "' cannot be modified");
}

// Converts a value to the field's type and stores it. Data values go to the edit buffer and reach
// the store in Post. Conversion and range errors are raised before the cell is touched.
void TDataSet::WriteFieldValue(TField* f, const Variant& v) {
  bool calc = f->calc_slot_ >= 0;
  // ComputeCalcRow stores lookup results through this method, and CheckEditing would refuse them,
  // so this case goes round it.
  if (!(calc && state_ == dsCalcFields && f->Lookup())) CheckEditing(f);
  TRecordStore* st;
  TCell* cell;
  if (calc) {
    bool use_edit = state_ == dsCalcFields ? scope_edit_ : true;
    st = use_edit ? edit_calc_.get() : calc_.get();
    uint32_t row = use_edit ? 0 : static_cast<uint32_t>(scope_row_);
    if (!st || row >= st->RowCount()) return;
    cell = &st->At(row, static_cast<size_t>(f->calc_slot_));
  } else {
    st = edit_.get();
    if (!st || f->column_ < 0) return;
    cell = &st->At(0, static_cast<size_t>(f->column_));
  }
  TFieldType type = f->DataType();
  if (v.IsEmptyOrNull()) {
    cell->SetNull();
  } else {
    switch (ValueClassOf(type)) {
      case TValueClass::Int: {
        int64_t x;
        if (IsStringVariant(v)) {
          // Text is converted strictly: blanks at the ends are ignored, but a text that does not
          // parse raises and is not taken as zero.
          std::string t = Trim(v.AsString());
          if (type == ftBoolean) {
            bool b;
            if (!ParseBool(t, b)) throw EConvertError("'" + t + "' is not a valid boolean value");
            x = b;
          } else if (!TryStrToInt64(t, x)) {
            throw EConvertError("'" + t + "' is not a valid integer value");
          }
        } else if (type == ftBoolean) {
          x = v.AsBoolean() ? 1 : 0;
        } else {
          x = v.AsInt64();
        }
        RangeCheck(f, x);
        cell->SetInt(x);
        break;
      }
      case TValueClass::Float: {
        double d;
        if (IsStringVariant(v)) {
          std::string t = Trim(v.AsString());
          if (IsDateType(type)) {
            if (!TryStrToDateTime(t, d)) throw EConvertError("'" + t + "' is not a valid date and time");
          } else if (!TryStrToFloat(t, d)) {
            throw EConvertError("'" + t + "' is not a valid floating point value");
          }
        } else {
          d = v.AsDouble();
        }
        // A date field keeps whole days, so 45000.75 becomes 45000.
        if (type == ftDate) d = std::floor(d);
        // Currency keeps four decimals: 1.23456 becomes 1.2346.
        if (type == ftCurrency) d = RoundTo(d, 4);
        if ((type == ftBCD || type == ftFMTBcd) && f->Size() > 0) d = RoundTo(d, f->Size());
        cell->SetFloat(d);
        break;
      }
      case TValueClass::Str: st->SetStr(*cell, v.AsString()); break;
      case TValueClass::Nested:
      case TValueClass::None:
        throw EDatabaseError("Field '" + f->DisplayLabel() + "' cannot be assigned a value");
    }
  }
  // During calculation nothing further may happen, since the caller is working through the fields
  // of a row.
  if (calc && state_ == dsCalcFields) return;
  // Setting a calculated field does not count as a change, so CheckBrowseMode would cancel such an
  // edit instead of posting it.
  if (!calc) modified_ = true;
  if (f->OnChange) f->OnChange(f);
  // Calculated values depend on the one just written, so they are brought up to date before the
  // sources read the record.
  if (!calc && calc_count_ > 0) ComputeCalcRow(0, true);
  NotifySources(kRecord, f, 0);
}

// --- navigation -------------------------------------------------------------------

int TDataSet::RecordCount() const { return Active() ? static_cast<int>(View().size()) : 0; }

// Counts from 1; 0 stands for closed, empty, or a new record that has no place yet.
int TDataSet::RecNo() const {
  if (!Active()) return 0;
  if (state_ == dsInsert) return 0;
  return cur_ < 0 ? 0 : cur_ + 1;
}

// The common path of the navigation methods. Calculated values are computed for the row arrived
// at, then sources and details are told, but just when the position differs. bof_ and eof_ are
// left to the caller, which sets them afterwards.
void TDataSet::SetCursor(int index, bool notify_scroll) {
  if (notify_scroll && BeforeScroll) BeforeScroll(this);
  int old = cur_;
  cur_ = index;
  if (cur_ >= 0 && calc_count_ > 0) ComputeCalcRow(View()[static_cast<size_t>(cur_)], false);
  if (old != cur_) {
    NotifySources(kScrolled, nullptr, cur_ - old);
    MasterChanged();
  }
  if (notify_scroll && AfterScroll) AfterScroll(this);
}

void TDataSet::AfterMove(int) {}

void TDataSet::First() {
  CheckActive();
  CheckBrowseMode();
  if (filtered_active_ && OnFilterRecord) {
    // Rows are judged again as they are read from the start.
    std::vector<uint32_t> before = view_;
    int64_t row = cur_ >= 0 ? view_[static_cast<size_t>(cur_)] : -1;
    RebuildViews(false);
    if (before != view_) {
      // Makes the SetCursor call below count as a move even if the cursor was on the first row
      // already, so the details follow the row that is there now.
      cur_ = -1;
      (void)row;
      NotifySources(kChanged, nullptr, 0);
    }
  }
  SetCursor(View().empty() ? -1 : 0, true);
  bof_ = true;
  eof_ = View().empty();
}

void TDataSet::Last() {
  CheckActive();
  CheckBrowseMode();
  int n = static_cast<int>(View().size());
  SetCursor(n - 1, true);
  eof_ = true;
  bof_ = n == 0;
}

// Arriving at the last row does not set eof_; the next call, which cannot move, does. A loop that
// runs until the end is reached therefore still visits the last row.
void TDataSet::Next() {
  CheckActive();
  CheckBrowseMode();
  int n = static_cast<int>(View().size());
  if (cur_ + 1 < n) {
    SetCursor(cur_ + 1, true);
    bof_ = eof_ = false;
  } else {
    eof_ = true;
    bof_ = n == 0;
  }
}

void TDataSet::Prior() {
  CheckActive();
  CheckBrowseMode();
  int n = static_cast<int>(View().size());
  if (cur_ > 0) {
    SetCursor(cur_ - 1, true);
    bof_ = eof_ = false;
  } else {
    bof_ = true;
    eof_ = n == 0;
  }
}

// Moves as far as the rows allow and returns the distance covered. With five rows and the cursor
// on index 3, MoveBy(4) stops at index 4, returns 1 and sets eof_.
int TDataSet::MoveBy(int distance) {
  CheckActive();
  CheckBrowseMode();
  int n = static_cast<int>(View().size());
  if (n == 0) {
    bof_ = eof_ = true;
    return 0;
  }
  int target = std::clamp(cur_ + distance, 0, n - 1);
  int moved = target - cur_;
  if (moved) SetCursor(target, true);
  bof_ = distance < 0 && cur_ + (distance - moved) < 0;
  eof_ = distance > 0 && cur_ + (distance - moved) > n - 1;
  if (distance < 0 && moved != distance) bof_ = true;
  if (distance > 0 && moved != distance) eof_ = true;
  return moved;
}

void TDataSet::SetRecNo(int recno) {
  CheckActive();
  CheckBrowseMode();
  int n = static_cast<int>(View().size());
  // A number outside the rows is ignored without an error, and the flags stay as they were.
  if (recno < 1 || recno > n) return;
  SetCursor(recno - 1, true);
  bof_ = eof_ = false;
}

// --- bookmarks ----------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
  if (!Active() || cur_ < 0 || static_cast<size_t>(cur_) >= View().size()) return {};
  // A bookmark holds the row number in the store, not the position, so it outlives sorting and
  // filtering. The generation ties it to the store loaded at present.
  return TBookmark{View()[static_cast<size_t>(cur_)], generation_};
}

bool TDataSet::BookmarkValid(const TBookmark& bm) const {
  if (!Active() || !bm.Assigned() || bm.Generation != generation_) return false;
  if (static_cast<uint64_t>(bm.Row) >= store_->RowCount()) return false;
  return ViewIndexOfRow(static_cast<uint32_t>(bm.Row)) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& bm) {
  CheckActive();
  // Done before the check, because posting a pending edit can move the row out of the filtered
  // view.
  CheckBrowseMode();
  if (!BookmarkValid(bm)) throw EDatabaseError("Record not found");
  SetCursor(ViewIndexOfRow(static_cast<uint32_t>(bm.Row)), true);
  bof_ = eof_ = false;
}

// Orders by position in the view. An unassigned bookmark comes first. A row that is not visible
// has position -1, so it sorts before visible rows, and two such rows compare as equal.
int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  if (!a.Assigned() || !b.Assigned()) return a.Assigned() == b.Assigned() ? 0 : (a.Assigned() ? 1 : -1);
  int x = ViewIndexOfRow(static_cast<uint32_t>(a.Row)), y = ViewIndexOfRow(static_cast<uint32_t>(b.Row));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// --- search -------------------------------------------------------------------------

namespace {

// Lets a caller pass the values for several key fields as one array variant. An array whose
// elements are not variants is left alone, and the count check of the caller then deals with it.
std::vector<Variant> ExpandValues(size_t fields, const std::vector<Variant>& values) {
  if (fields > 1 && values.size() == 1 && values[0].IsArray()) {
    const TSafeArray* a = values[0].Array();
    std::vector<Variant> out;
    if (a && (a->ElementType() == varVariant)) {
      for (size_t i = 0; i < a->ElementCount(); ++i) out.push_back(a->VariantAt(i));
      return out;
    }
  }
  return values;
}

}  // namespace

// Compares one row with the values, which must be as many as the fields. NULL matches NULL alone.
// Text is compared as text, and numbers and dates are compared as doubles after the value has been
// converted to suit the field.
bool TDataSet::RowMatches(uint32_t row, const std::vector<TField*>& fields,
                          const std::vector<Variant>& values, TLocateOptions options) const {
  TRowScope scope(this, row, false);
  for (size_t i = 0; i < fields.size(); ++i) {
    TField* f = fields[i];
    const Variant& v = values[i];
    bool fnull = f->IsNull();
    if (v.IsEmptyOrNull()) {
      if (!fnull) return false;
      continue;
    }
    if (fnull) return false;
    TFieldType t = f->DataType();
    if (IsStringType(t) || IsBlobType(t)) {
      std::string fs = f->AsString(), vs = v.AsString();
      // The field's text is cut to the length of the value, counted in bytes, before comparing.
      // With both options set, "an" finds "Anna".
      if (options & loPartialKey) {
        if (fs.size() < vs.size()) return false;
        fs.resize(vs.size());
      }
      if (options & loCaseInsensitive ? !SameText(fs, vs) : fs != vs) return false;
    } else if (t == ftBoolean) {
      bool b;
      if (IsStringVariant(v)) {
        if (!ParseBool(v.AsString(), b)) return false;
      } else {
        b = v.AsBoolean();
      }
      if (b != f->AsBoolean()) return false;
    } else if (IsIntType(t) || IsFloatType(t) || IsDateType(t)) {
      double x;
      if (IsStringVariant(v)) {
        std::string s = Trim(v.AsString());
        if (IsDateType(t)) {
          if (!TryStrToDateTime(s, x)) return false;
        } else if (!TryStrToFloat(s, x)) {
          return false;
        }
      } else {
        try {
          x = v.AsDouble();
        } catch (const Exception&) {
          return false;
        }
      }
      if (f->AsFloat() != x) return false;
    } else {
      return false;
    }
  }
  return true;
}

bool TDataSet::Locate(std::string_view key_fields, const Variant& value, TLocateOptions options) {
  return Locate(key_fields, std::vector<Variant>{value}, options);
}

// Searches the visible rows from the top and moves to the first match. Without a match the cursor
// stays, although a pending edit has been posted or cancelled by then.
bool TDataSet::Locate(std::string_view key_fields, const std::vector<Variant>& values,
                      TLocateOptions options) {
  CheckActive();
  CheckBrowseMode();
  auto fields = GetFieldList(key_fields);
  auto vals = ExpandValues(fields.size(), values);
  if (vals.size() != fields.size())
    throw EDatabaseError("Locate: " + IntToStr(static_cast<int64_t>(fields.size())) +
                         " key fields but " + IntToStr(static_cast<int64_t>(vals.size())) + " values");
  const auto& v = View();
  for (size_t i = 0; i < v.size(); ++i) {
    if (RowMatches(v[i], fields, vals, options)) {
      SetCursor(static_cast<int>(i), true);
      bof_ = eof_ = false;
      return true;
    }
  }
  return false;
}

// Reads a value from the first matching row without moving the cursor. Where Locate raises for a
// wrong number of values, this gives NULL, as it does for a closed data set or no match.
Variant TDataSet::Lookup(std::string_view key_fields, const std::vector<Variant>& values,
                         std::string_view result_field) const {
  if (!Active()) return Variant::Null();
  auto fields = GetFieldList(key_fields);
  auto vals = ExpandValues(fields.size(), values);
  if (vals.size() != fields.size()) return Variant::Null();
  TField* rf = FieldByName(result_field);
  if (IndexableKeys(fields)) {
    const TLookupIndex* ix = &LookupIndexOf(fields);
    std::string key;
    for (size_t i = 0; i < fields.size(); ++i)
      if (!ValueKey(fields[i], vals[i], key)) return Variant::Null();
    auto it = ix->rows.find(key);
    if (it == ix->rows.end()) return Variant::Null();
    TRowScope scope(this, it->second, false);
    return rf->AsVariant();
  }
  // For key fields the index cannot serve, the rows are compared one by one.
  for (uint32_t r : View()) {
    if (RowMatches(r, fields, vals, 0)) {
      TRowScope scope(this, r, false);
      return rf->AsVariant();
    }
  }
  return Variant::Null();
}

// --- editing -------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  // Lets attached sources hand over input they still hold. This can set modified_, so it has to
  // come before the test that chooses between Post and Cancel.
  NotifySources(kUpdateData, nullptr, 0);
  if (modified_)
    Post();
  else
    Cancel();
}

// Copies the current row into a buffer that fields read and write until Post or Cancel. The store
// is not touched here. On an empty view there is no row to edit, so a new one is started.
void TDataSet::Edit() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) return;
  if (View().empty()) {
    Insert();
    return;
  }
  if (read_only_)
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") + "Cannot modify a read-only dataset");
  if (BeforeEdit) BeforeEdit(this);
  uint32_t row = View()[static_cast<size_t>(cur_ < 0 ? 0 : cur_)];
  if (cur_ < 0) cur_ = 0;
  edit_ = std::make_unique<TRecordStore>(store_->layout);
  edit_->AddRow();
  for (size_t c = 0; c < store_->stride; ++c) edit_->CopyCell(edit_->At(0, c), *store_, store_->At(row, c));
  edit_calc_ = std::make_unique<TRecordStore>(nullptr);
  edit_calc_->stride = static_cast<size_t>(calc_count_);
  edit_calc_->AddRow();
  // The calculated values are copied as well, so they can be read in the buffer before the first
  // change triggers a new calculation.
  if (calc_ && row < calc_->RowCount())
    for (size_t c = 0; c < calc_->stride; ++c) edit_calc_->CopyCell(edit_calc_->At(0, c), *calc_, calc_->At(row, c));
  edit_row_ = row;
  state_ = dsEdit;
  modified_ = false;
  NotifySources(kEditing, nullptr, 0);
  if (AfterEdit) AfterEdit(this);
}

// Starts a new record in an empty buffer; it gets a row in the store in Post. The position of the
// current row in natural_ is remembered, so the new row will go in front of it. -1 means at the
// end.
void TDataSet::Insert() {
  CheckActive();
  CheckBrowseMode();
  if (read_only_)
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") + "Cannot modify a read-only dataset");
  if (BeforeInsert) BeforeInsert(this);
  edit_ = std::make_unique<TRecordStore>(store_->layout);
  edit_->AddRow();
  edit_calc_ = std::make_unique<TRecordStore>(nullptr);
  edit_calc_->stride = static_cast<size_t>(calc_count_);
  edit_calc_->AddRow();
  edit_row_ = -1;
  if (!append_ && cur_ >= 0 && static_cast<size_t>(cur_) < View().size()) {
    uint32_t row = View()[static_cast<size_t>(cur_)];
    auto it = std::find(natural_.begin(), natural_.end(), row);
    insert_natural_pos_ = it == natural_.end() ? -1 : static_cast<int>(it - natural_.begin());
  } else {
    insert_natural_pos_ = -1;
  }
  // The state is set before OnNewRecord so that the handler may assign defaults. Since modified_
  // is cleared before it too, such defaults count as a change and the record will be posted.
  state_ = dsInsert;
  modified_ = false;
  if (OnNewRecord) OnNewRecord(this);
  ComputeCalcRow(0, true);
  NotifySources(kEditing, nullptr, 0);
  NotifySources(kRecord, nullptr, 0);
  MasterChanged();
  if (AfterInsert) AfterInsert(this);
}

void TDataSet::Append() {
  CheckActive();
  CheckBrowseMode();
  // Tells Insert not to look for a position. It is reset on failure as well, or the next plain
  // Insert would append.
  append_ = true;
  try {
    Insert();
  } catch (...) {
    append_ = false;
    throw;
  }
  append_ = false;
  insert_natural_pos_ = -1;
}

// Writes the buffer to the store, records the change in the log, puts the row in its place in the
// views and reports it. Errors from BeforePost and the required fields come before the store is
// changed, so the edit stays open and can be corrected.
void TDataSet::Post() {
  CheckActive();
  if (state_ != dsEdit && state_ != dsInsert) return;
  NotifySources(kUpdateData, nullptr, 0);
  if (BeforePost) BeforePost(this);
  for (TField* f : fields_.list_) {
    // An empty autoincrement field is accepted.
    if (f->FieldKind() != fkData || !f->Required() || f->DataType() == ftAutoInc ||
        f->DataType() == ftDataSet || f->column_ < 0)
      continue;
    if (edit_->At(0, static_cast<size_t>(f->column_)).IsNull())
      throw EDatabaseError("Field '" + f->DisplayLabel() + "' must have a value");
  }
  bool inserted = state_ == dsInsert;
  bool log = LogChangesEnabled();
  int old_cur = cur_;
  uint32_t row;
  int64_t previous = -1;  // the version an edited row replaces, when known
  if (inserted) {
    row = NewRow();
    if (log) {
      store_->status[row] = kRowInserted;
      // The row in a log entry counts from 0 and the predecessor from 1, so that 0 can mean none.
      store_->log.push_back({row, 0, 4});
    }
    if (insert_natural_pos_ < 0 || static_cast<size_t>(insert_natural_pos_) > natural_.size())
      natural_.push_back(row);
    else
      natural_.insert(natural_.begin() + insert_natural_pos_, row);
  } else {
    row = static_cast<uint32_t>(edit_row_);
    // Just the first edit of a loaded row saves the original. A row that was inserted or already
    // modified keeps its present log entry, however often it is edited.
    if (log && store_->status[row] == 0) {
      // The original moves to a new row and the edited version keeps the old number, so bookmarks
      // stay valid. Editing row 2 of 5 makes the copy row 5 and logs {2, 6, 8}. The copy is not
      // put into natural_ and so is not shown.
      uint32_t o = NewRow();
      for (size_t c = 0; c < store_->stride; ++c) store_->CopyCell(store_->At(o, c), *store_, store_->At(row, c));
      store_->status[o] = kRowOriginal;
      store_->status[row] = kRowModified;
      store_->log.push_back({row, o + 1, 8});
      previous = o;
    }
  }
  for (size_t c = 0; c < store_->stride; ++c) store_->CopyCell(store_->At(row, c), *edit_, edit_->At(0, c));
  // A detail's log does not go with its master's packet: a reader could not
  // find what its "not changed" cells stand for.
  if (!inserted) store_->MarkUnchanged(row, previous, dataset_field_ == nullptr);
  if (calc_ && edit_calc_)
    for (size_t c = 0; c < calc_->stride; ++c) calc_->CopyCell(calc_->At(row, c), *edit_calc_, edit_calc_->At(0, c));
  state_ = dsBrowse;
  modified_ = false;
  edit_.reset();
  edit_calc_.reset();
  edit_row_ = -1;
  // Views.
  int old_pos = inserted ? -1 : ViewIndexOfRow(row);
  if (!inserted) {
    auto erase = [row](std::vector<uint32_t>& v) {
      auto it = std::find(v.begin(), v.end(), row);
      if (it != v.end()) v.erase(it);
    };
    // The row's keys may have changed, so it has to leave the sorted list before InsertIntoViews
    // searches for its new place.
    erase(order_);
    if (filtered_active_) erase(view_);
  }
  InsertIntoViews(row);
  int pos = ViewIndexOfRow(row);
  int n = static_cast<int>(View().size());
  // If the filter hides the posted row, the cursor stays at its old index, limited to the rows
  // that remain.
  cur_ = pos >= 0 ? pos : std::min(std::max(old_cur, 0), n - 1);
  bof_ = eof_ = n == 0;
  NotifySources(kEditing, nullptr, 0);
  // Sources get the narrowest event that fits: an insertion, a change within one record that kept
  // its place, or otherwise a change of the whole view.
  if (inserted && pos >= 0) {
    NotifySources(kInserted, nullptr, pos);
    NotifySources(kScrolled, nullptr, cur_ - old_cur);
  } else if (!inserted && pos >= 0 && pos == old_pos) {
    NotifySources(kRecord, nullptr, 0);
  } else {
    NotifySources(kChanged, nullptr, 0);
  }
  MasterChanged();
  if (AfterPost) AfterPost(this);
}

// Dropping the buffer is enough, since the store has not been touched during the edit.
void TDataSet::Cancel() {
  if (!Active() || (state_ != dsEdit && state_ != dsInsert)) return;
  if (BeforeCancel) BeforeCancel(this);
  state_ = dsBrowse;
  modified_ = false;
  edit_.reset();
  edit_calc_.reset();
  edit_row_ = -1;
  NotifySources(kEditing, nullptr, 0);
  NotifySources(kRecord, nullptr, 0);
  MasterChanged();
  if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete() {
  CheckActive();
  // A new record that was not posted has no row to delete.
  if (state_ == dsInsert) {
    Cancel();
    return;
  }
  if (state_ == dsEdit) Cancel();
  if (View().empty())
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") +
                         "Cannot perform this operation on an empty dataset");
  if (read_only_)
    throw EDatabaseError((Name().empty() ? std::string() : Name() + ": ") + "Cannot modify a read-only dataset");
  if (BeforeDelete) BeforeDelete(this);
  int pos = cur_ < 0 ? 0 : cur_;
  uint32_t row = View()[static_cast<size_t>(pos)];
  uint8_t& st = store_->status[row];
  if (LogChangesEnabled()) {
    // A row inserted since the log began disappears together with its entries, as if it had not
    // existed. Others stay in the store with the deleted bit and get an entry, so the deletion can
    // be passed on.
    if (st & kRowInserted) {
      st = kRowDead;
      auto& lg = store_->log;
      lg.erase(std::remove_if(lg.begin(), lg.end(), [row](const TStoreLogEntry& e) { return e.row == row; }),
               lg.end());
    } else {
      st |= kRowDeleted;
      store_->log.push_back({row, 0, 2});
    }
  } else {
    st = kRowDead;
  }
  int vpos = -1;
  RemoveFromViews(row, &vpos);
  int n = static_cast<int>(View().size());
  // The index stays the same, so the row after the deleted one becomes current, or the new last
  // row if there is none.
  cur_ = n == 0 ? -1 : std::min(pos, n - 1);
  bof_ = n == 0;
  eof_ = n == 0;
  if (cur_ >= 0 && calc_count_ > 0) ComputeCalcRow(View()[static_cast<size_t>(cur_)], false);
  NotifySources(kDeleted, nullptr, vpos);
  NotifySources(kScrolled, nullptr, 0);
  MasterChanged();
  if (AfterDelete) AfterDelete(this);
}

bool TDataSet::LogChangesEnabled() const { return true; }

// Values are matched to fields by position, and a calculated field uses up a position without
// being written. An empty variant leaves its field alone, while NULL is written. Values beyond the
// last field are ignored.
void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  for (size_t i = 0; i < values.size() && i < fields_.list_.size(); ++i) {
    TField* f = fields_.list_[i];
    if (f->FieldKind() == fkData && !values[i].IsEmpty()) WriteFieldValue(f, values[i]);
  }
  Post();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  Insert();
  for (size_t i = 0; i < values.size() && i < fields_.list_.size(); ++i) {
    TField* f = fields_.list_[i];
    if (f->FieldKind() == fkData && !values[i].IsEmpty()) WriteFieldValue(f, values[i]);
  }
  Post();
}

// Starts an edit if none is open and leaves it open, so posting is up to the caller.
void TDataSet::SetFieldValues(std::string_view fields, const std::vector<Variant>& values) {
  auto list = GetFieldList(fields);
  auto vals = ExpandValues(list.size(), values);
  if (vals.size() != list.size()) throw EDatabaseError("SetFieldValues: field and value counts differ");
  if (state_ != dsEdit && state_ != dsInsert) Edit();
  for (size_t i = 0; i < list.size(); ++i) WriteFieldValue(list[i], vals[i]);
}

// --- row-scoped reads -------------------------------------------------------------

void TDataSet::WithRow(int index, const std::function<void()>& fn) const {
  if (!Active() || index < 0 || static_cast<size_t>(index) >= View().size())
    throw EDatabaseError("Row index " + IntToStr(index) + " out of range");
  uint32_t row = View()[static_cast<size_t>(index)];
  // The row being edited is read from the buffer, so a caller that goes through the rows sees the
  // pending values.
  bool use_edit = state_ == dsEdit && static_cast<int64_t>(row) == edit_row_;
  TRowScope scope(this, row, use_edit);
  fn();
}

// This and the three methods below read by position in the view without moving the cursor, and
// raise for an index out of range.
Variant TDataSet::ValueAt(int index, const TField* field) const {
  Variant v;
  WithRow(index, [&] { v = field->AsVariant(); });
  return v;
}

std::string TDataSet::DisplayTextAt(int index, const TField* field) const {
  std::string s;
  WithRow(index, [&] { s = field->DisplayText(); });
  return s;
}

std::string TDataSet::TextAt(int index, const TField* field) const {
  std::string s;
  WithRow(index, [&] { s = field->AsString(); });
  return s;
}

bool TDataSet::IsNullAt(int index, const TField* field) const {
  bool b = true;
  WithRow(index, [&] { b = field->IsNull(); });
  return b;
}

// --- details ------------------------------------------------------------------------

void TDataSet::MasterChanged() {
  // Passes a change of the current row on to linked details. A detail that opens a new store calls
  // MasterChanged itself, so deeper levels follow in turn.
  for (TField* f : fields_.list_) {
    if (f->type_ != ftDataSet) continue;
    auto* df = dynamic_cast<TDataSetField*>(f);
    if (df && df->nested_) df->nested_->FollowMaster();
  }
}

// Shows the rows nested in the master's current record. It closes together with the master. For a
// master without a current row it stays open on an empty store, so its fields remain available.
void TDataSet::FollowMaster() {
  if (!dataset_field_) return;
  TDataSet* m = dataset_field_->DataSet();
  if (!m || !m->Active() || dataset_field_->column_ < 0 || !m->store_) {
    if (Active()) InternalClose(true);
    return;
  }
  size_t col = static_cast<size_t>(dataset_field_->column_);
  auto child = m->store_->layout->columns[col].child;
  if (!child) child = std::make_shared<TStoreLayout>();
  TCell* cell = nullptr;
  // While the master is being edited, its buffer holds the record's current values, so the nested
  // cell is taken from there.
  if (m->state_ == dsEdit || m->state_ == dsInsert) {
    if (m->edit_) cell = &m->edit_->At(0, col);
  } else if (m->cur_ >= 0 && static_cast<size_t>(m->cur_) < m->View().size()) {
    cell = &m->store_->At(m->View()[static_cast<size_t>(m->cur_)], col);
  }
  std::shared_ptr<TRecordStore> st;
  if (cell)
    st = m->store_->NestedOf(*cell, child);
  else
    st = std::make_shared<TRecordStore>(child);
  // Many events of the master leave it on the same row. Opening the same store again would send
  // the detail's cursor back to its first row each time.
  if (Active() && st == store_) return;
  bool was_active = Active();
  // A pending detail edit is posted (or dropped when unchanged) before the
  // detail shows another master row.
  if (was_active && (state_ == dsEdit || state_ == dsInsert)) CheckBrowseMode();
  // The open events run when the detail was closed before, not each time the master moves to
  // another row.
  OpenStore(st, !was_active);
}
