// Writing the binary form of a data packet: header, metadata, and the
// records with their values by type family.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "platform/db/DataPacketLayout.h"
#include "platform/db/DataPacketText.h"
#include "platform/db/DataPacket_internal.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/LittleEndian.h"

namespace datapacket_detail {

namespace {

// Serializes a packet model into one growing byte buffer, in a single forward pass.
// EncodeBinaryPacket reserves the header, writes the field descriptors and properties, fills in
// the header once their count and end are known, and then hands the rows to RecordWriter. That
// class follows the layout built from the same fields and picks an encoding by the field's base
// type, converting a value of a related kind where it can. Whatever does not fit its place in the
// format ends in Fail, so no partial packet is returned. Both writing stages append to the same
// Writer, so the order of calls is the order of the bytes.
class Writer {
 public:
  explicit Writer(size_t reserve) { buf_.resize(reserve < 64 ? 64 : reserve); }
  // Hands out the next n bytes. The pointer holds only until the next Grow, which may move the
  // buffer. The size at least doubles when room runs out: with 60 of 64 bytes used, asking for 8
  // gives 128.
  __attribute__((always_inline)) char* Grow(size_t n) {
    if (__builtin_expect(len_ + n > buf_.size(), 0)) buf_.resize(std::max(buf_.size() * 2, len_ + n));
    char* p = buf_.data() + len_;
    len_ += n;
    return p;
  }
  __attribute__((always_inline)) void UInt(uint64_t v, size_t n) { PutLEBytes(Grow(n), v, n); }
  __attribute__((always_inline)) void Bytes(std::string_view s) {
    // An empty view may hold a null pointer, which memcpy must not be given even for zero bytes.
    if (!s.empty()) std::memcpy(Grow(s.size()), s.data(), s.size());
  }
  size_t Size() const { return len_; }
  char* At(size_t pos) { return buf_.data() + pos; }
  // Cuts off the unused room and gives the buffer away. `len_` keeps its old value, so nothing may
  // be written afterwards.
  std::string Take() {
    buf_.resize(len_);
    return std::move(buf_);
  }

 private:
  // The string's size is the room available; `len_` tells how much of it is packet data.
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
    // The array flag is tested first, so it decides when both flags are set. An array is preceded
    // by its element count, not its byte count: 6 bytes with Size 2 are written as count 3.
    if (p.Type & dpfArray) {
      if (p.Size == 0 ? !p.Data.empty() : p.Data.size() % p.Size != 0)
        Fail("property " + Quoted(p.Name) + ": " + Num(p.Data.size()) + " bytes are no whole number of " + Num(p.Size) +
             "-byte elements");
      w.UInt(p.Size ? p.Data.size() / p.Size : 0, 4);
    } else if (p.Type & dpfVarying) {
      // For a varying property, Size is the width of the length prefix. With Size 1 the limit is 1
      // << 8, so 255 bytes pass and 256 are refused.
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

// Writes a descriptor, then its properties, then for a nested field the child descriptors and the
// parameters of the nested set. `count` runs through the whole recursion, so it ends as the number
// of descriptors at all depths.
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

// Looks at nested fields too, since one such type at any depth decides the version. The test
// relies on the numeric order of the type codes.
bool NeedsVersion2(const std::vector<TDataPacketField>& fields) {
  for (const auto& f : fields)
    if (f.BaseType() >= dptADT || NeedsVersion2(f.Children)) return true;
  return false;
}

[[noreturn]] void WrongKind(const TFieldCodec& c, const TDataPacketValue& v) {
  // Indexed by the value's kind, so the names must keep the order of the kind constants, up to
  // dvkNested.
  static const char* const kKinds[] = {"none",   "integer", "unsigned",       "boolean",   "float",
                                       "BCD",    "date",    "time",           "timestamp", "SQL timestamp",
                                       "string", "bytes",   "nested data set"};
  const char* kind = v.Kind <= dvkNested ? kKinds[v.Kind] : "unknown";
  Fail("field " + Quoted(c.field->Name) + " cannot take a value of kind " + kind);
}

class RecordWriter {
 public:
  explicit RecordWriter(Writer& w) : w_(w) {}

  // Writes each record as status byte, field status bits, present values, and then the detail
  // records of its nested fields. No record count is written here: the header holds it for the top
  // level and DetailCount for nested sets.
  void WriteRecords(const TRecordLayout& l, const TDataPacketRows& rows, int depth) {
    if (depth >= kMaxDepth) Fail("nested data sets deeper than " + Num(kMaxDepth) + " levels");
    const size_t nf = l.fields.size();
    for (size_t i = 0; i < rows.size(); ++i) {
      const TDataPacketRow& row = rows[i];
      if (row.Values.size() != nf)
        Fail("record " + Num(i + 1) + " has " + Num(row.Values.size()) + " values for " + Num(nf) + " fields");
      w_.UInt(row.Status, 1);
      // Kept as a position, not a pointer, because writing the values may move the buffer before
      // the last status byte is stored.
      const size_t bitsPos = w_.Size();
      w_.Grow(l.statusBytes);
      uint8_t bits = 0;
      for (size_t k = 0; k < nf; ++k) {
        const TDataPacketValue& v = row.Values[k];
        const uint8_t st = v.Status & 3;
        // Four fields share a byte, the first in the lowest bits: field 5 goes to byte 1, shifted
        // by 2.
        bits = static_cast<uint8_t>(bits | (st << ((k & 3) * 2)));
        if ((k & 3) == 3 || k + 1 == nf) {
          *w_.At(bitsPos + (k >> 2)) = static_cast<char>(bits);
          bits = 0;
        }
        // A nonzero status is stored in the bits alone; no value bytes follow for that field.
        if (!st) WriteValue(l.fields[k], v);
      }
      if (!l.hasNested) continue;
      // A second pass, because detail records come after all values of their parent, in field
      // order.
      for (size_t k = 0; k < nf; ++k) {
        const TFieldCodec& c = l.fields[k];
        if (c.base == dptNested && row.Values[k].Status == dpfsValue)
          WriteRecords(*c.child, row.Values[k].Details(), depth + 1);
      }
    }
  }

 private:
  void WriteValue(const TFieldCodec& c, const TDataPacketValue& v) {
    switch (c.base) {
      case dptInt:
      case dptUInt:
      case dptBool:
        return Integer(c, v);
      case dptFloat:
      case dptSingle:
        return Float(c, v);
      case dptBCD:
      case dptFMTBCD:
        return EncodeBcd(v, c, w_.Grow(c.bcdCell));
      case dptDate:
      case dptTime:
      case dptTimeStamp:
      case dptSQLTimeStamp:
        return DateTime(c, v);
      case dptString:
      case dptWString:
      case dptBytes:
        return TextOrBytes(c, v);
      case dptNested:
        return DetailCount(c, v);
      default:
        Fail("field " + Quoted(c.field->Name) + " has an unsupported type");
    }
  }

  // Integers and Booleans; a whole float converts to an integer.
  void Integer(const TFieldCodec& c, const TDataPacketValue& v) {
    if (c.base == dptBool && v.Kind == dvkBool) {
      // A boolean keeps its stored number instead of being reduced to 0 or 1. A 2-byte field
      // therefore takes 0 to 65535.
      if (v.Int < 0 || (c.size < 8 && static_cast<uint64_t>(v.Int) >= (uint64_t{1} << (8 * c.size))))
        Fail("field " + Quoted(c.field->Name) + ": boolean value out of range");
      w_.UInt(static_cast<uint64_t>(v.Int), c.size);
      return;
    }
    if (v.Kind != dvkInt && v.Kind != dvkUInt && v.Kind != dvkBool) {
      // NaN fails the comparison with its truncated value, and the bound lies below the int64
      // limit, so the cast is defined. 3.0 is written as 3, while 3.5 ends in WrongKind.
      if (v.Kind == dvkFloat && std::trunc(v.Float) == v.Float && std::fabs(v.Float) < 9.2e18)
        return Integer(c, TDataPacketValue::FromInt(static_cast<int64_t>(v.Float)));
      WrongKind(c, v);
    }
    const unsigned bits = c.size * 8u;
    bool fits;
    if (c.base == dptInt || c.base == dptBool) {
      if (v.Kind == dvkUInt && v.UInt > static_cast<uint64_t>(INT64_MAX)) {
        fits = false;
      } else {
        // Int is read here for unsigned kinds and UInt below for signed ones, so this method
        // depends on both showing the same 64 bits.
        const int64_t x = v.Int;
        // One byte takes -128 to 127. The 64-bit case is tested first, since the range check is
        // needless there and the unsigned one below would shift by 64.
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

  // Doubles, singles and extended floats (their raw bytes kept when they
  // still stand for the value); an integer converts.
  void Float(const TFieldCodec& c, const TDataPacketValue& v) {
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
      // A NaN is copied from its raw bytes, because a conversion through double need not keep its
      // bit pattern.
      if (d != d && v.Kind == dvkFloat && v.Str.size() == 4)
        std::memcpy(p, v.Str.data(), 4);
      else
        std::memcpy(p, &f, 4);
    } else {
      // Uses the 80-bit long double of x87, whose value takes 10 bytes. Starting at 0 defines the
      // remaining bytes before the partial copy.
      long double ld = 0;
      if (v.Kind == dvkFloat && v.Str.size() == 10) std::memcpy(&ld, v.Str.data(), 10);
      // The raw bytes win only while they still round to the current double or both are NaN. If
      // Float was changed from 0.1 to 0.2 and the old bytes remained, the comparison fails and 0.2
      // is widened instead.
      if (v.Kind != dvkFloat || v.Str.size() != 10 || !(static_cast<double>(ld) == d || (d != d && ld != ld))) {
        ld = d;
        std::memcpy(p, &ld, 10);
      } else {
        std::memcpy(p, v.Str.data(), 10);
      }
    }
  }

  // Dates, times, timestamps and SQL timestamps; a value of another of these
  // kinds converts.
  void DateTime(const TFieldCodec& c, const TDataPacketValue& v) {
    if (!IsDateKind(v.Kind)) WrongKind(c, v);
    switch (c.base) {
      case dptDate: {
        const int64_t day = v.Kind == dvkDate ? v.Int : DataPacketDay(v.AsDateTime());
        if (day < INT32_MIN || day > INT32_MAX) Fail("field " + Quoted(c.field->Name) + ": date out of range");
        w_.UInt(static_cast<uint64_t>(day), 4);
        return;
      }
      case dptTime: {
        // The remainder drops whole days and keeps the time of day: 176,400,000 ms, two days and
        // one hour, leaves 3,600,000.
        const int64_t ms =
            v.Kind == dvkTime ? v.Int : static_cast<int64_t>(std::fmod(DataPacketTimeStamp(v.AsDateTime()), kMsPerDay));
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
        else
          ms = DataPacketTimeStamp(v.AsDateTime());
        std::memcpy(w_.Grow(8), &ms, 8);
        return;
      }
      default: {  // dptSQLTimeStamp
        const TSQLTimeStamp ts = v.Kind == dvkSQLTimeStamp ? v.SQL : SqlFromDateTime(v.AsDateTime());
        // Six 2-byte parts fill offsets 0 to 11 and the 4-byte fraction fills 12 to 15, so the
        // cell has no gaps.
        char* p = w_.Grow(16);
        PutLE(p, ts.Year);
        PutLE(p + 2, ts.Month);
        PutLE(p + 4, ts.Day);
        PutLE(p + 6, ts.Hour);
        PutLE(p + 8, ts.Minute);
        PutLE(p + 10, ts.Second);
        PutLE(p + 12, ts.Fraction);
        return;
      }
    }
  }

  // Strings, Unicode strings, bytes and blobs: text converted to the field's
  // encoding (dvkBytes as they are), behind its length prefix or padded to
  // its fixed size.
  void TextOrBytes(const TFieldCodec& c, const TDataPacketValue& v) {
    if (v.Kind == dvkBytes) return Sized(c, v.Str);
    if (v.Kind != dvkString) WrongKind(c, v);
    if (c.base == dptString || (c.base == dptBytes && c.memo)) {
      if (IsAscii(v.Str)) return Sized(c, v.Str);
      // Both converters append, so the buffer must be emptied first. It is a member so that its
      // memory serves the next value too; Sized copies from it before it is used again.
      scratch_.clear();
      if (!Utf8ToWire(v.Str, scratch_)) Fail("field " + Quoted(c.field->Name) + ": the text is not valid UTF-8");
      return Sized(c, scratch_);
    }
    if (c.base == dptWString || c.wideMemo) {
      scratch_.clear();
      if (!EncodeUtf16LeBytes(v.Str, scratch_))
        Fail("field " + Quoted(c.field->Name) + ": the text is not valid UTF-8");
      return Sized(c, scratch_);
    }
    // Text for a binary field without a text encoding is stored as its UTF-8 bytes.
    return Sized(c, v.Str);
  }

  // In a varying field c.size is the width of the length prefix; otherwise it is the width of the
  // cell. Three bytes in a fixed cell of 10 are followed by 7 zeros, and longer values are
  // refused, not cut.
  void Sized(const TFieldCodec& c, std::string_view bytes) {
    const size_t len = bytes.size();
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
  }

  // A nested field's value: the number of its detail records, which follow
  // the record.
  void DetailCount(const TFieldCodec& c, const TDataPacketValue& v) {
    if (v.Kind != dvkNested) WrongKind(c, v);
    if (v.Details().size() > 0xFFFFFFFFu) Fail("field " + Quoted(c.field->Name) + ": too many detail records");
    w_.UInt(v.Details().size(), 4);
  }

  Writer& w_;
  std::string scratch_;
};

}  // namespace

std::string EncodeBinaryPacket(const TDataPacket& p) {
  size_t estimate = 256;
  // Samples up to 16 rows and scales up: 100 rows multiply the sum by 100 / 16 + 1 = 7. A poor
  // guess costs only memory or another growth of the buffer.
  for (size_t i = 0; i < p.Rows.size() && i < 16; ++i)
    for (const auto& v : p.Rows[i].Values) estimate += 10 + v.Str.size();
  if (p.Rows.size() > 16) estimate = estimate * (p.Rows.size() / 16 + 1);
  Writer w(estimate);
  // Holds the header's place, since the descriptor count and the end of the metadata are known
  // only later.
  w.Grow(kHeaderSize);
  size_t count = 0;
  for (const auto& f : p.Fields) WriteField(w, f, count, 0);
  if (count > 0xFFFF) Fail(Num(count) + " field descriptors, more than 65535");
  WriteProps(w, p.Params, "the data set");
  const size_t metaEnd = w.Size();
  // With this flag bit set, the header gets the real end of the metadata, which must fit 16 bits.
  // Without it, the packet's own RawDataOffset is written unchanged.
  if ((p.Flags & 2) && metaEnd > 0xFFFF)
    Fail("metadata of " + Num(metaEnd) + " bytes does not fit the 16-bit data offset");
  if (p.Rows.size() > 0xFFFFFFFFu) Fail("too many records");
  const uint32_t version = p.Version ? p.Version : (NeedsVersion2(p.Fields) ? 2 : 1);
  // Valid only because nothing grows the buffer until the header is filled in.
  char* h = w.At(0);
  PutLE(h, kMagic);
  PutLE(h + 4, version);
  PutLE(h + 8, kHeaderSize);
  PutLE(h + 12, static_cast<uint16_t>(count));
  PutLE(h + 14, static_cast<uint32_t>(p.Rows.size()));
  PutLE(h + 18, p.Flags);
  PutLE(h + 22, static_cast<uint16_t>((p.Flags & 2) ? metaEnd : p.RawDataOffset));
  const auto layout = BuildLayout(p.Fields, p.BcdCellSize);
  RecordWriter rw(w);
  rw.WriteRecords(*layout, p.Rows, 0);
  return w.Take();
}

}  // namespace datapacket_detail
