// The client data set: rows to and from data packets, indexes, change log,
// nested details.
#include "platform/db/DBClient.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "platform/db/DBStore.h"
#include "platform/db/DataPacket.h"
#include "platform/db/DataPacket_internal.h"
#include "platform/rtl/CodePage.h"

namespace {

std::string Prefix(const TDataSet& ds) { return ds.Name().empty() ? std::string() : ds.Name() + ": "; }

TFieldType TypeOfPacketField(const TDataPacketField& pf) {
  std::string sub = pf.SubType();
  switch (pf.BaseType()) {
    case dptInt:
      if (pf.Size <= 2) return ftSmallint;
      if (pf.Size == 4) return SameText(sub, "Autoinc") ? ftAutoInc : ftInteger;
      return ftLargeint;
    case dptUInt: return pf.Size <= 2 ? ftWord : ftLargeint;
    case dptBool: return ftBoolean;
    case dptFloat:
    case dptSingle: return SameText(sub, "Money") ? ftCurrency : ftFloat;
    case dptBCD: return ftBCD;
    case dptFMTBCD: return ftFMTBcd;
    case dptDate: return ftDate;
    case dptTime: return ftTime;
    case dptTimeStamp: return ftDateTime;
    case dptSQLTimeStamp: return ftTimeStamp;
    case dptString: return SameText(sub, "FixedChar") || !pf.IsVarying() ? ftFixedChar : ftString;
    case dptWString: return SameText(sub, "FixedWideChar") ? ftFixedWideChar : ftWideString;
    case dptBytes:
      if (SameText(sub, "Text") || SameText(sub, "Memo")) return ftMemo;
      if (SameText(sub, "WideText")) return ftWideMemo;
      if (SameText(sub, "Graphics")) return ftGraphic;
      if (pf.IsVarying() && pf.Size == 4) return ftBlob;
      return pf.IsVarying() ? ftVarBytes : ftBytes;
    case dptNested: return ftDataSet;
    default: break;
  }
  throw EDatabaseError("Field '" + pf.Name + "' has a type (" + IntToStr(pf.Type) +
                       ") that a data set cannot hold");
}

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
      case ftFixedChar: c.size = width > 0 ? width : (pf.IsVarying() ? 0 : pf.Size); break;
      case ftWideString:
      case ftFixedWideChar: c.size = width > 0 ? width / 2 : 0; break;
      case ftBCD:
      case ftFMTBcd:
        c.size = std::max(pf.Decimals(), 0);
        c.precision = std::max(width, 0);
        break;
      case ftBytes:
      case ftVarBytes: c.size = width > 0 ? width : pf.Size; break;
      default: break;
    }
    c.required = (pf.Attributes & dpaRequired) != 0;
    c.read_only = (pf.Attributes & dpaReadOnly) != 0;
    c.hidden = (pf.Attributes & dpaHidden) != 0;
    c.fixed_char = c.type == ftFixedChar;
    c.has_descriptor = true;
    c.descriptor = pf;
    if (c.type == ftDataSet) {
      c.child = LayoutFromPacket(pf.Children, pf.ChildParams);
      c.descriptor.Children.clear();
      c.descriptor.ChildParams.clear();
    }
    l->columns.push_back(std::move(c));
  }
  for (const auto& p : params) {
    if (SameText(p.Name, "CHANGE_LOG"))
      l->change_log_at = static_cast<int>(l->params.size());
    else
      l->params.push_back(p);
  }
  return l;
}

double ParseDecimal(const std::string& s) {
  // The codec's decimal text uses '.', whatever the locale.
  std::istringstream in(s);
  in.imbue(std::locale::classic());
  double d = 0;
  in >> d;
  return d;
}

void ValueToCell(TRecordStore& st, TCell& cell, const TDataPacketValue& v, const TStoreColumn& col);

// A cell the packet gave as "not changed" keeps that mark (DBStore.h).
void MarkFromPacket(TRecordStore& st, uint32_t r, size_t c, const TDataPacketValue& v, const TStoreColumn& col) {
  if (v.Status >= dpfsNotChanged && col.type != ftDataSet) st.SetMark(r, c, v.Status);
}

void RowsToStore(TRecordStore& st, const TDataPacketRows& rows) {
  const auto& cols = st.layout->columns;
  st.Reserve(st.RowCount() + rows.size());
  for (const auto& row : rows) {
    uint32_t r = st.AddRow();
    st.status[r] = row.Status & 0x7F;
    size_t n = std::min(row.Values.size(), cols.size());
    for (size_t c = 0; c < n; ++c) {
      ValueToCell(st, st.At(r, c), row.Values[c], cols[c]);
      MarkFromPacket(st, r, c, row.Values[c], cols[c]);
    }
  }
}

void ValueToCell(TRecordStore& st, TCell& cell, const TDataPacketValue& v, const TStoreColumn& col) {
  if (v.Status != dpfsValue) {
    if (col.type == ftDataSet) st.NestedOf(cell, col.child);
    return;
  }
  switch (v.Kind) {
    case dvkInt: cell.SetInt(v.Int); break;
    case dvkUInt: cell.SetInt(static_cast<int64_t>(v.UInt)); break;
    case dvkBool: cell.SetInt(v.Int != 0 ? 1 : 0); break;
    case dvkFloat: cell.SetFloat(v.Float); break;
    case dvkBCD: cell.SetFloat(ParseDecimal(v.Str)); break;
    case dvkDate:
    case dvkTime:
    case dvkTimeStamp:
    case dvkSQLTimeStamp: cell.SetFloat(v.AsDateTime()); break;
    case dvkString:
    case dvkBytes: st.SetStr(cell, v.Str); break;
    case dvkNested: {
      auto detail = st.NestedOf(cell, col.child);
      RowsToStore(*detail, v.Details());
      break;
    }
    case dvkNone: break;
  }
}

std::shared_ptr<TRecordStore> StoreFromPacket(const TDataPacket& p) {
  auto layout = LayoutFromPacket(p.Fields, p.Params);
  auto st = std::make_shared<TRecordStore>(layout);
  auto log = p.ChangeLog();
  bool resolve = !log.empty() || p.IsDelta();
  if (!resolve) {
    RowsToStore(*st, p.Rows);
  } else {
    const auto& cols = layout->columns;
    st->Reserve(p.Rows.size());
    for (size_t i = 0; i < p.Rows.size(); ++i) {
      uint32_t r = st->AddRow();
      st->status[r] = p.Rows[i].Status & 0x7F;
      size_t n = std::min(p.Rows[i].Values.size(), cols.size());
      for (size_t c = 0; c < n; ++c) {
        ValueToCell(*st, st->At(r, c), p.ResolvedValue(i, c), cols[c]);
        MarkFromPacket(*st, r, c, p.Rows[i].Values[c], cols[c]);
      }
    }
  }
  uint32_t rows = st->RowCount();
  for (const auto& e : log) {
    if (e.Record == 0 || e.Record > rows || e.Previous > rows) continue;
    st->log.push_back({e.Record - 1, e.Previous, e.Action});
  }
  return st;
}

// --- conformance of a packet's columns to persistent fields ---------------------

bool SameClassForBinding(TFieldType field, TFieldType column) {
  if (IsStringType(field) || IsBlobType(field)) return IsStringType(column) || IsBlobType(column);
  if (field == ftBoolean) return column == ftBoolean || (IsIntType(column));
  if (IsIntType(field) || IsFloatType(field)) return IsIntType(column) || IsFloatType(column);
  if (IsDateType(field)) return IsDateType(column);
  if (field == ftDataSet) return column == ftDataSet;
  return field == column;
}

bool FitsInt(TFieldType t, double d, int64_t& out) {
  if (!std::isfinite(d) || d != std::floor(d) || std::fabs(d) > 9.2e18) return false;
  out = static_cast<int64_t>(d);
  switch (t) {
    case ftSmallint: return out >= -32768 && out <= 32767;
    case ftWord: return out >= 0 && out <= 65535;
    case ftInteger:
    case ftAutoInc: return out >= INT32_MIN && out <= INT32_MAX;
    case ftBoolean: return out == 0 || out == 1;
    default: return true;
  }
}

std::string NumberText(const TCell& c) {
  return c.tag() == TCell::kInt ? IntToStr(c.Int()) : FloatToStr(c.Float());
}

// Converts column `col` of `layout` to the type of `f`, in every store of that
// layout (a detail's layout is shared by the detail stores of all master rows).
void ConformColumn(const TDataSet& ds, TStoreLayout& layout, const std::vector<TRecordStore*>& stores, size_t col,
                   const TField* f) {
  TStoreColumn& c = layout.columns[col];
  if (!SameClassForBinding(f->DataType(), c.type))
    throw EDatabaseError(Prefix(ds) + "Type mismatch for field '" + f->FieldName() + "', expecting: " +
                         FieldTypeName(f->DataType()) + " actual: " + FieldTypeName(c.type));
  if (f->DataType() == c.type) return;
  TFieldType t = f->DataType();
  bool to_int = IsIntType(t);
  bool to_float = IsFloatType(t);
  if (to_int || to_float) {
    for (TRecordStore* stp : stores) {
      for (uint32_t r = 0; r < stp->RowCount(); ++r) {
        TCell& cell = stp->At(r, col);
        if (cell.IsNull()) continue;
        double d = cell.tag() == TCell::kInt ? static_cast<double>(cell.Int()) : cell.Float();
        if (to_int) {
          int64_t v;
          if (cell.tag() == TCell::kInt) {
            v = cell.Int();
            int64_t tmp;
            if (!FitsInt(t, static_cast<double>(v), tmp))
              throw EDatabaseError(Prefix(ds) + "Field '" + f->FieldName() + "': the value " + NumberText(cell) +
                                   " does not fit in " + FieldTypeName(t));
          } else if (!FitsInt(t, d, v)) {
            throw EDatabaseError(Prefix(ds) + "Field '" + f->FieldName() + "': the value " + NumberText(cell) +
                                 " does not fit in " + FieldTypeName(t));
          }
          cell.SetInt(v);
        } else {
          cell.SetFloat(d);
        }
      }
    }
  }
  c.type = t;
  if (IsStringType(t)) c.size = f->Size();
  if (t == ftBCD || t == ftFMTBcd) {
    c.size = f->Size();
    if (auto* b = dynamic_cast<const TBCDField*>(f)) c.precision = b->Precision();
  }
  c.fixed_char = t == ftFixedChar;
  c.has_descriptor = false;
}

// The detail stores that the rows of `stores` hold in nested column `col`.
std::vector<TRecordStore*> DetailStores(const std::vector<TRecordStore*>& stores, size_t col) {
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

// --- store to packet ------------------------------------------------------------------

TDataPacketField BuildDescriptor(const TStoreColumn& c, size_t max_text);
std::vector<TDataPacketField> FieldsFromLayout(const TStoreLayout& l, const TRecordStore* st);

size_t MaxTextLength(const TRecordStore* st, size_t col) {
  if (!st) return 0;
  size_t m = 0;
  for (uint32_t r = 0; r < st->RowCount(); ++r) {
    const TCell& c = st->At(r, col);
    if (c.tag() == TCell::kArena) m = std::max<size_t>(m, c.ArenaLength());
  }
  return m;
}

TDataPacketField BuildDescriptor(const TStoreColumn& c, size_t max_text) {
  TDataPacketBuilder b;
  int width = std::max(c.size, 1);
  if (max_text > 254) width = std::max<int>(width, static_cast<int>(max_text));
  int bcd_precision = c.precision > 0 ? std::min(c.precision, 32) : 32;
  switch (c.type) {
    case ftString: b.AddString(c.name, width); break;
    case ftFixedChar: b.AddFixedString(c.name, width); break;
    case ftWideString:
    case ftFixedWideChar: b.AddWideString(c.name, width); break;
    case ftSmallint: b.AddInteger(c.name, 2); break;
    case ftInteger: b.AddInteger(c.name, 4); break;
    case ftWord: b.AddUnsigned(c.name, 2); break;
    case ftAutoInc: b.AddAutoInc(c.name); break;
    case ftLargeint: b.AddInteger(c.name, 8); break;
    case ftBoolean: b.AddBoolean(c.name); break;
    case ftFloat: b.AddFloat(c.name); break;
    case ftCurrency: b.AddMoney(c.name); break;
    case ftBCD: b.AddBCD(c.name, bcd_precision, std::min(c.size, bcd_precision)); break;
    case ftFMTBcd: b.AddFMTBCD(c.name, bcd_precision, std::min(c.size, bcd_precision)); break;
    case ftDate: b.AddDate(c.name); break;
    case ftTime: b.AddTime(c.name); break;
    case ftDateTime: b.AddDateTime(c.name); break;
    case ftTimeStamp: b.AddSQLTimeStamp(c.name); break;
    case ftMemo:
    case ftWideMemo: b.AddMemo(c.name); break;
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes: b.AddBlob(c.name); break;
    case ftDataSet: {
      TDataPacketField f;
      f.Name = c.name;
      f.Type = dptNestedWord;
      b.AddField(f);
      break;
    }
    case ftUnknown: throw EDatabaseError("Field '" + c.name + "' has no type to write");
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
      f.Children = FieldsFromLayout(child, nullptr);
      f.ChildParams = child.params;
      f.Size = static_cast<uint16_t>(datapacket_detail::CountFields(f.Children));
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
  if (s == "-0" || (s.size() > 1 && s[0] == '-' && s.find_first_not_of("-0.") == std::string::npos))
    s.erase(0, 1);
  return s;
}

TDataPacketRows StoreRows(const TRecordStore& st, std::vector<uint32_t>* numbers);

TDataPacketValue CellToValue(const TRecordStore& st, const TCell& cell, const TStoreColumn& c) {
  if (c.type == ftDataSet) {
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
      int64_t v = cell.tag() == TCell::kInt ? cell.Int() : static_cast<int64_t>(std::llround(cell.Float()));
      if (c.has_descriptor && c.descriptor.BaseType() == dptUInt)
        return TDataPacketValue::FromUInt(static_cast<uint64_t>(v));
      return TDataPacketValue::FromInt(v);
    }
    case ftBoolean: return TDataPacketValue::FromBool(cell.tag() == TCell::kInt ? cell.Int() != 0 : num() != 0);
    case ftFloat:
    case ftCurrency: return TDataPacketValue::FromFloat(num());
    case ftBCD:
    case ftFMTBcd: {
      int places = c.has_descriptor && c.descriptor.Decimals() >= 0 ? c.descriptor.Decimals() : c.size;
      return TDataPacketValue::FromBCD(DecimalText(num(), places));
    }
    case ftDate: return TDataPacketValue::FromDate(num());
    case ftTime: return TDataPacketValue::FromTime(num());
    case ftDateTime: return TDataPacketValue::FromDateTime(num());
    case ftTimeStamp: {
      double d = num();
      if (!DateInRange(d))
        throw EDatabaseError("Field '" + c.name + "': the date and time " + FloatToStr(d) + " is out of range");
      TSQLTimeStamp ts;
      int y, m, dd, h, n, s, ms;
      DecodeDate(d, y, m, dd);
      DecodeTime(d, h, n, s, ms);
      ts.Year = static_cast<int16_t>(y);
      ts.Month = static_cast<uint16_t>(m);
      ts.Day = static_cast<uint16_t>(dd);
      ts.Hour = static_cast<uint16_t>(h);
      ts.Minute = static_cast<uint16_t>(n);
      ts.Second = static_cast<uint16_t>(s);
      ts.Fraction = static_cast<uint32_t>(ms);
      return TDataPacketValue::FromSQLTimeStamp(ts);
    }
    case ftBlob:
    case ftGraphic:
    case ftBytes:
    case ftVarBytes: return TDataPacketValue::FromBytes(std::string(st.Str(cell)));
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
    if (numbers) (*numbers)[r] = ++n;
    TDataPacketRow row;
    row.Status = st.status[r];
    row.Values.reserve(cols.size());
    for (size_t c = 0; c < cols.size(); ++c) {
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

void MergeStore(TRecordStore& st) {
  for (uint32_t r = 0; r < st.RowCount(); ++r) {
    if (st.status[r] & (kRowOriginal | kRowDeleted | kRowDead))
      st.status[r] = kRowDead;
    else
      st.status[r] = 0;
  }
  st.log.clear();
  st.marks.clear();  // the cells hold the values the marks stood for
  for (auto& n : st.nested)
    if (n) MergeStore(*n);
}

}  // namespace

// ---------------------------------------------------------------------------

TClientDataSet::TClientDataSet(TComponent* owner) : TDataSet(owner) {}

TClientDataSet::~TClientDataSet() = default;

bool TClientDataSet::LogChangesEnabled() const { return log_changes_; }

void TClientDataSet::InternalOpen() {
  if (dataset_field_) {
    TDataSet* m = dataset_field_->DataSet();
    if (!m || !m->Active())
      throw EDatabaseError(Prefix(*this) + "Cannot open a detail data set while its master is closed");
    FollowMaster();
    return;
  }
  TDataSet::InternalOpen();
}

Variant TClientDataSet::Data() const {
  if (!Active()) return Variant::Null();
  std::string bytes = DataBytes();
  return Variant::FromBytes(bytes.data(), bytes.size());
}

void TClientDataSet::SetData(const Variant& data) {
  if (data.IsEmptyOrNull()) {
    InternalClose(true);
    return;
  }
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
    InternalClose(true);
    return;
  }
  SetDataPacket(DecodeDataPacket(bytes));
}

TDataPacket TClientDataSet::DataPacket() const {
  TDataPacket p;
  if (!Active() || !store_) return p;
  p.Fields = FieldsFromLayout(*store_->layout, store_.get());
  p.Params = store_->layout->params;
  std::vector<uint32_t> numbers;
  p.Rows = StoreRows(*store_, &numbers);
  std::vector<TChangeLogEntry> log;
  for (const auto& e : store_->log) {
    if (e.row >= numbers.size() || numbers[e.row] == 0) continue;
    uint32_t prev = 0;
    if (e.previous) {
      if (e.previous - 1 >= numbers.size() || numbers[e.previous - 1] == 0) continue;
      prev = numbers[e.previous - 1];
    }
    log.push_back({numbers[e.row], prev, e.action});
  }
  if (!log.empty()) {
    // Where the packet read had it, else before AUTOINCVALUE, as edited
    // packets have them, else last.
    p.SetChangeLog(log);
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
        if (!(p.ResolvedValue(row, c) == held)) p.Rows[row].Values[c] = std::move(held);
      }
    }
  }
  return p;
}

void TClientDataSet::SetDataPacket(const TDataPacket& packet) {
  if (packet.Fields.empty()) {
    InternalClose(true);
    return;
  }
  auto st = StoreFromPacket(packet);
  // Persistent fields, here and in the bound details: each data field needs
  // its column, of a type it can hold.
  std::function<void(const TDataSet&, TStoreLayout&, const std::vector<TRecordStore*>&)> conform =
      [&conform](const TDataSet& ds, TStoreLayout& layout, const std::vector<TRecordStore*>& stores) {
        bool persistent = false;
        for (TField* f : ds.Fields().List())
          if (!f->dynamic_) persistent = true;
        if (persistent) {
          for (TField* f : ds.Fields().List()) {
            if (f->FieldKind() != fkData) continue;
            int col = layout.ColumnIndex(f->FieldName());
            if (col < 0) throw EDatabaseError(Prefix(ds) + "Field '" + f->FieldName() + "' not found");
            ConformColumn(ds, layout, stores, static_cast<size_t>(col), f);
          }
        }
        for (size_t col = 0; col < layout.columns.size(); ++col) {
          const TStoreColumn& c = layout.columns[col];
          if (c.type != ftDataSet || !c.child) continue;
          auto* df = dynamic_cast<TDataSetField*>(ds.FindField(c.name));
          if (df && df->NestedDataSet()) conform(*df->NestedDataSet(), *c.child, DetailStores(stores, col));
        }
      };
  conform(*this, *st->layout, {st.get()});
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  OpenStore(st, true);
}

void TClientDataSet::SaveToFile(const std::string& path) const {
  std::string bytes = DataBytes();
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) throw EDatabaseError("Cannot create file \"" + path + "\"");
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw EDatabaseError("Cannot write file \"" + path + "\"");
}

void TClientDataSet::LoadFromFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw EDatabaseError("Cannot open file \"" + path + "\"");
  std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  SetDataBytes(bytes);
}

void TClientDataSet::CreateDataSet() {
  auto st = NewStoreFromDefs();
  if (Active()) InternalClose(false);
  OpenStore(st, true);
}

void TClientDataSet::EmptyDataSet() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  // The rows go in place, so that a detail data set keeps its master's store.
  for (uint32_t r = 0; r < store_->RowCount(); ++r) store_->status[r] = kRowDead;
  store_->log.clear();
  natural_.clear();
  RebuildViews(false);
  NotifySources(1 /* changed */, nullptr, 0);
  MasterChanged();
}

void TClientDataSet::MergeChangeLog() {
  CheckActive();
  CheckBrowseMode();
  MergeStore(*store_);
}

void TClientDataSet::CancelUpdates() {
  CheckActive();
  if (state_ == dsEdit || state_ == dsInsert) Cancel();
  auto& st = *store_;
  for (auto it = st.log.rbegin(); it != st.log.rend(); ++it) {
    uint32_t r = it->row;
    if (r >= st.RowCount()) continue;
    switch (it->action) {
      case 8:
        if (it->previous && it->previous - 1 < st.RowCount()) {
          uint32_t o = it->previous - 1;
          for (size_t c = 0; c < st.stride; ++c) st.CopyCell(st.At(r, c), st, st.At(o, c));
          st.status[o] = kRowDead;
        }
        st.status[r] &= static_cast<uint8_t>(~kRowModified);
        break;
      case 4: st.status[r] = kRowDead; break;
      case 2: st.status[r] &= static_cast<uint8_t>(~kRowDeleted); break;
      default: break;
    }
  }
  st.log.clear();
  st.marks.clear();  // no later versions are left; the cells hold the values
  natural_.clear();
  for (uint32_t r = 0; r < st.RowCount(); ++r)
    if (st.Live(r)) natural_.push_back(r);
  ComputeAllCalcs();
  RebuildViews(true);
  NotifySources(1 /* changed */, nullptr, 0);
  MasterChanged();
}

int TClientDataSet::ChangeCount() const {
  return Active() && store_ ? static_cast<int>(store_->log.size()) : 0;
}

void TClientDataSet::SetIndexFieldNames(std::string_view names) {
  index_field_names_ = std::string(names);
  index_name_.clear();
  SetIndexKeys(index_field_names_, "", "", false);
}

void TClientDataSet::SetIndexName(std::string_view name) {
  if (Trim(name).empty()) {
    index_name_.clear();
    SetIndexKeys("", "", "", false);
    return;
  }
  const TIndexDef* d = index_defs_.Find(name);
  if (!d) throw EDatabaseError(Prefix(*this) + "Index '" + std::string(name) + "' not found");
  index_name_ = d->Name();
  index_field_names_.clear();
  std::string ci = (d->Options() & ixCaseInsensitive) ? d->Fields() : d->CaseInsFields();
  SetIndexKeys(d->Fields(), d->DescFields(), ci, (d->Options() & ixDescending) != 0);
}

void TClientDataSet::SetDataSetField(TDataSetField* field) {
  if (field == dataset_field_) return;
  if (Active()) InternalClose(true);
  if (dataset_field_) dataset_field_->nested_ = nullptr;
  dataset_field_ = field;
  if (field) {
    if (field->nested_ && field->nested_ != this) field->nested_->dataset_field_ = nullptr;
    field->nested_ = this;
    FollowMaster();
  }
}
