// Row stores and data packets: layouts from descriptors, packet bytes read
// straight into a store, models into stores and stores into models.
#include "platform/db/DBStorePacket.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>

#include "platform/db/DBErrors.h"
#include "platform/db/DataPacketLayout.h"
#include "platform/db/DataPacketReader.h"
#include "platform/db/DataPacket_internal.h"
#include "platform/rtl/CodePage.h"

using namespace datapacket_detail;

namespace {

// The wire type gives the broad kind, then size and subtype choose the field type within it. A
// type outside the list raises, so no layout is made with a column that has no storage.
TFieldType TypeOfPacketField(const TDataPacketField& pf) {
  std::string sub = pf.SubType();
  switch (pf.BaseType()) {
    case dptInt:
      if (pf.Size <= 2) return ftSmallint;
      if (pf.Size == 4) return SameText(sub, "Autoinc") ? ftAutoInc : ftInteger;
      return ftLargeint;
    case dptUInt:
      return pf.Size <= 2 ? ftWord : ftLargeint;
    case dptBool:
      return ftBoolean;
    case dptFloat:
    case dptSingle:
      return SameText(sub, "Money") ? ftCurrency : ftFloat;
    case dptBCD:
      return ftBCD;
    case dptFMTBCD:
      return ftFMTBcd;
    case dptDate:
      return ftDate;
    case dptTime:
      return ftTime;
    case dptTimeStamp:
      return ftDateTime;
    case dptSQLTimeStamp:
      return ftTimeStamp;
    case dptString:
      return SameText(sub, "FixedChar") || !pf.IsVarying() ? ftFixedChar : ftString;
    case dptWString:
      return SameText(sub, "FixedWideChar") ? ftFixedWideChar : ftWideString;
    case dptBytes:
      // The subtype decides first. Without a known one, varying bytes with a four-byte length
      // prefix are a blob, other prefixes give ftVarBytes, and a fixed length gives ftBytes.
      if (SameText(sub, "Text") || SameText(sub, "Memo")) return ftMemo;
      if (SameText(sub, "WideText")) return ftWideMemo;
      if (SameText(sub, "Graphics")) return ftGraphic;
      if (pf.IsVarying() && pf.Size == 4) return ftBlob;
      return pf.IsVarying() ? ftVarBytes : ftBytes;
    case dptNested:
      return ftDataSet;
    default:
      break;
  }
  throw FieldError(pf.Name, " has a type (" + IntToStr(pf.Type) + ") that a data set cannot hold");
}

// Builds columns in field order, so column c matches value c of a packet row. A nested field gets
// a layout of its own by recursion, which the detail stores of that column share.
std::shared_ptr<TStoreLayout> LayoutFromPacket(const std::vector<TDataPacketField>& fields,
                                               const std::vector<TDataPacketProp>& params) {
  auto l = std::make_shared<TStoreLayout>();
  l->columns.reserve(fields.size());
  for (const auto& pf : fields) {
    TStoreColumn c;
    c.name = pf.Name;
    c.type = TypeOfPacketField(pf);
    int width = pf.Width();
    switch (c.type) {
      case ftString:
      case ftFixedChar:
        // For a varying string Size is the width of the length prefix, not of the text, so without
        // a width the size is left 0; a fixed string with Size 10 gets 10.
        c.size = width > 0 ? width : (pf.IsVarying() ? 0 : pf.Size);
        break;
      case ftWideString:
      case ftFixedWideChar:
        // The width counts bytes and a wide character takes two, so a width of 40 gives 20
        // characters.
        c.size = width > 0 ? width / 2 : 0;
        break;
      case ftBCD:
      case ftFMTBcd:
        c.size = std::max(pf.Decimals(), 0);
        c.precision = std::max(width, 0);
        break;
      case ftBytes:
      case ftVarBytes:
        c.size = width > 0 ? width : pf.Size;
        break;
      default:
        break;
    }
    c.required = (pf.Attributes & dpaRequired) != 0;
    c.read_only = (pf.Attributes & dpaReadOnly) != 0;
    c.hidden = (pf.Attributes & dpaHidden) != 0;
    c.fixed_char = c.type == ftFixedChar;
    c.has_descriptor = true;
    c.descriptor = pf;
    if (c.type == ftDataSet) {
      c.child = LayoutFromPacket(pf.Children, pf.ChildParams);
      // The children live on in c.child, and FieldsFromLayout puts them back from there when the
      // packet is written; a second copy here would go stale if the child layout changed.
      c.descriptor.Children.clear();
      c.descriptor.ChildParams.clear();
    }
    l->columns.push_back(std::move(c));
  }
  for (const auto& p : params) {
    // The position counts the properties kept so far: a log standing third of four gives 2, with
    // three properties left in params.
    if (SameText(p.Name, "CHANGE_LOG"))
      l->change_log_at = static_cast<int>(l->params.size());
    else
      l->params.push_back(p);
  }
  return l;
}

// A value of the packet into its cell. Raises EDataPacketError for an SQL
// timestamp that is no date and time.
void ValueToCell(TRecordStore& st, TCell& cell, const TDataPacketValue& v, const TStoreColumn& col);

// A cell the packet gave as "not changed" keeps that mark (DBStore.h).
void MarkFromPacket(TRecordStore& st, uint32_t r, size_t c, const TDataPacketValue& v, const TStoreColumn& col) {
  if (v.Status >= dpfsNotChanged && col.type != ftDataSet) st.SetMark(r, c, v.Status);
}

void RowsToStore(TRecordStore& st, const TDataPacketRows& rows) {
  const auto& cols = st.layout->columns;
  st.Reserve(st.RowCount() + rows.size());
  for (const auto& row : rows) {
    const uint32_t r = st.AddRow();
    // The top bit is cleared because the store uses 0x80 for kRowDead; a status from a packet must
    // not make a row vanish.
    st.status[r] = row.Status & 0x7F;
    const size_t n = std::min(row.Values.size(), cols.size());
    for (size_t c = 0; c < n; ++c) {
      ValueToCell(st, st.At(r, c), row.Values[c], cols[c]);
      MarkFromPacket(st, r, c, row.Values[c], cols[c]);
    }
  }
}

void ValueToCell(TRecordStore& st, TCell& cell, const TDataPacketValue& v, const TStoreColumn& col) {
  // The cell must be fresh from AddRow: without a value it is left as it stands, not set to NULL.
  // A nested column gets its empty detail store even then.
  if (v.Status != dpfsValue) {
    if (col.type == ftDataSet) st.NestedOf(cell, col.child);
    return;
  }
  switch (v.Kind) {
    case dvkInt:
      cell.SetInt(v.Int);
      break;
    case dvkUInt:
      // Values from 2 to the 63rd up turn negative here but keep their bits, and CellToValue casts
      // them back when the descriptor is unsigned.
      cell.SetInt(static_cast<int64_t>(v.UInt));
      break;
    case dvkBool:
      cell.SetInt(v.Int != 0 ? 1 : 0);
      break;
    case dvkFloat:
      cell.SetFloat(v.Float);
      break;
    case dvkBCD:
      // Decimals are held as doubles, so digits past about the fifteenth are not kept exactly.
      cell.SetFloat(DecimalToDouble(v.Str));
      break;
    case dvkDate:
    case dvkTime:
    case dvkTimeStamp:
    case dvkSQLTimeStamp:
      cell.SetFloat(v.AsDateTime());
      break;
    case dvkString:
    case dvkBytes:
      st.SetStr(cell, v.Str);
      break;
    case dvkNested:
      RowsToStore(*st.NestedOf(cell, col.child), v.Details());
      break;
    case dvkNone:
      break;
  }
}

void AdoptChangeLog(TRecordStore& st, const std::vector<TChangeLogEntry>& log) {
  const uint32_t rows = st.RowCount();
  for (const auto& e : log) {
    // Entries that name a record outside the store are passed over, so this must run after the
    // rows are in.
    if (e.Record == 0 || e.Record > rows || e.Previous > rows) continue;
    // Packets number records from 1 and the store numbers rows from 0, while previous keeps the
    // packet's form with 0 for none: record 5 replacing record 3 becomes row 4, previous 3.
    st.log.push_back({e.Record - 1, e.Previous, e.Action});
  }
}

// The records of a packet read into a store, in the store's layout (the
// reader's sink, DataPacketReader.h). A value that does not convert to a
// cell is kept as the first failure, to be raised once the whole packet
// has read, so that a packet fails here as it fails to decode.
class TStoreSink {
 public:
  // The failure is held by reference and handed on to the sinks of detail rows, so the first one
  // at any depth reaches the caller. nested_status is null when the statuses are not needed.
  TStoreSink(TRecordStore& st, std::exception_ptr& failure, std::vector<uint8_t>* nested_status)
      : st_(st), cols_(st.layout->columns), failure_(failure), nested_status_(nested_status) {}

  void Reserve(uint64_t n) { st_.Reserve(st_.RowCount() + static_cast<size_t>(n)); }
  uint32_t BeginRecord(uint8_t status, size_t) {
    const uint32_t r = st_.AddRow();
    st_.status[r] = status & 0x7F;
    if (nested_status_) nested_status_->resize(st_.cells.size(), dpfsValue);
    return r;
  }
  // One slot serves all values, so its content must go to ValueRead before the next call. Status
  // and text are reset so that nothing of the previous value shows through.
  TDataPacketValue& ValueSlot(uint32_t, size_t) {
    slot_.Status = dpfsValue;
    slot_.Str.clear();
    return slot_;
  }
  void ValueRead(uint32_t r, size_t k, TDataPacketValue& v) {
    try {
      ValueToCell(st_, st_.At(r, k), v, cols_[k]);
    } catch (const EDataPacketError&) {
      if (!failure_) failure_ = std::current_exception();
    }
  }
  void NoValue(uint32_t r, size_t k, uint8_t status) {
    // A plain cell stays NULL and takes a mark if it was not changed. A nested one never has a
    // mark, so its status goes to nested_status, where ResolveNotChanged looks for it.
    if (cols_[k].type != ftDataSet) {
      if (status >= dpfsNotChanged) st_.SetMark(r, k, status);
      return;
    }
    st_.NestedOf(st_.At(r, k), cols_[k].child);
    if (nested_status_) (*nested_status_)[static_cast<size_t>(r) * st_.stride + k] = status;
  }
  // The reference to the detail store stays good after the temporary pointer is gone, since
  // st_.nested owns the store too. Statuses of deeper nested cells are not collected.
  TStoreSink Details(uint32_t r, size_t k) {
    return TStoreSink(*st_.NestedOf(st_.At(r, k), cols_[k].child), failure_, nullptr);
  }

 private:
  TRecordStore& st_;
  const std::vector<TStoreColumn>& cols_;
  std::exception_ptr& failure_;
  std::vector<uint8_t>* nested_status_;  // field status of nested cells, row by row
  TDataPacketValue slot_;
};

// In a packet with a change log (or a delta), each "not changed" cell takes
// the value of the version its record replaces, as ResolvedValue gives it:
// the chain of earlier versions is followed to a cell with a value (or
// NULL). Cells with a value are never written here, so the order of rows
// does not matter. A nested cell takes a copy of that version's details;
// `nested_status` gives the field status of the nested cells.
void ResolveNotChanged(TRecordStore& st, const std::vector<TChangeLogEntry>& log,
                       const std::vector<uint8_t>& nested_status) {
  const uint32_t n = st.RowCount();
  const auto prev = PreviousVersions(st.status, log);
  const auto& cols = st.layout->columns;
  for (uint32_t r = 0; r < n; ++r) {
    for (size_t c = 0; c < cols.size(); ++c) {
      const bool nested = cols[c].type == ftDataSet;
      // Statuses are read from the marks and nested_status, never from the cells, so a cell filled
      // in by an earlier round still counts as not changed and its chain is followed to the same
      // source.
      auto status_of = [&](uint32_t row) {
        return nested ? nested_status[static_cast<size_t>(row) * st.stride + c] : st.Mark(row, c);
      };
      if (status_of(r) != dpfsNotChanged) continue;
      int64_t at = r;
      bool found = false;
      // If row 7 replaces row 4 and row 4 replaces row 2, a cell unchanged in both takes the value
      // of row 2. The step count ends the walk when the log runs in a circle.
      for (size_t steps = 0; status_of(static_cast<uint32_t>(at)) == dpfsNotChanged;) {
        at = prev[static_cast<size_t>(at)];
        if (at < 0 || ++steps > n) break;
        const uint8_t s = status_of(static_cast<uint32_t>(at));
        // A NULL at the end of the chain is a result for a plain cell; for a nested one it means
        // keeping the empty detail store already made.
        if (s == dpfsValue || s == dpfsNull) found = s == dpfsValue || !nested;
        if (s != dpfsNotChanged) break;
      }
      if (!found) continue;  // NULL, as the cell already is (or an empty detail)
      const TCell& from = st.At(static_cast<uint32_t>(at), c);
      TCell& to = st.At(r, c);
      if (!nested) {
        // The mark is left on the filled cell, so that the record can be written back as not
        // changed.
        st.CopyCell(to, st, from);
      } else if (from.tag() == TCell::kNested && to.tag() == TCell::kNested) {
        // A copy is needed because a shared store would let an edit of one version's details alter
        // the other's.
        st.nested[static_cast<size_t>(to.Int())] = st.nested[static_cast<size_t>(from.Int())]->DeepCopy();
      }
    }
  }
}

TDataPacketField BuildDescriptor(const TStoreColumn& c, size_t max_text);
std::vector<TDataPacketField> FieldsFromLayout(const TStoreLayout& l, const TRecordStore* st);

size_t MaxTextLength(const TRecordStore* st, size_t col) {
  if (!st) return 0;
  size_t m = 0;
  for (uint32_t r = 0; r < st->RowCount(); ++r) {
    const TCell& c = st->At(r, col);
    // Inline texts are at most 14 bytes and cannot widen a column, so they are not counted; for a
    // given store, 0 means no text is longer than that.
    if (c.tag() == TCell::kArena) m = std::max<size_t>(m, c.ArenaLength());
  }
  return m;
}

TDataPacketField BuildDescriptor(const TStoreColumn& c, size_t max_text) {
  TDataPacketBuilder b;
  int width = std::max(c.size, 1);
  // A column of size 20 holding a text of 300 bytes is written with width 300, or the declared
  // width would be too small for its data.
  if (max_text > 254) width = std::max<int>(width, static_cast<int>(max_text));
  // A precision not given, or above 32, becomes 32, and the scale is then held to the precision.
  int bcd_precision = c.precision > 0 ? std::min(c.precision, 32) : 32;
  switch (c.type) {
    case ftString:
      b.AddString(c.name, width);
      break;
    case ftFixedChar:
      b.AddFixedString(c.name, width);
      break;
    case ftWideString:
    case ftFixedWideChar:
      b.AddWideString(c.name, width);
      break;
    case ftSmallint:
      b.AddInteger(c.name, 2);
      break;
    case ftInteger:
      b.AddInteger(c.name, 4);
      break;
    case ftWord:
      b.AddUnsigned(c.name, 2);
      break;
    case ftAutoInc:
      b.AddAutoInc(c.name);
      break;
    case ftLargeint:
      b.AddInteger(c.name, 8);
      break;
    case ftBoolean:
      b.AddBoolean(c.name);
      break;
    case ftFloat:
      b.AddFloat(c.name);
      break;
    case ftCurrency:
      b.AddMoney(c.name);
      break;
    case ftBCD:
      b.AddBCD(c.name, bcd_precision, std::min(c.size, bcd_precision));
      break;
    case ftFMTBcd:
      b.AddFMTBCD(c.name, bcd_precision, std::min(c.size, bcd_precision));
      break;
    case ftDate:
      b.AddDate(c.name);
      break;
    case ftTime:
      b.AddTime(c.name);
      break;
    case ftDateTime:
      b.AddDateTime(c.name);
      break;
    case ftTimeStamp:
      b.AddSQLTimeStamp(c.name);
      break;
    case ftMemo:
    case ftWideMemo:
      b.AddMemo(c.name);
      break;
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
      b.AddBlob(c.name);
      break;
    case ftDataSet: {
      TDataPacketField f;
      f.Name = c.name;
      f.Type = dptNestedWord;
      b.AddField(f);
      break;
    }
    case ftUnknown:
      throw FieldError(c.name, " has no type to write");
  }
  TDataPacketField f = b.Field(0);
  if (c.required) f.Attributes |= dpaRequired;
  if (c.read_only) f.Attributes |= dpaReadOnly;
  if (c.hidden) f.Attributes |= dpaHidden;
  return f;
}

std::vector<TDataPacketField> FieldsFromLayout(const TStoreLayout& l, const TRecordStore* st) {
  std::vector<TDataPacketField> out;
  for (size_t i = 0; i < l.columns.size(); ++i) {
    const TStoreColumn& c = l.columns[i];
    bool text = IsStringType(c.type) && c.type != ftMemo && c.type != ftWideMemo;
    size_t max_text = text ? MaxTextLength(st, i) : 0;
    TDataPacketField f;
    if (c.has_descriptor) {
      f = c.descriptor;
      // A text grown past a one-byte length prefix needs a wider prefix.
      if (text && f.IsVarying() && f.Size == 1 && max_text > 255) f.Size = 2;
    } else {
      f = BuildDescriptor(c, max_text);
    }
    if (c.type == ftDataSet) {
      const TStoreLayout& child = c.child ? *c.child : TStoreLayout{};
      // No store is passed, because each row has its own detail store for the column; child texts
      // therefore do not widen their descriptors.
      f.Children = FieldsFromLayout(child, nullptr);
      f.ChildParams = child.params;
      f.Size = static_cast<uint16_t>(CountFields(f.Children));
    }
    out.push_back(std::move(f));
  }
  return out;
}

std::string DecimalText(double d, int places) {
  char buf[128];
  if (places < 0) places = 0;
  if (places > 30) places = 30;
  std::snprintf(buf, sizeof buf, "%.*f", places, d);
  std::string s(buf);
  // Rounding can leave a minus on zero: -0.004 with two places prints as -0.00 and becomes 0.00.
  if (s == "-0" || (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos)) s.erase(0, 1);
  return s;
}

TDataPacketRows StoreRows(const TRecordStore& st, std::vector<uint32_t>* numbers);

TDataPacketValue CellToValue(const TRecordStore& st, const TCell& cell, const TStoreColumn& c) {
  if (c.type == ftDataSet) {
    // A detail cell with no store is written as an empty detail set, not as NULL.
    if (cell.tag() != TCell::kNested) return TDataPacketValue::FromDetails({});
    size_t i = static_cast<size_t>(cell.Int());
    if (i >= st.nested.size() || !st.nested[i]) return TDataPacketValue::FromDetails({});
    return TDataPacketValue::FromDetails(StoreRows(*st.nested[i], nullptr));
  }
  if (cell.IsNull()) return TDataPacketValue::Null();
  auto num = [&]() { return cell.tag() == TCell::kInt ? static_cast<double>(cell.Int()) : cell.Float(); };
  switch (c.type) {
    case ftSmallint:
    case ftInteger:
    case ftAutoInc:
    case ftLargeint:
    case ftWord: {
      // A float cell in an integer column is rounded with halves away from zero: 2.5 gives 3 and
      // -2.5 gives -3.
      int64_t v = cell.tag() == TCell::kInt ? cell.Int() : static_cast<int64_t>(std::llround(cell.Float()));
      if (c.has_descriptor && c.descriptor.BaseType() == dptUInt)
        return TDataPacketValue::FromUInt(static_cast<uint64_t>(v));
      return TDataPacketValue::FromInt(v);
    }
    case ftBoolean:
      return TDataPacketValue::FromBool(cell.tag() == TCell::kInt ? cell.Int() != 0 : num() != 0);
    case ftFloat:
    case ftCurrency:
      return TDataPacketValue::FromFloat(num());
    case ftBCD:
    case ftFMTBcd: {
      int places = c.has_descriptor && c.descriptor.Decimals() >= 0 ? c.descriptor.Decimals() : c.size;
      return TDataPacketValue::FromBCD(DecimalText(num(), places));
    }
    case ftDate:
      return TDataPacketValue::FromDate(num());
    case ftTime:
      return TDataPacketValue::FromTime(num());
    case ftDateTime:
      return TDataPacketValue::FromDateTime(num());
    case ftTimeStamp: {
      double d = num();
      if (!DateInRange(d)) throw FieldError(c.name, ": the date and time " + FloatToStr(d) + " is out of range");
      return TDataPacketValue::FromSQLTimeStamp(SqlFromDateTime(d));
    }
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes:
      return TDataPacketValue::FromBytes(std::string(st.Str(cell)));
    default: {
      // Text that came as bytes no wire character reads from (see DataPacket.h)
      // is no UTF-8 either: it goes back as those bytes.
      std::string_view text = st.Str(cell);
      bool wire_text = c.type == ftString || c.type == ftFixedChar || c.type == ftMemo;
      if (wire_text && !IsValidUtf8(text)) return TDataPacketValue::FromBytes(std::string(text));
      return TDataPacketValue::FromString(std::string(text));
    }
  }
}

TDataPacketRows StoreRows(const TRecordStore& st, std::vector<uint32_t>* numbers) {
  TDataPacketRows rows;
  const auto& cols = st.layout->columns;
  if (numbers) numbers->assign(st.RowCount(), 0);
  uint32_t n = 0;
  for (uint32_t r = 0; r < st.RowCount(); ++r) {
    if (st.status[r] & kRowDead) continue;
    // Numbers count written rows from 1 and 0 means left out: with the second of three rows dead
    // they are 1, 0, 2.
    if (numbers) (*numbers)[r] = ++n;
    TDataPacketRow row;
    row.Status = st.status[r];
    row.Values.reserve(cols.size());
    for (size_t c = 0; c < cols.size(); ++c) {
      // A marked cell goes out with its status and no value, although the cell holds the resolved
      // one.
      if (uint8_t mark = st.Mark(r, c)) {
        TDataPacketValue v;
        v.Status = mark;
        row.Values.push_back(std::move(v));
      } else {
        row.Values.push_back(CellToValue(st, st.At(r, c), cols[c]));
      }
    }
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace

std::shared_ptr<TRecordStore> StoreFromPacket(const TDataPacket& p) {
  auto layout = LayoutFromPacket(p.Fields, p.Params);
  auto st = std::make_shared<TRecordStore>(layout);
  const auto log = p.ChangeLog();
  if (log.empty() && !p.IsDelta()) {
    RowsToStore(*st, p.Rows);
  } else {
    const auto& cols = layout->columns;
    st->Reserve(p.Rows.size());
    for (size_t i = 0; i < p.Rows.size(); ++i) {
      const uint32_t r = st->AddRow();
      st->status[r] = p.Rows[i].Status & 0x7F;
      const size_t n = std::min(p.Rows[i].Values.size(), cols.size());
      for (size_t c = 0; c < n; ++c) {
        // The cell gets the resolved value, but the mark comes from the value as the packet gave
        // it; taking both from the resolved one would lose the mark.
        ValueToCell(*st, st->At(r, c), p.ResolvedValue(i, c), cols[c]);
        MarkFromPacket(*st, r, c, p.Rows[i].Values[c], cols[c]);
      }
    }
  }
  AdoptChangeLog(*st, log);
  return st;
}

std::shared_ptr<TRecordStore> LoadStore(std::string_view bytes) {
  if (IsXmlPacket(bytes.data(), bytes.size()) || bytes.empty()) return StoreFromPacket(DecodeDataPacket(bytes));
  const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
  const TPacketHead head = ReadPacketHead(data, bytes.size());
  const TDataPacket& meta = head.meta;
  const auto log = meta.ChangeLog();
  const bool resolve = !log.empty() || meta.IsDelta();
  auto layout = LayoutFromPacket(meta.Fields, meta.Params);
  bool has_nested = false;
  for (const auto& c : layout->columns) has_nested |= c.type == ftDataSet;
  std::shared_ptr<TRecordStore> st;
  std::exception_ptr failure;
  std::vector<uint8_t> nested_status;
  ReadPacketRecords(data, bytes.size(), head.recordsAt, meta.Fields, [&](TByteReader& r, const TRecordLayout& l) {
    // Everything is made anew inside the callback, so a second run of it would keep no rows or
    // failure from the first.
    st = std::make_shared<TRecordStore>(layout);
    failure = nullptr;
    nested_status.clear();
    TStoreSink sink(*st, failure, resolve && has_nested ? &nested_status : nullptr);
    ReadRecords(r, l, head.recordCount, sink);
  });
  // The log is checked against the rows before it is followed, and ahead of the held failure, so a
  // bad log is the error raised when there are both.
  CheckChangeLog(meta.Params, st->RowCount(), head.recordsAt, false);
  if (failure) std::rethrow_exception(failure);
  if (resolve) ResolveNotChanged(*st, log, nested_status);
  AdoptChangeLog(*st, log);
  return st;
}

TDataPacket PacketFromStore(const TRecordStore& store) {
  const TRecordStore* store_ = &store;
  TDataPacket p;
  p.Fields = FieldsFromLayout(*store_->layout, store_);
  p.Params = store_->layout->params;
  std::vector<uint32_t> numbers;
  p.Rows = StoreRows(*store_, &numbers);
  std::vector<TChangeLogEntry> log;
  for (const auto& e : store_->log) {
    // Changes to rows that are not written, or that replace such rows, are left out, since no
    // record number exists to name them.
    if (e.row >= numbers.size() || numbers[e.row] == 0) continue;
    uint32_t prev = 0;
    if (e.previous) {
      if (e.previous - 1 >= numbers.size() || numbers[e.previous - 1] == 0) continue;
      prev = numbers[e.previous - 1];
    }
    // Rows are turned into record numbers: with numbers 1, 0, 2, 3 an entry for row 3 with
    // previous 3 becomes record 3 replacing record 2.
    log.push_back({numbers[e.row], prev, e.action});
  }
  if (!log.empty()) {
    // Where the packet read had it, else before AUTOINCVALUE, as edited
    // packets have them, else last.
    p.SetChangeLog(log);
    // SetChangeLog has put the log last; it is taken out before positions are counted, so that
    // they count the other properties.
    TDataPacketProp change_log = std::move(p.Params.back());
    p.Params.pop_back();
    size_t at = p.Params.size();
    if (store_->layout->change_log_at >= 0) {
      at = std::min(at, static_cast<size_t>(store_->layout->change_log_at));
    } else {
      for (size_t i = 0; i < p.Params.size(); ++i)
        if (SameText(p.Params[i].Name, "AUTOINCVALUE")) at = std::min(at, i);
    }
    p.Params.insert(p.Params.begin() + static_cast<std::ptrdiff_t>(at), std::move(change_log));
  }
  // A "not changed" cell must lead a reader of this packet to the value the
  // data set holds; where it would not (a delta's original-then-modified pair
  // once a change log is written, say), the value itself is written.
  if (!store_->marks.empty()) {
    const auto& cols = store_->layout->columns;
    for (uint32_t r = 0; r < store_->RowCount(); ++r) {
      if (numbers[r] == 0) continue;
      const size_t row = numbers[r] - 1;
      for (size_t c = 0; c < cols.size(); ++c) {
        if (!store_->Mark(r, c)) continue;
        TDataPacketValue held = CellToValue(*store_, store_->At(r, c), cols[c]);
        // ResolvedValue reads the finished packet, so the rows and the change log must both be in
        // p by now.
        if (!(p.ResolvedValue(row, c) == held)) p.Rows[row].Values[c] = std::move(held);
      }
    }
  }
  return p;
}
