// Reading the binary form of a data packet: header, metadata, values by
// type family, and records into the codec's model.
#include "platform/db/DataPacketReader.h"

#include <cstdio>
#include <cstring>

#include "platform/db/DataPacketText.h"

namespace datapacket_detail {

// Reached only from Need, before the position moves, so the offset in the message is where the
// unfinished item starts, not where the bytes run out.
void TByteReader::Short(size_t k, const char* what) const {
  FailAt(pos_, std::string("packet ends inside ") + what + ": " + Num(k) + " bytes needed, " + Num(Left()) + " left");
}

namespace {

// Reads a counted property list, used for fields, nested data sets and the packet itself. `owner`
// only serves the messages. Properties are appended to `props` in packet order.
void ReadProps(TByteReader& r, std::vector<TDataPacketProp>& props, const std::string& owner) {
  const size_t at = r.Pos();
  const uint16_t count = r.U16("a property count");
  // The smallest property takes 5 bytes: an empty name's length byte, a 2-byte size and a 2-byte
  // type. Testing this first keeps a damaged count from driving the reserve below.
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
    // The array bit is tested before the varying bit, so a type with both set is read as an array.
    if (p.Type & dpfArray) {
      const uint32_t n = r.U32("a property array count");
      if (p.Size == 0 && n != 0)  // no element bytes to carry the count: it could not be written back
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": array of " + Num(n) + " elements of 0 bytes");
      // Widened to 64 bits before multiplying: 0x40000000 elements of 4 bytes make 2^32, which
      // would wrap to 0 in 32 bits and pass the check below.
      len = static_cast<uint64_t>(n) * p.Size;
      if (len > r.Left())
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": array of " + Num(n) + " elements of " +
                        Num(p.Size) + " bytes runs past the end of the packet");
    } else if (p.Type & dpfVarying) {
      // For a varying property Size is the width of the length prefix, not the length of the data,
      // so it must be a width that UInt can fetch.
      if (!IsPrefixSize(p.Size))
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": length prefix of " + Num(p.Size) + " bytes");
      len = r.UInt(p.Size, "a property length");
      if (len > r.Left())
        FailAt(pat, "property " + Quoted(p.Name) + " of " + owner + ": length " + Num(len) +
                        " runs past the end of the packet");
    } else {
      len = p.Size;
    }
    // Each branch has left a length that either was compared with the bytes left or is at most
    // 65535, so the cast to size_t loses nothing.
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
void ReadField(TByteReader& r, TDataPacketField& f, uint32_t& left, const TDataPacketField* parent, int depth) {
  const size_t at = r.Pos();
  // Counts this descriptor itself. Callers must pass a `left` above 0, as both loops that call
  // this do, or the unsigned count would wrap.
  --left;
  const uint8_t nlen = r.U8("a field descriptor");
  f.Name.assign(reinterpret_cast<const char*>(r.Take(nlen, "a field name")), nlen);
  f.Size = r.U16("a field descriptor");
  f.Type = r.U16("a field descriptor");
  f.Attributes = r.U16("a field descriptor");
  ReadProps(r, f.Props, "field " + Quoted(f.Name));
  CheckFieldType(f, static_cast<int64_t>(at));
  if (!f.IsNested()) return;
  // Top-level fields have depth 0, so a nested field at depth kMaxDepth is refused. This bounds
  // the recursion whatever sizes the packet claims.
  if (depth >= kMaxDepth) FailAt(at, "nested data sets deeper than " + Num(kMaxDepth) + " levels");
  // With 10 fields in the header, a plain field and then a nested one of size 5 leave 8 before
  // this test. 5 fits, and 3 remain for the fields after it.
  if (f.Size > left)
    FailAt(at, "nested field " + Quoted(f.Name) + " counts " + Num(f.Size) +
                   " child fields below it, at every depth, but " +
                   (parent ? "its parent " + Quoted(parent->Name) : std::string("the header's field count")) +
                   " leaves only " + Num(left));
  // A descriptor takes at least 9 bytes: the name's length byte, then size, type, attributes and
  // property count at 2 bytes each.
  if (static_cast<uint64_t>(f.Size) * 9 > r.Left())
    FailAt(at, "nested field " + Quoted(f.Name) + ": " + Num(f.Size) + " child fields run past the end of the packet");
  // Each call takes one from `below`, plus the whole subtree when the child is nested. The size
  // test in that call keeps the subtraction from passing 0, so the loop ends exactly there.
  uint32_t below = f.Size;
  while (below > 0) {
    f.Children.emplace_back();
    ReadField(r, f.Children.back(), below, &f, depth + 1);
  }
  // The descendants were counted down in `below`, so this level still has to be charged for the
  // whole subtree.
  left -= f.Size;
  // The nested data set's own properties come after the last descriptor below it, so they can only
  // be read once the children are done.
  ReadProps(r, f.ChildParams, "nested data set " + Quoted(f.Name));
}

// --- values, by type family ---------------------------------------------------

void ReadInteger(TByteReader& r, const TFieldCodec& c, TDataPacketValue& v) {
  const char* what = c.base == dptBool ? "a boolean value" : "an integer value";
  const uint64_t raw = r.UInt(c.size, what);
  switch (c.base) {
    case dptInt:
      v.Kind = dvkInt;
      // The raw word arrives zero-extended, so the sign must be spread from the field's own width:
      // bytes FF FF of a 2-byte field give 65535 here and -1 after it.
      v.Int = SignExtendLE(raw, c.size);
      break;
    case dptUInt:
      v.Kind = dvkUInt;
      v.UInt = raw;
      break;
    default:  // dptBool: the raw word
      v.Kind = dvkBool;
      v.Int = static_cast<int64_t>(raw);
      break;
  }
}

// An 8-byte value is copied bit for bit. The other widths are converted to double, and the
// original bytes go to Str where the conversion can lose something.
void ReadFloat(TByteReader& r, const TFieldCodec& c, TDataPacketValue& v) {
  v.Kind = dvkFloat;
  const unsigned char* p = r.Take(c.size, "a float value");
  if (c.size == 8) {
    std::memcpy(&v.Float, p, 8);
  } else if (c.size == 4) {
    float f;
    std::memcpy(&f, p, 4);
    v.Float = f;
    if (f != f) v.Str.assign(reinterpret_cast<const char*>(p), 4);  // keep a NaN's payload
  } else {
    // The 10 bytes fill the low part of an x87 extended value, and starting from 0 leaves the
    // padding defined. A double has fewer mantissa bits, so the exact bytes are kept in Str as
    // well.
    long double ld = 0;
    std::memcpy(&ld, p, 10);
    v.Float = static_cast<double>(ld);
    v.Str.assign(reinterpret_cast<const char*>(p), 10);
  }
}

void ReadBcd(TByteReader& r, const TFieldCodec& c, TDataPacketValue& v) {
  // Saved before the call because the order in which arguments are evaluated is not fixed: r.Pos()
  // among them might already be past the cell.
  const size_t at = r.Pos();
  // The width is the layout's bcdCell, not the declared size, since ReadPacketRecords may read the
  // same records again with 18-byte cells.
  DecodeBcd(r.Take(c.bcdCell, "a BCD value"), c.bcdCell, v, at, c.field->Name);
}

void ReadDateTime(TByteReader& r, const TFieldCodec& c, TDataPacketValue& v) {
  switch (c.base) {
    case dptDate:
      v.Kind = dvkDate;
      v.Int = SignExtendLE(r.UInt(4, "a date value"), 4);
      return;
    case dptTime:
      v.Kind = dvkTime;
      v.Int = SignExtendLE(r.UInt(4, "a time value"), 4);
      return;
    case dptTimeStamp:
      v.Kind = dvkTimeStamp;
      std::memcpy(&v.Float, r.Take(8, "a timestamp value"), 8);
      return;
    default: {  // dptSQLTimeStamp
      // The 16 bytes are a signed year, five unsigned 16-bit parts at offsets 2 to 10, and a
      // 32-bit fraction at 12.
      const unsigned char* p = r.Take(16, "an SQL timestamp value");
      v.Kind = dvkSQLTimeStamp;
      v.SQL.Year = GetLE<int16_t>(p);
      v.SQL.Month = GetLE<uint16_t>(p + 2);
      v.SQL.Day = GetLE<uint16_t>(p + 4);
      v.SQL.Hour = GetLE<uint16_t>(p + 6);
      v.SQL.Minute = GetLE<uint16_t>(p + 8);
      v.SQL.Second = GetLE<uint16_t>(p + 10);
      v.SQL.Fraction = GetLE<uint32_t>(p + 12);
      return;
    }
  }
}

// Strings, Unicode strings, bytes and blobs: a length prefix (varying) or a
// fixed size with its padding stripped; wire code page text that does not
// convert stays as its bytes (dvkBytes).
void ReadTextOrBytes(TByteReader& r, const TFieldCodec& c, TDataPacketValue& v) {
  const size_t at = r.Pos();
  // For a varying field c.size is the width of the prefix, and the length read from it replaces
  // this value.
  size_t len = c.size;
  if (c.varying) {
    len = static_cast<size_t>(r.UInt(c.size, "a length prefix"));
    if (len > r.Left())
      FailAt(at, "value of field " + Quoted(c.field->Name) + ": length " + Num(len) +
                     " runs past the end of the packet (" + Num(r.Left()) + " bytes left)");
  }
  const unsigned char* p = r.Take(len, "a value");
  // Take has already consumed the full fixed width, so trimming shortens only the value and the
  // reader stays aligned. Fixed byte fields keep their zeros, as these may be data. UTF-16 text is
  // trimmed in pairs: 41 00 00 00 becomes 41 00, keeping the high byte of the "A".
  if (!c.varying) {
    if (c.base == dptString)
      while (len > 0 && p[len - 1] == 0) --len;
    else if (c.base == dptWString)
      while (len >= 2 && p[len - 1] == 0 && p[len - 2] == 0) len -= 2;
  }
  const std::string_view raw(reinterpret_cast<const char*>(p), len);
  if (c.base == dptString || (c.base == dptBytes && c.memo)) {
    v.Kind = dvkString;
    if (!WireToUtf8(raw, v.Str)) {
      v.Kind = dvkBytes;
      // assign replaces whatever the failed conversion may have put into Str.
      v.Str.assign(raw);
    }
  } else if ((c.base == dptWString || c.wideMemo) && len % 2 == 0) {
    v.Kind = dvkString;
    DecodeUtf16LeBytes(raw, v.Str);
  } else if (c.base == dptWString) {
    // An odd length is an error only for a Unicode string field. A wide memo of odd length falls
    // through to the next branch and is kept as bytes.
    FailAt(at, "Unicode value of field " + Quoted(c.field->Name) + " has an odd length " + Num(len));
  } else {
    v.Kind = dvkBytes;
    v.Str.assign(raw);
  }
}

// The model's records (DecodeDataPacket).
struct TModelSink {
  TDataPacketRows* rows;

  // ReadRecords checks the count against the bytes left before calling this, so a damaged count
  // cannot ask for a huge reservation.
  void Reserve(uint64_t n) { rows->reserve(rows->size() + static_cast<size_t>(n)); }
  // The returned pointer leads into the rows vector, so it is good only until the vector
  // reallocates. Detail records go into other vectors and leave it valid.
  TDataPacketRow* BeginRecord(uint8_t status, size_t fields) {
    TDataPacketRow& row = rows->emplace_back();
    row.Status = status;
    row.Values.resize(fields);
    return &row;
  }
  TDataPacketValue& ValueSlot(TDataPacketRow* row, size_t k) {
    TDataPacketValue& v = row->Values[k];
    v.Status = dpfsValue;
    return v;
  }
  void ValueRead(TDataPacketRow*, size_t, TDataPacketValue&) {}
  void NoValue(TDataPacketRow* row, size_t k, uint8_t status) { row->Values[k].Status = status; }
  // Marks the value as present even when the count is 0, so an empty nested data set stays
  // distinct from a NULL one.
  TModelSink Details(TDataPacketRow* row, size_t k) {
    TDataPacketValue& v = row->Values[k];
    v.Status = dpfsValue;
    return TModelSink{&v.Details()};
  }
};

}  // namespace

void ReadValue(TByteReader& r, const TFieldCodec& c, TDataPacketValue& v) {
  switch (c.base) {
    case dptInt:
    case dptUInt:
    case dptBool:
      return ReadInteger(r, c, v);
    case dptFloat:
    case dptSingle:
      return ReadFloat(r, c, v);
    case dptBCD:
    case dptFMTBCD:
      return ReadBcd(r, c, v);
    case dptDate:
    case dptTime:
    case dptTimeStamp:
    case dptSQLTimeStamp:
      return ReadDateTime(r, c, v);
    case dptString:
    case dptWString:
    case dptBytes:
      return ReadTextOrBytes(r, c, v);
    default:
      FailAt(r.Pos(), "field " + Quoted(c.field->Name) + " has an unsupported type");
  }
}

// The count is not checked here. ReadRecords tests it when it descends, against the bytes left at
// that point.
uint32_t ReadDetailCount(TByteReader& r) { return r.U32("a nested data set value"); }

void CheckRecordCount(const TByteReader& r, const TRecordLayout& l, uint64_t count) {
  // Divides rather than multiplies, so a large count cannot overflow. With one byte of status bits
  // a record needs 2 bytes, and 11 bytes left allow at most 5 records.
  const uint64_t minimal = 1 + l.statusBytes;
  if (count > r.Left() / minimal)
    FailAt(r.Pos(), "record count " + Num(count) + " runs past the end of the packet (" + Num(r.Left()) +
                        " bytes left, each record needs at least " + Num(minimal) + ")");
}

const unsigned char* ReadFieldStatusBits(TByteReader& r, const TRecordLayout& l) {
  const unsigned char* bits = r.Take(l.statusBytes, "the field status bits of a record");
  const size_t nf = l.fields.size();
  // Each field has two bits, lowest first. Five fields use two bits of their second byte, so
  // shifting it right by 2 must give 0. With a multiple of 4, including no fields, there are no
  // spare bits to test.
  if (nf % 4 && (bits[l.statusBytes - 1] >> ((nf % 4) * 2)) != 0)
    FailAt(r.Pos() - 1, "field status bits are set for fields past the last of " + Num(nf));
  return bits;
}

TPacketHead ReadPacketHead(const unsigned char* data, size_t len) {
  TByteReader r(data, len);
  TPacketHead head;
  TDataPacket& p = head.meta;
  // Tested before the length, so short input that is not a packet is reported as a wrong signature
  // rather than a truncated header.
  if (len >= 4 && GetLE<uint32_t>(data) != kMagic) {
    char b[80];
    std::snprintf(b, sizeof b, "wrong signature %02X %02X %02X %02X (expected 96 19 E0 BD)", data[0], data[1], data[2],
                  data[3]);
    FailAt(0, b);
  }
  // The fetches below rely on the header's fixed order: signature at 0, version at 4, header size
  // at 8, field count at 12, record count at 14, flags at 18, data offset at 22. The offsets in
  // the messages match it.
  r.Need(kHeaderSize, "the header");
  r.U32("the header");
  p.Version = r.U32("the header");
  if (p.Version < 1 || p.Version > 4) FailAt(4, "unsupported packet version " + Num(p.Version));
  const uint32_t headerSize = r.U32("the header");
  if (headerSize != kHeaderSize) FailAt(8, "header size " + Num(headerSize) + ", expected 24");
  uint32_t fieldCount = r.U16("the header");
  head.recordCount = r.U32("the header");
  p.Flags = r.U32("the header");
  const uint16_t dataOffset = r.U16("the header");
  if (!(p.Flags & 1)) FailAt(18, "packets without metadata (flags " + Num(p.Flags) + ") are not supported");
  if (static_cast<uint64_t>(fieldCount) * 9 > r.Left())
    FailAt(12, "field count " + Num(fieldCount) + " runs past the end of the packet");
  // ReadField lowers fieldCount through its reference, by more than one for a nested field, so
  // only top-level fields are added here.
  while (fieldCount > 0) {
    p.Fields.emplace_back();
    ReadField(r, p.Fields.back(), fieldCount, nullptr, 0);
  }
  ReadProps(r, p.Params, "the data set");
  head.recordsAt = r.Pos();
  if (p.Flags & 2) {
    const size_t metaEnd = head.recordsAt;
    // The stored offset has 16 bits, so for longer metadata its low half is accepted: an end at
    // 70000 matches a stored 4464.
    if (dataOffset != metaEnd && !(metaEnd > 0xFFFF && dataOffset == (metaEnd & 0xFFFF)))
      FailAt(22, "data offset " + Num(dataOffset) + " does not match the end of the metadata at " + Num(metaEnd));
  } else {
    p.RawDataOffset = dataOffset;
  }
  return head;
}

// Each change log entry is three numbers. The first must be a record from 1 to `records`, and the
// second may also be 0. The third is not checked. A missing CHANGE_LOG passes.
void CheckChangeLog(const std::vector<TDataPacketProp>& params, size_t records, size_t at, bool xml) {
  auto fail = [&](const std::string& what) {
    if (xml) throw EDataPacketError("Invalid XML data packet: " + what);
    FailAt(at, what);
  };
  const TDataPacketProp* cl = FindDataPacketProp(params, "CHANGE_LOG");
  if (!cl) return;
  if (!cl->IsArray() || cl->Size == 0 || cl->Size > 8) fail("CHANGE_LOG is not an integer array");
  const std::vector<int64_t> v = cl->AsIntegers();
  if (v.size() % 3) fail("CHANGE_LOG holds " + Num(v.size()) + " numbers, not triples");
  const int64_t n = static_cast<int64_t>(records);
  for (size_t i = 0; i < v.size(); i += 3) {
    if (v[i] < 1 || v[i] > n || v[i + 1] < 0 || v[i + 1] > n)
      fail("CHANGE_LOG entry " + Num(i / 3 + 1) + " (" + IntToStr(v[i]) + ", " + IntToStr(v[i + 1]) +
           ") refers to a record outside 1.." + IntToStr(n));
  }
}

TDataPacket DecodeBinaryPacket(const unsigned char* data, size_t len) {
  TPacketHead head = ReadPacketHead(data, len);
  TDataPacket p = std::move(head.meta);
  p.BcdCellSize = ReadPacketRecords(data, len, head.recordsAt, p.Fields, [&](TByteReader& r, const TRecordLayout& l) {
    // ReadPacketRecords may call this twice, so rows left by a failed first reading must go before
    // the second.
    p.Rows.clear();
    TModelSink sink{&p.Rows};
    ReadRecords(r, l, head.recordCount, sink);
  });
  // Runs after the records because entries are checked against the number of top-level rows
  // actually read. An error is reported at the end of the metadata.
  CheckChangeLog(p.Params, p.Rows.size(), head.recordsAt, false);
  return p;
}

}  // namespace datapacket_detail
