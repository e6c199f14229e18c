// The data packet model: values, properties, fields and packets, the
// resolution of "not changed" values, packet day numbers, and the codec's
// entry points (DecodeDataPacket, EncodeDataPacket, DataPacketSelfCheck).
#include "platform/db/DataPacket.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>

#include "platform/db/DataPacketLayout.h"
#include "platform/db/DataPacketText.h"
#include "platform/db/DataPacket_internal.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/LittleEndian.h"

using namespace datapacket_detail;

// ---------------------------------------------------------------------------
// What the codec's sources share

namespace datapacket_detail {

// Holds the in-memory model of a data packet and the two ways in and out of its wire form.
// DecodeDataPacket tells XML from binary by the first bytes and hands over to the matching
// decoder; EncodeDataPacket writes binary only. Rows may hold values marked as not changed, whose
// content lies in an earlier version of the row. The change log, or without one the row statuses,
// links each row to that version, and Resolve follows the links. Properties keep their data as raw
// little-endian bytes and are checked when they are read as numbers or texts. Errors leave as
// EDataPacketError.
void FailAt(size_t offset, const std::string& what) {
  throw EDataPacketError("Invalid data packet: " + what + " (at byte offset " + IntToStr(static_cast<int64_t>(offset)) +
                         ")");
}
// For errors while writing, where there is no input offset to report.
void Fail(const std::string& what) { throw EDataPacketError("Cannot write data packet: " + what); }

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }
std::string Num(uint64_t v) { return IntToStr(static_cast<int64_t>(v)); }

// WideText is not among these; ValueKind tests for it separately.
bool IsMemoSubType(const std::string& st) { return st == "Text" || st == "Memo"; }

bool IsDateKind(TDataPacketValueKind k) {
  return k == dvkDate || k == dvkTime || k == dvkTimeStamp || k == dvkSQLTimeStamp;
}

// Fraction holds milliseconds, 0 to 999, and AsDateTime reads it back in the same unit.
TSQLTimeStamp SqlFromDateTime(TDateTime dt) {
  int y, m, d, h, n, sec, z;
  DecodeDate(dt, y, m, d);
  DecodeTime(dt, h, n, sec, z);
  TSQLTimeStamp r;
  r.Year = static_cast<int16_t>(y);
  r.Month = static_cast<uint16_t>(m);
  r.Day = static_cast<uint16_t>(d);
  r.Hour = static_cast<uint16_t>(h);
  r.Minute = static_cast<uint16_t>(n);
  r.Second = static_cast<uint16_t>(sec);
  r.Fraction = static_cast<uint32_t>(z);
  return r;
}

// Accepts null, so callers can pass the result of a property search straight in. The data must be
// exactly as long as Size says, and `out` is untouched on failure. Only dptInt is sign-extended:
// the single byte FF gives -1 as dptInt and 255 as dptUInt.
bool TryInteger(const TDataPacketProp* p, int64_t& out) {
  if (!p || p->IsArray() || p->IsVarying()) return false;
  const size_t s = p->Data.size();
  if (s != p->Size || !(s == 1 || s == 2 || s == 4 || s == 8)) return false;
  const uint64_t raw = GetLEBytes(p->Data.data(), s);
  out = (p->Type & dpfTypeMask) == dptInt ? SignExtendLE(raw, s) : static_cast<int64_t>(raw);
  return true;
}

// A nested field counts itself and, by recursion, the fields inside it: two plain fields and one
// nested field with three children make 6.
size_t CountFields(const std::vector<TDataPacketField>& fields) {
  size_t n = fields.size();
  for (const auto& f : fields)
    if (f.IsNested()) n += CountFields(f.Children);
  return n;
}

// Gives for each row the index of its earlier version, or -1. Log entries number rows from 1 and
// use 0 for no earlier version, so Record 3 with Previous 1 sets prev[2] to 0. Entries that point
// outside the rows are passed over.
std::vector<int64_t> PreviousVersions(const std::vector<uint8_t>& statuses, const std::vector<TChangeLogEntry>& log) {
  const size_t n = statuses.size();
  std::vector<int64_t> prev(n, -1);
  for (const auto& e : log)
    if (e.Previous && e.Record >= 1 && e.Record <= n && e.Previous <= n)
      prev[e.Record - 1] = static_cast<int64_t>(e.Previous) - 1;
  // Without a log, a modified row directly after an original one is taken as its new version. The
  // loop starts at 1 because it looks at the row before.
  if (log.empty()) {
    for (size_t i = 1; i < n; ++i)
      if ((statuses[i] & dprsModified) && (statuses[i - 1] & dprsOriginal)) prev[i] = static_cast<int64_t>(i) - 1;
  }
  return prev;
}

std::vector<TChangeLogEntry> ChangeLogOf(const std::vector<TDataPacketProp>& params) {
  std::vector<TChangeLogEntry> r;
  const TDataPacketProp* p = FindDataPacketProp(params, "CHANGE_LOG");
  // A missing property or one of another shape means an empty log. The test matches the one in
  // AsIntegers, which would raise otherwise.
  if (!p || !p->IsArray() || !(p->Size == 1 || p->Size == 2 || p->Size == 4 || p->Size == 8)) return r;
  const auto v = p->AsIntegers();
  r.reserve(v.size() / 3);
  // Three numbers make an entry. An incomplete group at the end is left out: 7 numbers give 2
  // entries.
  for (size_t i = 0; i + 2 < v.size(); i += 3)
    r.push_back({static_cast<uint32_t>(v[i]), static_cast<uint32_t>(v[i + 1]), static_cast<uint32_t>(v[i + 2])});
  return r;
}

// A packet is XML when its first character after an optional UTF-8 byte order mark and blanks is
// '<'. Empty input is not XML.
bool IsXmlPacket(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t i = 0;
  if (len >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
  while (i < len && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  return i < len && p[i] == '<';
}

}  // namespace datapacket_detail

namespace {

std::vector<int64_t> PreviousOf(const TDataPacket& p) {
  std::vector<uint8_t> statuses(p.Rows.size());
  for (size_t i = 0; i < p.Rows.size(); ++i) statuses[i] = p.Rows[i].Status;
  return PreviousVersions(statuses, p.ChangeLog());
}

// Follows the earlier versions of a row until one holds a real value for the field. The result
// refers into the packet or to one shared null, so it lasts only as long as the rows stay as they
// are.
const TDataPacketValue& Resolve(const TDataPacket& p, const std::vector<int64_t>& prev, size_t row, size_t field) {
  static const TDataPacketValue kNull;
  const TDataPacketValue* v = &p.Rows.at(row).Values.at(field);
  size_t steps = 0;
  int64_t r = static_cast<int64_t>(row);
  while (v->Status == dpfsNotChanged || v->Status == dpfsNullNotChanged) {
    // This status already says that the unchanged value is null, so the earlier rows need not be
    // visited.
    if (v->Status == dpfsNullNotChanged) return kNull;
    r = prev[static_cast<size_t>(r)];
    // Ends the walk when there is no earlier version or the earlier row has fewer values. The step
    // count stops a log whose entries form a circle, such as row 1 pointing to 2 and 2 to 1.
    if (r < 0 || ++steps > p.Rows.size() || field >= p.Rows[static_cast<size_t>(r)].Values.size()) return kNull;
    v = &p.Rows[static_cast<size_t>(r)].Values[field];
  }
  return *v;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataPacketValue

TDataPacketValue::TDataPacketValue(const TDataPacketValue& o) : Status(o.Status), Kind(o.Kind), Str(o.Str) {
  // No other line copies Int, UInt or Float, so copying SQL has to carry them: they must share its
  // storage and fit within it. A number member outside SQL would need its own copy here, in the
  // move constructor and in the move assignment.
  SQL = o.SQL;
  // Each value owns its nested rows, so a copy gets rows of its own.
  if (o.details_) details_ = new TDataPacketRows(*o.details_);
}

TDataPacketValue::TDataPacketValue(TDataPacketValue&& o) noexcept
    : Status(o.Status), Kind(o.Kind), Str(std::move(o.Str)), details_(o.details_) {
  SQL = o.SQL;
  // Ownership of the rows has passed to the new value; a pointer left here would have them freed
  // twice.
  o.details_ = nullptr;
}

TDataPacketValue& TDataPacketValue::operator=(const TDataPacketValue& o) {
  if (this != &o) {
    // The copy is finished before anything in the target changes. If it throws, the target keeps
    // its value, and `o` may even lie within the target's own nested rows.
    TDataPacketValue t(o);
    *this = std::move(t);
  }
  return *this;
}

TDataPacketValue& TDataPacketValue::operator=(TDataPacketValue&& o) noexcept {
  // Without this test, moving a value onto itself would free its rows and then keep the dead
  // pointer.
  if (this != &o) {
    delete details_;
    Status = o.Status;
    Kind = o.Kind;
    SQL = o.SQL;
    Str = std::move(o.Str);
    details_ = o.details_;
    o.details_ = nullptr;
  }
  return *this;
}

// Null is allowed, since delete ignores it.
void TDataPacketValue::FreeDetails(TDataPacketRows* rows) { delete rows; }

namespace {
// Marks the value as present and sets its kind; the caller then fills the member that belongs to
// that kind.
TDataPacketValue Make(TDataPacketValueKind k) {
  TDataPacketValue v;
  v.Status = dpfsValue;
  v.Kind = k;
  return v;
}
}  // namespace

// Carries no content. The value has to be looked up in an earlier version of the row, as
// ResolvedValue does.
TDataPacketValue TDataPacketValue::NotChanged() {
  TDataPacketValue v;
  v.Status = dpfsNotChanged;
  return v;
}
TDataPacketValue TDataPacketValue::FromInt(int64_t x) {
  auto v = Make(dvkInt);
  v.Int = x;
  return v;
}
TDataPacketValue TDataPacketValue::FromUInt(uint64_t x) {
  auto v = Make(dvkUInt);
  v.UInt = x;
  return v;
}
TDataPacketValue TDataPacketValue::FromBool(bool x) {
  auto v = Make(dvkBool);
  // Kept in Int as exactly 1 or 0, so that operator== can compare it as a number.
  v.Int = x ? 1 : 0;
  return v;
}
TDataPacketValue TDataPacketValue::FromFloat(double x) {
  auto v = Make(dvkFloat);
  v.Float = x;
  return v;
}
// The number is kept as normalised decimal text and not as a double, so no digits are lost to
// binary rounding. A text that is no decimal number raises.
TDataPacketValue TDataPacketValue::FromBCD(std::string_view decimal) {
  std::string text;
  if (!NormaliseDecimal(decimal, text)) throw EDataPacketError(Quoted(decimal) + " is no decimal number");
  auto v = Make(dvkBCD);
  // operator== also compares Int for this kind; a fixed 0 leaves the decision to the text.
  v.Int = 0;
  v.Str = std::move(text);
  return v;
}
TDataPacketValue TDataPacketValue::FromDate(TDateTime d) {
  auto v = Make(dvkDate);
  // Keeps the whole day and drops any time of day.
  v.Int = DataPacketDay(d);
  return v;
}
TDataPacketValue TDataPacketValue::FromTime(TDateTime t) {
  auto v = Make(dvkTime);
  // The remainder after whole days is the time in milliseconds: 0.5 becomes 43200000 whatever the
  // day.
  v.Int = static_cast<int64_t>(std::fmod(DataPacketTimeStamp(t), kMsPerDay));
  return v;
}
TDataPacketValue TDataPacketValue::FromDateTime(TDateTime dt) {
  auto v = Make(dvkTimeStamp);
  v.Float = DataPacketTimeStamp(dt);
  return v;
}
TDataPacketValue TDataPacketValue::FromSQLTimeStamp(const TSQLTimeStamp& ts) {
  auto v = Make(dvkSQLTimeStamp);
  v.SQL = ts;
  return v;
}
TDataPacketValue TDataPacketValue::FromString(std::string utf8) {
  auto v = Make(dvkString);
  v.Str = std::move(utf8);
  return v;
}
TDataPacketValue TDataPacketValue::FromBytes(std::string bytes) {
  auto v = Make(dvkBytes);
  v.Str = std::move(bytes);
  return v;
}
TDataPacketValue TDataPacketValue::FromDetails(TDataPacketRows rows) {
  auto v = Make(dvkNested);
  // Details creates the rows on this first access, and the assignment then fills them.
  v.Details() = std::move(rows);
  return v;
}

TDateTime TDataPacketValue::AsDateTime() const {
  switch (Kind) {
    case dvkDate:
      // Day numbers of zero or below give 0.0 and are not converted.
      return Int <= 0 ? 0.0 : DataPacketDayToDate(static_cast<int32_t>(Int));
    case dvkTime:
      return static_cast<double>(Int) / kMsPerDay;
    case dvkTimeStamp:
      return DataPacketTimeStampToDateTime(Float);
    case dvkSQLTimeStamp: {
      // A stamp with all parts zero reads as 0.0. Month 0 would otherwise fail the check below and
      // raise.
      if (SQL == TSQLTimeStamp{}) return 0.0;
      TDateTime d, t;
      // The parts come from the packet and may form no real date. A fraction above 999 is passed
      // as 1000, which is no valid millisecond count, so it is refused and cannot overflow the
      // int.
      if (!TryEncodeDate(SQL.Year, SQL.Month, SQL.Day, d) ||
          !TryEncodeTime(SQL.Hour, SQL.Minute, SQL.Second, static_cast<int>(SQL.Fraction > 999 ? 1000 : SQL.Fraction),
                         t))
        throw EDataPacketError("SQL timestamp " + IntToStr(SQL.Year) + "-" + IntToStr(SQL.Month) + "-" +
                               IntToStr(SQL.Day) + " " + IntToStr(SQL.Hour) + ":" + IntToStr(SQL.Minute) + ":" +
                               IntToStr(SQL.Second) + "." + IntToStr(SQL.Fraction) + " is no valid date and time");
      // In an OLE date the time counts away from zero, also before day 0: day -1 at 06:00 is
      // -1.25. Adding would give -0.75, which is day 0 at 18:00.
      return d < 0 ? d - t : d + t;
    }
    default:
      throw EDataPacketError("value is no date or time");
  }
}

// A value without nested rows answers with one shared empty set, so reading allocates nothing.
const TDataPacketRows& TDataPacketValue::Details() const {
  static const TDataPacketRows kEmpty;
  return details_ ? *details_ : kEmpty;
}

// Unlike the const form, the first access creates the rows and turns the value into a nested one,
// whatever kind it had before. Status stays as it was.
TDataPacketRows& TDataPacketValue::Details() {
  if (!details_) {
    details_ = new TDataPacketRows();
    Kind = dvkNested;
  }
  return *details_;
}

bool TDataPacketValue::operator==(const TDataPacketValue& o) const {
  if (Status != o.Status || Kind != o.Kind || Str != o.Str) return false;
  switch (Kind) {
    case dvkNone:
    case dvkString:
    case dvkBytes:
      return true;
    case dvkSQLTimeStamp:
      return SQL == o.SQL;
    case dvkNested:
      return Details() == o.Details();
    case dvkFloat:
    case dvkTimeStamp:
      // Compares the bits and not the numbers: a NaN equals itself, and 0.0 differs from -0.0.
      // DataPacketSelfCheck needs this, as it expects the same bytes back.
      return std::memcmp(&Float, &o.Float, sizeof Float) == 0;
    default:
      return Int == o.Int;
  }
}

// ---------------------------------------------------------------------------
// Properties and fields

int64_t TDataPacketProp::AsInteger() const {
  int64_t v;
  if (!TryInteger(this, v)) throw EDataPacketError("property " + Quoted(Name) + " is no integer");
  return v;
}

std::string TDataPacketProp::AsString() const {
  if (!IsVarying() || IsArray()) throw EDataPacketError("property " + Quoted(Name) + " is no string");
  std::string_view raw(Data);
  // Drops the one closing zero byte that String appends; a text stored without it is taken whole.
  if (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  if ((Type & dpfTypeMask) == dptWString) {
    std::string out;
    DecodeUtf16LeBytes(raw, out);
    return out;
  }
  std::string out;
  // Bytes that the strict conversion refuses still give a text through FromWire, so a damaged
  // string does not raise here.
  if (!WireToUtf8(raw, out)) return FromWire(raw);
  return out;
}

std::vector<int64_t> TDataPacketProp::AsIntegers() const {
  if (!IsArray() || !(Size == 1 || Size == 2 || Size == 4 || Size == 8))
    throw EDataPacketError("property " + Quoted(Name) + " is no integer array");
  std::vector<int64_t> r;
  // Whole elements only: 10 bytes of size 4 give 2 numbers and the last 2 bytes are not read.
  const size_t n = Data.size() / Size;
  r.reserve(n);
  const bool sign = (Type & dpfTypeMask) == dptInt;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t raw = GetLEBytes(Data.data() + i * Size, Size);
    r.push_back(sign ? SignExtendLE(raw, Size) : static_cast<int64_t>(raw));
  }
  return r;
}

// Tries the forms in turn: a single integer, an integer array with blanks between the numbers, a
// text, and hexadecimal bytes for what is left. The tests come before the calls, so AsIntegers and
// AsString do not raise for a wrong shape.
std::string TDataPacketProp::DisplayText() const {
  int64_t v;
  if (TryInteger(this, v)) return IntToStr(v);
  if (IsArray() && (Size == 1 || Size == 2 || Size == 4 || Size == 8)) {
    std::string s;
    for (int64_t x : AsIntegers()) {
      if (!s.empty()) s += ' ';
      s += IntToStr(x);
    }
    return s;
  }
  if (IsVarying() && (Type & dpfTypeMask) != dptBytes) return AsString();
  std::string s;
  char b[4];
  // The byte has to be unsigned: a negative char would be widened to a long run of F digits and
  // cut off by the four-character buffer.
  for (unsigned char c : Data) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

// Stores the low `size` bytes, lowest first: 300 in two bytes is 2C 01. TryInteger reads back
// sizes 1, 2, 4 and 8 only.
TDataPacketProp TDataPacketProp::Integer(std::string name, int64_t value, uint16_t size, uint16_t type) {
  TDataPacketProp p;
  p.Name = std::move(name);
  p.Size = size;
  p.Type = type;
  p.Data.resize(size);
  PutLEBytes(p.Data.data(), static_cast<uint64_t>(value), size);
  return p;
}

TDataPacketProp TDataPacketProp::String(std::string name, std::string_view utf8) {
  TDataPacketProp p;
  p.Name = std::move(name);
  p.Size = 2;
  p.Type = dptString | dpfVarying;
  // Text that the strict conversion refuses is still written, through ToWire.
  if (!Utf8ToWire(utf8, p.Data)) p.Data = ToWire(utf8);
  p.Data.push_back('\0');
  return p;
}

TDataPacketProp TDataPacketProp::Integers(std::string name, const std::vector<int64_t>& values, uint16_t elementSize,
                                          uint16_t elementType) {
  TDataPacketProp p;
  p.Name = std::move(name);
  p.Size = elementSize;
  p.Type = static_cast<uint16_t>(elementType | dpfArray);
  p.Data.resize(values.size() * elementSize);
  for (size_t i = 0; i < values.size(); ++i)
    PutLEBytes(p.Data.data() + i * elementSize, static_cast<uint64_t>(values[i]), elementSize);
  return p;
}

// Property names match by exact letter case, unlike field names in FieldIndex. The pointer is good
// only until the list changes.
const TDataPacketProp* FindDataPacketProp(const std::vector<TDataPacketProp>& props, std::string_view name) {
  for (const auto& p : props)
    if (p.Name == name) return &p;
  return nullptr;
}

void SetDataPacketProp(std::vector<TDataPacketProp>& props, TDataPacketProp prop) {
  for (auto& p : props)
    if (p.Name == prop.Name) {
      // Replaces in place, so the property keeps its position and with it the order in which
      // properties are listed.
      p = std::move(prop);
      return;
    }
  props.push_back(std::move(prop));
}

void RemoveDataPacketProp(std::vector<TDataPacketProp>& props, std::string_view name) {
  for (size_t i = 0; i < props.size(); ++i)
    if (props[i].Name == name) {
      props.erase(props.begin() + static_cast<std::ptrdiff_t>(i));
      // Leaves at once, as erase has shifted the later entries. A name that is not there changes
      // nothing.
      return;
    }
}

// Gives -1 when the property is missing or is no integer; Decimals does the same.
int TDataPacketField::Width() const {
  int64_t v;
  return TryInteger(FindProp("WIDTH"), v) ? static_cast<int>(v) : -1;
}

int TDataPacketField::Decimals() const {
  int64_t v;
  return TryInteger(FindProp("DECIMALS"), v) ? static_cast<int>(v) : -1;
}

std::string TDataPacketField::SubType() const {
  const TDataPacketProp* p = FindProp("SUBTYPE");
  // A SUBTYPE of another shape counts as none, so this does not raise where AsString would.
  if (!p || !p->IsVarying() || p->IsArray()) return {};
  return p->AsString();
}

TDataPacketValueKind TDataPacketField::ValueKind() const {
  switch (BaseType()) {
    case dptInt:
      return dvkInt;
    case dptUInt:
      return dvkUInt;
    case dptBool:
      return dvkBool;
    case dptFloat:
    case dptSingle:
      return dvkFloat;
    case dptBCD:
    case dptFMTBCD:
      return dvkBCD;
    case dptDate:
      return dvkDate;
    case dptTime:
      return dvkTime;
    case dptTimeStamp:
      return dvkTimeStamp;
    case dptSQLTimeStamp:
      return dvkSQLTimeStamp;
    case dptString:
    case dptWString:
      return dvkString;
    case dptBytes: {
      // A bytes field holds text or raw bytes depending on its subtype: Text, Memo and WideText
      // give strings, anything else, or no subtype, gives bytes.
      const std::string st = SubType();
      return IsMemoSubType(st) || st == "WideText" ? dvkString : dvkBytes;
    }
    case dptNested:
      return dvkNested;
    default:
      return dvkNone;
  }
}

// ---------------------------------------------------------------------------
// TDataPacket

int TDataPacket::FieldIndex(std::string_view name) const {
  // Searches the top level only, without regard to letter case; fields inside a nested field are
  // not found.
  for (size_t i = 0; i < Fields.size(); ++i)
    if (SameText(Fields[i].Name, name)) return static_cast<int>(i);
  return -1;
}

size_t TDataPacket::TotalFieldCount() const { return CountFields(Fields); }

std::vector<TChangeLogEntry> TDataPacket::ChangeLog() const { return ChangeLogOf(Params); }

void TDataPacket::SetChangeLog(const std::vector<TChangeLogEntry>& log) {
  // An empty log removes the property instead of leaving an empty array behind.
  if (log.empty()) {
    RemoveDataPacketProp(Params, "CHANGE_LOG");
    return;
  }
  std::vector<int64_t> v;
  v.reserve(log.size() * 3);
  for (const auto& e : log) {
    v.push_back(e.Record);
    v.push_back(e.Previous);
    v.push_back(e.Action);
  }
  // Three unsigned 4-byte numbers for each entry, 12 bytes in all, in the order that ChangeLogOf
  // reads them.
  SetDataPacketProp(Params, TDataPacketProp::Integers("CHANGE_LOG", v, 4, dptUInt));
}

bool TDataPacket::IsDelta() const {
  int64_t v;
  return TryInteger(FindDataPacketProp(Params, "DATASET_DELTA"), v) && v == 1;
}

// The links between row versions, kept with the addresses and lengths of the rows and the log they
// were worked out from.
struct TDataPacket::TLinks {
  const void* rows = nullptr;
  size_t count = 0;
  const void* log = nullptr;
  size_t logSize = 0;
  std::vector<int64_t> prev;
};

const TDataPacket::TLinks& TDataPacket::Links() const {
  const TDataPacketProp* cl = FindDataPacketProp(Params, "CHANGE_LOG");
  const void* log = cl ? cl->Data.data() : nullptr;
  const size_t logSize = cl ? cl->Data.size() : 0;
  // Builds the links anew when the rows or the log have moved or changed in length. The contents
  // are not compared.
  if (!links_ || links_->rows != Rows.data() || links_->count != Rows.size() || links_->log != log ||
      links_->logSize != logSize) {
    auto l = std::make_shared<TLinks>();
    l->rows = Rows.data();
    l->count = Rows.size();
    l->log = log;
    l->logSize = logSize;
    l->prev = PreviousOf(*this);
    links_ = std::move(l);
  }
  return *links_;
}

const TDataPacketValue& TDataPacket::ResolvedValue(size_t row, size_t field) const {
  const TDataPacketValue& v = Rows.at(row).Values.at(field);
  // Ordinary values return here, so a packet without unchanged values never has its links built.
  if (v.Status != dpfsNotChanged && v.Status != dpfsNullNotChanged) return v;
  return Resolve(*this, Links().prev, row, field);
}

void TDataPacket::ResolveNotChanged() {
  const auto prev = PreviousOf(*this);
  // Resolve against the packet as read: earlier versions first, so a chain
  // resolves through values already in place.
  std::vector<std::pair<size_t, size_t>> cells;
  for (size_t r = 0; r < Rows.size(); ++r)
    for (size_t f = 0; f < Rows[r].Values.size(); ++f)
      if (Rows[r].Values[f].Status >= dpfsNotChanged) cells.emplace_back(r, f);
  // All answers are copied out before the first cell is written, so no lookup sees a cell that
  // this method has already replaced.
  std::vector<TDataPacketValue> resolved;
  resolved.reserve(cells.size());
  for (const auto& [r, f] : cells) resolved.push_back(Resolve(*this, prev, r, f));
  for (size_t i = 0; i < cells.size(); ++i) Rows[cells[i].first].Values[cells[i].second] = std::move(resolved[i]);
}

// ---------------------------------------------------------------------------
// Dates

int32_t DataPacketDay(TDateTime d) { return static_cast<int32_t>(std::trunc(d)) + kDayOfOleEpoch; }

// The reverse of DataPacketDay for whole days.
TDateTime DataPacketDayToDate(int32_t day) { return static_cast<double>(day - kDayOfOleEpoch); }

double DataPacketTimeStamp(TDateTime dt) {
  double day = std::trunc(dt);
  // The distance from the whole day is the time, also before day 0: -1.25 is day -1 plus a quarter
  // of a day, 21600000 ms.
  int64_t ms = std::llround(std::fabs(dt - day) * kMsPerDay);
  // Rounding can reach a full day, as for 23:59:59.9996. That has to become midnight of the next
  // day, since a time of day ends at 86399999.
  if (ms >= 86400000) {
    ms -= 86400000;
    day += 1;
  }
  return (day + kDayOfOleEpoch) * kMsPerDay + static_cast<double>(ms);
}

TDateTime DataPacketTimeStampToDateTime(double ms) {
  const double r = std::round(ms);
  // Floor and not truncation, so the rest is never negative, even for stamps before packet day 0.
  const double days = std::floor(r / kMsPerDay);
  const double msOfDay = r - days * kMsPerDay;
  const double rel = days - kDayOfOleEpoch;
  const double t = msOfDay / kMsPerDay;
  // Mirrors the time for days before the OLE epoch: day -1 with a quarter of a day gives -1.25.
  return rel >= 0 ? rel + t : rel - t;
}

// ---------------------------------------------------------------------------
// Entry points

TDataPacket DecodeDataPacket(const void* data, size_t len) {
  if (IsXmlPacket(data, len)) {
    TDataPacket x = DecodeXmlPacket(static_cast<const char*>(data), len);
    // The log of an XML packet is checked here, against the number of rows, once these are known.
    CheckChangeLog(x.Params, x.Rows.size(), 0, true);
    return x;
  }
  // Empty input has no '<' and so gets past the XML test; it is refused here with a message of its
  // own.
  if (len == 0) throw EDataPacketError("Invalid data packet: the packet is empty");
  return DecodeBinaryPacket(static_cast<const unsigned char*>(data), len);
}

std::string EncodeDataPacket(const TDataPacket& p) { return EncodeBinaryPacket(p); }

// False means that the input cannot be read, or that its model cannot be written. A round trip
// that gives a different result raises instead.
bool DataPacketSelfCheck(const void* data, size_t len) {
  TDataPacket a;
  try {
    a = DecodeDataPacket(data, len);
  } catch (const EDataPacketError&) {
    return false;
  }
  std::string bytes;
  try {
    bytes = EncodeDataPacket(a);
  } catch (const EDataPacketError&) {
    // A model read from XML or with odd values may be unwritable; that is a
    // refusal, not a fault.
    return false;
  }
  // Outside the try blocks on purpose: bytes that were just written have to be readable, so a
  // failure here goes to the caller and is not answered with false.
  const TDataPacket b = DecodeDataPacket(bytes.data(), bytes.size());
  // A packet read from XML is normalised by its first writing (BCD texts to
  // their field's scale, the version chosen); from then on it is stable.
  if (!a.FromXml && !(a == b)) throw EDataPacketError("data packet self check: the packet read back differs");
  // Binary input comes back byte for byte.
  if (!a.FromXml) {
    // The lengths are compared first, so memcmp does not run past the shorter of the two.
    if (bytes.size() != len || std::memcmp(bytes.data(), data, len) != 0)
      throw EDataPacketError("data packet self check: writing back gives other bytes");
  }
  // Holds for XML input too: the second writing has to repeat the first one exactly.
  if (EncodeDataPacket(b) != bytes) throw EDataPacketError("data packet self check: writing is not stable");
  return true;
}
