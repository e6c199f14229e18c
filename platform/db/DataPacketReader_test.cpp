// Reading the binary form: malformed, truncated and damaged packets are
// refused with a message naming what is wrong; nested descriptors count
// what lies below them; BCD cells of either length.
#include "platform/db/DataPacket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/DBTesting.h"

namespace {

using namespace db_testing;

struct BadCase {
  const char* label;
  std::string bytes;
  const char* message;  // part of the error text
};

// Matches only a part of each message, so the wording around it may change, but the number or name
// that points at the fault must stay in it.
void ExpectRefused(const std::vector<BadCase>& cases) {
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    EXPECT_THAT([&] { DecodeDataPacket(c.bytes); },
                testing::ThrowsMessage<EDataPacketError>(testing::HasSubstr(c.message)));
  }
}

TEST(DataPacketRefusals, MalformedPacketsAreRefusedWithAClearMessage) {
  const std::string good = GoldenPlain();
  // Overwrites bytes in place, so the length and all later offsets stay the same. Replacements
  // that contain zero bytes need an explicit length, or the literal would end at the first one.
  auto with = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  // A bare 24-byte header claiming 60000 fields, which would need at least 540000 bytes. It must
  // be refused by the count alone.
  B hugeFields;
  hugeFields.hex("96 19 E0 BD").u32(1).u32(24).u16(60000).u32(0).u32(3).u16(24);
  // No fields and an empty property list, so the metadata ends at 26 as the header says. One byte
  // is left for 4294967295 records.
  B hugeRecords;
  hugeRecords.hex("96 19 E0 BD").u32(1).u32(24).u16(0).u32(0xFFFFFFFF).u32(3).u16(26).u16(0).u8(0);
  // 0x40000000 elements of 4 bytes make exactly 2^32, a product that would come out as 0 in 32-bit
  // arithmetic and let the packet through.
  B hugeArray;
  {
    B meta;
    meta.u16(1).name("X").u16(4).u16(0x82).u32(0x40000000);
    hugeArray.raw(Packet(1, 0, 0, meta.s, ""));
  }
  // 21 bytes follow the header, enough for the minimum of one descriptor, so the field count
  // passes and the failure comes from the name: 200 bytes claimed, 20 present.
  B longName;
  {
    B meta;
    meta.u8(200).raw(std::string(20, 'A'));
    longName.raw(Packet(1, 1, 0, meta.s, ""));
  }
  // The field has a 2-byte length prefix. The record claims 65535 bytes of text and holds three.
  B longString;
  {
    B meta;
    meta.raw(Field("S", 2, 0x49, 0, 0).s).u16(0);
    longString.raw(Packet(1, 1, 1, meta.s, B().u8(0).u8(0).u16(0xFFFF).raw("abc").s));
  }
  B badType;
  {
    B meta;
    meta.raw(Field("A", 3, 0x010C, 0, 0).s).u16(0);
    badType.raw(Packet(1, 1, 0, meta.s, ""));
  }
  // The header counts 2 descriptors, so one is left after D, which claims 5 below itself.
  B nestedTooMany;
  {
    B meta;
    meta.raw(Field("D", 5, 0x050E, 0, 0).s).raw(Field("X", 2, 1, 0, 0).s).u16(0).u16(0);
    nestedTooMany.raw(Packet(2, 2, 0, meta.s, ""));
  }
  // Most entries damage a single item of a good packet, so that the checks before it pass and the
  // message comes from the check under test.
  const std::vector<BadCase> cases = {
      {"empty", "", "empty"},
      {"wrong signature", with(0, "\x96\x19\xE0\xBE"), "wrong signature"},
      {"text, not a packet", "hello world, this is no data packet", "wrong signature"},
      {"short, not a packet", "abcdef", "wrong signature 61 62 63 64"},
      {"truncated header", good.substr(0, 20), "header"},
      {"truncated metadata", good.substr(0, 80), "packet ends inside"},
      {"truncated record", good.substr(0, good.size() - 3), "packet ends inside"},
      {"bytes left over", good + std::string("\0\1", 2), "2 bytes left over"},
      {"unsupported version", with(4, std::string("\x07\0\0\0", 4)), "version 7"},
      {"header size", with(8, std::string("\x20\0\0\0", 4)), "header size 32"},
      {"data offset", with(22, std::string("\x10\0", 2)), "data offset 16"},
      {"no metadata", with(18, std::string("\x02\0\0\0", 4)), "without metadata"},
      {"field count past the end", hugeFields.s, "field count 60000"},
      {"record count past the end", hugeRecords.s, "record count 4294967295"},
      {"array count past the end", hugeArray.s, "runs past the end"},
      {"name past the end", longName.s, "packet ends inside a field name"},
      {"string length past the end", longString.s, "length 65535 runs past the end"},
      {"unsupported type", badType.s, "not supported"},
      {"nested child count", nestedTooMany.s, "child fields"},
  };
  ExpectRefused(cases);
}

// The two good packets are cut at every length short of the full one, and each of their bytes is
// changed in three ways: lowest bit, highest bit and all bits.
TEST(DataPacketRefusals, EveryTruncationAndByteFlipIsRefusedOrReadsBackExactly) {
  for (const std::string& good : {GoldenPlain(), GoldenChangeLog()}) {
    for (size_t n = 0; n < good.size(); ++n)
      EXPECT_THROW(DecodeDataPacket(good.substr(0, n)), EDataPacketError) << "length " << n;
    for (size_t i = 0; i < good.size(); ++i) {
      for (unsigned x : {0x01u, 0x80u, 0xFFu}) {
        std::string s = good;
        s[i] = static_cast<char>(s[i] ^ x);
        try {
          // The self check answers false for a refused packet, so both results are accepted here.
          // Only an EDataPacketError that escapes it counts as a failure.
          DataPacketSelfCheck(s.data(), s.size());
        } catch (const EDataPacketError& e) {
          ADD_FAILURE() << "byte " << i << " ^ " << x << ": " << e.what();
        }
      }
    }
  }
}

// A packet with no fields and no rows whose one data-set property is an
// array of `count` elements of `size` bytes (all zero).
std::string PacketWithArrayProperty(uint16_t size, uint32_t count) {
  B meta;
  meta.u16(1).name("X").u16(size).u16(0x0082).u32(count);  // one unsigned integer array
  // Widened before multiplying. Elements of 0 bytes add nothing, so even the largest count gives a
  // tiny packet.
  meta.raw(std::string(static_cast<size_t>(size) * count, '\0'));
  return Packet(1, 0, 0, meta, B());
}

TEST(DataPacketRefusals, ArrayPropertyOfZeroByteElementsMustHaveNoCount) {
  // A count with no element bytes to carry it could not be written back:
  // the packet would not survive a write.
  struct Case {
    uint16_t size;
    uint32_t count;
    bool accepted;
  } cases[] = {{0, 0, true}, {2, 3, true}, {0, 9, false}, {0, 0xFFFFFFFFu, false}};
  // With a size of 0 the data length is 0 for any count, so the check against the bytes left
  // cannot catch these packets. They are refused by the rule on the count itself, and a count of 0
  // is still fine.
  for (const Case& c : cases) {
    const std::string packet = PacketWithArrayProperty(c.size, c.count);
    SCOPED_TRACE("size " + std::to_string(c.size) + " count " + std::to_string(c.count));
    if (c.accepted) {
      EXPECT_NO_THROW(DecodeDataPacket(packet.data(), packet.size()));
      EXPECT_TRUE(DataPacketSelfCheck(packet.data(), packet.size()));
    } else {
      EXPECT_THROW(DecodeDataPacket(packet.data(), packet.size()), EDataPacketError);
      EXPECT_FALSE(DataPacketSelfCheck(packet.data(), packet.size()));
    }
  }
}

TEST(DataPacketTypes, BcdCellsOf18BytesBehindASmallerDeclaredSize) {
  // Declared size 10, but every cell is 18 bytes: read again that way.
  const B props = B().name("DECIMALS").u16(2).u16(2).u16(2).raw(WidthProp(15).s);
  B meta;
  meta.raw(Field("P", 10, 5, 0, 2, props).s).raw(Field("N", 2, 1, 0, 0).s).u16(0);
  B rec;
  // Each record takes 22 bytes: status, status bits, an 18-byte cell and N. Read with 10-byte
  // cells, two records would use 28 of the 44 bytes, so that reading cannot end cleanly and the
  // 18-byte one is tried.
  for (int i = 0; i < 2; ++i) rec.u8(0).u8(0).hex("20 10 00 00 00 00 00 00 12 34 00 00 00 00 00 00 00 00").u16(7);
  const std::string bytes = Packet(1, 2, 2, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_EQ(p.BcdCellSize, 18);
  // The second row is checked because it lines up only if the first row's cell was taken as 18
  // bytes.
  EXPECT_EQ(p.Rows[1].Values[0].Str, "1234.0000000000000000");
  EXPECT_EQ(p.Rows[1].Values[1].Int, 7);
  ExpectRoundTrip(bytes);
}

// Two levels of nesting: ID, Lines (LNO, SuggestedItems (CODE, PRICE), QTY),
// NOTE, Tags (TAG). A nested field's size counts every descriptor below it:
// Lines 5, SuggestedItems 2, Tags 1; the header counts all 10.
std::string TwoLevelMeta(unsigned linesSize, unsigned itemsSize) {
  B meta;
  meta.raw(Field("ID", 4, 0x01, 0, 0).s);
  meta.raw(Field("Lines", linesSize, 0x050E, 0, 0).s);
  meta.raw(Field("LNO", 2, 0x01, 0, 0).s);
  meta.raw(Field("SuggestedItems", itemsSize, 0x050E, 0, 0).s);
  meta.raw(Field("CODE", 1, 0x49, 0, 1, WidthProp(8)).s);
  meta.raw(Field("PRICE", 8, 0x04, 0, 0).s);
  meta.u16(0);  // SuggestedItems' properties
  meta.raw(Field("QTY", 4, 0x01, 0, 0).s);
  meta.u16(1).name("PRIMARY_KEY").u16(2).u16(0x82).u32(1).u16(1);  // Lines' properties
  meta.raw(Field("NOTE", 1, 0x49, 0, 1, WidthProp(20)).s);
  meta.raw(Field("Tags", 1, 0x050E, 0, 0).s);
  meta.raw(Field("TAG", 1, 0x49, 0, 1, WidthProp(10)).s);
  meta.u16(0);  // Tags' properties
  meta.u16(1).name("LCID").u16(4).u16(1).u32(2052);
  return meta.s;
}

// Detail records follow their master depth first: a line's items come before the next line, and
// the tags come after all lines. In the status bits 0x01 marks field 0 as NULL and 0x10 marks
// field 2.
std::string TwoLevelRecords() {
  B rec;
  rec.u8(0).u8(0x00).u32(1).u32(2).name("first").u32(1);  // master 1: 2 lines, 1 tag
  rec.u8(0).u8(0x00).u16(1).u32(2).u32(3);                // line 1: 2 items, QTY 3
  rec.u8(0).u8(0x00).name("A").f64(1.5);                  // item
  rec.u8(0).u8(0x01).f64(2.25);                           // item, CODE NULL
  rec.u8(0x04).u8(0x10).u16(2).u32(0);                    // line 2: no items, QTY NULL
  rec.u8(0).u8(0x00).name("vip");                         // tag
  rec.u8(0).u8(0x10).u32(2).u32(0).u32(0);                // master 2: NOTE NULL, nothing below
  return rec.s;
}

TEST(DataPacketNested, SizeCountsEveryDescriptorBelowAtEveryDepth) {
  const std::string bytes = Packet(2, 10, 2, TwoLevelMeta(5, 2), TwoLevelRecords());
  const TDataPacket p = DecodeDataPacket(bytes);
  ASSERT_EQ(p.Fields.size(), 4u);
  // Four fields at the top, three in Lines, two in SuggestedItems and one in Tags.
  EXPECT_EQ(p.TotalFieldCount(), 10u);
  const TDataPacketField& lines = p.Fields[1];
  ASSERT_EQ(lines.Children.size(), 3u);
  EXPECT_EQ(lines.Size, 5);
  // QTY follows the nested SuggestedItems, so finding it as the third child shows that the inner
  // size was taken off the parent's count.
  EXPECT_EQ(lines.Children[2].Name, "QTY");
  ASSERT_EQ(lines.ChildParams.size(), 1u);
  EXPECT_EQ(lines.ChildParams[0].AsIntegers(), std::vector<int64_t>{1});
  const TDataPacketField& items = lines.Children[1];
  ASSERT_EQ(items.Children.size(), 2u);
  EXPECT_EQ(items.Children[1].Name, "PRICE");
  EXPECT_TRUE(items.ChildParams.empty());
  EXPECT_EQ(p.Fields[2].Name, "NOTE");
  ASSERT_EQ(p.Fields[3].Children.size(), 1u);
  EXPECT_EQ(FindDataPacketProp(p.Params, "LCID")->AsInteger(), 2052);

  ASSERT_EQ(p.Rows.size(), 2u);
  const auto& m1 = p.Rows[0].Values;
  EXPECT_EQ(m1[0].Int, 1);
  EXPECT_EQ(m1[2].Str, "first");
  const TDataPacketRows& l = m1[1].Details();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(l[0].Values[0].Int, 1);
  EXPECT_EQ(l[0].Values[2].Int, 3);
  const TDataPacketRows& s = l[0].Values[1].Details();
  ASSERT_EQ(s.size(), 2u);
  EXPECT_EQ(s[0].Values[0].Str, "A");
  EXPECT_EQ(s[0].Values[1].Float, 1.5);
  EXPECT_TRUE(s[1].Values[0].IsNull());
  EXPECT_EQ(s[1].Values[1].Float, 2.25);
  EXPECT_EQ(l[1].Status, dprsInserted);
  // A count of 0 gives a present but empty data set, unlike the NULL in the next field.
  EXPECT_TRUE(l[1].Values[1].Details().empty());
  EXPECT_TRUE(l[1].Values[2].IsNull());
  ASSERT_EQ(m1[3].Details().size(), 1u);
  EXPECT_EQ(m1[3].Details()[0].Values[0].Str, "vip");
  const auto& m2 = p.Rows[1].Values;
  EXPECT_EQ(m2[0].Int, 2);
  EXPECT_TRUE(m2[1].Details().empty());
  EXPECT_TRUE(m2[2].IsNull());
  ExpectRoundTrip(bytes);

  // A model made in code need not set the sizes: they are counted from the
  // children when writing.
  TDataPacket q = p;
  // All three sizes are now wrong, yet the bytes must equal the original, with 5, 2 and 1 written
  // from the children.
  q.Fields[1].Size = 0;
  q.Fields[1].Children[1].Size = 0;
  q.Fields[3].Size = 7;
  EXPECT_EQ(Hex(EncodeDataPacket(q)), Hex(bytes));
}

TEST(DataPacketNested, CountsThatDisagreeWithTheDescriptorsAreRefused) {
  const std::string records = TwoLevelRecords();
  // Lines: 10 less ID and itself leaves 8, too few for 9. SuggestedItems: 5 less LNO and itself
  // leaves 3, too few for 4. With a header count of 9, Lines and its 5 leave 2, which NOTE and
  // Tags use up, so nothing is left for TAG.
  const std::vector<BadCase> cases = {
      {"nested size past the header's count", Packet(2, 10, 2, TwoLevelMeta(9, 2), records),
       "'Lines' counts 9 child fields"},
      {"inner size past its parent's", Packet(2, 10, 2, TwoLevelMeta(5, 4), records),
       "'SuggestedItems' counts 4 child fields"},
      {"header count short of the nested sizes", Packet(2, 9, 2, TwoLevelMeta(5, 2), records),
       "'Tags' counts 1 child fields"},
  };
  ExpectRefused(cases);
  // Truncated anywhere, the two-level packet is refused, never read past its end.
  const std::string good = Packet(2, 10, 2, TwoLevelMeta(5, 2), records);
  // Cuts fall inside nested descriptors, detail counts and detail records too, which the flat
  // packets above may not cover.
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(DecodeDataPacket(good.substr(0, n)), EDataPacketError) << "length " << n;
}

}  // namespace
