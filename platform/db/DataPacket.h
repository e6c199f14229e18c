// Data packet codec: the binary (and, for reading, the XML) form of a client
// data set's data packet, held in a neutral in-memory model that the data set
// engine converts to and from its own records.
//
// Binary layout in short (all integers little-endian, nothing aligned):
//   header (24 bytes): magic 96 19 E0 BD, u32 version, u32 header size (24),
//     u16 number of field descriptors (nested children included), u32 number
//     of records, u32 flags (3), u16 offset of the first record;
//   field descriptors: u8 name length, name, u16 size, u16 type, u16
//     attributes, u16 property count, properties; a nested data set field is
//     followed by its child descriptors (depth first) and then by the nested
//     data set's own property list, and its size is the number of
//     descriptors below it at every depth (children, grandchildren...);
//   the top-level data set's property list: u16 count, properties;
//   records: status byte, 2 bits of field status per field of the data set
//     (ceil(2F/8) bytes, field 0 in the lowest bits), then the value of every
//     field whose status is 0, in field order.
//
// ---------------------------------------------------------------------------
// Type word (TDataPacketField::Type, TDataPacketProp::Type): bits 0-5 are the
// base type (dpt*), the higher bits flags (dpf*). How each base type is held
// in a TDataPacketValue (Kind and member) and laid out in a record:
//
//   base type            size         record bytes                  Kind / member
//   dptInt          1    1,2,4,8      two's complement               dvkInt    Int (sign-extended)
//   dptUInt         2    1,2,4,8      unsigned                       dvkUInt   UInt
//   dptBool         3    2 (1,4)      0 = false, 1 = true            dvkBool   Int (the raw word, 0/1)
//   dptFloat        4    8            IEEE double                    dvkFloat  Float
//                        10           80-bit extended                dvkFloat  Float (rounded) + Str
//                                                                     (the 10 raw bytes, kept so that
//                                                                     writing back loses nothing)
//   dptSingle      27    4            IEEE single                    dvkFloat  Float
//   dptBCD          5    see below    BCD cell                       dvkBCD    Str + Int
//   dptFMTBCD      18    see below    BCD cell                       dvkBCD    Str + Int
//   dptDate         6    4            i32 day number, 1 = 0001-01-01 dvkDate   Int (the day number)
//   dptTime         7    4            i32 milliseconds of the day    dvkTime   Int (milliseconds)
//   dptTimeStamp    8    8            double: day number * 86400000  dvkTimeStamp Float (the raw
//                                       + milliseconds of the day               milliseconds)
//   dptSQLTimeStamp 17   16           i16 year, u16 month, day,      dvkSQLTimeStamp SQL (the parts)
//                                     hour, minute, second, u32
//                                     fraction (milliseconds)
//   dptString       9    varying 1/2  length prefix, bytes in the    dvkString Str (UTF-8)
//                                     wire code page (GB18030)
//                        fixed n      n bytes, NUL-padded            dvkString Str (UTF-8, padding
//                                                                     NULs removed)
//   dptWString     10    varying 1/2  length prefix (bytes), UTF-16LE dvkString Str (UTF-8; a lone
//                                                                     surrogate is kept as its
//                                                                     3-byte form)
//   dptBytes       11    varying 1/2/4 length prefix, raw bytes      dvkBytes  Str (raw bytes)
//                        fixed n      n raw bytes                    dvkBytes  Str
//                        (blobs and memos: 0x004B size 4; a memo (SUBTYPE Text) is text in
//                        the wire code page and reads as dvkString, UTF-8)
//   dptNested      14    descriptors  u32 number of detail records,  dvkNested Details() (the
//                        below it     which follow this master                  detail rows, each
//                        (type word   record at once, depth first              laid out by the
//                        0x050E)                                                nested field's Children)
//   12 ADT, 13 array, 15 reference, 16 big decimal, 36 timestamp with offset: refused.
//
// Text in the wire code page (dptString, memos) whose bytes do not convert to
// UTF-8 and back unchanged reads as dvkBytes holding the raw bytes, so that
// nothing is lost; a dvkBytes value is written to such a field as is.
//
// Varying (flag 0x40): the field size is the width of the length prefix; the
// maximum length is the WIDTH property (characters for dptString, bytes for
// dptWString).
//
// BCD cell: byte 0 = precision (number of digit nibbles used), byte 1 = bit 7
// sign (1 = negative), bits 0-5 = number of decimal places, then the digits
// packed two per byte, high nibble first, most significant first; digits past
// the precision must be zero, else the cell is refused. In the model Str is
// the exact decimal text: an optional '-', the integer digits without leading
// zeros (at least "0"), then, when places > 0, '.' and exactly `places`
// digits ("-12.50", "0.000", "7"). Int holds the cell's first two bytes and a
// mark (precision | signPlacesByte << 8 | 0x10000) as read, so that writing
// back gives the same cell while the text still fits them. Int = 0 for a value
// made in code: its cell is written with precision = WIDTH (else all the cell
// holds) and places = DECIMALS (else the text's own places); a text with more
// non-zero places, or more integer digits than fit, is refused. Reading takes
// every cell as the declared field size and, when the packet then does not
// read or does not end exactly after its last record, reads again with
// 18-byte cells (TDataPacket::BcdCellSize records which, and writing follows
// it). The builder declares BCD fields with size 18, so both readings agree.
//
// Memos: dptBytes with SUBTYPE Text (or Memo) hold wire code page text and
// read as dvkString; SUBTYPE WideText holds UTF-16LE text and reads as
// dvkString too. Other blobs read as dvkBytes.
//
// XML form (read only): DATAPACKET / METADATA / FIELDS / FIELD (attrname,
// fieldname, fieldtype, WIDTH, DECIMALS, SUBTYPE, required, readonly, hidden,
// linkfield, PARAM children) and PARAMS; ROWDATA / ROW with RowState and one
// attribute per non-NULL field; nested rows as <field><ROWfield .../></field>.
// fieldtype gives the type word and size (i1..i8, ui1..ui8, boolean = size 2,
// r4, r8, r10, fixed and fixedFMT = size 18, date, time, dateTime,
// SQLdateTime, string and string.uni with a 1-byte prefix for WIDTH <= 254
// else 2, bin.hex = blob, nested); the field properties come in the order
// SUBTYPE, DECIMALS, WIDTH, then PARAMs. Values: decimal numbers, TRUE/FALSE,
// yyyymmdd, hh:nn:sszzz, yyyymmddThh:nn:sszzz (time optional), memo text,
// other bin.hex values base64. FromXml is set; Version stays 0.
//
// Field attributes (dpa*): 0x01 hidden, 0x02 read-only, 0x04 required,
// 0x08 link field; other bits are kept as read.
//
// Record status (dprs*): 0x00 unmodified, 0x01 original (replaced by a later
// version), 0x02 deleted, 0x04 inserted, 0x08 modified, 0x40 detail updated.
// Field status (TDataPacketValue::Status, dpfs*): 0 value, 1 NULL,
// 2 not changed (the value of the version it replaces: see ResolvedValue),
// 3 kept as read.
//
// Properties (field properties and data-set properties alike): name, u16
// size, u16 type, value. Array flag 0x80: u32 count then count * size bytes;
// varying 0x40: a `size`-byte length prefix then the bytes; else `size`
// bytes. Known names: WIDTH, DECIMALS (u16), SUBTYPE (varying string with a
// terminating NUL counted in its length), DEFAULT_ORDER and PRIMARY_KEY
// (u16 arrays of 1-based field numbers), LCID (i32), CHANGE_LOG (u32 array of
// triples record, previous, action; 1-based), AUTOINCVALUE (i32),
// DATASET_DELTA (u32, 1 = a delta). Unknown properties are kept as read.
//
// Exact round trip: a packet decoded and encoded again unchanged gives the
// same bytes (header version and flags, property order, raw property bytes,
// BCD cell bytes, extended floats and every value are kept).
// ---------------------------------------------------------------------------
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"

// Raised for a malformed, truncated or unsupported packet, and for a model that
// cannot be written; the message says what is wrong and, when reading, at
// which byte offset.
class EDataPacketError : public Exception {
 public:
  using Exception::Exception;
};

// Base types (bits 0-5 of a type word).
inline constexpr uint16_t dptUnknown = 0;
inline constexpr uint16_t dptInt = 1;
inline constexpr uint16_t dptUInt = 2;
inline constexpr uint16_t dptBool = 3;
inline constexpr uint16_t dptFloat = 4;
inline constexpr uint16_t dptBCD = 5;
inline constexpr uint16_t dptDate = 6;
inline constexpr uint16_t dptTime = 7;
inline constexpr uint16_t dptTimeStamp = 8;
inline constexpr uint16_t dptString = 9;
inline constexpr uint16_t dptWString = 10;
inline constexpr uint16_t dptBytes = 11;
inline constexpr uint16_t dptADT = 12;
inline constexpr uint16_t dptArray = 13;
inline constexpr uint16_t dptNested = 14;
inline constexpr uint16_t dptReference = 15;
inline constexpr uint16_t dptBigDecimal = 16;
inline constexpr uint16_t dptSQLTimeStamp = 17;
inline constexpr uint16_t dptFMTBCD = 18;
inline constexpr uint16_t dptSingle = 27;
inline constexpr uint16_t dptSQLTimeStampOffset = 36;

// Type word flags.
inline constexpr uint16_t dpfTypeMask = 0x003F;
inline constexpr uint16_t dpfVarying = 0x0040;
inline constexpr uint16_t dpfArray = 0x0080;
inline constexpr uint16_t dpfPseudo = 0x0100;
inline constexpr uint16_t dpfCompressedArray = 0x0200;
inline constexpr uint16_t dpfEmbedded = 0x0400;
inline constexpr uint16_t dpfIncludeInDelta = 0x8000;

// Type word of a nested data set field.
constexpr uint16_t dptNestedWord = dpfEmbedded | dpfPseudo | dptNested;  // 0x050E

// Field attributes.
inline constexpr uint16_t dpaHidden = 0x0001;
inline constexpr uint16_t dpaReadOnly = 0x0002;
inline constexpr uint16_t dpaRequired = 0x0004;
inline constexpr uint16_t dpaLink = 0x0008;

// Record status bits.
inline constexpr uint8_t dprsUnmodified = 0x00;
inline constexpr uint8_t dprsOriginal = 0x01;
inline constexpr uint8_t dprsDeleted = 0x02;
inline constexpr uint8_t dprsInserted = 0x04;
inline constexpr uint8_t dprsModified = 0x08;
inline constexpr uint8_t dprsUnused = 0x20;
inline constexpr uint8_t dprsDetailUpdated = 0x40;

// Field status of one value in a record.
inline constexpr uint8_t dpfsValue = 0;
inline constexpr uint8_t dpfsNull = 1;
inline constexpr uint8_t dpfsNotChanged = 2;
inline constexpr uint8_t dpfsNullNotChanged = 3;

// Change log actions.
inline constexpr uint32_t dpcaDeleted = 2;
inline constexpr uint32_t dpcaInserted = 4;
inline constexpr uint32_t dpcaModified = 8;
inline constexpr uint32_t dpcaDetailUpdated = 64;

// What a value holds (see the table above).
enum TDataPacketValueKind : uint8_t {
  dvkNone = 0,  // no value (Status is not dpfsValue)
  dvkInt,
  dvkUInt,
  dvkBool,
  dvkFloat,
  dvkBCD,
  dvkDate,
  dvkTime,
  dvkTimeStamp,
  dvkSQLTimeStamp,
  dvkString,
  dvkBytes,
  dvkNested,
};

// The parts of an SQL timestamp, exactly as stored.
struct TSQLTimeStamp {
  int16_t Year = 0;
  uint16_t Month = 0;
  uint16_t Day = 0;
  uint16_t Hour = 0;
  uint16_t Minute = 0;
  uint16_t Second = 0;
  uint32_t Fraction = 0;  // milliseconds
  bool operator==(const TSQLTimeStamp&) const = default;
};

struct TDataPacketRow;
using TDataPacketRows = std::vector<TDataPacketRow>;

// One field's value in one record.
class TDataPacketValue {
 public:
  uint8_t Status = dpfsNull;  // dpfs*
  TDataPacketValueKind Kind = dvkNone;
  union {
    int64_t Int = 0;
    uint64_t UInt;
    double Float;
    TSQLTimeStamp SQL;
  };
  std::string Str;  // strings (UTF-8), bytes, BCD text, raw extended float

  TDataPacketValue() {}
  TDataPacketValue(const TDataPacketValue& other);
  TDataPacketValue(TDataPacketValue&& other) noexcept;
  TDataPacketValue& operator=(const TDataPacketValue& other);
  TDataPacketValue& operator=(TDataPacketValue&& other) noexcept;
  ~TDataPacketValue() {
    if (details_) FreeDetails(details_);
  }

  // Makers: each gives a value with Status dpfsValue.
  static TDataPacketValue Null() { return {}; }
  static TDataPacketValue NotChanged();
  static TDataPacketValue FromInt(int64_t v);
  static TDataPacketValue FromUInt(uint64_t v);
  static TDataPacketValue FromBool(bool v);
  static TDataPacketValue FromFloat(double v);
  // `decimal`: [-]digits[.digits]; refused (EDataPacketError) if malformed.
  // Normalised to the form described above.
  static TDataPacketValue FromBCD(std::string_view decimal);
  static TDataPacketValue FromDate(TDateTime d);       // whole days of d
  static TDataPacketValue FromTime(TDateTime t);       // time of day of t, to the millisecond
  static TDataPacketValue FromDateTime(TDateTime dt);  // dvkTimeStamp, to the millisecond
  static TDataPacketValue FromSQLTimeStamp(const TSQLTimeStamp& ts);
  static TDataPacketValue FromString(std::string utf8);
  static TDataPacketValue FromBytes(std::string bytes);
  static TDataPacketValue FromDetails(TDataPacketRows rows);

  bool IsNull() const { return Status != dpfsValue; }
  // Date, time, timestamp and SQL timestamp values as a TDateTime (the OLE
  // date); 0 for a day number <= 0. Raises EDataPacketError for other kinds.
  TDateTime AsDateTime() const;
  // Detail rows of a dvkNested value (empty for any other kind).
  const TDataPacketRows& Details() const;
  TDataPacketRows& Details();  // makes the value dvkNested if it is not

  bool operator==(const TDataPacketValue& other) const;

 private:
  static void FreeDetails(TDataPacketRows* rows);
  TDataPacketRows* details_ = nullptr;  // owned, only for dvkNested
};

struct TDataPacketRow {
  uint8_t Status = dprsUnmodified;       // dprs*
  std::vector<TDataPacketValue> Values;  // one per field of its data set
  bool operator==(const TDataPacketRow&) const = default;
};

// An optional parameter of a field or a data set. Data holds the value bytes
// exactly as stored after the type word, without the length prefix of a
// varying value and without the count of an array (whose elements are
// Data.size() / Size).
struct TDataPacketProp {
  std::string Name;
  uint16_t Size = 0;
  uint16_t Type = 0;
  std::string Data;

  bool IsArray() const { return (Type & dpfArray) != 0; }
  bool IsVarying() const { return (Type & dpfVarying) != 0; }
  // A fixed integer, unsigned or boolean value of size 1, 2, 4 or 8; an
  // EDataPacketError for anything else.
  int64_t AsInteger() const;
  // A varying string value, without its terminating NUL, converted from the
  // wire code page.
  std::string AsString() const;
  // The elements of an integer array.
  std::vector<int64_t> AsIntegers() const;
  // A short text of the value for messages and XML-like displays.
  std::string DisplayText() const;

  static TDataPacketProp Integer(std::string name, int64_t value, uint16_t size = 4, uint16_t type = dptInt);
  static TDataPacketProp UInt16(std::string name, uint16_t value) {
    return Integer(std::move(name), value, 2, dptUInt);
  }
  // Varying string with a 2-byte prefix and a counted NUL (as SUBTYPE).
  static TDataPacketProp String(std::string name, std::string_view utf8);
  static TDataPacketProp Integers(std::string name, const std::vector<int64_t>& values, uint16_t elementSize,
                                  uint16_t elementType = dptUInt);

  bool operator==(const TDataPacketProp&) const = default;
};

const TDataPacketProp* FindDataPacketProp(const std::vector<TDataPacketProp>& props, std::string_view name);
// Replaces the property of that name, or appends it.
void SetDataPacketProp(std::vector<TDataPacketProp>& props, TDataPacketProp prop);
void RemoveDataPacketProp(std::vector<TDataPacketProp>& props, std::string_view name);

struct TDataPacketField {
  std::string Name;  // UTF-8, as the data set knows it (spaces allowed)
  // See the table above. For a nested field: the number of descriptors below
  // it at every depth, as read; writing counts them from Children.
  uint16_t Size = 0;
  uint16_t Type = 0;  // full type word
  uint16_t Attributes = 0;
  std::vector<TDataPacketProp> Props;
  // Nested data set fields only: the detail's fields and its own property list.
  std::vector<TDataPacketField> Children;
  std::vector<TDataPacketProp> ChildParams;

  uint16_t BaseType() const { return Type & dpfTypeMask; }
  bool IsVarying() const { return (Type & dpfVarying) != 0; }
  bool IsNested() const { return BaseType() == dptNested; }
  const TDataPacketProp* FindProp(std::string_view name) const { return FindDataPacketProp(Props, name); }
  int Width() const;            // WIDTH, or -1
  int Decimals() const;         // DECIMALS, or -1
  std::string SubType() const;  // SUBTYPE, or ""
  // Kind of the values of this field (dvkNone for unsupported types).
  TDataPacketValueKind ValueKind() const;

  bool operator==(const TDataPacketField&) const = default;
};

struct TChangeLogEntry {
  uint32_t Record = 0;    // 1-based record number
  uint32_t Previous = 0;  // 1-based record it replaces, 0 if none
  uint32_t Action = 0;    // dpca*
  bool operator==(const TChangeLogEntry&) const = default;
};

struct TDataPacket {
  // Header. Version 0 = choose when writing (1, or 2 when a type >= 12 is
  // present); a decoded packet keeps what it had.
  uint32_t Version = 0;
  uint32_t Flags = 3;
  // The data offset as read when Flags lacks bit 1 (kept for writing back);
  // otherwise the offset is computed.
  uint16_t RawDataOffset = 0;
  // 0: BCD cells are the declared field size; 18: every BCD cell is 18 bytes.
  uint8_t BcdCellSize = 0;
  bool FromXml = false;  // decoded from the XML form

  std::vector<TDataPacketField> Fields;
  std::vector<TDataPacketProp> Params;  // data-set properties, in order
  TDataPacketRows Rows;

  // Index of a top-level field by name, without regard to ASCII case; -1.
  int FieldIndex(std::string_view name) const;
  // Number of field descriptors, nested children included (the header's count).
  size_t TotalFieldCount() const;

  // CHANGE_LOG as triples (empty when absent), and setting it (an empty list
  // removes the property).
  std::vector<TChangeLogEntry> ChangeLog() const;
  void SetChangeLog(const std::vector<TChangeLogEntry>& log);
  bool IsDelta() const;  // DATASET_DELTA = 1

  // The effective value of a top-level field: a "not changed" value is looked
  // up in the version the record replaces (by the change log, or in a delta by
  // an original record 0x01 just before a modified one 0x08) until a stored
  // value or NULL is found; with no earlier version it reads as NULL. Cheap
  // for every cell: the links between versions are worked out once and kept
  // while Rows and the change log stay where they are (after changing record
  // statuses in place, call ForgetLinks).
  const TDataPacketValue& ResolvedValue(size_t row, size_t field) const;
  // Resolves every "not changed" value of top-level rows in place.
  void ResolveNotChanged();
  void ForgetLinks() const { links_.reset(); }

  bool operator==(const TDataPacket& o) const {
    return Version == o.Version && Flags == o.Flags && RawDataOffset == o.RawDataOffset &&
           BcdCellSize == o.BcdCellSize && FromXml == o.FromXml && Fields == o.Fields && Params == o.Params &&
           Rows == o.Rows;
  }

 private:
  struct TLinks;
  const TLinks& Links() const;
  mutable std::shared_ptr<const TLinks> links_;
};

// Reads a packet: the binary form, or the XML form when the first non-space
// byte is '<'. Raises EDataPacketError.
TDataPacket DecodeDataPacket(const void* data, size_t len);
inline TDataPacket DecodeDataPacket(std::string_view bytes) { return DecodeDataPacket(bytes.data(), bytes.size()); }
// Appends the bytes a string value has in a packet (the wire code page) for
// the UTF-8 text `utf8` to `out`, as the codec writes them; false when the
// text is not valid UTF-8 (`out` then holds a part of it). For writers of
// packets outside the codec (the server's result packets).
bool AppendPacketText(std::string_view utf8, std::string& out);

// Writes the binary form. Raises EDataPacketError when the model cannot be
// written (a value of the wrong kind, a string too long for its prefix, more
// than 65535 fields, metadata past 64 KiB...).
std::string EncodeDataPacket(const TDataPacket& packet);

// Fuzzing entry: decodes, and when that succeeds encodes, decodes again and
// checks that binary input comes back as the same model and the same bytes,
// and that writing is stable (XML input: the second writing equals the
// first). Raises EDataPacketError with "self check" in its message when a
// check fails; returns false when the input is refused (read or write).
bool DataPacketSelfCheck(const void* data, size_t len);

// Day number (1 = 0001-01-01) and timestamp milliseconds for a TDateTime and back.
int32_t DataPacketDay(TDateTime d);
TDateTime DataPacketDayToDate(int32_t day);
double DataPacketTimeStamp(TDateTime dt);
TDateTime DataPacketTimeStampToDateTime(double ms);

// ---------------------------------------------------------------------------
// TDataPacketBuilder: makes a packet from a result set.
//
//   TDataPacketBuilder b;
//   b.AddString("CODE", 10);            // varying string, WIDTH 10
//   b.AddInteger("QTY");                // i32
//   b.AddBCD("PRICE", 12, 2);           // BCD precision 12, scale 2
//   b.AddSQLTimeStamp("SOLDAT");
//   b.AppendRow();                      // all NULL
//   b.SetString(0, "A01"); b.SetInteger(1, 3); b.SetBCD(2, "12.50");
//   b.SetDateTime(3, Now());
//   std::string bytes = b.Encode();
//
// Each Add* returns the field's index; Field(i) gives the descriptor to set
// attributes (dpaRequired...) or more properties. Setters work on the last
// appended row and check the value against the field's type, converting where
// it is exact (an integer into a float or BCD field, a TDateTime into a date,
// time, timestamp or SQL timestamp field); any other mismatch raises
// EDataPacketError naming the field.
class TDataPacketBuilder {
 public:
  int AddString(const std::string& name, int width);           // 0x49, prefix 1 (WIDTH<=254) or 2
  int AddFixedString(const std::string& name, int width);      // as AddString, SUBTYPE FixedChar
  int AddWideString(const std::string& name, int widthChars);  // 0x4A, WIDTH in bytes
  int AddInteger(const std::string& name, int size = 4);       // signed, size 1/2/4/8
  int AddSmallInt(const std::string& name) { return AddInteger(name, 2); }
  int AddLargeInt(const std::string& name) { return AddInteger(name, 8); }
  int AddUnsigned(const std::string& name, int size = 4);
  int AddAutoInc(const std::string& name);  // i32, read-only, SUBTYPE Autoinc
  int AddBoolean(const std::string& name);
  int AddFloat(const std::string& name);                             // double
  int AddMoney(const std::string& name);                             // double, SUBTYPE Money
  int AddBCD(const std::string& name, int precision, int scale);     // size 18
  int AddFMTBCD(const std::string& name, int precision, int scale);  // size 18
  int AddDate(const std::string& name);
  int AddTime(const std::string& name);
  int AddDateTime(const std::string& name);
  int AddSQLTimeStamp(const std::string& name);  // size 16, SUBTYPE Formatted
  int AddMemo(const std::string& name);          // blob, SUBTYPE Text
  int AddBlob(const std::string& name);          // blob, SUBTYPE Binary
  int AddField(TDataPacketField field);          // anything else

  TDataPacketField& Field(int index);
  size_t FieldCount() const { return packet_.Fields.size(); }
  void SetParam(TDataPacketProp prop);  // a data-set property

  TDataPacketRow& AppendRow();  // a row of NULLs
  void SetNull(int field);
  void SetInteger(int field, int64_t v);
  void SetFloat(int field, double v);
  void SetBoolean(int field, bool v);
  void SetBCD(int field, std::string_view decimal);
  void SetDateTime(int field, TDateTime v);
  void SetSQLTimeStamp(int field, const TSQLTimeStamp& ts);
  void SetString(int field, std::string utf8);  // string, memo (converted to the wire code page)
  void SetBytes(int field, std::string bytes);
  void SetValue(int field, TDataPacketValue v);  // as is

  const TDataPacket& Packet() const { return packet_; }
  TDataPacket TakePacket() { return std::move(packet_); }
  std::string Encode() const { return EncodeDataPacket(packet_); }

 private:
  int Add(std::string name, uint16_t type, uint16_t size);
  TDataPacketValue& Cell(int field);
  TDataPacket packet_;
};
