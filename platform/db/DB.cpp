// The data set (DB.h): state, navigation, bookmarks, search, editing,
// filters and row-scoped reads, on the engine's rows and views (DBEngine.h).
#include "platform/db/DB.h"

#include <algorithm>

#include "platform/db/DBEngine.h"
#include "platform/db/DBErrors.h"
#include "platform/db/DBFilter.h"
#include "platform/db/DBSearch.h"
#include "platform/rtl/ScopeGuard.h"

// engine_ is declared after fields_ and field_defs_, so both exist when the engine is built on
// *this and both outlive it on destruction. Keep that order in the class.
TDataSet::TDataSet(TComponent* owner) : TComponent(owner), engine_(std::make_unique<TDataSetEngine>(*this)) {}

TDataSet::~TDataSet() {
  // No events from a data set being destroyed: its handlers' owner may be gone.
  BeforeOpen = AfterOpen = BeforeClose = AfterClose = nullptr;
  BeforeScroll = AfterScroll = nullptr;
  // Runs in the destructor body, while the field list and definitions are still whole.
  engine_->Dispose();
}

// --- state ------------------------------------------------------------------------

bool TDataSet::Active() const { return engine_->state != dsInactive; }
TDataSetState TDataSet::State() const { return engine_->state; }
bool TDataSet::Modified() const { return engine_->modified; }
bool TDataSet::ReadOnly() const { return engine_->read_only; }
void TDataSet::SetReadOnly(bool ro) { engine_->read_only = ro; }
bool TDataSet::Eof() const { return engine_->eof; }
bool TDataSet::Bof() const { return engine_->bof; }
const std::string& TDataSet::Filter() const { return engine_->filter_text; }
bool TDataSet::Filtered() const { return engine_->filtered; }
TFilterOptions TDataSet::FilterOptions() const { return engine_->filter_options; }
bool TDataSet::ControlsDisabled() const { return engine_->disable_count > 0; }

void TDataSet::InternalOpen() { throw DataSetError(*this, "Missing data provider or data packet"); }

bool TDataSet::LogChangesEnabled() const { return true; }

void TDataSet::SetActive(bool active) {
  // Asking for the state it already has does nothing, so Open on an open data set does not load
  // again.
  if (active == Active()) return;
  if (active)
    InternalOpen();
  else
    engine_->InternalClose(true);
}

TField* TDataSet::FieldByName(std::string_view name) const {
  TField* f = FindField(name);
  if (!f) throw DataSetError(*this, FieldText(name) + " not found");
  return f;
}

std::vector<TField*> TDataSet::GetFieldList(std::string_view names) const {
  std::vector<TField*> out;
  // Keeps the order of the names, because Locate, Lookup and SetFieldValues pair fields with
  // values by position. An unknown name throws from FieldByName.
  for (const auto& n : SplitFieldNames(names)) out.push_back(FieldByName(n));
  return out;
}

// --- navigation -----------------------------------------------------------------------

int TDataSet::RecordCount() const { return Active() ? static_cast<int>(engine_->View().size()) : 0; }

int TDataSet::RecNo() const {
  const TDataSetEngine& e = *engine_;
  // A row being inserted is not in the view until Post, so it has no number; cur still points at
  // the row the insert started from.
  if (e.state == dsInactive || e.state == dsInsert) return 0;
  return e.cur < 0 ? 0 : e.cur + 1;
}

void TDataSet::First() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  if (e.filtered_active && OnFilterRecord) {
    // Rows are judged again as they are read from the start.
    const std::vector<uint32_t> before = e.view;
    // The handler's answers may depend on outside state, so the filter runs again. The copy taken
    // before shows whether the set of rows really changed; only then is the cursor dropped and the
    // whole-set notification sent.
    e.RebuildViews(false);
    if (before != e.view) {
      e.cur = -1;
      e.NotifyChanged();
    }
  }
  // An empty view has no current row, written as -1, and then both end flags are true.
  e.SetCursor(e.View().empty() ? -1 : 0, true);
  e.bof = true;
  e.eof = e.View().empty();
}

void TDataSet::Last() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  // Counted after CheckBrowseMode, because posting a pending edit can add a row to the view or
  // drop one from it.
  const int n = static_cast<int>(e.View().size());
  e.SetCursor(n - 1, true);
  e.eof = true;
  e.bof = n == 0;
}

void TDataSet::Next() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  const int n = static_cast<int>(e.View().size());
  // Reaching the last row does not set eof; only a further Next does. With three rows, two calls
  // move from 0 to 2 and the third sets eof while the cursor stays on row 2, so a loop on Eof
  // handles the last row too.
  if (e.cur + 1 < n) {
    e.SetCursor(e.cur + 1, true);
    e.bof = e.eof = false;
  } else {
    e.eof = true;
    e.bof = n == 0;
  }
}

void TDataSet::Prior() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  const int n = static_cast<int>(e.View().size());
  if (e.cur > 0) {
    e.SetCursor(e.cur - 1, true);
    e.bof = e.eof = false;
  } else {
    e.bof = true;
    e.eof = n == 0;
  }
}

int TDataSet::MoveBy(int distance) {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  const int n = static_cast<int>(e.View().size());
  if (n == 0) {
    e.bof = e.eof = true;
    return 0;
  }
  // Stops at the ends of the view and reports the rows really moved. With 5 rows and the cursor at
  // 3, a distance of 4 gives target 4, moved 1 and eof, because 3 steps were left over. A distance
  // of 1 lands on the same row without setting eof.
  const int target = std::clamp(e.cur + distance, 0, n - 1);
  const int moved = target - e.cur;
  if (moved) e.SetCursor(target, true);
  e.bof = distance < 0 && e.cur + (distance - moved) < 0;
  e.eof = distance > 0 && e.cur + (distance - moved) > n - 1;
  if (distance < 0 && moved != distance) e.bof = true;
  if (distance > 0 && moved != distance) e.eof = true;
  return moved;
}

void TDataSet::SetRecNo(int recno) {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  const int n = static_cast<int>(e.View().size());
  // A number outside the view leaves cursor and flags alone, although a pending edit has already
  // been posted by then.
  if (recno < 1 || recno > n) return;
  e.SetCursor(recno - 1, true);
  e.bof = e.eof = false;
}

// --- bookmarks ------------------------------------------------------------------------

TBookmark TDataSet::GetBookmark() const {
  const TDataSetEngine& e = *engine_;
  if (!Active() || e.cur < 0 || static_cast<size_t>(e.cur) >= e.View().size()) return {};
  // Holds the row's number in the store, not its place in the view, so it still finds the row
  // after sorting or filtering moves it. The generation ties it to the data it was taken from.
  return TBookmark{e.View()[static_cast<size_t>(e.cur)], e.generation};
}

bool TDataSet::BookmarkValid(const TBookmark& bm) const {
  const TDataSetEngine& e = *engine_;
  if (!Active() || !bm.Assigned() || bm.Generation != e.generation) return false;
  // The range check comes before the cast to 32 bits, so a large number cannot be cut down to some
  // other row.
  if (static_cast<uint64_t>(bm.Row) >= e.store->RowCount()) return false;
  // A row that exists but is not in the view, for example one the filter hides, counts as invalid,
  // since the cursor could not stand on it.
  return e.ViewIndexOfRow(static_cast<uint32_t>(bm.Row)) >= 0;
}

void TDataSet::GotoBookmark(const TBookmark& bm) {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  // Checked after CheckBrowseMode, because posting can take the wanted row out of the view.
  if (!BookmarkValid(bm)) throw EDatabaseError("Record not found");
  e.SetCursor(e.ViewIndexOfRow(static_cast<uint32_t>(bm.Row)), true);
  e.bof = e.eof = false;
}

int TDataSet::CompareBookmarks(const TBookmark& a, const TBookmark& b) const {
  // An unassigned bookmark sorts before an assigned one, and two unassigned ones are equal.
  // Further down, a row outside the view has a negative index and so comes before rows in it.
  if (!a.Assigned() || !b.Assigned()) return a.Assigned() == b.Assigned() ? 0 : (a.Assigned() ? 1 : -1);
  const int x = engine_->ViewIndexOfRow(static_cast<uint32_t>(a.Row));
  const int y = engine_->ViewIndexOfRow(static_cast<uint32_t>(b.Row));
  return x < y ? -1 : (x > y ? 1 : 0);
}

// --- search ---------------------------------------------------------------------------

bool TDataSet::Locate(std::string_view key_fields, const Variant& value, TLocateOptions options) {
  return Locate(key_fields, std::vector<Variant>{value}, options);
}

bool TDataSet::Locate(std::string_view key_fields, const std::vector<Variant>& values, TLocateOptions options) {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  const auto fields = GetFieldList(key_fields);
  const auto vals = ExpandKeyValues(fields.size(), values);
  // A count mismatch throws here, whereas Lookup answers null for the same input.
  if (vals.size() != fields.size())
    throw EDatabaseError("Locate: " + IntToStr(static_cast<int64_t>(fields.size())) + " key fields but " +
                         IntToStr(static_cast<int64_t>(vals.size())) + " values");
  // Scans the view in order, so among duplicates the first row wins. On a miss the cursor and end
  // flags stay, though a pending edit has been posted.
  const auto& v = e.View();
  for (size_t i = 0; i < v.size(); ++i) {
    if (RowMatches(e, v[i], fields, vals, options)) {
      e.SetCursor(static_cast<int>(i), true);
      e.bof = e.eof = false;
      return true;
    }
  }
  return false;
}

Variant TDataSet::Lookup(std::string_view key_fields, const std::vector<Variant>& values,
                         std::string_view result_field) const {
  // Unlike Locate, this neither posts a pending edit nor moves the cursor, so it can be used while
  // a row is being edited.
  if (!Active()) return Variant::Null();
  TDataSetEngine& e = *engine_;
  const auto fields = GetFieldList(key_fields);
  const auto vals = ExpandKeyValues(fields.size(), values);
  if (vals.size() != fields.size()) return Variant::Null();
  TField* rf = FieldByName(result_field);
  // When the key fields allow it, an index built over them replaces the scan. Each value adds its
  // part to one key string, in field order; a value that gives no key part ends the lookup with
  // null.
  if (IndexableKeys(fields)) {
    const TLookupIndex& ix = LookupIndexOf(e, fields);
    std::string key;
    for (size_t i = 0; i < fields.size(); ++i)
      if (!ValueKey(fields[i], vals[i], key)) return Variant::Null();
    auto it = ix.rows.find(key);
    if (it == ix.rows.end()) return Variant::Null();
    // Makes the fields read the found row until the scope ends. The false means stored values are
    // read, not those pending in an edit. The result is taken before the scope is left.
    TRowScope scope(e, it->second, false);
    return rf->AsVariant();
  }
  for (uint32_t r : e.View()) {
    // Options 0 ask for an exact match, with neither partial keys nor case folding.
    if (RowMatches(e, r, fields, vals, 0)) {
      TRowScope scope(e, r, false);
      return rf->AsVariant();
    }
  }
  return Variant::Null();
}

// --- editing --------------------------------------------------------------------------

void TDataSet::CheckBrowseMode() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  if (e.state != dsEdit && e.state != dsInsert) return;
  // Controls write their pending text first, and that may set modified. Testing modified before
  // this would cancel an edit whose only change was still in a control.
  e.NotifySources(TDataEvent::UpdateData, nullptr, 0);
  if (e.modified)
    Post();
  else
    Cancel();
}

void TDataSet::Edit() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  // An edit or insert already under way continues, so calling Edit twice does not lose pending
  // values.
  if (e.state == dsEdit || e.state == dsInsert) return;
  if (e.View().empty()) return Insert();
  if (e.read_only) throw DataSetError(*this, "Cannot modify a read-only dataset");
  if (BeforeEdit) BeforeEdit(this);
  const uint32_t row = e.View()[static_cast<size_t>(e.cur < 0 ? 0 : e.cur)];
  if (e.cur < 0) e.cur = 0;
  // The row is copied into a one-row buffer at index 0. Writes go there and the store keeps the
  // old values until Post, which is what lets Cancel simply drop the buffer.
  e.edit = std::make_unique<TRecordStore>(e.store->layout);
  e.edit->AddRow();
  for (size_t c = 0; c < e.store->stride; ++c) e.edit->CopyCell(e.edit->At(0, c), *e.store, e.store->At(row, c));
  e.edit_calc = std::make_unique<TRecordStore>(nullptr);
  // This store has no layout to take its width from, so the stride must be set before AddRow makes
  // the row.
  e.edit_calc->stride = static_cast<size_t>(e.calc_count);
  e.edit_calc->AddRow();
  // Calculated values may not exist for the row yet; the buffer's cells then stay as AddRow left
  // them.
  if (e.calc && row < e.calc->RowCount())
    for (size_t c = 0; c < e.calc->stride; ++c)
      e.edit_calc->CopyCell(e.edit_calc->At(0, c), *e.calc, e.calc->At(row, c));
  e.edit_row = row;
  e.state = dsEdit;
  e.modified = false;
  e.NotifySources(TDataEvent::Editing, nullptr, 0);
  if (AfterEdit) AfterEdit(this);
}

void TDataSet::Insert() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  if (e.read_only) throw DataSetError(*this, "Cannot modify a read-only dataset");
  if (BeforeInsert) BeforeInsert(this);
  e.edit = std::make_unique<TRecordStore>(e.store->layout);
  e.edit->AddRow();
  e.edit_calc = std::make_unique<TRecordStore>(nullptr);
  e.edit_calc->stride = static_cast<size_t>(e.calc_count);
  e.edit_calc->AddRow();
  // No stored row belongs to the buffer yet; Post creates one.
  e.edit_row = -1;
  e.insert_natural_pos = -1;
  // Remembers where the new row goes in stored order; -1 means at the end. With natural order {4,
  // 7, 2} and the cursor on row 7, the position is 1 and the new row ends up before 7. An append
  // skips this.
  if (!e.append && e.cur >= 0 && static_cast<size_t>(e.cur) < e.View().size()) {
    const uint32_t row = e.View()[static_cast<size_t>(e.cur)];
    auto it = std::find(e.natural.begin(), e.natural.end(), row);
    if (it != e.natural.end()) e.insert_natural_pos = static_cast<int>(it - e.natural.begin());
  }
  e.state = dsInsert;
  e.modified = false;
  // Runs once the state is dsInsert, because fields can be written only while editing, so the
  // handler can fill in defaults. Calculated values follow, so that they see those defaults.
  if (OnNewRecord) OnNewRecord(this);
  e.ComputeCalcRow(0, true);
  e.NotifySources(TDataEvent::Editing, nullptr, 0);
  e.NotifySources(TDataEvent::Record, nullptr, 0);
  e.MasterChanged();
  if (AfterInsert) AfterInsert(this);
}

void TDataSet::Append() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  // Posts before the append flag goes up, so an insert made by a handler during that post is not
  // mistaken for an append.
  CheckBrowseMode();
  {
    e.append = true;
    // Lowers the flag even when Insert throws, as it does on a read-only set; otherwise the next
    // plain Insert would go to the end.
    auto done = OnScopeExit([&e] { e.append = false; });
    Insert();
  }
  e.insert_natural_pos = -1;
}

void TDataSet::Post() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  if (e.state != dsEdit && e.state != dsInsert) return;
  // Controls write their text before BeforePost and the required check, so both see the final
  // values.
  e.NotifySources(TDataEvent::UpdateData, nullptr, 0);
  if (BeforePost) BeforePost(this);
  for (TField* f : fields_.List()) {
    const int column = TDataSetEngine::ColumnOf(*f);
    if (f->FieldKind() != fkData || !f->Required() || f->DataType() == ftAutoInc || f->DataType() == ftDataSet ||
        column < 0)
      continue;
    // Throws before anything is stored: state and buffers are untouched, so the missing value can
    // be filled in and Post called again. Auto-increment and nested fields were skipped above, as
    // were fields without a stored column.
    if (e.edit->At(0, static_cast<size_t>(column)).IsNull()) throw FieldError(f->DisplayLabel(), " must have a value");
  }
  TRecordStore& st = *e.store;
  const bool inserted = e.state == dsInsert;
  const bool log = LogChangesEnabled();
  const int old_cur = e.cur;
  uint32_t row;
  int64_t previous = -1;  // the version an edited row replaces, when known
  if (inserted) {
    row = e.NewRow();
    if (log) st.LogInsert(row);
    // Without a usable position the row goes to the end. The upper bound guards against a stored
    // order that has become shorter since Insert.
    if (e.insert_natural_pos < 0 || static_cast<size_t>(e.insert_natural_pos) > e.natural.size())
      e.natural.push_back(row);
    else
      e.natural.insert(e.natural.begin() + e.insert_natural_pos, row);
  } else {
    row = static_cast<uint32_t>(e.edit_row);
    if (log) {
      // Must come before the copy loop below, which overwrites the row's old cells with the edited
      // ones.
      previous = st.KeepOriginal(row);
      e.EnsureCalcRows();
    }
  }
  for (size_t c = 0; c < st.stride; ++c) st.CopyCell(st.At(row, c), *e.edit, e.edit->At(0, c));
  // A detail's log does not go with its master's packet: a reader could not
  // find what its "not changed" cells stand for.
  if (!inserted) st.MarkUnchanged(row, previous, e.dataset_field == nullptr);
  if (e.calc && e.edit_calc)
    for (size_t c = 0; c < e.calc->stride; ++c)
      e.calc->CopyCell(e.calc->At(row, c), *e.edit_calc, e.edit_calc->At(0, c));
  // From here the row is read from the store: state and buffers are cleared before the views are
  // updated and the sources told.
  e.state = dsBrowse;
  e.modified = false;
  e.edit.reset();
  e.edit_calc.reset();
  e.edit_row = -1;
  // Views.
  const int old_pos = inserted ? -1 : e.ViewIndexOfRow(row);
  // An edited row is taken out and placed again, because its new values may change its sorted
  // place or whether the filter accepts it.
  if (!inserted) {
    auto erase = [row](std::vector<uint32_t>& v) {
      auto it = std::find(v.begin(), v.end(), row);
      if (it != v.end()) v.erase(it);
    };
    erase(e.order);
    if (e.filtered_active) erase(e.view);
  }
  e.InsertIntoViews(row);
  const int pos = e.ViewIndexOfRow(row);
  const int n = static_cast<int>(e.View().size());
  // A row the filter rejects has no position, so the cursor stays near its old place. With old_cur
  // 4 and 4 rows left it becomes 3; with none left it becomes -1.
  e.cur = pos >= 0 ? pos : std::min(std::max(old_cur, 0), n - 1);
  e.bof = e.eof = n == 0;
  e.NotifySources(TDataEvent::Editing, nullptr, 0);
  // Picks the smallest notification that fits: a new visible row is announced at its position, an
  // edit that kept its place as a record change, and anything else, such as a row that moved or
  // was filtered out, as a change of the whole set.
  if (inserted && pos >= 0) {
    e.NotifySources(TDataEvent::Inserted, nullptr, pos);
    e.NotifySources(TDataEvent::Scrolled, nullptr, e.cur - old_cur);
  } else if (!inserted && pos >= 0 && pos == old_pos) {
    e.NotifySources(TDataEvent::Record, nullptr, 0);
  } else {
    e.NotifyChanged();
  }
  e.MasterChanged();
  if (AfterPost) AfterPost(this);
}

void TDataSet::Cancel() {
  TDataSetEngine& e = *engine_;
  // Does nothing when there is no edit to drop, even on a closed data set.
  if (!Active() || (e.state != dsEdit && e.state != dsInsert)) return;
  if (BeforeCancel) BeforeCancel(this);
  // Insert stored nothing and did not move the cursor, so dropping the buffers is enough to show
  // the former current row again.
  e.state = dsBrowse;
  e.modified = false;
  e.edit.reset();
  e.edit_calc.reset();
  e.edit_row = -1;
  e.NotifySources(TDataEvent::Editing, nullptr, 0);
  e.NotifySources(TDataEvent::Record, nullptr, 0);
  e.MasterChanged();
  if (AfterCancel) AfterCancel(this);
}

void TDataSet::Delete() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  // The new row was never stored, so cancelling it is the whole deletion. A pending edit, in
  // contrast, is cancelled and its stored row then deleted.
  if (e.state == dsInsert) return Cancel();
  if (e.state == dsEdit) Cancel();
  if (e.View().empty()) throw DataSetError(*this, "Cannot perform this operation on an empty dataset");
  if (e.read_only) throw DataSetError(*this, "Cannot modify a read-only dataset");
  if (BeforeDelete) BeforeDelete(this);
  const int pos = e.cur < 0 ? 0 : e.cur;
  const uint32_t row = e.View()[static_cast<size_t>(pos)];
  // Without a change log the row is only marked dead and keeps its slot, so the numbers of the
  // other rows do not shift.
  if (LogChangesEnabled())
    e.store->LogDelete(row);
  else
    e.store->status[row] = kRowDead;
  int vpos = -1;
  e.RemoveFromViews(row, &vpos);
  const int n = static_cast<int>(e.View().size());
  // The next row slides into the freed position and becomes current; after the last row it is the
  // one before. Deleting position 2 of 5 leaves the cursor at 2, deleting position 4 moves it to
  // 3.
  e.cur = n == 0 ? -1 : std::min(pos, n - 1);
  e.bof = n == 0;
  e.eof = n == 0;
  if (e.cur >= 0 && e.calc_count > 0) e.ComputeCalcRow(e.View()[static_cast<size_t>(e.cur)], false);
  e.NotifySources(TDataEvent::Deleted, nullptr, vpos);
  e.NotifySources(TDataEvent::Scrolled, nullptr, 0);
  e.MasterChanged();
  if (AfterDelete) AfterDelete(this);
}

namespace {

// The values for the first fields in order (data fields only; an empty
// variant leaves its field as it is).
void AssignInOrder(TDataSetEngine& e, const TFields& fields, const std::vector<Variant>& values) {
  // Surplus values are ignored and fields beyond the last value are left alone. Pairing is by
  // position even for skipped fields: with fields A, a calculated C and B, the values 1, 2, 3 put
  // 1 in A and 3 in B, and the 2 goes nowhere.
  for (size_t i = 0; i < values.size() && i < static_cast<size_t>(fields.Count()); ++i) {
    TField* f = fields[static_cast<int>(i)];
    if (f->FieldKind() == fkData && !values[i].IsEmpty()) e.WriteFieldValue(f, values[i]);
  }
}

}  // namespace

// When an assignment or the Post throws, the data set stays in dsInsert with the values so far;
// the caller must correct and post, or cancel.
void TDataSet::AppendRecord(const std::vector<Variant>& values) {
  Append();
  AssignInOrder(*engine_, fields_, values);
  Post();
}

void TDataSet::InsertRecord(const std::vector<Variant>& values) {
  Insert();
  AssignInOrder(*engine_, fields_, values);
  Post();
}

void TDataSet::SetFieldValues(std::string_view fields, const std::vector<Variant>& values) {
  const auto list = GetFieldList(fields);
  const auto vals = ExpandKeyValues(list.size(), values);
  // Checked before Edit, so a mismatch does not leave the data set in edit mode. The new values
  // stay pending, as nothing here posts them.
  if (vals.size() != list.size()) throw EDatabaseError("SetFieldValues: field and value counts differ");
  if (engine_->state != dsEdit && engine_->state != dsInsert) Edit();
  for (size_t i = 0; i < list.size(); ++i) engine_->WriteFieldValue(list[i], vals[i]);
}

// --- filters and controls ----------------------------------------------------------

void TDataSet::SetFilter(std::string_view text) {
  TDataSetEngine& e = *engine_;
  std::shared_ptr<TFilterNode> node;
  // Parsing comes before any assignment, so a text that does not parse throws and leaves the old
  // filter in force. Blank text gives no node and so removes the filter expression.
  if (!Trim(text).empty()) node = ParseFilter(text);
  e.filter_text = std::string(text);
  e.filter = node;
  // On a closed or unfiltered set the filter is just stored; its field names are bound later, when
  // filtering is switched on.
  if (Active() && e.filtered) {
    CheckBrowseMode();
    if (e.filter) BindFilter(*e.filter, *this);
    e.RebuildViews(false);
    e.NotifyChanged();
    e.MasterChanged();
  }
}

void TDataSet::SetFiltered(bool filtered) {
  TDataSetEngine& e = *engine_;
  if (filtered == e.filtered) return;
  e.filtered = filtered;
  if (!Active()) return;
  CheckBrowseMode();
  try {
    if (e.filtered && e.filter) BindFilter(*e.filter, *this);
    e.RebuildViews(false);
  } catch (...) {
    // A filter that cannot be applied, for instance because it names an unknown field, must not
    // leave the views half built: filtering is switched off, all sources are told, and the error
    // goes on to the caller.
    e.filtered = false;
    e.RebuildViews(false);
    e.NotifyChanged();
    throw;
  }
  e.NotifyChanged();
  e.MasterChanged();
}

void TDataSet::SetFilterOptions(TFilterOptions options) {
  TDataSetEngine& e = *engine_;
  e.filter_options = options;
  if (Active() && e.filtered) {
    e.RebuildViews(false);
    e.NotifyChanged();
  }
}

void TDataSet::DisableControls() { ++engine_->disable_count; }

void TDataSet::EnableControls() {
  TDataSetEngine& e = *engine_;
  // An extra call without a matching DisableControls is ignored, so the count cannot fall below
  // zero.
  if (e.disable_count == 0) return;
  // Calls nest: after two DisableControls, only the second EnableControls sends a notification,
  // and only if a change was held back meanwhile.
  if (--e.disable_count == 0 && e.pending_change) {
    e.pending_change = false;
    e.NotifyChanged();
  }
}

void TDataSet::Refresh() {
  TDataSetEngine& e = *engine_;
  e.CheckActive();
  CheckBrowseMode();
  // Comes before the views are rebuilt, so that rows are judged on fresh calculated values.
  e.ComputeAllCalcs();
  if (e.filtered && e.filter) BindFilter(*e.filter, *this);
  e.RebuildViews(true);
  e.NotifyChanged();
  e.MasterChanged();
}

void TDataSet::CalcFields() {
  TDataSetEngine& e = *engine_;
  if (!Active() || e.calc_count == 0) return;
  // During an edit the results go to the buffer, whose single row is index 0; otherwise they go to
  // the current row's stored slot.
  if (e.state == dsEdit || e.state == dsInsert)
    e.ComputeCalcRow(0, true);
  else if (e.cur >= 0)
    e.ComputeCalcRow(e.View()[static_cast<size_t>(e.cur)], false);
}

// --- row-scoped reads -----------------------------------------------------------------

void TDataSet::WithRow(int index, const std::function<void()>& fn) const {
  TDataSetEngine& e = *engine_;
  if (!Active() || index < 0 || static_cast<size_t>(index) >= e.View().size())
    throw EDatabaseError("Row index " + IntToStr(index) + " out of range");
  const uint32_t row = e.View()[static_cast<size_t>(index)];
  // Pending values show only for the row under edit. A row being inserted has no view index yet
  // and cannot be read this way.
  const bool use_edit = e.state == dsEdit && static_cast<int64_t>(row) == e.edit_row;
  // Field reads are redirected for as long as this object lives, so they go back to normal even
  // when fn throws.
  TRowScope scope(e, row, use_edit);
  fn();
}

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
  // The initial true is never returned as such: WithRow either runs the function, which overwrites
  // it, or throws.
  bool b = true;
  WithRow(index, [&] { b = field->IsNull(); });
  return b;
}
