// The client data set: rows to and from data packets (DBStorePacket.h),
// persistent fields bound to a packet's columns, indexes, the change log,
// nested details.
#include "platform/db/DBClient.h"

#include <climits>
#include <cmath>
#include <fstream>
#include <functional>
#include <iterator>

#include "platform/db/DBEngine.h"
#include "platform/db/DBErrors.h"
#include "platform/db/DBStorePacket.h"
#include "platform/db/DataPacket.h"

namespace {

// Coarse test of whether a persistent field may sit on a packet column at all. Strings and blobs
// are interchangeable, and so are integers and floats; any type not covered by a class must match
// exactly. Passing here does not promise that the values fit: ConformColumn checks those cell by
// cell.
bool SameClassForBinding(TFieldType field, TFieldType column) {
  if (IsStringType(field) || IsBlobType(field)) return IsStringType(column) || IsBlobType(column);
  if (field == ftBoolean) return column == ftBoolean || (IsIntType(column));
  if (IsIntType(field) || IsFloatType(field)) return IsIntType(column) || IsFloatType(column);
  if (IsDateType(field)) return IsDateType(column);
  if (field == ftDataSet) return column == ftDataSet;
  return field == column;
}

bool FitsInt(TFieldType t, double d, int64_t& out) {
  // The magnitude limit must come before the cast: 9.2e18 lies just under 2^63, beyond which
  // converting a double to int64_t is undefined. NaN and infinities are rejected first, and
  // fractions fail the floor comparison. For ftWord, 2.5 stops here, while 70000 passes and is
  // then refused by the 65535 limit below.
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) return false;
  out = static_cast<int64_t>(d);
  switch (t) {
    case ftSmallint:
      return out >= -32768 && out <= 32767;
    case ftWord:
      return out >= 0 && out <= 65535;
    case ftInteger:
    case ftAutoInc:
      return out >= INT32_MIN && out <= INT32_MAX;
    case ftBoolean:
      return out == 0 || out == 1;
    default:
      return true;
  }
}

std::string NumberText(const TCell& c) { return c.tag() == TCell::kInt ? IntToStr(c.Int()) : FloatToStr(c.Float()); }

// Converts column `col` of `layout` to the type of `f`, in every store of that
// layout (a detail's layout is shared by the detail stores of all master rows).
void ConformColumn(const TDataSet& ds, TStoreLayout& layout, const std::vector<TRecordStore*>& stores, size_t col,
                   const TField* f) {
  TStoreColumn& c = layout.columns[col];
  if (!SameClassForBinding(f->DataType(), c.type))
    throw EDatabaseError(DataSetPrefix(ds) + "Type mismatch for field '" + f->FieldName() +
                         "', expecting: " + FieldTypeName(f->DataType()) + " actual: " + FieldTypeName(c.type));
  // With equal types nothing is touched, so the column keeps the size and precision that came with
  // the packet.
  if (f->DataType() == c.type) return;
  const TFieldType t = f->DataType();
  const bool to_int = IsIntType(t);
  const bool to_float = IsFloatType(t);
  // Only numeric targets rewrite cells. For the other classes the cells stay as they are and just
  // the column description changes below.
  if (to_int || to_float) {
    for (TRecordStore* stp : stores) {
      for (uint32_t r = 0; r < stp->RowCount(); ++r) {
        TCell& cell = stp->At(r, col);
        if (cell.IsNull()) continue;
        const double d = cell.tag() == TCell::kInt ? static_cast<double>(cell.Int()) : cell.Float();
        if (!to_int) {
          cell.SetFloat(d);
          continue;
        }
        int64_t v;
        if (!FitsInt(t, d, v))
          throw DataSetError(ds, FieldText(f->FieldName()) + ": the value " + NumberText(cell) + " does not fit in " +
                                     FieldTypeName(t));
        if (cell.tag() == TCell::kInt) v = cell.Int();  // exact, beyond a double's 53 bits too
        cell.SetInt(v);
      }
    }
  }
  // The column takes its new type only after every cell in every store has been converted, since
  // the one layout describes them all.
  c.type = t;
  if (IsStringType(t)) c.size = f->Size();
  if (t == ftBCD || t == ftFMTBcd) {
    c.size = f->Size();
    // Precision comes only from a real TBCDField; with another field class the column keeps the
    // precision it had.
    if (auto* b = dynamic_cast<const TBCDField*>(f)) c.precision = b->Precision();
  }
  c.fixed_char = t == ftFixedChar;
  c.has_descriptor = false;
}

// The detail stores that the rows of `stores` hold in nested column `col`.
std::vector<TRecordStore*> DetailStores(const std::vector<TRecordStore*>& stores, size_t col) {
  // A nested cell holds an index into its own store's nested list, not a pointer, so each cell
  // must be resolved against the store it came from. Null cells, indexes out of range and empty
  // slots add nothing. The returned pointers are borrowed and stay valid only while the parent
  // stores keep their nested entries.
  std::vector<TRecordStore*> out;
  for (TRecordStore* st : stores) {
    for (uint32_t r = 0; r < st->RowCount(); ++r) {
      const TCell& cell = st->At(r, col);
      if (cell.tag() != TCell::kNested) continue;
      size_t i = static_cast<size_t>(cell.Int());
      if (i < st->nested.size() && st->nested[i]) out.push_back(st->nested[i].get());
    }
  }
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent* owner) : TDataSet(owner) {}

TClientDataSet::~TClientDataSet() = default;

bool TClientDataSet::LogChangesEnabled() const { return log_changes_; }

void TClientDataSet::InternalOpen() {
  TDataSetEngine& e = TDataSetEngine::Of(*this);
  // A data set bound to a data set field takes its rows from the master through FollowMaster, so
  // the master has to be open first. Only an unbound one goes through the base class open.
  if (e.dataset_field) {
    TDataSet* m = e.dataset_field->DataSet();
    if (!m || !m->Active()) throw DataSetError(*this, "Cannot open a detail data set while its master is closed");
    e.FollowMaster();
    return;
  }
  TDataSet::InternalOpen();
}

Variant TClientDataSet::Data() const {
  // A closed data set gives Null, which SetData in turn treats as a request to close. Assigning
  // one data set's Data to another therefore carries the closed state across as well.
  if (!Active()) return Variant::Null();
  const std::string bytes = DataBytes();
  return Variant::FromBytes(bytes.data(), bytes.size());
}

void TClientDataSet::SetData(const Variant& data) {
  if (data.IsEmptyOrNull()) {
    TDataSetEngine::Of(*this).InternalClose(true);
    return;
  }
  // The packet may arrive as a string or as a byte array. The mask strips the flag bits from the
  // variant type, so that only the base type is compared.
  if (!data.IsArray() && (data.VarType() & varTypeMask) == varString) {
    SetDataBytes(data.RawString());
    return;
  }
  SetDataBytes(VarArrayBytes(data));
}

std::string TClientDataSet::DataBytes() const {
  if (!Active()) return {};
  return EncodeDataPacket(DataPacket());
}

void TClientDataSet::SetDataBytes(std::string_view bytes) {
  if (bytes.empty()) {
    TDataSetEngine::Of(*this).InternalClose(true);
    return;
  }
  // The bytes are decoded before OpenLoaded runs, so a packet that fails to decode leaves the
  // current rows open.
  OpenLoaded(LoadStore(bytes));
}

TDataPacket TClientDataSet::DataPacket() const {
  const TDataSetEngine& e = TDataSetEngine::Of(*this);
  if (!Active() || !e.store) return TDataPacket{};
  return PacketFromStore(*e.store);
}

void TClientDataSet::SetDataPacket(const TDataPacket& packet) {
  if (packet.Fields.empty()) {
    TDataSetEngine::Of(*this).InternalClose(true);
    return;
  }
  OpenLoaded(StoreFromPacket(packet));
}

// Everything that can reject the new store runs before the current one is touched: columns are
// matched and converted first, then a pending edit is cancelled, then the store is swapped in. A
// missing field or a value that does not fit thus throws with the old rows and the edit still in
// place.
void TClientDataSet::OpenLoaded(std::shared_ptr<TRecordStore> st) {
  TDataSetEngine& e = TDataSetEngine::Of(*this);
  if (st->layout->columns.empty()) {
    e.InternalClose(true);
    return;
  }
  // Persistent fields, here and in the bound details: each data field needs
  // its column, of a type it can hold.
  std::function<void(const TDataSet&, TStoreLayout&, const std::vector<TRecordStore*>&)> conform =
      [&conform](const TDataSet& ds, TStoreLayout& layout, const std::vector<TRecordStore*>& stores) {
        if (TDataSetEngine::Of(ds).HasPersistentFields()) {
          for (TField* f : ds.Fields().List()) {
            // Calculated and other non-data fields have no column in the packet, so they are not
            // looked up.
            if (f->FieldKind() != fkData) continue;
            const int col = layout.ColumnIndex(f->FieldName());
            if (col < 0) throw DataSetError(ds, FieldText(f->FieldName()) + " not found");
            ConformColumn(ds, layout, stores, static_cast<size_t>(col), f);
          }
        }
        for (size_t col = 0; col < layout.columns.size(); ++col) {
          const TStoreColumn& c = layout.columns[col];
          if (c.type != ftDataSet || !c.child) continue;
          auto* df = dynamic_cast<TDataSetField*>(ds.FindField(c.name));
          // Recurses only where a nested data set is bound to the field; other details keep the
          // packet's types. The stores of all master rows are passed together because they share
          // the child layout: converting only the current row's details would leave the rest
          // disagreeing with it.
          if (df && df->NestedDataSet()) conform(*df->NestedDataSet(), *c.child, DetailStores(stores, col));
        }
      };
  conform(*this, *st->layout, {st.get()});
  if (e.state == dsEdit || e.state == dsInsert) Cancel();
  e.OpenStore(std::move(st), true);
}

void TClientDataSet::SaveToFile(const std::string& path) const {
  // Encoded before the file is opened, because opening truncates it; a failure to encode leaves an
  // existing file intact. A closed data set writes an empty file, and loading that file closes the
  // data set that reads it.
  const std::string bytes = DataBytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EDatabaseError("Cannot create file \"" + path + "\"");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw EDatabaseError("Cannot write file \"" + path + "\"");
}

void TClientDataSet::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EDatabaseError("Cannot open file \"" + path + "\"");
  const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SetDataBytes(bytes);
}

void TClientDataSet::CreateDataSet() {
  TDataSetEngine& e = TDataSetEngine::Of(*this);
  // Built before the close, so definitions that cannot produce a store leave the open data as it
  // was.
  auto st = e.NewStoreFromDefs();
  if (Active()) e.InternalClose(false);
  e.OpenStore(st, true);
}

void TClientDataSet::EmptyDataSet() {
  TDataSetEngine& e = TDataSetEngine::Of(*this);
  e.CheckActive();
  if (e.state == dsEdit || e.state == dsInsert) Cancel();
  // The rows go in place, so that a detail data set keeps its master's store.
  for (uint32_t r = 0; r < e.store->RowCount(); ++r) e.store->status[r] = kRowDead;
  // With the log cleared, the emptying itself is not recorded as deletions, and ChangeCount
  // returns 0.
  e.store->log.clear();
  e.natural.clear();
  e.RebuildViews(false);
  e.NotifyChanged();
  e.MasterChanged();
}

void TClientDataSet::MergeChangeLog() {
  TDataSetEngine::Of(*this).CheckActive();
  // Must follow CheckActive and precede the merge, which works directly on the store.
  CheckBrowseMode();
  TDataSetEngine::Of(*this).store->MergeChanges();
}

void TClientDataSet::CancelUpdates() {
  TDataSetEngine& e = TDataSetEngine::Of(*this);
  e.CheckActive();
  if (e.state == dsEdit || e.state == dsInsert) Cancel();
  TRecordStore& st = *e.store;
  st.CancelChanges();
  // Cancelling can change which rows are live, so the natural order is rebuilt from the row
  // status, in store order. Calculated values are then refreshed before the views are rebuilt over
  // them.
  e.natural.clear();
  for (uint32_t r = 0; r < st.RowCount(); ++r)
    if (st.Live(r)) e.natural.push_back(r);
  e.ComputeAllCalcs();
  e.RebuildViews(true);
  e.NotifyChanged();
  e.MasterChanged();
}

int TClientDataSet::ChangeCount() const {
  const TDataSetEngine& e = TDataSetEngine::Of(*this);
  // Counts log entries; a closed data set reports 0.
  return Active() && e.store ? static_cast<int>(e.store->log.size()) : 0;
}

void TClientDataSet::SetIndexFieldNames(std::string_view names) {
  index_field_names_ = std::string(names);
  // A field list replaces a named index, and SetIndexName does the reverse for a name that is not
  // blank.
  index_name_.clear();
  TDataSetEngine::Of(*this).SetIndex(index_field_names_, "", "", false);
}

void TClientDataSet::SetIndexName(std::string_view name) {
  TDataSetEngine& e = TDataSetEngine::Of(*this);
  if (Trim(name).empty()) {
    index_name_.clear();
    e.SetIndex("", "", "", false);
    return;
  }
  const TIndexDef* d = index_defs_.Find(name);
  // Thrown before any member changes, so an unknown name leaves the current index in force.
  if (!d) throw DataSetError(*this, "Index '" + std::string(name) + "' not found");
  index_name_ = d->Name();
  index_field_names_.clear();
  // ixCaseInsensitive covers the whole index, so the full field list is passed as the
  // case-insensitive one: with Fields "A;B", both A and B ignore case. Without the option only the
  // fields named in CaseInsFields do.
  const std::string ci = (d->Options() & ixCaseInsensitive) ? d->Fields() : d->CaseInsFields();
  e.SetIndex(d->Fields(), d->DescFields(), ci, (d->Options() & ixDescending) != 0);
}

TDataSetField* TClientDataSet::DataSetField() const { return TDataSetEngine::Of(*this).dataset_field; }

void TClientDataSet::SetDataSetField(TDataSetField* field) {
  TDataSetEngine& e = TDataSetEngine::Of(*this);
  if (field == e.dataset_field) return;
  // Closed while the old binding still stands, since the open rows belong to the old source.
  if (Active()) e.InternalClose(true);
  if (e.dataset_field) TDataSetEngine::Bind(*e.dataset_field, nullptr);
  e.dataset_field = field;
  if (field) {
    TDataSet* other = field->NestedDataSet();
    // A field holds one nested data set, so the previous holder loses its back pointer before this
    // one is bound. The link is kept on both sides, in the field and in the engine, and the two
    // must agree before FollowMaster uses it.
    if (other && other != this) TDataSetEngine::Of(*other).dataset_field = nullptr;
    TDataSetEngine::Bind(*field, this);
    e.FollowMaster();
  }
}
