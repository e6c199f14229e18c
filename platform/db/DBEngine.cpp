// The engine behind a data set: binding fields to a store, opening and
// closing, views through index and filter, calculated and lookup fields,
// the values fields read and write, notifications and nested details.
#include "platform/db/DBEngine.h"

#include <algorithm>

#include "platform/db/DBErrors.h"
#include "platform/db/DBFilter.h"
#include "platform/db/DBSearch.h"
#include "platform/db/DBValue.h"
#include "platform/rtl/ScopeGuard.h"

// Cuts a list such as "A; B;" into "A" and "B". Names are trimmed and empty ones dropped, so a
// trailing semicolon or an empty string adds nothing. The loop also runs once with start equal to
// the length, where it finds an empty last part, and then ends because start moves past it.
// Duplicates stay.
std::vector<std::string> SplitFieldNames(std::string_view names) {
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

TDataSetEngine::TDataSetEngine(TDataSet& owner) : ds(owner) {}

TDataSetEngine::~TDataSetEngine() = default;

// Sets the field's side of the link only. The detail's own dataset_field is the other side, and
// the two must be kept in step, as Dispose does when it clears both.
void TDataSetEngine::Bind(TDataSetField& field, TDataSet* detail) { field.nested_ = detail; }

// Takes the data set out of everything that points at it: first its master, then its details, then
// its own rows, and last the sources and fields. The links are cut before closing so that the
// notifications sent on the way do not lead back through them.
void TDataSetEngine::Dispose() {
  if (dataset_field) {
    dataset_field->nested_ = nullptr;
    dataset_field = nullptr;
  }
  for (TField* f : ds.fields_.list_) {
    auto* df = f->type_ == ftDataSet ? dynamic_cast<TDataSetField*>(f) : nullptr;
    if (!df || !df->nested_) continue;
    TDataSetEngine& detail = Of(*df->nested_);
    // Cut before the detail is closed. The MasterChanged call in the InternalClose further down
    // then no longer finds this detail.
    df->nested_ = nullptr;
    detail.dataset_field = nullptr;
    if (detail.state != dsInactive) detail.InternalClose(false);
  }
  try {
    InternalClose(false);
  } catch (...) {
    // Closing without events tells only the data sources; a failing one
    // must not stop the data set from going.
  }
  // Done after the close, so the sources have still heard that the data set went inactive.
  for (TDataSource* s : sources) s->dataset_ = nullptr;
  sources.clear();
  // Dynamic fields are deleted here, while the persistent ones left in the list are merely
  // detached.
  DestroyDynamicFields();
  for (TField* f : ds.fields_.list_) f->dataset_ = nullptr;
  ds.fields_.list_.clear();
}

// --- fields -------------------------------------------------------------------

void TDataSetEngine::AddField(TField* f) {
  f->dataset_ = &ds;
  ds.fields_.list_.push_back(f);
}

// Detaches the field without deleting it. It has to leave dynamic_fields as well, or
// DestroyDynamicFields would later delete it a second time.
void TDataSetEngine::RemoveField(TField* f) {
  auto& v = ds.fields_.list_;
  v.erase(std::remove(v.begin(), v.end(), f), v.end());
  dynamic_fields.erase(std::remove(dynamic_fields.begin(), dynamic_fields.end(), f), dynamic_fields.end());
  f->dataset_ = nullptr;
}

void TDataSetEngine::DestroyDynamicFields() {
  std::vector<TField*> dyn;
  // The list is emptied into a local copy first, so that anything reached through a delete cannot
  // change the vector being walked.
  dyn.swap(dynamic_fields);
  for (TField* f : dyn) {
    auto& v = ds.fields_.list_;
    v.erase(std::remove(v.begin(), v.end(), f), v.end());
    f->dataset_ = nullptr;
    delete f;
  }
}

void TDataSetEngine::MakeDynamicFields(const TFieldDefs& defs) {
  for (int i = 0; i < defs.Count(); ++i) {
    const TFieldDef& d = defs[i];
    // Created without an owner; being listed in dynamic_fields is what gets the field deleted
    // later.
    TField* f = CreateFieldOfType(nullptr, d.DataType());
    f->SetFieldName(d.Name());
    if (IsStringType(d.DataType()) || d.DataType() == ftBytes || d.DataType() == ftVarBytes || d.DataType() == ftBCD ||
        d.DataType() == ftFMTBcd)
      f->SetSize(d.Size());
    if (auto* b = dynamic_cast<TBCDField*>(f)) b->SetPrecision(d.Precision());
    f->SetRequired(d.Required());
    f->SetReadOnly(d.ReadOnly());
    f->SetVisible(!d.Hidden());
    if (d.FixedChar()) f->SetFixedChar(true);
    f->dynamic_ = true;
    AddField(f);
    dynamic_fields.push_back(f);
  }
}

// A single persistent field is enough to switch off the making of dynamic ones. Packet columns
// without a field are then simply not shown as fields.
bool TDataSetEngine::HasPersistentFields() const {
  for (TField* f : ds.fields_.list_)
    if (!f->dynamic_) return true;
  return false;
}

namespace {

// Replaces the definitions by the layout's columns and goes down into nested columns the same way,
// so a definition tree mirrors the whole packet.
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

// The reverse of LayoutToDefs. A column counts as fixed char through its flag or through its type,
// and a nested column gets a child layout even when its child definitions are empty.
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

std::shared_ptr<TRecordStore> TDataSetEngine::NewStoreFromDefs() const {
  // Stored definitions win over fields. After a load they describe the packet's columns, so a data
  // set that is created again gets those same columns back.
  if (ds.field_defs_.Count() > 0) return std::make_shared<TRecordStore>(DefsToLayout(ds.field_defs_));
  auto l = std::make_shared<TStoreLayout>();
  for (TField* f : ds.fields_.list_) {
    // Calculated and lookup fields hold no stored data, so they get no column.
    if (f->FieldKind() != fkData) continue;
    TStoreColumn c;
    c.name = f->FieldName();
    c.type = f->DataType();
    c.size = f->Size();
    if (auto* b = dynamic_cast<const TBCDField*>(f)) c.precision = b->Precision();
    c.required = f->Required();
    c.read_only = f->ReadOnly();
    c.fixed_char = f->FixedChar();
    if (f->DataType() == ftDataSet) {
      auto* df = dynamic_cast<const TDataSetField*>(f);
      // A bound detail describes its own columns, through its definitions or its fields, and
      // raises the error below if it has neither. An unbound nested field gets a child layout
      // without columns.
      if (df && df->nested_)
        c.child = Of(*df->nested_).NewStoreFromDefs()->layout;
      else
        c.child = std::make_shared<TStoreLayout>();
    }
    l->columns.push_back(std::move(c));
  }
  if (l->columns.empty()) throw DataSetError(ds, "Cannot create a data set without field definitions or fields");
  return std::make_shared<TRecordStore>(l);
}

// Connects the fields to the columns of a layout. Without persistent fields the dynamic ones are
// made to match first; after that each field gets its column or its calculation slot.
void TDataSetEngine::BindFields(const TStoreLayout& layout) {
  const auto& cols = layout.columns;
  if (!HasPersistentFields()) {
    // The dynamic fields are kept if names and types agree in the same order. Pointers to them,
    // and detail data sets linked through them, then outlive a reload; only size, required and
    // read-only are brought up to date.
    bool match = dynamic_fields.size() == cols.size();
    for (size_t i = 0; match && i < cols.size(); ++i)
      match = dynamic_fields[i]->FieldName() == cols[i].name && dynamic_fields[i]->DataType() == cols[i].type;
    if (!match) {
      // Remembered for OpenStore, which tells the sources of a new layout once the rows are in
      // place.
      layout_changed = true;
      DestroyDynamicFields();
      TFieldDefs defs;
      LayoutToDefs(layout, defs);
      MakeDynamicFields(defs);
    } else {
      for (size_t i = 0; i < cols.size(); ++i) {
        TField* f = dynamic_fields[i];
        if (IsStringType(cols[i].type)) f->SetSize(cols[i].size);
        f->SetRequired(cols[i].required);
        f->SetReadOnly(cols[i].read_only);
      }
    }
  }
  // Data fields get a column and the others a slot, numbered from 0 in field order, with -1 in the
  // member that does not apply. For the columns ACTIONCODE, ACTIONNAME, SALESORT, AMOUNT and a
  // calculated AMOUNT1, the fields get columns 0, 2 and 3, AMOUNT1 gets slot 0, and calc_count
  // becomes 1.
  int slot = 0;
  for (TField* f : ds.fields_.list_) {
    if (f->FieldKind() == fkData) {
      f->column_ = layout.ColumnIndex(f->FieldName());
      f->calc_slot_ = -1;
      // Thrown in the middle of the loop, with some fields already pointing at the new columns.
      // The caller must not go on reading old rows through them.
      if (f->column_ < 0) throw DataSetError(ds, FieldText(f->FieldName()) + " not found");
    } else {
      f->column_ = -1;
      f->calc_slot_ = slot++;
    }
  }
  calc_count = slot;
  // Keeps the layout as definitions, which survive a close and let NewStoreFromDefs open an empty
  // data set of the same shape.
  LayoutToDefs(layout, ds.field_defs_);
}

// --- opening and closing ----------------------------------------------------------

void TDataSetEngine::EnsureCalcRows() {
  // Calculated values live in a second store under the same row numbers, so it must have at least
  // as many rows as the main one.
  if (calc && store) calc->GrowTo(store->RowCount());
}

// Adds the row to both stores. It does not yet appear in natural or in the views.
uint32_t TDataSetEngine::NewRow() {
  const uint32_t r = store->AddRow();
  EnsureCalcRows();
  return r;
}

void TDataSetEngine::CheckActive() const {
  if (state == dsInactive) throw DataSetError(ds, "Cannot perform this operation on a closed dataset");
}

// Drops the rows and all positions but keeps fields, definitions, index and filter for the next
// opening. With events off, the handlers before and after are skipped, though the sources are
// still told.
void TDataSetEngine::InternalClose(bool events) {
  ++change_count;
  if (state == dsInactive) return;
  if (events && ds.BeforeClose) ds.BeforeClose(&ds);
  // Set before anything is released, so that sources and details asked during the notifications
  // find a closed data set and no half-cleared rows.
  state = dsInactive;
  edit.reset();
  edit_calc.reset();
  store.reset();
  calc.reset();
  natural.clear();
  order.clear();
  view.clear();
  pass.clear();
  filtered_active = false;
  cur = -1;
  bof = eof = true;
  modified = false;
  ++generation;
  NotifySources(TDataEvent::Active, nullptr, 0);
  // The details see an inactive master in FollowMaster and close in turn, down to the last level.
  MasterChanged();
  if (events && ds.AfterClose) ds.AfterClose(&ds);
}

// Shows the rows of a store, whether on first opening, on a reload or when a detail moves to
// another master row. The order is fixed: fields, calculated values, index and filter, then
// notifications, since every step reads what the ones before it set up.
void TDataSetEngine::OpenStore(std::shared_ptr<TRecordStore> st, bool fire_events) {
  ++change_count;
  const bool was_active = state != dsInactive;
  if (fire_events && ds.BeforeOpen) ds.BeforeOpen(&ds);
  edit.reset();
  edit_calc.reset();
  modified = false;
  // Binding is skipped when the new store shares the very same layout object, since the fields
  // already point at the right columns.
  if (!was_active || !store || store->layout != st->layout) {
    try {
      BindFields(*st->layout);
    } catch (...) {
      // The fields may be half bound to the new layout, so the old rows can no longer be read
      // through them and the data set closes. A caller that wants to keep them has to check the
      // binding beforehand.
      if (was_active) InternalClose(false);
      throw;
    }
  }
  // The rows shown so far, so that a load whose calculated fields fail
  // leaves them in place.
  std::shared_ptr<TRecordStore> previous = was_active ? store : nullptr;
  store = std::move(st);
  // This store has no layout of its own; its width is simply the number of calculated and lookup
  // fields.
  calc = std::make_unique<TRecordStore>(nullptr);
  calc->stride = static_cast<size_t>(calc_count);
  EnsureCalcRows();
  natural.clear();
  natural.reserve(store->RowCount());
  // Rows that are no longer live stay in the store under their numbers but are left out of
  // natural, and so out of the views.
  for (uint32_t r = 0; r < store->RowCount(); ++r)
    if (store->Live(r)) natural.push_back(r);
  state = dsBrowse;
  ++generation;
  cur = -1;
  // Holds the first failure while opening goes on. The data set ends up open and its sources and
  // details informed, and only then is the error thrown; AfterOpen is not called in that case.
  std::exception_ptr error;
  try {
    ResolveIndexKeys(index, ds);
  } catch (...) {
    error = std::current_exception();
  }
  try {
    // Comes before the filter, because a filter may read calculated fields.
    ComputeAllCalcs();
  } catch (...) {
    if (previous && previous != store) {
      // Back to the earlier rows (their fields computed before), then fail.
      std::exception_ptr failure = std::current_exception();
      OpenStore(std::move(previous), false);
      std::rethrow_exception(failure);
    }
    if (!error) error = std::current_exception();
  }
  try {
    if (filtered && filter) BindFilter(*filter, ds);
    RebuildViews(false);
  } catch (...) {
    filtered_active = false;
    if (!error) error = std::current_exception();
    RebuildViews(false);
  }
  bof = true;
  // A reload of an open data set sends no Active event; if its dynamic fields were remade it sends
  // Layout instead.
  if (!was_active) NotifySources(TDataEvent::Active, nullptr, 0);
  if (layout_changed && was_active) NotifySources(TDataEvent::Layout, nullptr, 0);
  layout_changed = false;
  NotifyChanged();
  // Left until the views are built, because the details read the current row from them.
  MasterChanged();
  if (error) std::rethrow_exception(error);
  if (fire_events && ds.AfterOpen) ds.AfterOpen(&ds);
}

// --- index, filter and views --------------------------------------------------------

void TDataSetEngine::SetIndex(std::string fields, std::string desc_fields, std::string case_ins_fields,
                              bool all_descending) {
  index.fields = std::move(fields);
  index.desc_fields = std::move(desc_fields);
  index.case_ins_fields = std::move(case_ins_fields);
  index.all_descending = all_descending;
  // On a closed data set the names are merely stored; OpenStore resolves them once there are
  // fields.
  if (state == dsInactive) return;
  // Settles a pending edit before the order of the rows changes under it.
  ds.CheckBrowseMode();
  try {
    ResolveIndexKeys(index, ds);
  } catch (...) {
    RebuildViews(true);  // in stored order: the keys are gone
    NotifyChanged();
    throw;
  }
  RebuildViews(true);
  NotifyChanged();
  MasterChanged();
}

// Tests one row by letting field reads go to it for the time of the call, without moving the
// cursor. The filter expression comes first, and the handler is asked only about rows that passed
// it. State and scope are put back even if either throws.
bool TDataSetEngine::PassesFilter(uint32_t row) {
  auto restore = OnScopeExit([this, saved = state] { state = saved; });
  TRowScope scope(*this, row, false);
  state = dsFilter;
  bool ok = true;
  if (filter) ok = EvalFilter(*filter, filter_options);
  if (ok && ds.OnFilterRecord) ds.OnFilterRecord(&ds, ok);
  return ok;
}

// Builds order and view again from natural. With rows 0, 1 and 2 keyed 02/01, 01/02 and 01/01,
// natural 0,1,2 becomes order 2,1,0, and view keeps those of them that pass the filter.
void TDataSetEngine::RebuildViews(bool keep_position) {
  ++change_count;
  int64_t cur_row = -1;
  // The row number is remembered, not the position, because the position means nothing after
  // sorting.
  if (keep_position && cur >= 0 && static_cast<size_t>(cur) < View().size()) cur_row = View()[static_cast<size_t>(cur)];
  order = natural;
  SortRows(index.keys, *store, order);
  filtered_active = filtered && (filter || ds.OnFilterRecord);
  view.clear();
  pass.clear();
  if (filtered_active) {
    // If the filter throws halfway, the filter is taken as off and all rows are shown from the
    // first one, so no half-filled view is left behind.
    auto unfiltered = OnScopeFailure([&] {
      filtered_active = false;
      view.clear();
      pass.clear();
      cur = order.empty() ? -1 : 0;
      bof = true;
      eof = order.empty();
    });
    // Indexed by row number, not by position, so InsertIntoViews can rebuild the view without
    // asking the filter about the old rows again.
    pass.assign(store->RowCount(), 0);
    for (uint32_t r : order) {
      if (PassesFilter(r)) {
        pass[r] = 1;
        view.push_back(r);
      }
    }
  }
  cur = -1;
  // Gives -1 if the row no longer passes the filter; the cursor then goes to the first row, or
  // stays at -1 in an empty view.
  if (cur_row >= 0) cur = ViewIndexOfRow(static_cast<uint32_t>(cur_row));
  if (cur < 0 && !View().empty()) cur = 0;
  bof = cur <= 0;
  eof = View().empty();
}

// Searches from the front and returns -1 for a row that is filtered out or removed.
int TDataSetEngine::ViewIndexOfRow(uint32_t row) const {
  const auto& v = View();
  auto it = std::find(v.begin(), v.end(), row);
  return it == v.end() ? -1 : static_cast<int>(it - v.begin());
}

void TDataSetEngine::InsertIntoViews(uint32_t row) {
  ++change_count;
  // Without keys the order is a copy of natural, so the caller must have put the row there
  // already. With keys, upper_bound places it behind rows that compare equal.
  if (index.keys.empty()) {
    order = natural;
  } else {
    auto it = std::upper_bound(order.begin(), order.end(), row,
                               [this](uint32_t a, uint32_t b) { return CompareRows(index.keys, *store, a, b) < 0; });
    order.insert(it, row);
  }
  if (filtered_active) {
    pass.resize(store->RowCount(), 0);
    // Only the new row is put to the filter; the others keep their earlier result.
    pass[row] = PassesFilter(row) ? 1 : 0;
    view.clear();
    for (uint32_t r : order)
      if (pass[r]) view.push_back(r);
  }
}

void TDataSetEngine::RemoveFromViews(uint32_t row, int* view_pos) {
  ++change_count;
  // Taken before the row is erased, so the caller learns where it stood; -1 means it was not
  // showing.
  if (view_pos) *view_pos = ViewIndexOfRow(row);
  auto erase = [row](std::vector<uint32_t>& v) {
    auto it = std::find(v.begin(), v.end(), row);
    if (it != v.end()) v.erase(it);
  };
  erase(natural);
  erase(order);
  // The row's mark in pass can stay, since the view is rebuilt from order, which no longer holds
  // the row.
  if (filtered_active) erase(view);
}

// --- calculated and lookup fields -------------------------------------------------

void TDataSetEngine::ComputeCalcRow(uint32_t row, bool edit_buffer) {
  if (calc_count == 0) return;
  // Works out the lookup plan for this one row. ComputeAllCalcs makes the plan once and hands it
  // to the other overload for all rows.
  ComputeCalcRow(row, edit_buffer, MakeLookupPlan(ds));
}

// Fills the calculated and lookup values of one row, either in the row store or in the edit
// buffer, whose single row is number 0.
void TDataSetEngine::ComputeCalcRow(uint32_t row, bool edit_buffer, const std::vector<TLookupPlan>& plan) {
  if (calc_count == 0) return;
  TRecordStore* cs = edit_buffer ? edit_calc.get() : calc.get();
  if (!cs) return;
  const uint32_t r = edit_buffer ? 0 : row;
  if (r >= cs->RowCount()) return;
  // Cleared first, so a value that the handler does not set this time is null and not left from
  // the last run.
  for (size_t i = 0; i < cs->stride; ++i) cs->At(r, i).SetNull();
  auto restore = OnScopeExit([this, saved = state] { state = saved; });
  TRowScope scope(*this, row, edit_buffer);
  // This state lets CheckEditing accept writes to calculated fields outside an edit. The scope
  // sends reads and writes to the row being computed.
  state = dsCalcFields;
  // Lookups come before the handler, so that it can use them. A lookup into a closed data set
  // stays null.
  for (const TLookupPlan& p : plan)
    if (p.dataset->Active()) WriteFieldValue(p.field, LookupFieldValue(p));
  if (ds.OnCalcFields) ds.OnCalcFields(&ds);
}

void TDataSetEngine::ComputeAllCalcs() {
  if (calc_count == 0 || !store) return;
  EnsureCalcRows();
  const std::vector<TLookupPlan> plan = MakeLookupPlan(ds);
  // Walks natural and not the view, so rows hidden by the filter have their values too.
  for (uint32_t r : natural) ComputeCalcRow(r, false, plan);
}

// --- values -------------------------------------------------------------------------

const TCell* TDataSetEngine::ActiveCell(const TField* f, const TRecordStore*& st) const {
  bool use_edit;
  int64_t row = 0;
  // A row scope outranks the state: during filtering or calculation, fields read the row under
  // test even while another is being edited. Next comes the edit buffer, and then the cursor's
  // row. No current row gives a null pointer, which the readers turn into a null value.
  if (scoped) {
    use_edit = scope_edit;
    row = scope_row;
  } else if (state == dsEdit || state == dsInsert) {
    use_edit = true;
  } else {
    if (state == dsInactive || cur < 0 || static_cast<size_t>(cur) >= View().size()) return nullptr;
    use_edit = false;
    row = View()[static_cast<size_t>(cur)];
  }
  if (f->calc_slot_ >= 0) {
    st = use_edit ? edit_calc.get() : calc.get();
    // The edit buffers hold one row, so whatever row number came in gives way to 0.
    if (use_edit) row = 0;
    if (!st || row < 0 || static_cast<uint32_t>(row) >= st->RowCount()) return nullptr;
    return &st->At(static_cast<uint32_t>(row), static_cast<size_t>(f->calc_slot_));
  }
  if (f->column_ < 0) return nullptr;
  st = use_edit ? edit.get() : store.get();
  if (use_edit) row = 0;
  if (!st || row < 0 || static_cast<uint32_t>(row) >= st->RowCount() || static_cast<size_t>(f->column_) >= st->stride)
    return nullptr;
  return &st->At(static_cast<uint32_t>(row), static_cast<size_t>(f->column_));
}

bool TDataSetEngine::FieldIsNull(const TField* f) const {
  const TRecordStore* st = nullptr;
  const TCell* c = ActiveCell(f, st);
  return !c || c->IsNull();
}

Variant TDataSetEngine::ReadFieldValue(const TField* f) const {
  const TRecordStore* st = nullptr;
  const TCell* c = ActiveCell(f, st);
  if (!c) return Variant::Null();
  return CellToVariant(f->DataType(), *st, *c);
}

// Lookup fields are refused in any state. A calculated field may be set during calculation or in
// an edit, and read-only is checked for data fields alone.
void TDataSetEngine::CheckEditing(const TField* f) const {
  CheckActive();
  if (f->Lookup()) throw FieldError(f->DisplayLabel(), " cannot be modified");
  const bool calculated = f->calc_slot_ >= 0;
  if (calculated && state == dsCalcFields) return;
  if (state != dsEdit && state != dsInsert) throw DataSetError(ds, "Dataset not in edit or insert mode");
  if (!calculated && f->ReadOnly()) throw FieldError(f->DisplayLabel(), " cannot be modified");
}

void TDataSetEngine::WriteFieldValue(TField* f, const Variant& v) {
  const bool calculated = f->calc_slot_ >= 0;
  // ComputeCalcRow fills lookup fields through this method, so they skip the check that would
  // refuse them.
  if (!(calculated && state == dsCalcFields && f->Lookup())) CheckEditing(f);
  TRecordStore* st;
  TCell* cell;
  if (calculated) {
    // Outside a calculation a write goes to the edit buffer; during one, the scope tells which of
    // the two stores is being filled.
    const bool use_edit = state == dsCalcFields ? scope_edit : true;
    st = use_edit ? edit_calc.get() : calc.get();
    const uint32_t row = use_edit ? 0 : static_cast<uint32_t>(scope_row);
    if (!st || row >= st->RowCount()) return;
    cell = &st->At(row, static_cast<size_t>(f->calc_slot_));
  } else {
    st = edit.get();
    if (!st || f->column_ < 0) return;
    cell = &st->At(0, static_cast<size_t>(f->column_));
  }
  VariantToCell(*f, v, *st, *cell);
  // Values set during a calculation stop here. Otherwise opening a data set would fire OnChange
  // and a Record event for each calculated value of each row.
  if (calculated && state == dsCalcFields) return;
  if (!calculated) modified = true;
  if (f->OnChange) f->OnChange(f);
  // Runs after OnChange, so that data the handler changed is included. With ORDERNO "B02" in
  // place, setting BARCODE to "9" makes a calculated QRCODE of the two "B02+9" at once.
  if (!calculated && calc_count > 0) ComputeCalcRow(0, true);
  NotifySources(TDataEvent::Record, f, 0);
}

// --- cursor, notifications, details -------------------------------------------------

void TDataSetEngine::SetCursor(int index_in_view, bool notify_scroll) {
  if (notify_scroll && ds.BeforeScroll) ds.BeforeScroll(&ds);
  const int old = cur;
  cur = index_in_view;
  // Done even if the cursor stays where it is, which brings lookup values up to date. The index is
  // not checked against the view, so the caller must pass a valid one or a negative one.
  if (cur >= 0 && calc_count > 0) ComputeCalcRow(View()[static_cast<size_t>(cur)], false);
  if (old != cur) {
    NotifySources(TDataEvent::Scrolled, nullptr, cur - old);
    MasterChanged();
  }
  if (notify_scroll && ds.AfterScroll) ds.AfterScroll(&ds);
}

void TDataSetEngine::NotifySources(TDataEvent ev, TField* field, int arg) {
  if (ev != TDataEvent::Scrolled && ev != TDataEvent::UpdateData) ++change_count;
  // While notifications are disabled, an event other than UpdateData is noted in pending_change.
  // Active, Editing and UpdateData are still passed on.
  if (disable_count > 0) {
    if (ev != TDataEvent::UpdateData) pending_change = true;
    if (ev != TDataEvent::Active && ev != TDataEvent::Editing && ev != TDataEvent::UpdateData) return;
  }
  // A source may be attached or removed by what it is told, so the loop walks a copy and skips
  // those no longer in the real list.
  const std::vector<TDataSource*> told = sources;
  for (TDataSource* s : told) {
    if (std::find(sources.begin(), sources.end(), s) == sources.end()) continue;
    s->Notify(ev, field, arg);
  }
}

void TDataSetEngine::MasterChanged() {
  for (TField* f : ds.fields_.list_) {
    if (f->type_ != ftDataSet) continue;
    auto* df = dynamic_cast<TDataSetField*>(f);
    if (df && df->nested_) Of(*df->nested_).FollowMaster();
  }
}

// Makes a detail show the nested rows of its master's current row. It opens, switches rows or
// closes as needed, and does nothing when it is not bound.
void TDataSetEngine::FollowMaster() {
  if (!dataset_field) return;
  TDataSet* m = dataset_field->DataSet();
  TDataSetEngine* me = m ? &Of(*m) : nullptr;
  if (!me || me->state == dsInactive || dataset_field->column_ < 0 || !me->store) {
    if (state != dsInactive) InternalClose(true);
    return;
  }
  const size_t col = static_cast<size_t>(dataset_field->column_);
  auto child = me->store->layout->columns[col].child;
  if (!child) child = std::make_shared<TStoreLayout>();
  TCell* cell = nullptr;
  // While the master is being edited, the nested rows are taken from its edit buffer and not from
  // the stored row.
  if (me->state == dsEdit || me->state == dsInsert) {
    if (me->edit) cell = &me->edit->At(0, col);
  } else if (me->cur >= 0 && static_cast<size_t>(me->cur) < me->View().size()) {
    cell = &me->store->At(me->View()[static_cast<size_t>(me->cur)], col);
  }
  // Without a current master row the detail gets a new empty store, so it stays open with its
  // columns and no rows.
  std::shared_ptr<TRecordStore> st = cell ? me->store->NestedOf(*cell, child) : std::make_shared<TRecordStore>(child);
  const bool was_active = state != dsInactive;
  // The same store means the master still shows the same row. Returning here keeps the detail's
  // cursor and any edit in progress.
  if (was_active && st == store) return;
  // A pending detail edit is posted (or dropped when unchanged) before the
  // detail shows another master row.
  if (was_active && (state == dsEdit || state == dsInsert)) ds.CheckBrowseMode();
  // The open events fire when the detail really opens, not when it moves from one master row to
  // the next.
  OpenStore(st, !was_active);
}
