// Row storage of the data set engine: layouts, cells and their marks,
// detail stores, the change log of a store, and the storage kind of each
// field type.
#include "platform/db/DBStore.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// The upper bound is left out, so 2958465.75, late on the last day, passes and 2958466.0 does not;
// NaN and infinities fail.
bool DateInRange(double d) { return std::isfinite(d) && d >= -693593.0 && d < 2958466.0; }

bool IsIntType(TFieldType t) {
  return t == ftSmallint || t == ftInteger || t == ftWord || t == ftAutoInc || t == ftLargeint || t == ftBoolean;
}
bool IsFloatType(TFieldType t) { return t == ftFloat || t == ftCurrency || t == ftBCD || t == ftFMTBcd; }
bool IsDateType(TFieldType t) { return t == ftDate || t == ftTime || t == ftDateTime || t == ftTimeStamp; }
bool IsStringType(TFieldType t) {
  return t == ftString || t == ftFixedChar || t == ftWideString || t == ftFixedWideChar || t == ftMemo ||
         t == ftWideMemo;
}
// Memos belong here and to IsStringType, so a test that must tell texts from binary data has to
// ask IsStringType first or name the memo types.
bool IsBlobType(TFieldType t) {
  return t == ftBlob || t == ftGraphic || t == ftBytes || t == ftVarBytes || t == ftMemo || t == ftWideMemo;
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

// Strings compare by text, because equal long texts may sit at different arena offsets. Numbers
// compare by their bits, so 0.0 and -0.0 differ, and an integer never equals a float. Nested cells
// count as different.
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
      if (it->row == r && it->action == dpcaModified && it->previous != 0)
        previous = static_cast<int64_t>(it->previous) - 1;
    if (previous < 0 && r > 0 && (status[r - 1] & kRowOriginal)) previous = r - 1;
  }
  // Without a usable earlier row the loop below clears the marks of the whole row, so no cell
  // claims a version that cannot be found.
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

// The cell holds a position in nested, so entries must never be erased or reordered. Adding one
// leaves the cell reference valid, as the cells live in another vector.
std::shared_ptr<TRecordStore> TRecordStore::NestedOf(TCell& cell, const std::shared_ptr<TStoreLayout>& child) {
  if (cell.tag() == TCell::kNested) {
    size_t i = static_cast<size_t>(cell.Int());
    if (i < nested.size() && nested[i]) return nested[i];
  }
  nested.push_back(std::make_shared<TRecordStore>(child));
  cell.SetNested(static_cast<int64_t>(nested.size() - 1));
  return nested.back();
}

std::shared_ptr<TRecordStore> TRecordStore::DeepCopy() const {
  auto copy = std::make_shared<TRecordStore>(*this);
  // The member-wise copy still points at the same detail stores, so each is replaced by its own
  // copy, at every depth. The layout stays shared.
  for (auto& n : copy->nested)
    if (n) n = n->DeepCopy();
  return copy;
}

// --- the change log ---------------------------------------------------------

std::vector<uint32_t> TRecordStore::EarlierVersions(uint32_t r) const {
  std::vector<uint32_t> out;
  uint32_t at = r;
  for (size_t steps = 0; steps < log.size(); ++steps) {
    auto it = std::find_if(log.begin(), log.end(), [at](const TStoreLogEntry& e) {
      return e.row == at && e.action == dpcaModified && e.previous != 0;
    });
    if (it == log.end()) break;
    const uint32_t o = it->previous - 1;
    // A log that leads back to a row already seen would loop; the chain ends there. Entries saying
    // row 2 replaces row 5 and row 5 replaces row 8 give 5, 8 for row 2.
    if (o >= RowCount() || o == r || std::find(out.begin(), out.end(), o) != out.end()) break;
    out.push_back(o);
    at = o;
  }
  return out;
}

void TRecordStore::LogInsert(uint32_t r) {
  status[r] = kRowInserted;
  log.push_back({r, 0, dpcaInserted});
}

int64_t TRecordStore::KeepOriginal(uint32_t r) {
  // An inserted or already modified row gets no second original, so after several edits the log
  // still leads to the values before the first.
  if (status[r] != 0) return -1;
  // The new row goes to the end: editing row 3 of ten rows puts the original in row 10 and logs
  // row 3 with previous 11.
  const uint32_t o = AddRow();
  // AddRow may move the cells, so both are looked up after it.
  for (size_t c = 0; c < stride; ++c) CopyCell(At(o, c), *this, At(r, c));
  status[o] = kRowOriginal;
  status[r] = kRowModified;
  log.push_back({r, o + 1, dpcaModified});
  return o;
}

void TRecordStore::LogDelete(uint32_t r) {
  if (!(status[r] & kRowInserted)) {
    status[r] |= kRowDeleted;
    log.push_back({r, 0, dpcaDeleted});
    return;
  }
  // Never sent: the record goes as if it had not been, with all its versions.
  std::vector<uint32_t> rows = EarlierVersions(r);
  rows.push_back(r);
  for (uint32_t v : rows) status[v] = kRowDead;
  log.erase(std::remove_if(
                log.begin(), log.end(),
                [&rows](const TStoreLogEntry& e) { return std::find(rows.begin(), rows.end(), e.row) != rows.end(); }),
            log.end());
}

void TRecordStore::CancelChanges() {
  for (size_t i = log.size(); i-- > 0;) {
    const TStoreLogEntry e = log[i];
    const uint32_t r = e.row;
    if (r >= RowCount()) continue;
    switch (e.action) {
      case dpcaModified: {
        const uint32_t o = e.previous - 1;
        if (e.previous == 0 || o >= RowCount() || o == r) {
          status[r] &= static_cast<uint8_t>(~kRowModified);
          break;
        }
        for (size_t c = 0; c < stride; ++c) CopyCell(At(r, c), *this, At(o, c));
        status[r] = static_cast<uint8_t>(status[o] & ~kRowOriginal);
        status[o] = kRowDead;
        // The record now stands in row r: its earlier entries follow it.
        for (size_t j = 0; j < i; ++j) {
          // If row 4 replaced row 2 and row 6 then replaced row 4, undoing the second puts the
          // values of 4 in row 6; the first entry must now name row 6, so that row 2 is restored
          // there.
          if (log[j].row == o) log[j].row = r;
          if (log[j].previous == o + 1) log[j].previous = r + 1;
        }
        break;
      }
      case dpcaInserted:
        status[r] = kRowDead;
        break;
      case dpcaDeleted:
        status[r] &= static_cast<uint8_t>(~kRowDeleted);
        break;
      default:
        break;
    }
  }
  log.clear();
  marks.clear();  // no later versions are left; the cells hold the values
}

void TRecordStore::MergeChanges() {
  // Rows are not taken out of the vectors, so row ids stay good; inserted and modified rows turn
  // into plain data.
  for (uint32_t r = 0; r < RowCount(); ++r) {
    if (status[r] & (kRowOriginal | kRowDeleted | kRowDead))
      status[r] = kRowDead;
    else
      status[r] = 0;
  }
  log.clear();
  marks.clear();  // the cells hold the values the marks stood for
  for (auto& n : nested)
    if (n) n->MergeChanges();
}
