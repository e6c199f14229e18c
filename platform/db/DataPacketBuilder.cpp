// TDataPacketBuilder: a packet made from a result set, field by field and
// row by row, each value checked against its field's type.
#include <cmath>
#include <cstdio>

#include "platform/db/DataPacket.h"
#include "platform/db/DataPacket_internal.h"

using namespace datapacket_detail;

namespace {
// Fills a TDataPacket in two steps: the Add calls append field descriptors and return their
// indexes, then AppendRow opens a row whose cells the Set calls fill by those indexes. The Set
// calls reach a cell through Cell, which addresses the last row, so AppendRow has to come before
// them. The typed setters choose the stored value from the field's ValueKind and raise
// EDataPacketError for a kind they can't convert. Whether a value fits its field's declared size,
// width or decimals is not settled here but when the packet is encoded.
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

// Rows that already exist get an empty value for the new field, so each row keeps as many Values
// as there are Fields; Cell indexes Values on the strength of that. Don't hold a reference from
// Field across this call, since growing the list may move the descriptors.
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
  // Checked before Add, so a refused width leaves no half-made field behind.
  const uint16_t w = Word(name, "width", width);
  // For a varying field the size is the byte count of the length prefix, not of the text: width 10
  // gives 1, width 300 gives 2.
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
  // WIDTH is kept in bytes, two per UTF-16 unit, so 5 characters become 10. Anything above 0x7FFF
  // is swapped for 0x10000, which Word refuses, instead of being doubled; 0x7FFF itself gives
  // 0xFFFE and still fits.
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
// The limit of 32 digits matches the 18-byte cell that AddBCD and AddFMTBCD declare: two header
// bytes, then 16 bytes of two digits each.
void CheckBcd(const std::string& name, int precision, int scale) {
  if (precision < 1 || precision > 32 || scale < 0 || scale > precision)
    throw EDataPacketError("data packet builder: field " + Quoted(name) + ": precision " + IntToStr(precision) +
                           " and scale " + IntToStr(scale) + " do not fit a BCD value (precision 1 to 32)");
}
}  // namespace

int TDataPacketBuilder::AddBCD(const std::string& name, int precision, int scale) {
  CheckBcd(name, precision, scale);
  const int i = Add(name, dptBCD, 18);
  // CheckBcd has already held both numbers to 0 to 32, so Word cannot raise here, after the field
  // was added.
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
  // The 4 is the size of the length prefix. AddBlob declares the same type and size, so SUBTYPE
  // alone tells text from binary.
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

// Sizing the row to the current fields lets a caller set just some cells; the ones left alone are
// written as NULL.
TDataPacketRow& TDataPacketBuilder::AppendRow() {
  packet_.Rows.emplace_back();
  packet_.Rows.back().Values.resize(packet_.Fields.size());
  return packet_.Rows.back();
}

TDataPacketValue& TDataPacketBuilder::Cell(int field) {
  if (packet_.Rows.empty()) throw EDataPacketError("data packet builder: no row appended");
  // Called for its range check alone; the index into Values below has no check of its own.
  Field(field);
  return packet_.Rows.back().Values[static_cast<size_t>(field)];
}

namespace {
// The setters count on this not returning: their default cases have no break, and SetFloat would
// go on to cast a fraction to an integer.
[[noreturn]] void BuilderMismatch(const TDataPacketField& f, const char* what) {
  throw EDataPacketError("data packet builder: field " + Quoted(f.Name) + " cannot take " + what);
}
}  // namespace

void TDataPacketBuilder::SetNull(int field) { Cell(field) = TDataPacketValue::Null(); }

// The value is not compared with the field's byte size: 70000 is accepted for a 2-byte integer and
// refused by Encode.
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
      // Passing the number on as text keeps all its digits, which a double could not do for large
      // 64-bit values.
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
      // NaN fails the first test because it never equals itself, and infinity fails the second.
      // The bound lies just under 2^63 (about 9.223e18), so the cast below stays within int64_t.
      if (std::trunc(v) != v || std::fabs(v) > 9.2e18) BuilderMismatch(f, "a fraction");
      c = TDataPacketValue::FromInt(static_cast<int64_t>(v));
      return;
    case dvkBCD: {
      if (!std::isfinite(v)) BuilderMismatch(f, "an infinite or NaN value");
      // The largest double has 309 integer digits; with a sign, a point, 32 decimals and the
      // terminator that makes 344 bytes.
      char buf[400];
      // Rounds to the field's DECIMALS, or to 4 places when it has none: 199.999 in a field with 2
      // decimals is stored as "200.00".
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

// A BCD field takes the text without a detour through double, so no digits are lost; malformed
// text such as "1.2.3" makes FromBCD raise. Surplus decimals are not rounded as in SetFloat but
// refused on encoding.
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

// The field's kind decides which part is kept: the same moment put into a date field reads back as
// the bare date.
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
  // FromBytes is used for a string field too, whereas SetString picks FromString for it.
  Cell(field) = TDataPacketValue::FromBytes(std::move(bytes));
}

// Stores the value as given, with no look at the field's kind; only the row and index checks of
// Cell apply. A value of the wrong kind therefore shows up no earlier than encoding.
void TDataPacketBuilder::SetValue(int field, TDataPacketValue v) { Cell(field) = std::move(v); }
