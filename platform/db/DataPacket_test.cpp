// The data packet model and its binary form: golden packets read and
// written byte for byte, every value type, "not changed" values resolved
// through the change log or a delta, nested detail records.
#include "platform/db/DataPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/DBTesting.h"
#include "platform/rtl/CodePage.h"

namespace {

using namespace db_testing;

// Decodes a fixed packet and compares the model with known values, then requires the writer to
// give back the same bytes. The next test builds this same packet from code, so the two must
// change together.
TEST(DataPacketGolden, PlainPacketReadsEveryValue) {
  const std::string bytes = GoldenPlain();
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_EQ(p.Version, 1u);
  ASSERT_EQ(p.Fields.size(), 5u);
  EXPECT_EQ(p.Fields[0].Name, "CODE");
  EXPECT_EQ(p.Fields[0].Width(), 10);
  EXPECT_EQ(p.Fields[1].Size, 2);
  EXPECT_EQ(p.Fields[1].Attributes, dpaRequired);
  // A width of 300 does not fit a length of one byte, which is why this field has Size 2.
  EXPECT_EQ(p.Fields[1].Width(), 300);
  // The field is called PRICE, so this also shows that FieldIndex ignores case.
  EXPECT_EQ(p.FieldIndex("price"), 2);
  ASSERT_EQ(p.Params.size(), 1u);
  EXPECT_EQ(p.Params[0].AsInteger(), 2052);
  ASSERT_EQ(p.Rows.size(), 2u);

  const auto& r0 = p.Rows[0].Values;
  EXPECT_EQ(r0[0].Kind, dvkString);
  EXPECT_EQ(r0[0].Str, "A1");
  EXPECT_EQ(r0[1].Str, "名张");
  EXPECT_EQ(r0[2].Kind, dvkFloat);
  EXPECT_EQ(r0[2].Float, 12.5);
  EXPECT_EQ(r0[3].Kind, dvkDate);
  // The raw day number and the converted date are both checked, so an error in the conversion can
  // be told from an error in reading.
  EXPECT_EQ(r0[3].Int, 728993);
  EXPECT_EQ(r0[3].AsDateTime(), EncodeDate(1996, 11, 30));
  EXPECT_EQ(r0[4].Kind, dvkTimeStamp);
  EXPECT_EQ(r0[4].Float, 62714347200000.0);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", r0[4].AsDateTime()), "1988-05-03 12:00:00.000");

  const auto& r1 = p.Rows[1].Values;
  EXPECT_EQ(r1[0].Str, "");
  // An empty string and NULL are different values in the packet. This row has one of each, next to
  // each other.
  EXPECT_FALSE(r1[0].IsNull());
  EXPECT_TRUE(r1[1].IsNull());
  EXPECT_EQ(r1[2].Float, -0.25);
  // Day 1 is 0001-01-01, since 719163 stands for 1970-01-01.
  EXPECT_EQ(r1[3].Int, 1);
  EXPECT_TRUE(r1[4].IsNull());
  ExpectRoundTrip(bytes);
}

TEST(DataPacketGolden, BuilderWritesTheSameBytes) {
  TDataPacket p;
  // A negative width means that the field gets no WIDTH property at all, which matters because the
  // properties are part of the compared bytes.
  auto add = [&](const char* name, uint16_t size, uint16_t type, int width) {
    TDataPacketField f;
    f.Name = name;
    f.Size = size;
    f.Type = type;
    if (width >= 0) f.Props.push_back(TDataPacketProp::UInt16("WIDTH", static_cast<uint16_t>(width)));
    p.Fields.push_back(f);
  };
  add("CODE", 1, 0x49, 10);
  add("NOTE", 2, 0x49, 300);
  p.Fields[1].Attributes = dpaRequired;
  add("PRICE", 8, 4, -1);
  add("DAY", 4, 6, -1);
  add("AT", 8, 8, -1);
  p.Params.push_back(TDataPacketProp::Integer("LCID", 2052));
  p.Rows.push_back({0,
                    {TDataPacketValue::FromString("A1"), TDataPacketValue::FromString("名张"),
                     TDataPacketValue::FromFloat(12.5), TDataPacketValue::FromDate(EncodeDate(1996, 11, 30)),
                     TDataPacketValue::FromDateTime(EncodeDate(1988, 5, 3) + EncodeTime(12, 0, 0, 0))}});
  // The day number is set directly, with Status and Kind, because no TDateTime is at hand for day
  // 1. All three members are needed for the value to count as a date that is present.
  TDataPacketValue day1;
  day1.Status = dpfsValue;
  day1.Kind = dvkDate;
  day1.Int = 1;
  p.Rows.push_back({0,
                    {TDataPacketValue::FromString(""), TDataPacketValue::Null(), TDataPacketValue::FromFloat(-0.25),
                     day1, TDataPacketValue::Null()}});
  // Comparing as hex makes a mismatch readable in the test output.
  EXPECT_EQ(Hex(EncodeDataPacket(p)), Hex(GoldenPlain()));
}

// Change log entries name records from 1 with 0 for no predecessor, while ResolvedValue takes rows
// from 0. The entry {2, 1, 8} therefore says that Rows[1] replaces Rows[0].
TEST(DataPacketGolden, ChangeLogAndNotChangedResolution) {
  const std::string bytes = GoldenChangeLog();
  TDataPacket p = DecodeDataPacket(bytes);
  const std::vector<TChangeLogEntry> expected = {{1, 0, 4}, {2, 1, 8}, {3, 0, 2}};
  EXPECT_EQ(p.ChangeLog(), expected);
  // Statuses are sums of bits: 0x05 is 0x01 with 0x04, and 0x0C is 0x04 with 0x08.
  EXPECT_EQ(p.Rows[0].Status, 0x05);
  EXPECT_EQ(p.Rows[1].Status, 0x0C);
  EXPECT_EQ(p.Rows[1].Values[0].Status, dpfsNotChanged);
  // Row 1 has no value of its own here, so the answer comes from row 0. The next column was
  // changed and is answered by row 1 itself.
  EXPECT_EQ(p.ResolvedValue(1, 0).Int, 1);
  EXPECT_EQ(p.ResolvedValue(1, 1).Str, "b");
  EXPECT_TRUE(p.ResolvedValue(2, 1).IsNull());
  ExpectRoundTrip(bytes);

  // Written from a model made in code, the change log gives the same bytes.
  TDataPacket q;
  q.Fields = p.Fields;
  q.Rows = p.Rows;
  q.SetChangeLog(expected);
  EXPECT_EQ(Hex(EncodeDataPacket(q)), Hex(bytes));

  // A second edit of the edit: the chain is followed, also after the rows
  // and the change log have moved.
  TDataPacketRow again;
  again.Status = 0x08;
  again.Values = {TDataPacketValue::NotChanged(), TDataPacketValue::NotChanged()};
  p.Rows.push_back(again);
  auto log = p.ChangeLog();
  log.push_back({4, 2, 8});
  p.SetChangeLog(log);
  // Record 4 replaces 2, which replaces 1. For the first column both newer rows say "not changed",
  // so the search ends at row 0. For the second it stops at row 1, which holds "b".
  EXPECT_EQ(p.ResolvedValue(3, 0).Int, 1);
  EXPECT_EQ(p.ResolvedValue(3, 1).Str, "b");

  // Unlike ResolvedValue, this writes the found values into the rows, so the "not changed" marks
  // are gone afterwards.
  p.ResolveNotChanged();
  EXPECT_EQ(p.Rows[1].Values[0].Status, dpfsValue);
  EXPECT_EQ(p.Rows[1].Values[0].Int, 1);
  EXPECT_EQ(p.Rows[3].Values[1].Str, "b");
}

// A delta has no change log, so the predecessor is found by position: the original directly before
// its modified version. An inserted record has none, and its unassigned field must read as NULL.
TEST(DataPacketGolden, NotChangedInDeltaAndWithoutPredecessor) {
  // Delta: an original (0x01) followed by its new version (0x08); an insert
  // whose field was never assigned.
  B meta;
  meta.raw(Field("ID", 4, 0x01, 0, 0).s).raw(Field("N", 1, 0x49, 0, 0).s);
  meta.u16(1).name("DATASET_DELTA").u16(4).u16(2).u32(1);
  B rec;
  rec.u8(0x01).u8(0).u32(5).u8(1).raw("x");
  // The second byte holds two bits for each field, the first field lowest. 0x02 marks ID as not
  // changed, so no bytes for ID follow and the next value belongs to N.
  rec.u8(0x08).u8(0x02).u8(1).raw("y");
  // 0x08 is the value 2 in the second pair of bits, so here it is N that is marked and has no
  // bytes.
  rec.u8(0x04).u8(0x08).u32(9);
  const std::string bytes = Packet(1, 2, 3, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_TRUE(p.IsDelta());
  EXPECT_EQ(p.ResolvedValue(1, 0).Int, 5);
  EXPECT_EQ(p.ResolvedValue(1, 1).Str, "y");
  EXPECT_TRUE(p.ResolvedValue(2, 1).IsNull());
  ExpectRoundTrip(bytes);
}

// Detail rows lie inside their master's record, after a count, and have the same shape: a status,
// the field bits, the values.
TEST(DataPacketGolden, NestedDetailRowsFollowTheirMaster) {
  B meta;
  meta.raw(Field("M", 4, 0x01, 0, 0).s);
  // The size of a nested field is the number of fields below it, here 1. The descriptor of X
  // follows directly.
  meta.raw(Field("D", 1, 0x050E, 0, 0).s);
  meta.raw(Field("X", 2, 0x01, 0, 0).s);
  meta.u16(0);  // detail's properties
  meta.u16(0);  // master's properties
  B rec;
  rec.u8(0).u8(0x00).u32(1).u32(2);  // master 1 with two details
  rec.u8(0).u8(0x00).u16(10);        // detail
  rec.u8(0x04).u8(0x01);             // detail with X NULL
  // The bit for M says NULL, so its four bytes are left out and the zero that follows is the
  // detail count.
  rec.u8(0).u8(0x01).u32(0);         // master 2: M NULL, no details
  // The field count of 3 includes the nested X, while the record count of 2 covers the master rows
  // alone.
  const std::string bytes = Packet(2, 3, 2, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  ASSERT_EQ(p.Fields.size(), 2u);
  EXPECT_EQ(p.TotalFieldCount(), 3u);
  ASSERT_EQ(p.Fields[1].Children.size(), 1u);
  EXPECT_EQ(p.Fields[1].Children[0].Name, "X");
  ASSERT_EQ(p.Rows.size(), 2u);
  const auto& d = p.Rows[0].Values[1];
  EXPECT_EQ(d.Kind, dvkNested);
  ASSERT_EQ(d.Details().size(), 2u);
  EXPECT_EQ(d.Details()[0].Values[0].Int, 10);
  EXPECT_EQ(d.Details()[1].Status, 0x04);
  EXPECT_TRUE(d.Details()[1].Values[0].IsNull());
  EXPECT_TRUE(p.Rows[1].Values[0].IsNull());
  // A master without details gives an empty list.
  EXPECT_EQ(p.Rows[1].Values[1].Details().size(), 0u);
  ExpectRoundTrip(bytes);

  // A detail count larger than the bytes can hold is refused.
  std::string bad = bytes;
  // The offset passes the 24-byte header, the field descriptions, the status byte, the byte of
  // field bits and the four bytes of M. It lands on the low byte of the first detail count.
  bad[24 + meta.s.size() + 1 + 1 + 4] = 'x';  // count 0x78 details
  EXPECT_THROW(DecodeDataPacket(bad), EDataPacketError);
}

// One field of each value type: its descriptor, the value bytes of one record,
// and what the model holds.
struct TypeCase {
  // Named in failures through SCOPED_TRACE, since the cases share one body.
  const char* label;
  uint16_t type, size;
  B props;
  // Has to agree with the number of properties encoded in props.
  unsigned propCount;
  const char* valueHex;
  TDataPacketValueKind kind;
  // Expected Int, or UInt after a cast. For the BCD cases it is the first two bytes of the cell,
  // low byte first, with 0x10000 added: 0C 02 gives 0x1020C.
  int64_t i;
  double f;
  // Expected text or bytes. The extended case puts the ten original bytes here, because a double
  // alone could not give them back exactly.
  std::string str;
};

TEST(DataPacketTypes, EveryValueTypeReadsAndWritesBack) {
  // This property makes a blob count as text. Its length of 5 includes the closing zero byte.
  const B subText = B().name("SUBTYPE").u16(2).u16(0x49).u16(5).raw(std::string("Text\0", 5));
  const B bcdProps = B().name("DECIMALS").u16(2).u16(2).u16(2).raw(WidthProp(12).s);
  // Values are stored low byte first: FE FF is 0xFFFE, which is -2 in 16 bits, and 00 51 25 02 is
  // 36000000 milliseconds, or ten o'clock.
  const std::vector<TypeCase> cases = {
      {"i8", 1, 1, {}, 0, "FE", dvkInt, -2, 0, ""},
      {"i16", 1, 2, {}, 0, "FE FF", dvkInt, -2, 0, ""},
      {"i32", 1, 4, {}, 0, "00 00 00 80", dvkInt, INT32_MIN, 0, ""},
      {"i64", 1, 8, {}, 0, "FF FF FF FF FF FF FF 7F", dvkInt, INT64_MAX, 0, ""},
      {"u16", 2, 2, {}, 0, "FF FF", dvkUInt, 65535, 0, ""},
      {"u32", 2, 4, {}, 0, "FF FF FF FF", dvkUInt, 4294967295LL, 0, ""},
      {"bool", 3, 2, {}, 0, "01 00", dvkBool, 1, 0, ""},
      {"double", 4, 8, {}, 0, "00 00 00 00 00 00 F0 BF", dvkFloat, 0, -1.0, ""},
      {"single", 27, 4, {}, 0, "00 00 C0 3F", dvkFloat, 0, 1.5, ""},
      {"extended",
       4,
       10,
       {},
       0,
       "00 00 00 00 00 00 00 C0 00 40",
       dvkFloat,
       0,
       3.0,
       std::string("\0\0\0\0\0\0\0\xC0\0\x40", 10)},
      {"time", 7, 4, {}, 0, "00 51 25 02", dvkTime, 36000000, 0, ""},
      {"string 2-byte prefix", 0x49, 2, {}, 0, "03 00 61 62 63", dvkString, 0, 0, "abc"},
      {"fixed string", 0x09, 4, {}, 0, "61 62 00 00", dvkString, 0, 0, "ab"},
      {"unicode", 0x4A, 1, {}, 0, "04 0D 54 41 00", dvkString, 0, 0, "名A"},
      {"four-byte wire char", 0x49, 1, {}, 0, "04 94 39 FC 36", dvkString, 0, 0, "\xF0\x9F\x98\x80"},
      {"invalid wire text kept raw", 0x49, 1, {}, 0, "02 FF 41", dvkBytes, 0, 0, "\xFF\x41"},
      {"blob", 0x4B, 4, {}, 0, "03 00 00 00 00 FF 10", dvkBytes, 0, 0, std::string("\0\xFF\x10", 3)},
      {"empty blob", 0x4B, 4, {}, 0, "00 00 00 00", dvkBytes, 0, 0, ""},
      {"memo", 0x4B, 4, subText, 1, "04 00 00 00 C3 FB 0D 0A", dvkString, 0, 0, "名\r\n"},
      {"fixed bytes", 0x0B, 3, {}, 0, "00 01 00", dvkBytes, 0, 0, std::string("\0\x01\0", 3)},
      {"bcd 18", 5, 18, bcdProps, 2, "0C 02 00 00 00 00 12 50 00 00 00 00 00 00 00 00 00 00", dvkBCD, 0x1020C, 0,
       "12.50"},
      {"bcd negative", 5, 18, bcdProps, 2, "0C 82 00 00 00 00 00 05 00 00 00 00 00 00 00 00 00 00", dvkBCD, 0x1820C, 0,
       "-0.05"},
      {"fmtbcd declared size", 18, 7, bcdProps, 2, "0A 04 00 01 23 45 67", dvkBCD, 0x1040A, 0, "123.4567"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    B meta;
    meta.raw(Field("F", c.size, c.type, 0, c.propCount, c.props).s).u16(0);
    B rec;
    rec.u8(0).u8(0).hex(c.valueHex);
    const std::string bytes = Packet(1, 1, 1, meta.s, rec.s);
    TDataPacket p;
    ASSERT_NO_THROW(p = DecodeDataPacket(bytes));
    const TDataPacketValue& v = p.Rows.at(0).Values.at(0);
    EXPECT_EQ(v.Kind, c.kind);
    // Bytes are exempt because text that cannot be converted is kept as dvkBytes, although its
    // field is declared as a string.
    if (c.kind != dvkBytes) {
      EXPECT_EQ(v.Kind, p.Fields[0].ValueKind());
    }
    switch (c.kind) {
      case dvkInt:
      case dvkBool:
      case dvkTime:
      case dvkBCD:
        EXPECT_EQ(v.Int, c.i);
        break;
      case dvkUInt:
        EXPECT_EQ(v.UInt, static_cast<uint64_t>(c.i));
        break;
      case dvkFloat:
        EXPECT_EQ(v.Float, c.f);
        break;
      default:
        break;
    }
    // Floats are deliberately not excluded: an ordinary double must leave Str empty, and an
    // extended must fill it.
    if (c.kind != dvkInt && c.kind != dvkUInt && c.kind != dvkBool && c.kind != dvkTime) {
      EXPECT_EQ(v.Str, c.str);
    }
    ExpectRoundTrip(bytes);
  }
}

TEST(DataPacketTypes, EveryTwoByteWireCharacterConvertsLikeTheRuntime) {
  // All two-byte codes of the wire code page in one string field: the codec's
  // fast conversion must agree with the runtime's converter, and write back
  // the same bytes.
  std::string wire;
  // 126 lead bytes times 190 trail bytes, with 0x7F left out, give 23940 candidate codes.
  for (int lead = 0x81; lead <= 0xFE; ++lead)
    for (int trail = 0x40; trail <= 0xFE; ++trail)
      if (trail != 0x7F) {
        wire.push_back(static_cast<char>(lead));
        wire.push_back(static_cast<char>(trail));
      }
  std::string text;
  size_t kept = 0;
  for (size_t i = 0; i < wire.size(); i += 2) {
    const std::string one = wire.substr(i, 2);
    const std::string u = FromWire(one);
    // Codes that the runtime does not convert back to themselves are dropped. With them in the
    // text, the comparison of written bytes at the end could not hold.
    if (ToWire(u) == one) {
      text += one;
      ++kept;
    }
  }
  // Guards against a converter that rejects nearly everything, which would leave too little text
  // for the test to mean much.
  ASSERT_GT(kept, 21000u);  // GBK alone has 21886 characters
  B meta;
  meta.raw(Field("S", 4, 0x4B, 0, 1, B().name("SUBTYPE").u16(2).u16(0x49).u16(5).raw(std::string("Text\0", 5))).s)
      .u16(0);
  B rec;
  rec.u8(0).u8(0).u32(static_cast<uint32_t>(text.size())).raw(text);
  const std::string bytes = Packet(1, 1, 1, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_EQ(p.Rows[0].Values[0].Kind, dvkString);
  // A plain comparison inside EXPECT_TRUE keeps a failure from printing more than 42000 bytes of
  // text.
  EXPECT_TRUE(p.Rows[0].Values[0].Str == FromWire(text));
  EXPECT_TRUE(EncodeDataPacket(p) == bytes);
}

TEST(DataPacketTypes, SqlTimeStampParts) {
  B meta;
  meta.raw(Field("T", 16, 17, 0, 0).s).u16(0);
  B rec;
  // Six 16-bit parts and a 32-bit fraction fill the declared 16 bytes. The leap day and the last
  // second before midnight's final one put the conversion near its limits.
  rec.u8(0).u8(0).u16(2024).u16(2).u16(29).u16(23).u16(59).u16(58).u32(123);
  const std::string bytes = Packet(2, 1, 1, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  const TSQLTimeStamp ts = p.Rows[0].Values[0].SQL;
  EXPECT_EQ(ts, (TSQLTimeStamp{2024, 2, 29, 23, 59, 58, 123}));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", p.Rows[0].Values[0].AsDateTime()), "2024-02-29 23:59:58.123");
  ExpectRoundTrip(bytes);
}

}  // namespace
