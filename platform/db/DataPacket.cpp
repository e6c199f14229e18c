#include "platform/db/DataPacket.h"

#include <bit>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <exception>
#include <memory>

#include "platform/db/DataPacketInternal.h"
#include "platform/rtl/CodePage.h"

using namespace datapacket_detail;

size_t datapacket_detail::CountFields(const std::vector<TDataPacketField>& fields) {
  size_t n = fields.size();
  for (const auto& f : fields)
    if (f.IsNested()) n += CountFields(f.Children);
  return n;
}

namespace {

constexpr uint32_t kMagic = 0xBDE01996u;
constexpr uint32_t kHeaderSize = 24;
constexpr int kMaxDepth = 16;
constexpr double kMsPerDay = 86400000.0;
constexpr int32_t kDayOfOleEpoch = 693594;  // day number of 1899-12-30

[[noreturn]] void FailAt(size_t offset, const std::string& what) {
  throw EDataPacketError("Invalid data packet: " + what + " (at byte offset " + IntToStr(static_cast<int64_t>(offset)) +
                         ")");
}
[[noreturn]] void Fail(const std::string& what) { throw EDataPacketError("Cannot write data packet: " + what); }

std::string Quoted(std::string_view s) { return "'" + std::string(s) + "'"; }
std::string Num(uint64_t v) { return IntToStr(static_cast<int64_t>(v)); }

inline uint64_t LoadLE(const unsigned char* p, size_t n) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, n);
  } else {
    for (size_t i = n; i-- > 0;) v = (v << 8) | p[i];
  }
  return v;
}
inline int64_t SignExtend(uint64_t v, size_t n) {
  if (n >= 8) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (n * 8 - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}
inline void StoreLE(char* p, uint64_t v, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, n);
  } else {
    for (size_t i = 0; i < n; ++i) {
      p[i] = static_cast<char>(v & 0xFF);
      v >>= 8;
    }
  }
}

bool IsMemoSubType(const std::string& st) { return st == "Text" || st == "Memo"; }

// ---------------------------------------------------------------------------
// Layout of a data set's records, made once per packet.

struct FieldCodec {
  const TDataPacketField* field = nullptr;
  uint16_t base = 0;
  uint16_t size = 0;
  bool varying = false;
  bool memo = false;      // code-page text in a blob
  bool wideMemo = false;  // UTF-16 text in a blob
  uint16_t bcdCell = 0;
  const struct Layout* child = nullptr;
};

struct Layout {
  std::vector<FieldCodec> fields;
  size_t statusBytes = 0;
  std::vector<std::unique_ptr<Layout>> children;
  bool hasNested = false;
};

constexpr int64_t kBcdFromPacket = 0x10000;

bool IsPrefixSize(uint16_t s) { return s == 1 || s == 2 || s == 4; }

// Checks that values of this field can be read and written; `offset` < 0 when
// writing.
void CheckFieldType(const TDataPacketField& f, int64_t offset) {
  auto bad = [&](const std::string& why) {
    const std::string what = "field " + Quoted(f.Name) + " (type word 0x" + [&] {
      char b[8];
      std::snprintf(b, sizeof b, "%04X", f.Type);
      return std::string(b);
    }() + ", size " + Num(f.Size) + "): " + why;
    if (offset >= 0) FailAt(static_cast<size_t>(offset), what);
    Fail(what);
  };
  const uint16_t base = f.BaseType();
  const uint16_t s = f.Size;
  const bool v = f.IsVarying();
  switch (base) {
    case dptInt:
    case dptUInt:
      if (v || !(s == 1 || s == 2 || s == 4 || s == 8)) bad("integer size must be 1, 2, 4 or 8");
      break;
    case dptBool:
      if (v || !(s == 1 || s == 2 || s == 4)) bad("boolean size must be 1, 2 or 4");
      break;
    case dptFloat:
      if (v || !(s == 4 || s == 8 || s == 10)) bad("float size must be 4, 8 or 10");
      break;
    case dptSingle:
      if (v || s != 4) bad("single float size must be 4");
      break;
    case dptBCD:
    case dptFMTBCD:
      if (v || s < 2 || s > 34) bad("BCD size must be 2 to 34");
      break;
    case dptDate:
    case dptTime:
      if (v || s != 4) bad("date and time size must be 4");
      break;
    case dptTimeStamp:
      if (v || s != 8) bad("timestamp size must be 8");
      break;
    case dptSQLTimeStamp:
      if (v || s != 16) bad("SQL timestamp size must be 16");
      break;
    case dptString:
    case dptWString:
    case dptBytes:
      if (v ? !IsPrefixSize(s) : s == 0) bad(v ? "length prefix must be 1, 2 or 4 bytes" : "fixed size must not be 0");
      if (!v && base == dptWString && s % 2) bad("fixed Unicode size must be even");
      break;
    case dptNested:
      break;
    default:
      bad("this field type is not supported");
  }
}

std::unique_ptr<Layout> BuildLayout(const std::vector<TDataPacketField>& fields, uint8_t bcdCellSize) {
  auto l = std::make_unique<Layout>();
  l->fields.resize(fields.size());
  l->statusBytes = (fields.size() * 2 + 7) / 8;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TDataPacketField& f = fields[i];
    FieldCodec& c = l->fields[i];
    c.field = &f;
    c.base = f.BaseType();
    c.size = f.Size;
    c.varying = f.IsVarying();
    if (c.base == dptBytes) {
      const std::string st = f.SubType();
      c.memo = IsMemoSubType(st);
      c.wideMemo = st == "WideText";
    }
    if (c.base == dptBCD || c.base == dptFMTBCD) c.bcdCell = bcdCellSize ? bcdCellSize : f.Size;
    if (c.base == dptNested) {
      l->children.push_back(BuildLayout(f.Children, bcdCellSize));
      c.child = l->children.back().get();
      l->hasNested = true;
    }
  }
  return l;
}

// BCD fields of a size other than 18.
bool HasBcd(const std::vector<TDataPacketField>& fields) {
  for (const auto& f : fields) {
    if ((f.BaseType() == dptBCD || f.BaseType() == dptFMTBCD) && f.Size != 18) return true;
    if (HasBcd(f.Children)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// BCD cells.

struct Decimal {
  bool neg = false;
  std::string intDigits;   // no leading zeros, may be empty
  std::string fracDigits;  // as given
};

bool ParseDecimal(std::string_view s, Decimal& d) {
  d = Decimal{};
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) d.neg = s[i++] == '-';
  size_t digits = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
    if (!(d.intDigits.empty() && s[i] == '0')) d.intDigits.push_back(s[i]);
    ++i;
    ++digits;
  }
  if (i < s.size() && s[i] == '.') {
    ++i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
      d.fracDigits.push_back(s[i++]);
      ++digits;
    }
  }
  return i == s.size() && digits > 0;
}

std::string DecimalText(const Decimal& d) {
  std::string s;
  if (d.neg) s.push_back('-');
  s += d.intDigits.empty() ? "0" : d.intDigits;
  if (!d.fracDigits.empty()) s += "." + d.fracDigits;
  return s;
}

void DecodeBcd(const unsigned char* cell, size_t cellSize, TDataPacketValue& v, size_t offset, const std::string& name) {
  const unsigned precision = cell[0];
  const unsigned places = cell[1] & 0x3F;
  if (precision > (cellSize - 2) * 2)
    FailAt(offset, "BCD value of field " + Quoted(name) + " has precision " + Num(precision) + ", more than its " +
                       Num(cellSize) + "-byte cell holds");
  if (places > precision)
    FailAt(offset, "BCD value of field " + Quoted(name) + " has " + Num(places) + " decimal places but precision " +
                       Num(precision));
  char buf[80];
  size_t n = 0;
  const bool neg = (cell[1] & 0x80) != 0;
  if (neg) buf[n++] = '-';
  const unsigned intCount = precision - places;
  bool started = false;
  for (unsigned i = 0; i < precision; ++i) {
    const unsigned nib = (cell[2 + i / 2] >> ((i & 1) ? 0 : 4)) & 0xF;
    if (nib > 9) FailAt(offset, "BCD value of field " + Quoted(name) + " has a digit nibble " + Num(nib));
    if (i == intCount) {
      if (!started) buf[n++] = '0';
      buf[n++] = '.';
      started = true;
    }
    if (i < intCount && !started && nib == 0) continue;
    started = true;
    buf[n++] = static_cast<char>('0' + nib);
  }
  if (!started) buf[n++] = '0';
  for (unsigned i = precision; i < (cellSize - 2) * 2; ++i)
    if ((cell[2 + i / 2] >> ((i & 1) ? 0 : 4)) & 0xF)
      FailAt(offset, "BCD value of field " + Quoted(name) + " has digits past its precision " + Num(precision));
  v.Kind = dvkBCD;
  v.Int = cell[0] | (cell[1] << 8) | kBcdFromPacket;
  v.Str.assign(buf, n);
}

std::string BcdTextOf(const TDataPacketValue& v, const TDataPacketField& f) {
  char buf[64];
  switch (v.Kind) {
    case dvkBCD:
      return v.Str;
    case dvkInt:
      return IntToStr(v.Int);
    case dvkUInt:
      std::snprintf(buf, sizeof buf, "%llu", static_cast<unsigned long long>(v.UInt));
      return buf;
    case dvkFloat: {
      if (!std::isfinite(v.Float)) Fail("field " + Quoted(f.Name) + ": " + FloatToStr(v.Float) + " is no BCD value");
      const int dec = f.Decimals() >= 0 ? f.Decimals() : 4;
      std::snprintf(buf, sizeof buf, "%.*f", dec, v.Float);
      return buf;
    }
    default:
      Fail("field " + Quoted(f.Name) + ": a BCD field takes a decimal or number value");
  }
}

void EncodeBcd(const TDataPacketValue& v, const FieldCodec& c, char* cell) {
  const TDataPacketField& f = *c.field;
  const std::string text = BcdTextOf(v, f);
  Decimal d;
  if (!ParseDecimal(text, d)) Fail("field " + Quoted(f.Name) + ": " + Quoted(text) + " is no decimal number");
  // Significant fraction digits (trailing zeros can be dropped).
  size_t fracSig = d.fracDigits.size();
  while (fracSig > 0 && d.fracDigits[fracSig - 1] == '0') --fracSig;
  const unsigned capacity = (c.bcdCell - 2u) * 2u;
  unsigned precision = 0, places = 0, extra = 0;
  bool fromPacket = false;
  if (v.Kind == dvkBCD && (v.Int & kBcdFromPacket)) {
    precision = static_cast<unsigned>(v.Int & 0xFF);
    places = static_cast<unsigned>((v.Int >> 8) & 0x3F);
    extra = static_cast<unsigned>((v.Int >> 8) & 0x40);
    fromPacket = precision <= capacity && places <= precision && fracSig <= places &&
                 d.intDigits.size() <= precision - places;
  }
  if (!fromPacket) {
    extra = 0;
    places = f.Decimals() >= 0 ? static_cast<unsigned>(f.Decimals()) : static_cast<unsigned>(d.fracDigits.size());
    precision = f.Width() > 0 ? static_cast<unsigned>(f.Width()) : capacity;
    if (precision > capacity) precision = capacity;
    if (places > 63 || places > precision)
      Fail("field " + Quoted(f.Name) + ": " + Num(places) + " decimal places do not fit precision " + Num(precision));
    if (fracSig > places)
      Fail("field " + Quoted(f.Name) + ": " + Quoted(text) + " has more than " + Num(places) + " decimal places");
    if (d.intDigits.size() > precision - places)
      Fail("field " + Quoted(f.Name) + ": " + Quoted(text) + " does not fit precision " + Num(precision) + " with " +
           Num(places) + " decimal places");
  }
  std::memset(cell, 0, c.bcdCell);
  cell[0] = static_cast<char>(precision);
  cell[1] = static_cast<char>(places | extra | (d.neg ? 0x80 : 0));
  const size_t intCount = precision - places;
  for (unsigned i = 0; i < precision; ++i) {
    unsigned digit = 0;
    if (i < intCount) {
      const size_t lead = intCount - d.intDigits.size();
      if (i >= lead) digit = static_cast<unsigned>(d.intDigits[i - lead] - '0');
    } else if (i - intCount < d.fracDigits.size()) {
      digit = static_cast<unsigned>(d.fracDigits[i - intCount] - '0');
    }
    cell[2 + i / 2] = static_cast<char>(cell[2 + i / 2] | (digit << ((i & 1) ? 0 : 4)));
  }
}

// ---------------------------------------------------------------------------
// Reading.

class Reader {
 public:
  Reader(const unsigned char* p, size_t n) : p_(p), n_(n) {}
  size_t Pos() const { return pos_; }
  size_t Left() const { return n_ - pos_; }
  void Need(size_t k, const char* what) const {
    if (__builtin_expect(Left() < k, 0)) Short(k, what);
  }
  [[noreturn]] __attribute__((noinline, cold)) void Short(size_t k, const char* what) const {
    FailAt(pos_, std::string("packet ends inside ") + what + ": " + Num(k) + " bytes needed, " + Num(Left()) +
                     " left");
  }
  const unsigned char* Take(size_t k, const char* what) {
    Need(k, what);
    const unsigned char* r = p_ + pos_;
    pos_ += k;
    return r;
  }
  uint64_t UInt(size_t k, const char* what) { return LoadLE(Take(k, what), k); }
  uint8_t U8(const char* what) { return static_cast<uint8_t>(UInt(1, what)); }
  uint16_t U16(const char* what) { return static_cast<uint16_t>(UInt(2, what)); }
  uint32_t U32(const char* what) { return static_cast<uint32_t>(UInt(4, what)); }

 private:
  const unsigned char* p_;
  size_t n_;
  size_t pos_ = 0;
};

void ReadProps(Reader& r, std::vector<TDataPacketProp>& props, const std::string& owner) {
  const size_t at = r.Pos();
  const uint16_t count = r.U16("a property count");
  if (static_cast<uint64_t>(count) * 5 > r.Left())
    FailAt(at, "property count " + Num(count) + " of " + owner + " runs past the end of the packet");
  props.reserve(count);
  for (uint16_t i = 0; i < count; ++i) {
    const size_t pat = r.Pos();
    TDataPacketProp p;
    const uint8_t nlen = r.U8("a property name");
    const unsigned char* name = r.Take(nlen, "a property name");
    p.Name.assign(reinterpret_cast<const char*>(name), nlen);
    p.Size = r.U16("a property size");
    p.Type = r.U16("a property type");
    uint64_t len;
    if (p.Type & dpfArray) {
      const uint32_t n = r.U32("a property array count");
      if (p.Size == 0 && n != 0)  // no element bytes to carry the count: it could not be written back
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": array of " + Num(n) + " elements of 0 bytes");
      len = static_cast<uint64_t>(n) * p.Size;
      if (len > r.Left())
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": array of " + Num(n) + " elements of " +
                        Num(p.Size) + " bytes runs past the end of the packet");
    } else if (p.Type & dpfVarying) {
      if (!IsPrefixSize(p.Size))
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": length prefix of " + Num(p.Size) + " bytes");
      len = r.UInt(p.Size, "a property length");
      if (len > r.Left())
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": length " + Num(len) +
                        " runs past the end of the packet");
    } else {
      len = p.Size;
    }
    const unsigned char* data = r.Take(static_cast<size_t>(len), "a property value");
    p.Data.assign(reinterpret_cast<const char*>(data), static_cast<size_t>(len));
    props.push_back(std::move(p));
  }
}

// Reads one descriptor and, for a nested field, the descriptors below it and
// its data set's property list. `left` is what the enclosing level still has
// to give: the header's count at the top, the parent's size below; a nested
// field's size counts every descriptor below it, at every depth, and must fit
// in what its level leaves.
void ReadField(Reader& r, TDataPacketField& f, uint32_t& left, const TDataPacketField* parent, int depth) {
  const size_t at = r.Pos();
  --left;
  const uint8_t nlen = r.U8("a field descriptor");
  f.Name.assign(reinterpret_cast<const char*>(r.Take(nlen, "a field name")), nlen);
  f.Size = r.U16("a field descriptor");
  f.Type = r.U16("a field descriptor");
  f.Attributes = r.U16("a field descriptor");
  ReadProps(r, f.Props, "field " + Quoted(f.Name));
  CheckFieldType(f, static_cast<int64_t>(at));
  if (!f.IsNested()) return;
  if (depth >= kMaxDepth) FailAt(at, "nested data sets deeper than " + Num(kMaxDepth) + " levels");
  if (f.Size > left)
    FailAt(at, "nested field " + Quoted(f.Name) + " counts " + Num(f.Size) +
                   " child fields below it, at every depth, but " +
                   (parent ? "its parent " + Quoted(parent->Name) : std::string("the header's field count")) +
                   " leaves only " + Num(left));
  if (static_cast<uint64_t>(f.Size) * 9 > r.Left())
    FailAt(at, "nested field " + Quoted(f.Name) + ": " + Num(f.Size) + " child fields run past the end of the packet");
  uint32_t below = f.Size;
  while (below > 0) {
    f.Children.emplace_back();
    ReadField(r, f.Children.back(), below, &f, depth + 1);
  }
  left -= f.Size;
  ReadProps(r, f.ChildParams, "nested data set " + Quoted(f.Name));
}

class RecordReader {
 public:
  explicit RecordReader(Reader& r) : r_(r) {}

  void ReadRecords(const Layout& l, uint64_t count, TDataPacketRows& rows, int depth) {
    const uint64_t minimal = 1 + l.statusBytes;
    if (count > r_.Left() / minimal)
      FailAt(r_.Pos(), "record count " + Num(count) + " runs past the end of the packet (" + Num(r_.Left()) +
                           " bytes left, each record needs at least " + Num(minimal) + ")");
    rows.reserve(rows.size() + static_cast<size_t>(count));
    for (uint64_t i = 0; i < count; ++i) {
      rows.emplace_back();
      ReadRecord(l, rows.back(), depth);
    }
  }

 private:
  void ReadRecord(const Layout& l, TDataPacketRow& row, int depth) {
    row.Status = r_.U8("a record status");
    const unsigned char* bits = r_.Take(l.statusBytes, "the field status bits of a record");
    const size_t nf = l.fields.size();
    if (nf % 4 && (bits[l.statusBytes - 1] >> ((nf % 4) * 2)) != 0)
      FailAt(r_.Pos() - 1, "field status bits are set for fields past the last of " + Num(nf));
    row.Values.resize(nf);
    for (size_t k = 0; k < nf; ++k) {
      TDataPacketValue& v = row.Values[k];
      const uint8_t st = (bits[k >> 2] >> ((k & 3) * 2)) & 3;
      v.Status = st;
      if (st == dpfsValue) ReadValue(l.fields[k], v);
    }
    if (!l.hasNested) return;
    for (size_t k = 0; k < nf; ++k) {
      const FieldCodec& c = l.fields[k];
      TDataPacketValue& v = row.Values[k];
      if (c.base != dptNested || v.Status != dpfsValue) continue;
      const uint64_t count = v.UInt;
      v.Kind = dvkNone;
      v.Details();  // makes it a nested value
      ReadRecords(*c.child, count, v.Details(), depth + 1);
    }
  }

  void Text(TDataPacketValue& v, const unsigned char* p, size_t len) {
    const std::string_view raw(reinterpret_cast<const char*>(p), len);
    v.Kind = dvkString;
    if (!WireToUtf8(raw, v.Str)) {
      v.Kind = dvkBytes;
      v.Str.assign(raw);
    }
  }

  void ReadValue(const FieldCodec& c, TDataPacketValue& v) {
    const size_t at = r_.Pos();
    switch (c.base) {
      case dptInt:
        v.Kind = dvkInt;
        v.Int = SignExtend(r_.UInt(c.size, "an integer value"), c.size);
        return;
      case dptUInt:
        v.Kind = dvkUInt;
        v.UInt = r_.UInt(c.size, "an integer value");
        return;
      case dptBool:
        v.Kind = dvkBool;
        v.Int = static_cast<int64_t>(r_.UInt(c.size, "a boolean value"));
        return;
      case dptFloat:
      case dptSingle: {
        v.Kind = dvkFloat;
        const unsigned char* p = r_.Take(c.size, "a float value");
        if (c.size == 8) {
          std::memcpy(&v.Float, p, 8);
        } else if (c.size == 4) {
          float f;
          std::memcpy(&f, p, 4);
          v.Float = f;
          if (f != f) v.Str.assign(reinterpret_cast<const char*>(p), 4);  // keep a NaN's payload
        } else {
          long double ld = 0;
          std::memcpy(&ld, p, 10);
          v.Float = static_cast<double>(ld);
          v.Str.assign(reinterpret_cast<const char*>(p), 10);
        }
        return;
      }
      case dptBCD:
      case dptFMTBCD:
        DecodeBcd(r_.Take(c.bcdCell, "a BCD value"), c.bcdCell, v, at, c.field->Name);
        return;
      case dptDate:
        v.Kind = dvkDate;
        v.Int = SignExtend(r_.UInt(4, "a date value"), 4);
        return;
      case dptTime:
        v.Kind = dvkTime;
        v.Int = SignExtend(r_.UInt(4, "a time value"), 4);
        return;
      case dptTimeStamp:
        v.Kind = dvkTimeStamp;
        std::memcpy(&v.Float, r_.Take(8, "a timestamp value"), 8);
        return;
      case dptSQLTimeStamp: {
        const unsigned char* p = r_.Take(16, "an SQL timestamp value");
        v.Kind = dvkSQLTimeStamp;
        v.SQL.Year = static_cast<int16_t>(LoadLE(p, 2));
        v.SQL.Month = static_cast<uint16_t>(LoadLE(p + 2, 2));
        v.SQL.Day = static_cast<uint16_t>(LoadLE(p + 4, 2));
        v.SQL.Hour = static_cast<uint16_t>(LoadLE(p + 6, 2));
        v.SQL.Minute = static_cast<uint16_t>(LoadLE(p + 8, 2));
        v.SQL.Second = static_cast<uint16_t>(LoadLE(p + 10, 2));
        v.SQL.Fraction = static_cast<uint32_t>(LoadLE(p + 12, 4));
        return;
      }
      case dptString:
      case dptWString:
      case dptBytes: {
        size_t len = c.size;
        if (c.varying) {
          len = static_cast<size_t>(r_.UInt(c.size, "a length prefix"));
          if (len > r_.Left())
            FailAt(at, "value of field " + Quoted(c.field->Name) + ": length " + Num(len) +
                           " runs past the end of the packet (" + Num(r_.Left()) + " bytes left)");
        }
        const unsigned char* p = r_.Take(len, "a value");
        if (!c.varying) {  // fixed: strip the padding
          if (c.base == dptString)
            while (len > 0 && p[len - 1] == 0) --len;
          else if (c.base == dptWString)
            while (len >= 2 && p[len - 1] == 0 && p[len - 2] == 0) len -= 2;
        }
        if (c.base == dptString || (c.base == dptBytes && c.memo)) {
          Text(v, p, len);
        } else if ((c.base == dptWString || c.wideMemo) && len % 2 == 0) {
          v.Kind = dvkString;
          Utf16ToUtf8(std::string_view(reinterpret_cast<const char*>(p), len), v.Str);
        } else if (c.base == dptWString) {
          FailAt(at, "Unicode value of field " + Quoted(c.field->Name) + " has an odd length " + Num(len));
        } else {
          v.Kind = dvkBytes;
          v.Str.assign(reinterpret_cast<const char*>(p), len);
        }
        return;
      }
      case dptNested:
        v.Kind = dvkUInt;  // the detail count, replaced by the rows
        v.UInt = r_.U32("a nested data set value");
        return;
      default:
        FailAt(at, "field " + Quoted(c.field->Name) + " has an unsupported type");
    }
  }

  Reader& r_;
};

// Every record a change log entry names is in the packet (an XML packet has
// no byte offset to report).
void CheckChangeLog(const TDataPacket& p, size_t at, bool xml = false) {
  auto fail = [&](const std::string& what) {
    if (xml) throw EDataPacketError("Invalid XML data packet: " + what);
    FailAt(at, what);
  };
  const TDataPacketProp* cl = FindDataPacketProp(p.Params, "CHANGE_LOG");
  if (!cl) return;
  if (!cl->IsArray() || cl->Size == 0 || cl->Size > 8)
    fail("CHANGE_LOG is not an integer array");
  const std::vector<int64_t> v = cl->AsIntegers();
  if (v.size() % 3) fail("CHANGE_LOG holds " + Num(v.size()) + " numbers, not triples");
  const int64_t n = static_cast<int64_t>(p.Rows.size());
  for (size_t i = 0; i < v.size(); i += 3) {
    if (v[i] < 1 || v[i] > n || v[i + 1] < 0 || v[i + 1] > n)
      fail("CHANGE_LOG entry " + Num(i / 3 + 1) + " (" + IntToStr(v[i]) + ", " + IntToStr(v[i + 1]) +
                   ") refers to a record outside 1.." + IntToStr(n));
  }
}

TDataPacket DecodeBinary(const unsigned char* data, size_t len) {
  Reader r(data, len);
  TDataPacket p;
  const uint32_t magic = len >= 4 ? static_cast<uint32_t>(LoadLE(data, 4)) : 0;
  if (len >= 4 && magic != kMagic) {
    char b[80];
    std::snprintf(b, sizeof b, "wrong signature %02X %02X %02X %02X (expected 96 19 E0 BD)", data[0], data[1], data[2],
                  data[3]);
    FailAt(0, b);
  }
  r.Need(kHeaderSize, "the header");
  r.U32("the header");
  p.Version = r.U32("the header");
  if (p.Version < 1 || p.Version > 4) FailAt(4, "unsupported packet version " + Num(p.Version));
  const uint32_t headerSize = r.U32("the header");
  if (headerSize != kHeaderSize) FailAt(8, "header size " + Num(headerSize) + ", expected 24");
  uint32_t fieldCount = r.U16("the header");
  const uint32_t recordCount = r.U32("the header");
  p.Flags = r.U32("the header");
  const uint16_t dataOffset = r.U16("the header");
  if (!(p.Flags & 1)) FailAt(18, "packets without metadata (flags " + Num(p.Flags) + ") are not supported");
  if (static_cast<uint64_t>(fieldCount) * 9 > r.Left())
    FailAt(12, "field count " + Num(fieldCount) + " runs past the end of the packet");
  while (fieldCount > 0) {
    p.Fields.emplace_back();
    ReadField(r, p.Fields.back(), fieldCount, nullptr, 0);
  }
  ReadProps(r, p.Params, "the data set");
  const size_t metaEnd = r.Pos();
  if (p.Flags & 2) {
    if (dataOffset != metaEnd && !(metaEnd > 0xFFFF && dataOffset == (metaEnd & 0xFFFF)))
      FailAt(22, "data offset " + Num(dataOffset) + " does not match the end of the metadata at " + Num(metaEnd));
  } else {
    p.RawDataOffset = dataOffset;
  }
  auto readRecords = [&](Reader& rd, uint8_t bcdCellSize) {
    p.BcdCellSize = bcdCellSize;
    p.Rows.clear();
    const auto layout = BuildLayout(p.Fields, bcdCellSize);
    RecordReader rr(rd);
    rr.ReadRecords(*layout, recordCount, p.Rows, 0);
    if (rd.Left() != 0) FailAt(rd.Pos(), Num(rd.Left()) + " bytes left over after the last record");
  };
  const Reader atRecords = r;
  try {
    readRecords(r, 0);
  } catch (const EDataPacketError&) {
    // BCD cells may be 18 bytes whatever the declared size: try that reading
    // before giving up, and report the first failure if it fails too.
    if (!HasBcd(p.Fields)) throw;
    const std::exception_ptr first = std::current_exception();
    try {
      Reader again = atRecords;
      readRecords(again, 18);
    } catch (const EDataPacketError&) {
      std::rethrow_exception(first);
    }
  }
  CheckChangeLog(p, metaEnd);
  return p;
}

// ---------------------------------------------------------------------------
// Writing.

class Writer {
 public:
  explicit Writer(size_t reserve) { buf_.resize(reserve < 64 ? 64 : reserve); }
  __attribute__((always_inline)) char* Grow(size_t n) {
    if (__builtin_expect(len_ + n > buf_.size(), 0)) buf_.resize(std::max(buf_.size() * 2, len_ + n));
    char* p = buf_.data() + len_;
    len_ += n;
    return p;
  }
  __attribute__((always_inline)) void UInt(uint64_t v, size_t n) { StoreLE(Grow(n), v, n); }
  __attribute__((always_inline)) void Bytes(std::string_view s) {
    if (!s.empty()) std::memcpy(Grow(s.size()), s.data(), s.size());
  }
  size_t Size() const { return len_; }
  char* At(size_t pos) { return buf_.data() + pos; }
  std::string Take() {
    buf_.resize(len_);
    return std::move(buf_);
  }

 private:
  std::string buf_;
  size_t len_ = 0;
};

void WriteProps(Writer& w, const std::vector<TDataPacketProp>& props, const std::string& owner) {
  if (props.size() > 0xFFFF) Fail(owner + " has more than 65535 properties");
  w.UInt(props.size(), 2);
  for (const auto& p : props) {
    if (p.Name.size() > 255) Fail("property name " + Quoted(p.Name) + " is longer than 255 bytes");
    w.UInt(p.Name.size(), 1);
    w.Bytes(p.Name);
    w.UInt(p.Size, 2);
    w.UInt(p.Type, 2);
    if (p.Type & dpfArray) {
      if (p.Size == 0 ? !p.Data.empty() : p.Data.size() % p.Size != 0)
        Fail("property " + Quoted(p.Name) + ": " + Num(p.Data.size()) + " bytes are no whole number of " +
             Num(p.Size) + "-byte elements");
      w.UInt(p.Size ? p.Data.size() / p.Size : 0, 4);
    } else if (p.Type & dpfVarying) {
      if (!IsPrefixSize(p.Size) || (p.Size < 4 && p.Data.size() >= (size_t{1} << (8 * p.Size))))
        Fail("property " + Quoted(p.Name) + ": " + Num(p.Data.size()) + " bytes do not fit a " + Num(p.Size) +
             "-byte length");
      w.UInt(p.Data.size(), p.Size);
    } else if (p.Data.size() != p.Size) {
      Fail("property " + Quoted(p.Name) + ": " + Num(p.Data.size()) + " bytes for size " + Num(p.Size));
    }
    w.Bytes(p.Data);
  }
}

void WriteField(Writer& w, const TDataPacketField& f, size_t& count, int depth) {
  if (depth >= kMaxDepth) Fail("nested data sets deeper than " + Num(kMaxDepth) + " levels");
  CheckFieldType(f, -1);
  if (f.Name.size() > 255) Fail("field name " + Quoted(f.Name) + " is longer than 255 bytes");
  ++count;
  w.UInt(f.Name.size(), 1);
  w.Bytes(f.Name);
  // A nested field's size counts every descriptor below it, at every depth.
  const size_t size = f.IsNested() ? CountFields(f.Children) : f.Size;
  if (size > 0xFFFF) Fail("nested field " + Quoted(f.Name) + " has more than 65535 fields below it");
  w.UInt(size, 2);
  w.UInt(f.Type, 2);
  w.UInt(f.Attributes, 2);
  WriteProps(w, f.Props, "field " + Quoted(f.Name));
  if (!f.IsNested()) return;
  for (const auto& c : f.Children) WriteField(w, c, count, depth + 1);
  WriteProps(w, f.ChildParams, "nested data set " + Quoted(f.Name));
}

bool NeedsVersion2(const std::vector<TDataPacketField>& fields) {
  for (const auto& f : fields)
    if (f.BaseType() >= dptADT || NeedsVersion2(f.Children)) return true;
  return false;
}

[[noreturn]] void WrongKind(const FieldCodec& c, const TDataPacketValue& v) {
  static const char* const kKinds[] = {"none",      "integer",       "unsigned", "boolean", "float",
                                       "BCD",       "date",          "time",     "timestamp", "SQL timestamp",
                                       "string",    "bytes",         "nested data set"};
  const char* kind = v.Kind <= dvkNested ? kKinds[v.Kind] : "unknown";
  Fail("field " + Quoted(c.field->Name) + " cannot take a value of kind " + kind);
}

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

bool IsDateKind(TDataPacketValueKind k) {
  return k == dvkDate || k == dvkTime || k == dvkTimeStamp || k == dvkSQLTimeStamp;
}

class RecordWriter {
 public:
  explicit RecordWriter(Writer& w) : w_(w) {}

  void WriteRecords(const Layout& l, const TDataPacketRows& rows, int depth) {
    if (depth >= kMaxDepth) Fail("nested data sets deeper than " + Num(kMaxDepth) + " levels");
    const size_t nf = l.fields.size();
    for (size_t i = 0; i < rows.size(); ++i) {
      const TDataPacketRow& row = rows[i];
      if (row.Values.size() != nf)
        Fail("record " + Num(i + 1) + " has " + Num(row.Values.size()) + " values for " + Num(nf) + " fields");
      w_.UInt(row.Status, 1);
      const size_t bitsPos = w_.Size();
      w_.Grow(l.statusBytes);
      uint8_t bits = 0;
      for (size_t k = 0; k < nf; ++k) {
        const TDataPacketValue& v = row.Values[k];
        const uint8_t st = v.Status & 3;
        bits = static_cast<uint8_t>(bits | (st << ((k & 3) * 2)));
        if ((k & 3) == 3 || k + 1 == nf) {
          *w_.At(bitsPos + (k >> 2)) = static_cast<char>(bits);
          bits = 0;
        }
        if (!st) WriteValue(l.fields[k], v);
      }
      if (!l.hasNested) continue;
      for (size_t k = 0; k < nf; ++k) {
        const FieldCodec& c = l.fields[k];
        if (c.base == dptNested && row.Values[k].Status == dpfsValue)
          WriteRecords(*c.child, row.Values[k].Details(), depth + 1);
      }
    }
  }

 private:
  void Integer(const FieldCodec& c, const TDataPacketValue& v) {
    if (v.Kind != dvkInt && v.Kind != dvkUInt && v.Kind != dvkBool) {
      if (v.Kind == dvkFloat && std::trunc(v.Float) == v.Float && std::fabs(v.Float) < 9.2e18) {
        TDataPacketValue t = TDataPacketValue::FromInt(static_cast<int64_t>(v.Float));
        return Integer(c, t);
      }
      WrongKind(c, v);
    }
    const unsigned bits = c.size * 8u;
    bool fits;
    if (c.base == dptInt || c.base == dptBool) {
      if (v.Kind == dvkUInt && v.UInt > static_cast<uint64_t>(INT64_MAX)) {
        fits = false;
      } else {
        const int64_t x = v.Int;
        fits = bits == 64 || (x >= -(int64_t{1} << (bits - 1)) && x < (int64_t{1} << (bits - 1)));
        if (c.base == dptBool && bits < 64) fits = x >= 0 && static_cast<uint64_t>(x) < (uint64_t{1} << bits);
      }
    } else {
      fits = (v.Kind == dvkUInt || v.Int >= 0) && (bits == 64 || v.UInt < (uint64_t{1} << bits));
    }
    if (!fits)
      Fail("field " + Quoted(c.field->Name) + ": " +
           (v.Kind == dvkUInt ? std::to_string(v.UInt) : std::to_string(v.Int)) + " does not fit " + Num(c.size) +
           " bytes");
    w_.UInt(v.UInt, c.size);
  }

  void Text(const FieldCodec& c, const TDataPacketValue& v, std::string_view bytes) {
    size_t len = bytes.size();
    if (c.varying) {
      if (c.size < 4 && len >= (size_t{1} << (8 * c.size)))
        Fail("field " + Quoted(c.field->Name) + ": a value of " + Num(len) + " bytes is too long for its " +
             Num(c.size) + "-byte length");
      if (len > 0xFFFFFFFFu) Fail("field " + Quoted(c.field->Name) + ": value too long");
      w_.UInt(len, c.size);
      w_.Bytes(bytes);
    } else {
      if (len > c.size)
        Fail("field " + Quoted(c.field->Name) + ": a value of " + Num(len) + " bytes is longer than its size " +
             Num(c.size));
      char* p = w_.Grow(c.size);
      if (len) std::memcpy(p, bytes.data(), len);
      std::memset(p + len, 0, c.size - len);
    }
    (void)v;
  }

  void WriteValue(const FieldCodec& c, const TDataPacketValue& v) {
    switch (c.base) {
      case dptInt:
      case dptUInt:
      case dptBool:
        if (c.base == dptBool && v.Kind == dvkBool) {
          if (v.Int < 0 || (c.size < 8 && static_cast<uint64_t>(v.Int) >= (uint64_t{1} << (8 * c.size))))
            Fail("field " + Quoted(c.field->Name) + ": boolean value out of range");
          w_.UInt(static_cast<uint64_t>(v.Int), c.size);
          return;
        }
        return Integer(c, v);
      case dptFloat:
      case dptSingle: {
        double d;
        if (v.Kind == dvkFloat)
          d = v.Float;
        else if (v.Kind == dvkInt)
          d = static_cast<double>(v.Int);
        else if (v.Kind == dvkUInt)
          d = static_cast<double>(v.UInt);
        else
          WrongKind(c, v);
        char* p = w_.Grow(c.size);
        if (c.size == 8) {
          std::memcpy(p, &d, 8);
        } else if (c.size == 4) {
          const float f = static_cast<float>(d);
          if (d != d && v.Kind == dvkFloat && v.Str.size() == 4)
            std::memcpy(p, v.Str.data(), 4);
          else
            std::memcpy(p, &f, 4);
        } else {
          long double ld = 0;
          if (v.Kind == dvkFloat && v.Str.size() == 10) std::memcpy(&ld, v.Str.data(), 10);
          if (v.Kind != dvkFloat || v.Str.size() != 10 || !(static_cast<double>(ld) == d || (d != d && ld != ld))) {
            ld = d;
            std::memcpy(p, &ld, 10);
          } else {
            std::memcpy(p, v.Str.data(), 10);
          }
        }
        return;
      }
      case dptBCD:
      case dptFMTBCD:
        EncodeBcd(v, c, w_.Grow(c.bcdCell));
        return;
      case dptDate: {
        int64_t day;
        if (v.Kind == dvkDate)
          day = v.Int;
        else if (IsDateKind(v.Kind))
          day = DataPacketDay(v.AsDateTime());
        else
          WrongKind(c, v);
        if (day < INT32_MIN || day > INT32_MAX) Fail("field " + Quoted(c.field->Name) + ": date out of range");
        w_.UInt(static_cast<uint64_t>(day), 4);
        return;
      }
      case dptTime: {
        int64_t ms;
        if (v.Kind == dvkTime) {
          ms = v.Int;
        } else if (IsDateKind(v.Kind)) {
          const double t = DataPacketTimeStamp(v.AsDateTime());
          ms = static_cast<int64_t>(std::fmod(t, kMsPerDay));
        } else {
          WrongKind(c, v);
        }
        if (ms < INT32_MIN || ms > INT32_MAX) Fail("field " + Quoted(c.field->Name) + ": time out of range");
        w_.UInt(static_cast<uint64_t>(ms), 4);
        return;
      }
      case dptTimeStamp: {
        double ms;
        if (v.Kind == dvkTimeStamp)
          ms = v.Float;
        else if (v.Kind == dvkDate)
          ms = static_cast<double>(v.Int) * kMsPerDay;
        else if (IsDateKind(v.Kind))
          ms = DataPacketTimeStamp(v.AsDateTime());
        else
          WrongKind(c, v);
        std::memcpy(w_.Grow(8), &ms, 8);
        return;
      }
      case dptSQLTimeStamp: {
        TSQLTimeStamp ts;
        if (v.Kind == dvkSQLTimeStamp) {
          ts = v.SQL;
        } else if (IsDateKind(v.Kind)) {
          ts = SqlFromDateTime(v.AsDateTime());
        } else {
          WrongKind(c, v);
        }
        char* p = w_.Grow(16);
        StoreLE(p, static_cast<uint16_t>(ts.Year), 2);
        StoreLE(p + 2, ts.Month, 2);
        StoreLE(p + 4, ts.Day, 2);
        StoreLE(p + 6, ts.Hour, 2);
        StoreLE(p + 8, ts.Minute, 2);
        StoreLE(p + 10, ts.Second, 2);
        StoreLE(p + 12, ts.Fraction, 4);
        return;
      }
      case dptString:
      case dptWString:
      case dptBytes: {
        if (v.Kind == dvkBytes) return Text(c, v, v.Str);
        if (v.Kind != dvkString) WrongKind(c, v);
        if (c.base == dptString || (c.base == dptBytes && c.memo)) {
          if (IsAscii(v.Str)) return Text(c, v, v.Str);
          scratch_.clear();
          if (!Utf8ToWire(v.Str, scratch_))
            Fail("field " + Quoted(c.field->Name) + ": the text is not valid UTF-8");
          return Text(c, v, scratch_);
        }
        if (c.base == dptWString || c.wideMemo) {
          scratch_.clear();
          if (!Utf8ToUtf16(v.Str, scratch_))
            Fail("field " + Quoted(c.field->Name) + ": the text is not valid UTF-8");
          return Text(c, v, scratch_);
        }
        return Text(c, v, v.Str);
      }
      case dptNested:
        if (v.Kind != dvkNested) WrongKind(c, v);
        if (v.Details().size() > 0xFFFFFFFFu) Fail("field " + Quoted(c.field->Name) + ": too many detail records");
        w_.UInt(v.Details().size(), 4);
        return;
      default:
        Fail("field " + Quoted(c.field->Name) + " has an unsupported type");
    }
  }

  Writer& w_;
  std::string scratch_;
};

// Record each row replaces (index, or -1).
std::vector<int64_t> PreviousOf(const TDataPacket& p) {
  std::vector<int64_t> prev(p.Rows.size(), -1);
  const auto log = p.ChangeLog();
  for (const auto& e : log)
    if (e.Previous && e.Record >= 1 && e.Record <= p.Rows.size() && e.Previous <= p.Rows.size())
      prev[e.Record - 1] = static_cast<int64_t>(e.Previous) - 1;
  if (log.empty()) {
    for (size_t i = 1; i < p.Rows.size(); ++i)
      if ((p.Rows[i].Status & dprsModified) && (p.Rows[i - 1].Status & dprsOriginal))
        prev[i] = static_cast<int64_t>(i) - 1;
  }
  return prev;
}

const TDataPacketValue& Resolve(const TDataPacket& p, const std::vector<int64_t>& prev, size_t row, size_t field) {
  static const TDataPacketValue kNull;
  const TDataPacketValue* v = &p.Rows.at(row).Values.at(field);
  size_t steps = 0;
  int64_t r = static_cast<int64_t>(row);
  while (v->Status == dpfsNotChanged || v->Status == dpfsNullNotChanged) {
    if (v->Status == dpfsNullNotChanged) return kNull;
    r = prev[static_cast<size_t>(r)];
    if (r < 0 || ++steps > p.Rows.size() || field >= p.Rows[static_cast<size_t>(r)].Values.size()) return kNull;
    v = &p.Rows[static_cast<size_t>(r)].Values[field];
  }
  return *v;
}

bool TryInteger(const TDataPacketProp* p, int64_t& out) {
  if (!p || p->IsArray() || p->IsVarying()) return false;
  const size_t s = p->Data.size();
  if (s != p->Size || !(s == 1 || s == 2 || s == 4 || s == 8)) return false;
  const uint64_t raw = LoadLE(reinterpret_cast<const unsigned char*>(p->Data.data()), s);
  out = (p->Type & dpfTypeMask) == dptInt ? SignExtend(raw, s) : static_cast<int64_t>(raw);
  return true;
}

}  // namespace

// ---------------------------------------------------------------------------
// TDataPacketValue

TDataPacketValue::TDataPacketValue(const TDataPacketValue& o) : Status(o.Status), Kind(o.Kind), Str(o.Str) {
  SQL = o.SQL;
  if (o.details_) details_ = new TDataPacketRows(*o.details_);
}

TDataPacketValue::TDataPacketValue(TDataPacketValue&& o) noexcept
    : Status(o.Status), Kind(o.Kind), Str(std::move(o.Str)), details_(o.details_) {
  SQL = o.SQL;
  o.details_ = nullptr;
}

TDataPacketValue& TDataPacketValue::operator=(const TDataPacketValue& o) {
  if (this != &o) {
    TDataPacketValue t(o);
    *this = std::move(t);
  }
  return *this;
}

TDataPacketValue& TDataPacketValue::operator=(TDataPacketValue&& o) noexcept {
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

void TDataPacketValue::FreeDetails(TDataPacketRows* rows) { delete rows; }

namespace {
TDataPacketValue Make(TDataPacketValueKind k) {
  TDataPacketValue v;
  v.Status = dpfsValue;
  v.Kind = k;
  return v;
}
}  // namespace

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
  v.Int = x ? 1 : 0;
  return v;
}
TDataPacketValue TDataPacketValue::FromFloat(double x) {
  auto v = Make(dvkFloat);
  v.Float = x;
  return v;
}
TDataPacketValue TDataPacketValue::FromBCD(std::string_view decimal) {
  Decimal d;
  if (!ParseDecimal(decimal, d)) throw EDataPacketError(Quoted(decimal) + " is no decimal number");
  auto v = Make(dvkBCD);
  v.Int = 0;
  v.Str = DecimalText(d);
  return v;
}
TDataPacketValue TDataPacketValue::FromDate(TDateTime d) {
  auto v = Make(dvkDate);
  v.Int = DataPacketDay(d);
  return v;
}
TDataPacketValue TDataPacketValue::FromTime(TDateTime t) {
  auto v = Make(dvkTime);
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
  v.Details() = std::move(rows);
  return v;
}

TDateTime TDataPacketValue::AsDateTime() const {
  switch (Kind) {
    case dvkDate:
      return Int <= 0 ? 0.0 : DataPacketDayToDate(static_cast<int32_t>(Int));
    case dvkTime:
      return static_cast<double>(Int) / kMsPerDay;
    case dvkTimeStamp:
      return DataPacketTimeStampToDateTime(Float);
    case dvkSQLTimeStamp: {
      if (SQL == TSQLTimeStamp{}) return 0.0;
      TDateTime d, t;
      if (!TryEncodeDate(SQL.Year, SQL.Month, SQL.Day, d) ||
          !TryEncodeTime(SQL.Hour, SQL.Minute, SQL.Second, static_cast<int>(SQL.Fraction > 999 ? 1000 : SQL.Fraction), t))
        throw EDataPacketError("SQL timestamp " + IntToStr(SQL.Year) + "-" + IntToStr(SQL.Month) + "-" +
                               IntToStr(SQL.Day) + " " + IntToStr(SQL.Hour) + ":" + IntToStr(SQL.Minute) + ":" +
                               IntToStr(SQL.Second) + "." + IntToStr(SQL.Fraction) + " is no valid date and time");
      return d < 0 ? d - t : d + t;
    }
    default:
      throw EDataPacketError("value is no date or time");
  }
}

const TDataPacketRows& TDataPacketValue::Details() const {
  static const TDataPacketRows kEmpty;
  return details_ ? *details_ : kEmpty;
}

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
  if (!raw.empty() && raw.back() == '\0') raw.remove_suffix(1);
  if ((Type & dpfTypeMask) == dptWString) {
    std::string out;
    Utf16ToUtf8(raw, out);
    return out;
  }
  std::string out;
  if (!WireToUtf8(raw, out)) return FromWire(raw);
  return out;
}

std::vector<int64_t> TDataPacketProp::AsIntegers() const {
  if (!IsArray() || !(Size == 1 || Size == 2 || Size == 4 || Size == 8))
    throw EDataPacketError("property " + Quoted(Name) + " is no integer array");
  std::vector<int64_t> r;
  const size_t n = Data.size() / Size;
  r.reserve(n);
  const bool sign = (Type & dpfTypeMask) == dptInt;
  for (size_t i = 0; i < n; ++i) {
    const uint64_t raw = LoadLE(reinterpret_cast<const unsigned char*>(Data.data()) + i * Size, Size);
    r.push_back(sign ? SignExtend(raw, Size) : static_cast<int64_t>(raw));
  }
  return r;
}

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
  for (unsigned char c : Data) {
    std::snprintf(b, sizeof b, "%02X", c);
    s += b;
  }
  return s;
}

TDataPacketProp TDataPacketProp::Integer(std::string name, int64_t value, uint16_t size, uint16_t type) {
  TDataPacketProp p;
  p.Name = std::move(name);
  p.Size = size;
  p.Type = type;
  p.Data.resize(size);
  StoreLE(p.Data.data(), static_cast<uint64_t>(value), size);
  return p;
}

TDataPacketProp TDataPacketProp::String(std::string name, std::string_view utf8) {
  TDataPacketProp p;
  p.Name = std::move(name);
  p.Size = 2;
  p.Type = dptString | dpfVarying;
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
    StoreLE(p.Data.data() + i * elementSize, static_cast<uint64_t>(values[i]), elementSize);
  return p;
}

const TDataPacketProp* FindDataPacketProp(const std::vector<TDataPacketProp>& props, std::string_view name) {
  for (const auto& p : props)
    if (p.Name == name) return &p;
  return nullptr;
}

void SetDataPacketProp(std::vector<TDataPacketProp>& props, TDataPacketProp prop) {
  for (auto& p : props)
    if (p.Name == prop.Name) {
      p = std::move(prop);
      return;
    }
  props.push_back(std::move(prop));
}

void RemoveDataPacketProp(std::vector<TDataPacketProp>& props, std::string_view name) {
  for (size_t i = 0; i < props.size(); ++i)
    if (props[i].Name == name) {
      props.erase(props.begin() + static_cast<std::ptrdiff_t>(i));
      return;
    }
}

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
  for (size_t i = 0; i < Fields.size(); ++i)
    if (SameText(Fields[i].Name, name)) return static_cast<int>(i);
  return -1;
}

size_t TDataPacket::TotalFieldCount() const { return CountFields(Fields); }

std::vector<TChangeLogEntry> TDataPacket::ChangeLog() const {
  std::vector<TChangeLogEntry> r;
  const TDataPacketProp* p = FindDataPacketProp(Params, "CHANGE_LOG");
  if (!p || !p->IsArray() || !(p->Size == 1 || p->Size == 2 || p->Size == 4 || p->Size == 8)) return r;
  const auto v = p->AsIntegers();
  r.reserve(v.size() / 3);
  for (size_t i = 0; i + 2 < v.size(); i += 3)
    r.push_back({static_cast<uint32_t>(v[i]), static_cast<uint32_t>(v[i + 1]), static_cast<uint32_t>(v[i + 2])});
  return r;
}

void TDataPacket::SetChangeLog(const std::vector<TChangeLogEntry>& log) {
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
  SetDataPacketProp(Params, TDataPacketProp::Integers("CHANGE_LOG", v, 4, dptUInt));
}

bool TDataPacket::IsDelta() const {
  int64_t v;
  return TryInteger(FindDataPacketProp(Params, "DATASET_DELTA"), v) && v == 1;
}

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
  std::vector<TDataPacketValue> resolved;
  resolved.reserve(cells.size());
  for (const auto& [r, f] : cells) resolved.push_back(Resolve(*this, prev, r, f));
  for (size_t i = 0; i < cells.size(); ++i) Rows[cells[i].first].Values[cells[i].second] = std::move(resolved[i]);
}

// ---------------------------------------------------------------------------
// Dates

int32_t DataPacketDay(TDateTime d) { return static_cast<int32_t>(std::trunc(d)) + kDayOfOleEpoch; }

TDateTime DataPacketDayToDate(int32_t day) { return static_cast<double>(day - kDayOfOleEpoch); }

double DataPacketTimeStamp(TDateTime dt) {
  double day = std::trunc(dt);
  int64_t ms = std::llround(std::fabs(dt - day) * kMsPerDay);
  if (ms >= 86400000) {
    ms -= 86400000;
    day += 1;
  }
  return (day + kDayOfOleEpoch) * kMsPerDay + static_cast<double>(ms);
}

TDateTime DataPacketTimeStampToDateTime(double ms) {
  const double r = std::round(ms);
  const double days = std::floor(r / kMsPerDay);
  const double msOfDay = r - days * kMsPerDay;
  const double rel = days - kDayOfOleEpoch;
  const double t = msOfDay / kMsPerDay;
  return rel >= 0 ? rel + t : rel - t;
}

// ---------------------------------------------------------------------------
// Entry points

TDataPacket DecodeDataPacket(const void* data, size_t len) {
  const auto* p = static_cast<const unsigned char*>(data);
  size_t i = 0;
  if (len >= 3 && p[0] == 0xEF && p[1] == 0xBB && p[2] == 0xBF) i = 3;
  while (i < len && (p[i] == ' ' || p[i] == '\t' || p[i] == '\r' || p[i] == '\n')) ++i;
  if (i < len && p[i] == '<') {
    TDataPacket x = DecodeDataPacketXml(static_cast<const char*>(data), len);
    CheckChangeLog(x, 0, true);
    return x;
  }
  if (len == 0) throw EDataPacketError("Invalid data packet: the packet is empty");
  return DecodeBinary(p, len);
}

std::string EncodeDataPacket(const TDataPacket& p) {
  size_t estimate = 256;
  for (size_t i = 0; i < p.Rows.size() && i < 16; ++i)
    for (const auto& v : p.Rows[i].Values) estimate += 10 + v.Str.size();
  if (p.Rows.size() > 16) estimate = estimate * (p.Rows.size() / 16 + 1);
  Writer w(estimate);
  w.Grow(kHeaderSize);
  size_t count = 0;
  for (const auto& f : p.Fields) WriteField(w, f, count, 0);
  if (count > 0xFFFF) Fail(Num(count) + " field descriptors, more than 65535");
  WriteProps(w, p.Params, "the data set");
  const size_t metaEnd = w.Size();
  if ((p.Flags & 2) && metaEnd > 0xFFFF)
    Fail("metadata of " + Num(metaEnd) + " bytes does not fit the 16-bit data offset");
  if (p.Rows.size() > 0xFFFFFFFFu) Fail("too many records");
  const uint32_t version = p.Version ? p.Version : (NeedsVersion2(p.Fields) ? 2 : 1);
  char* h = w.At(0);
  StoreLE(h, kMagic, 4);
  StoreLE(h + 4, version, 4);
  StoreLE(h + 8, kHeaderSize, 4);
  StoreLE(h + 12, count, 2);
  StoreLE(h + 14, p.Rows.size(), 4);
  StoreLE(h + 18, p.Flags, 4);
  StoreLE(h + 22, (p.Flags & 2) ? metaEnd : p.RawDataOffset, 2);
  const auto layout = BuildLayout(p.Fields, p.BcdCellSize);
  RecordWriter rw(w);
  rw.WriteRecords(*layout, p.Rows, 0);
  return w.Take();
}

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
  const TDataPacket b = DecodeDataPacket(bytes.data(), bytes.size());
  // A packet read from XML is normalised by its first writing (BCD texts to
  // their field's scale, the version chosen); from then on it is stable.
  if (!a.FromXml && !(a == b)) throw EDataPacketError("data packet self check: the packet read back differs");
  // Binary input comes back byte for byte.
  if (!a.FromXml) {
    if (bytes.size() != len || std::memcmp(bytes.data(), data, len) != 0)
      throw EDataPacketError("data packet self check: writing back gives other bytes");
  }
  if (EncodeDataPacket(b) != bytes) throw EDataPacketError("data packet self check: writing is not stable");
  return true;
}

// ---------------------------------------------------------------------------
// TDataPacketBuilder

namespace {
uint16_t Word(const std::string& field, const char* what, int v) {
  if (v < 0 || v > 0xFFFF)
    throw EDataPacketError("data packet builder: field " + Quoted(field) + ": " + what + " " + IntToStr(v) +
                           " is out of range");
  return static_cast<uint16_t>(v);
}
}  // namespace

int TDataPacketBuilder::Add(std::string name, uint16_t type, uint16_t size) {
  TDataPacketField f;
  f.Name = std::move(name);
  f.Type = type;
  f.Size = size;
  return AddField(std::move(f));
}

int TDataPacketBuilder::AddField(TDataPacketField field) {
  packet_.Fields.push_back(std::move(field));
  for (auto& r : packet_.Rows) r.Values.emplace_back();
  return static_cast<int>(packet_.Fields.size() - 1);
}

TDataPacketField& TDataPacketBuilder::Field(int index) {
  if (index < 0 || static_cast<size_t>(index) >= packet_.Fields.size())
    throw EDataPacketError("data packet builder: no field " + IntToStr(index));
  return packet_.Fields[static_cast<size_t>(index)];
}

int TDataPacketBuilder::AddString(const std::string& name, int width) {
  const uint16_t w = Word(name, "width", width);
  const int i = Add(name, dptString | dpfVarying, w <= 254 ? 1 : 2);
  Field(i).Props.push_back(TDataPacketProp::UInt16("WIDTH", w));
  return i;
}
int TDataPacketBuilder::AddFixedString(const std::string& name, int width) {
  const uint16_t w = Word(name, "width", width);
  const int i = Add(name, dptString | dpfVarying, w <= 254 ? 1 : 2);
  Field(i).Props.push_back(TDataPacketProp::String("SUBTYPE", "FixedChar"));
  Field(i).Props.push_back(TDataPacketProp::UInt16("WIDTH", w));
  return i;
}
int TDataPacketBuilder::AddWideString(const std::string& name, int widthChars) {
  const uint16_t w = Word(name, "width", widthChars > 0x7FFF ? 0x10000 : widthChars * 2);
  const int i = Add(name, dptWString | dpfVarying, w <= 254 ? 1 : 2);
  Field(i).Props.push_back(TDataPacketProp::UInt16("WIDTH", w));
  return i;
}
int TDataPacketBuilder::AddInteger(const std::string& name, int size) {
  if (size != 1 && size != 2 && size != 4 && size != 8)
    throw EDataPacketError("data packet builder: field " + Quoted(name) + ": integer size " + IntToStr(size));
  return Add(name, dptInt, static_cast<uint16_t>(size));
}
int TDataPacketBuilder::AddUnsigned(const std::string& name, int size) {
  if (size != 1 && size != 2 && size != 4 && size != 8)
    throw EDataPacketError("data packet builder: field " + Quoted(name) + ": integer size " + IntToStr(size));
  return Add(name, dptUInt, static_cast<uint16_t>(size));
}
int TDataPacketBuilder::AddAutoInc(const std::string& name) {
  const int i = Add(name, dptInt, 4);
  Field(i).Attributes = dpaReadOnly;
  Field(i).Props.push_back(TDataPacketProp::String("SUBTYPE", "Autoinc"));
  return i;
}
int TDataPacketBuilder::AddBoolean(const std::string& name) { return Add(name, dptBool, 2); }
int TDataPacketBuilder::AddFloat(const std::string& name) { return Add(name, dptFloat, 8); }
int TDataPacketBuilder::AddMoney(const std::string& name) {
  const int i = Add(name, dptFloat, 8);
  Field(i).Props.push_back(TDataPacketProp::String("SUBTYPE", "Money"));
  return i;
}
namespace {
void CheckBcd(const std::string& name, int precision, int scale) {
  if (precision < 1 || precision > 32 || scale < 0 || scale > precision)
    throw EDataPacketError("data packet builder: field " + Quoted(name) + ": precision " + IntToStr(precision) +
                           " and scale " + IntToStr(scale) + " do not fit a BCD value (precision 1 to 32)");
}
}  // namespace

int TDataPacketBuilder::AddBCD(const std::string& name, int precision, int scale) {
  CheckBcd(name, precision, scale);
  const int i = Add(name, dptBCD, 18);
  Field(i).Props.push_back(TDataPacketProp::UInt16("DECIMALS", Word(name, "scale", scale)));
  Field(i).Props.push_back(TDataPacketProp::UInt16("WIDTH", Word(name, "precision", precision)));
  return i;
}
int TDataPacketBuilder::AddFMTBCD(const std::string& name, int precision, int scale) {
  CheckBcd(name, precision, scale);
  const int i = Add(name, dptFMTBCD, 18);
  Field(i).Props.push_back(TDataPacketProp::UInt16("DECIMALS", Word(name, "scale", scale)));
  Field(i).Props.push_back(TDataPacketProp::UInt16("WIDTH", Word(name, "precision", precision)));
  return i;
}
int TDataPacketBuilder::AddDate(const std::string& name) { return Add(name, dptDate, 4); }
int TDataPacketBuilder::AddTime(const std::string& name) { return Add(name, dptTime, 4); }
int TDataPacketBuilder::AddDateTime(const std::string& name) { return Add(name, dptTimeStamp, 8); }
int TDataPacketBuilder::AddSQLTimeStamp(const std::string& name) {
  const int i = Add(name, dptSQLTimeStamp, 16);
  Field(i).Props.push_back(TDataPacketProp::String("SUBTYPE", "Formatted"));
  return i;
}
int TDataPacketBuilder::AddMemo(const std::string& name) {
  const int i = Add(name, dptBytes | dpfVarying, 4);
  Field(i).Props.push_back(TDataPacketProp::String("SUBTYPE", "Text"));
  return i;
}
int TDataPacketBuilder::AddBlob(const std::string& name) {
  const int i = Add(name, dptBytes | dpfVarying, 4);
  Field(i).Props.push_back(TDataPacketProp::String("SUBTYPE", "Binary"));
  return i;
}

void TDataPacketBuilder::SetParam(TDataPacketProp prop) { SetDataPacketProp(packet_.Params, std::move(prop)); }

TDataPacketRow& TDataPacketBuilder::AppendRow() {
  packet_.Rows.emplace_back();
  packet_.Rows.back().Values.resize(packet_.Fields.size());
  return packet_.Rows.back();
}

TDataPacketValue& TDataPacketBuilder::Cell(int field) {
  if (packet_.Rows.empty()) throw EDataPacketError("data packet builder: no row appended");
  Field(field);
  return packet_.Rows.back().Values[static_cast<size_t>(field)];
}

namespace {
[[noreturn]] void BuilderMismatch(const TDataPacketField& f, const char* what) {
  throw EDataPacketError("data packet builder: field " + Quoted(f.Name) + " cannot take " + what);
}
}  // namespace

void TDataPacketBuilder::SetNull(int field) { Cell(field) = TDataPacketValue::Null(); }

void TDataPacketBuilder::SetInteger(int field, int64_t v) {
  TDataPacketValue& c = Cell(field);
  const TDataPacketField& f = Field(field);
  switch (f.ValueKind()) {
    case dvkInt:
    case dvkUInt:
      c = TDataPacketValue::FromInt(v);
      return;
    case dvkBool:
      c = TDataPacketValue::FromBool(v != 0);
      return;
    case dvkFloat:
      c = TDataPacketValue::FromFloat(static_cast<double>(v));
      return;
    case dvkBCD:
      c = TDataPacketValue::FromBCD(IntToStr(v));
      return;
    default:
      BuilderMismatch(f, "an integer");
  }
}

void TDataPacketBuilder::SetFloat(int field, double v) {
  TDataPacketValue& c = Cell(field);
  const TDataPacketField& f = Field(field);
  switch (f.ValueKind()) {
    case dvkFloat:
      c = TDataPacketValue::FromFloat(v);
      return;
    case dvkInt:
    case dvkUInt:
      if (std::trunc(v) != v || std::fabs(v) > 9.2e18) BuilderMismatch(f, "a fraction");
      c = TDataPacketValue::FromInt(static_cast<int64_t>(v));
      return;
    case dvkBCD: {
      if (!std::isfinite(v)) BuilderMismatch(f, "an infinite or NaN value");
      char buf[400];
      std::snprintf(buf, sizeof buf, "%.*f", f.Decimals() >= 0 ? f.Decimals() : 4, v);
      c = TDataPacketValue::FromBCD(buf);
      return;
    }
    default:
      BuilderMismatch(f, "a float");
  }
}

void TDataPacketBuilder::SetBoolean(int field, bool v) {
  const TDataPacketField& f = Field(field);
  if (f.ValueKind() == dvkBool)
    Cell(field) = TDataPacketValue::FromBool(v);
  else if (f.ValueKind() == dvkInt || f.ValueKind() == dvkUInt)
    Cell(field) = TDataPacketValue::FromInt(v ? 1 : 0);
  else
    BuilderMismatch(f, "a boolean");
}

void TDataPacketBuilder::SetBCD(int field, std::string_view decimal) {
  const TDataPacketField& f = Field(field);
  if (f.ValueKind() == dvkBCD) {
    Cell(field) = TDataPacketValue::FromBCD(decimal);
  } else if (f.ValueKind() == dvkFloat) {
    double d;
    if (!TryStrToFloat(decimal, d)) BuilderMismatch(f, "that decimal");
    Cell(field) = TDataPacketValue::FromFloat(d);
  } else {
    BuilderMismatch(f, "a decimal");
  }
}

void TDataPacketBuilder::SetDateTime(int field, TDateTime v) {
  const TDataPacketField& f = Field(field);
  switch (f.ValueKind()) {
    case dvkDate:
      Cell(field) = TDataPacketValue::FromDate(v);
      return;
    case dvkTime:
      Cell(field) = TDataPacketValue::FromTime(v);
      return;
    case dvkTimeStamp:
      Cell(field) = TDataPacketValue::FromDateTime(v);
      return;
    case dvkSQLTimeStamp:
      Cell(field) = TDataPacketValue::FromSQLTimeStamp(SqlFromDateTime(v));
      return;
    default:
      BuilderMismatch(f, "a date and time");
  }
}

void TDataPacketBuilder::SetSQLTimeStamp(int field, const TSQLTimeStamp& ts) {
  const TDataPacketField& f = Field(field);
  if (f.ValueKind() == dvkSQLTimeStamp)
    Cell(field) = TDataPacketValue::FromSQLTimeStamp(ts);
  else if (IsDateKind(f.ValueKind()))
    SetDateTime(field, TDataPacketValue::FromSQLTimeStamp(ts).AsDateTime());
  else
    BuilderMismatch(f, "an SQL timestamp");
}

void TDataPacketBuilder::SetString(int field, std::string utf8) {
  const TDataPacketField& f = Field(field);
  if (f.ValueKind() == dvkString)
    Cell(field) = TDataPacketValue::FromString(std::move(utf8));
  else if (f.ValueKind() == dvkBytes)
    Cell(field) = TDataPacketValue::FromBytes(std::move(utf8));
  else
    BuilderMismatch(f, "a string");
}

void TDataPacketBuilder::SetBytes(int field, std::string bytes) {
  const TDataPacketField& f = Field(field);
  if (f.ValueKind() != dvkString && f.ValueKind() != dvkBytes) BuilderMismatch(f, "bytes");
  Cell(field) = TDataPacketValue::FromBytes(std::move(bytes));
}

void TDataPacketBuilder::SetValue(int field, TDataPacketValue v) { Cell(field) = std::move(v); }
