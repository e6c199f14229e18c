// Record layouts of the data packet codec, and its BCD cells.
#include "platform/db/DataPacketLayout.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "platform/db/DataPacket_internal.h"

namespace datapacket_detail {

// Turns field descriptors into record layouts and converts BCD cells to and from decimal text.
// CheckFieldType vets a descriptor's type and size, and BuildLayout, which does no such checks,
// derives from the descriptors what each value needs, nested data sets included. DecodeBcd keeps a
// cell's two header bytes in the value's Int, and EncodeBcd uses them to write the same shape
// again. Values without that mark are fitted to the field's WIDTH and DECIMALS instead.
bool IsPrefixSize(uint16_t s) { return s == 1 || s == 2 || s == 4; }

void CheckFieldType(const TDataPacketField& f, int64_t offset) {
  // Ends in Fail or FailAt, which raise, so the first broken rule is the one reported.
  auto bad = [&](const std::string& why) {
    char word[8];
    std::snprintf(word, sizeof word, "%04X", f.Type);
    const std::string what =
        "field " + Quoted(f.Name) + " (type word 0x" + word + ", size " + Num(f.Size) + "): " + why;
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
      // Two bytes are the precision and sign/places header; the up to 32 after them hold two
      // digits each.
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
      // Size means two things here: the width of the length prefix for a varying field, the byte
      // count of the value itself for a fixed one.
      if (v ? !IsPrefixSize(s) : s == 0) bad(v ? "length prefix must be 1, 2 or 4 bytes" : "fixed size must not be 0");
      if (!v && base == dptWString && s % 2) bad("fixed Unicode size must be even");
      break;
    case dptNested:
      break;
    default:
      bad("this field type is not supported");
  }
}

std::unique_ptr<TRecordLayout> BuildLayout(const std::vector<TDataPacketField>& fields, uint8_t bcdCellSize) {
  auto l = std::make_unique<TRecordLayout>();
  l->fields.resize(fields.size());
  // Two status bits per field, rounded up to whole bytes: 15 fields need 30 bits, so 4 bytes.
  l->statusBytes = (fields.size() * 2 + 7) / 8;
  for (size_t i = 0; i < fields.size(); ++i) {
    const TDataPacketField& f = fields[i];
    TFieldCodec& c = l->fields[i];
    // Points into the caller's vector, so adding or removing fields there while the layout is in
    // use would leave this dangling.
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
      // The child is held by unique_ptr, so this pointer stays good when `children` grows and
      // moves its elements.
      c.child = l->children.back().get();
      l->hasNested = true;
    }
  }
  return l;
}

bool HasBcdOfOtherSize(const std::vector<TDataPacketField>& fields) {
  for (const auto& f : fields) {
    if ((f.BaseType() == dptBCD || f.BaseType() == dptFMTBCD) && f.Size != 18) return true;
    if (HasBcdOfOtherSize(f.Children)) return true;
  }
  return false;
}

// ---------------------------------------------------------------------------
// BCD cells.

namespace {

struct Decimal {
  bool neg = false;
  // Without leading zeros the length is the number of integer digits a cell must have room for;
  // "0.5" needs none.
  std::string intDigits;   // no leading zeros, may be empty
  std::string fracDigits;  // as given
};

// Takes an optional sign, digits and one point, with at least one digit on either side: "5." and
// ".5" pass, while "", "-", "." and "1e5" fail. "1.2.3" stops at the second point, before the end
// of the text, and fails too. Leading zeros are dropped but counted as digits, so "0" is valid.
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

// Gives any accepted kind as decimal text, so that EncodeBcd has one path for all. A float is
// rounded to the field's decimals here and so passes the later check on places, whereas BCD text
// with too many is refused.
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

}  // namespace

bool NormaliseDecimal(std::string_view decimal, std::string& text) {
  Decimal d;
  if (!ParseDecimal(decimal, d)) return false;
  text = DecimalText(d);
  return true;
}

double DecimalToDouble(std::string_view decimal) {
  // The codec's decimal text uses '.', whatever the locale.
  double d = 0;
  while (!decimal.empty() && (decimal[0] == ' ' || decimal[0] == '\t')) decimal.remove_prefix(1);
  // std::from_chars does not accept a leading plus. It also leaves d untouched when it fails, so
  // text that is no number gives 0.
  if (!decimal.empty() && decimal[0] == '+') decimal.remove_prefix(1);
  std::from_chars(decimal.data(), decimal.data() + decimal.size(), d);
  return d;
}

// Byte 0 is the precision; byte 1 holds the places in its low six bits and the sign in 0x80;
// digits follow, high nibble first. With precision 8 and 2 places, the bytes 08 02 00 00 12 50
// hold the digits 00001250: four leading zeros are skipped, the point goes in at digit 6, and the
// text is "12.50".
void DecodeBcd(const unsigned char* cell, size_t cellSize, TDataPacketValue& v, size_t offset,
               const std::string& name) {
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
      // No integer digit was written, so a zero goes before the point: "0.10", not ".10".
      if (!started) buf[n++] = '0';
      buf[n++] = '.';
      started = true;
    }
    if (i < intCount && !started && nib == 0) continue;
    started = true;
    buf[n++] = static_cast<char>('0' + nib);
  }
  // Reached when there are no places and all digits are zero, or the precision is 0.
  if (!started) buf[n++] = '0';
  // EncodeBcd fills the nibbles past the precision with zeros, so other digits there could not be
  // written back the same.
  for (unsigned i = precision; i < (cellSize - 2) * 2; ++i)
    if ((cell[2 + i / 2] >> ((i & 1) ? 0 : 4)) & 0xF)
      FailAt(offset, "BCD value of field " + Quoted(name) + " has digits past its precision " + Num(precision));
  v.Kind = dvkBCD;
  // Precision 8 with 2 places gives 0x10208. The whole second byte is kept, including bit 0x40,
  // which the text cannot carry.
  v.Int = cell[0] | (cell[1] << 8) | kBcdFromPacket;
  v.Str.assign(buf, n);
}

void EncodeBcd(const TDataPacketValue& v, const TFieldCodec& c, char* cell) {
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
    // The text is measured against the remembered shape, as it may no longer fit it or this cell;
    // if so, the field's own WIDTH and DECIMALS decide.
    fromPacket =
        precision <= capacity && places <= precision && fracSig <= places && d.intDigits.size() <= precision - places;
  }
  if (!fromPacket) {
    extra = 0;
    places = f.Decimals() >= 0 ? static_cast<unsigned>(f.Decimals()) : static_cast<unsigned>(d.fracDigits.size());
    precision = f.Width() > 0 ? static_cast<unsigned>(f.Width()) : capacity;
    if (precision > capacity) precision = capacity;
    // The places have six bits in the header, hence 63. Places above the precision must be refused
    // here, because the subtractions below are unsigned.
    if (places > 63 || places > precision)
      Fail("field " + Quoted(f.Name) + ": " + Num(places) + " decimal places do not fit precision " + Num(precision));
    // Trailing zeros don't count: "7.100" has one significant decimal and goes into a field of 2
    // as 7.10.
    if (fracSig > places)
      Fail("field " + Quoted(f.Name) + ": " + Quoted(text) + " has more than " + Num(places) + " decimal places");
    if (d.intDigits.size() > precision - places)
      Fail("field " + Quoted(f.Name) + ": " + Quoted(text) + " does not fit precision " + Num(precision) + " with " +
           Num(places) + " decimal places");
  }
  // The digits are OR-ed into the cell below, so it has to start as zeros.
  std::memset(cell, 0, c.bcdCell);
  cell[0] = static_cast<char>(precision);
  cell[1] = static_cast<char>(places | extra | (d.neg ? 0x80 : 0));
  const size_t intCount = precision - places;
  for (unsigned i = 0; i < precision; ++i) {
    unsigned digit = 0;
    if (i < intCount) {
      // Integer digits are aligned right. For "12.5" with precision 8 and 2 places, intCount is 6
      // and lead 4: digits 4 and 5 become 1 and 2, digit 6 becomes 5, and digit 7, past the given
      // fraction, stays 0.
      const size_t lead = intCount - d.intDigits.size();
      if (i >= lead) digit = static_cast<unsigned>(d.intDigits[i - lead] - '0');
    } else if (i - intCount < d.fracDigits.size()) {
      digit = static_cast<unsigned>(d.fracDigits[i - intCount] - '0');
    }
    cell[2 + i / 2] = static_cast<char>(cell[2 + i / 2] | (digit << ((i & 1) ? 0 : 4)));
  }
}

}  // namespace datapacket_detail
