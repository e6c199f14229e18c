#include "platform/db/DataPacket.h"

#include "platform/rtl/CodePage.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

// Little-endian byte writer for packets made by hand.
struct B {
  std::string s;
  B& u8(unsigned v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  B& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  B& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  B& raw(std::string_view r) {
    s += r;
    return *this;
  }
  B& hex(const char* h) {  // "A1 1F 0B 00"
    for (const char* p = h; *p;) {
      if (*p == ' ') {
        ++p;
        continue;
      }
      s.push_back(static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16)));
      p += 2;
    }
    return *this;
  }
  B& name(std::string_view n) { return u8(static_cast<unsigned>(n.size())).raw(n); }
  B& f64(double d) {
    char b[8];
    std::memcpy(b, &d, 8);
    return raw(std::string_view(b, 8));
  }
};

// A field descriptor with its property bytes already written.
B Field(std::string_view name, unsigned size, unsigned type, unsigned attrs, unsigned propCount, const B& props = {}) {
  B b;
  b.name(name).u16(size).u16(type).u16(attrs).u16(propCount).raw(props.s);
  return b;
}
B WidthProp(unsigned w) { return B().name("WIDTH").u16(2).u16(2).u16(w); }

// Header + metadata + records.
std::string Packet(unsigned version, unsigned fieldCount, uint32_t recordCount, const std::string& meta,
                   const std::string& records) {
  B h;
  h.hex("96 19 E0 BD").u32(version).u32(24).u16(fieldCount).u32(recordCount).u32(3).u16(24 + meta.size());
  return h.s + meta + records;
}

std::string Hex(std::string_view s) {
  std::string r;
  char b[4];
  for (unsigned char c : s) {
    std::snprintf(b, sizeof b, "%02X ", c);
    r += b;
  }
  return r;
}

void ExpectRoundTrip(const std::string& bytes) {
  const TDataPacket p = DecodeDataPacket(bytes);
  const std::string again = EncodeDataPacket(p);
  EXPECT_EQ(Hex(again), Hex(bytes));
  EXPECT_TRUE(DataPacketSelfCheck(bytes.data(), bytes.size()));
}

// The golden packet: strings with 1- and 2-byte prefixes, a double, a date, a
// timestamp and NULLs.
std::string GoldenPlain() {
  B meta;
  meta.raw(Field("CODE", 1, 0x49, 0, 1, WidthProp(10)).s)
      .raw(Field("NOTE", 2, 0x49, 0x04, 1, WidthProp(300)).s)
      .raw(Field("PRICE", 8, 0x04, 0, 0).s)
      .raw(Field("DAY", 4, 0x06, 0, 0).s)
      .raw(Field("AT", 8, 0x08, 0, 0).s)
      .u16(1)
      .name("LCID")
      .u16(4)
      .u16(1)
      .u32(2052);
  B rec;
  rec.u8(0).u16(0x0000);                   // every field has a value
  rec.u8(2).raw("A1");                     // CODE
  rec.u16(4).hex("C3 FB D5 C5");           // NOTE 名张 in the wire code page
  rec.hex("00 00 00 00 00 00 29 40");      // PRICE 12.5
  rec.hex("A1 1F 0B 00");                  // DAY 1996-11-30
  rec.hex("00 00 8F 31 E9 84 CC 42");      // AT 1988-05-03 12:00
  rec.u8(0).u8(0x04).u8(0x01);             // NOTE and AT NULL
  rec.u8(0);                               // CODE ""
  rec.f64(-0.25).hex("01 00 00 00");       // PRICE, DAY 0001-01-01
  return Packet(1, 5, 2, meta.s, rec.s);
}

TEST(DataPacketGolden, PlainPacketReadsEveryValue) {
  const std::string bytes = GoldenPlain();
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_EQ(p.Version, 1u);
  ASSERT_EQ(p.Fields.size(), 5u);
  EXPECT_EQ(p.Fields[0].Name, "CODE");
  EXPECT_EQ(p.Fields[0].Width(), 10);
  EXPECT_EQ(p.Fields[1].Size, 2);
  EXPECT_EQ(p.Fields[1].Attributes, dpaRequired);
  EXPECT_EQ(p.Fields[1].Width(), 300);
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
  EXPECT_EQ(r0[3].Int, 728993);
  EXPECT_EQ(r0[3].AsDateTime(), EncodeDate(1996, 11, 30));
  EXPECT_EQ(r0[4].Kind, dvkTimeStamp);
  EXPECT_EQ(r0[4].Float, 62714347200000.0);
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", r0[4].AsDateTime()), "1988-05-03 12:00:00.000");

  const auto& r1 = p.Rows[1].Values;
  EXPECT_EQ(r1[0].Str, "");
  EXPECT_FALSE(r1[0].IsNull());
  EXPECT_TRUE(r1[1].IsNull());
  EXPECT_EQ(r1[2].Float, -0.25);
  EXPECT_EQ(r1[3].Int, 1);
  EXPECT_TRUE(r1[4].IsNull());
  ExpectRoundTrip(bytes);
}

TEST(DataPacketGolden, BuilderWritesTheSameBytes) {
  TDataPacket p;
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
  TDataPacketValue day1;
  day1.Status = dpfsValue;
  day1.Kind = dvkDate;
  day1.Int = 1;
  p.Rows.push_back({0,
                    {TDataPacketValue::FromString(""), TDataPacketValue::Null(), TDataPacketValue::FromFloat(-0.25),
                     day1, TDataPacketValue::Null()}});
  EXPECT_EQ(Hex(EncodeDataPacket(p)), Hex(GoldenPlain()));
}

// A change log of an insert, a modification of it and a delete.
std::string GoldenChangeLog() {
  B meta;
  meta.raw(Field("ID", 4, 0x01, 0, 0).s).raw(Field("NAME", 1, 0x49, 0, 1, WidthProp(20)).s);
  meta.u16(1).name("CHANGE_LOG").u16(4).u16(0x82).u32(9);
  for (uint32_t v : {1u, 0u, 4u, 2u, 1u, 8u, 3u, 0u, 2u}) meta.u32(v);
  B rec;
  rec.u8(0x05).u8(0x00).u32(1).u8(1).raw("a");  // inserted, then replaced
  rec.u8(0x0C).u8(0x02).u8(1).raw("b");         // the edit: ID not changed
  rec.u8(0x02).u8(0x04).u32(7);                 // deleted, NAME NULL
  return Packet(1, 2, 3, meta.s, rec.s);
}

TEST(DataPacketGolden, ChangeLogAndNotChangedResolution) {
  const std::string bytes = GoldenChangeLog();
  TDataPacket p = DecodeDataPacket(bytes);
  const std::vector<TChangeLogEntry> expected = {{1, 0, 4}, {2, 1, 8}, {3, 0, 2}};
  EXPECT_EQ(p.ChangeLog(), expected);
  EXPECT_EQ(p.Rows[0].Status, 0x05);
  EXPECT_EQ(p.Rows[1].Status, 0x0C);
  EXPECT_EQ(p.Rows[1].Values[0].Status, dpfsNotChanged);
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
  EXPECT_EQ(p.ResolvedValue(3, 0).Int, 1);
  EXPECT_EQ(p.ResolvedValue(3, 1).Str, "b");

  p.ResolveNotChanged();
  EXPECT_EQ(p.Rows[1].Values[0].Status, dpfsValue);
  EXPECT_EQ(p.Rows[1].Values[0].Int, 1);
  EXPECT_EQ(p.Rows[3].Values[1].Str, "b");
}

TEST(DataPacketGolden, NotChangedInDeltaAndWithoutPredecessor) {
  // Delta: an original (0x01) followed by its new version (0x08); an insert
  // whose field was never assigned.
  B meta;
  meta.raw(Field("ID", 4, 0x01, 0, 0).s).raw(Field("N", 1, 0x49, 0, 0).s);
  meta.u16(1).name("DATASET_DELTA").u16(4).u16(2).u32(1);
  B rec;
  rec.u8(0x01).u8(0).u32(5).u8(1).raw("x");
  rec.u8(0x08).u8(0x02).u8(1).raw("y");
  rec.u8(0x04).u8(0x08).u32(9);
  const std::string bytes = Packet(1, 2, 3, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_TRUE(p.IsDelta());
  EXPECT_EQ(p.ResolvedValue(1, 0).Int, 5);
  EXPECT_EQ(p.ResolvedValue(1, 1).Str, "y");
  EXPECT_TRUE(p.ResolvedValue(2, 1).IsNull());
  ExpectRoundTrip(bytes);
}

TEST(DataPacketGolden, NestedDetailRowsFollowTheirMaster) {
  B meta;
  meta.raw(Field("M", 4, 0x01, 0, 0).s);
  meta.raw(Field("D", 1, 0x050E, 0, 0).s);
  meta.raw(Field("X", 2, 0x01, 0, 0).s);
  meta.u16(0);  // detail's properties
  meta.u16(0);  // master's properties
  B rec;
  rec.u8(0).u8(0x00).u32(1).u32(2);     // master 1 with two details
  rec.u8(0).u8(0x00).u16(10);           // detail
  rec.u8(0x04).u8(0x01);                // detail with X NULL
  rec.u8(0).u8(0x01).u32(0);            // master 2: M NULL, no details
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
  EXPECT_EQ(p.Rows[1].Values[1].Details().size(), 0u);
  ExpectRoundTrip(bytes);

  // A detail count larger than the bytes can hold is refused.
  std::string bad = bytes;
  bad[24 + meta.s.size() + 1 + 1 + 4] = 'x';  // count 0x78 details
  EXPECT_THROW(DecodeDataPacket(bad), EDataPacketError);
}

// One field of each value type: its descriptor, the value bytes of one record,
// and what the model holds.
struct TypeCase {
  const char* label;
  uint16_t type, size;
  B props;
  unsigned propCount;
  const char* valueHex;
  TDataPacketValueKind kind;
  int64_t i;
  double f;
  std::string str;
};

TEST(DataPacketTypes, EveryValueTypeReadsAndWritesBack) {
  const B subText = B().name("SUBTYPE").u16(2).u16(0x49).u16(5).raw(std::string("Text\0", 5));
  const B bcdProps = B().name("DECIMALS").u16(2).u16(2).u16(2).raw(WidthProp(12).s);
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
      {"extended", 4, 10, {}, 0, "00 00 00 00 00 00 00 C0 00 40", dvkFloat, 0, 3.0, std::string("\0\0\0\0\0\0\0\xC0\0\x40", 10)},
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
    if (ToWire(u) == one) {
      text += one;
      ++kept;
    }
  }
  ASSERT_GT(kept, 21000u);  // GBK alone has 21886 characters
  B meta;
  meta.raw(Field("S", 4, 0x4B, 0, 1, B().name("SUBTYPE").u16(2).u16(0x49).u16(5).raw(std::string("Text\0", 5))).s)
      .u16(0);
  B rec;
  rec.u8(0).u8(0).u32(static_cast<uint32_t>(text.size())).raw(text);
  const std::string bytes = Packet(1, 1, 1, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_EQ(p.Rows[0].Values[0].Kind, dvkString);
  EXPECT_TRUE(p.Rows[0].Values[0].Str == FromWire(text));
  EXPECT_TRUE(EncodeDataPacket(p) == bytes);
}

TEST(DataPacketTypes, SqlTimeStampParts) {
  B meta;
  meta.raw(Field("T", 16, 17, 0, 0).s).u16(0);
  B rec;
  rec.u8(0).u8(0).u16(2024).u16(2).u16(29).u16(23).u16(59).u16(58).u32(123);
  const std::string bytes = Packet(2, 1, 1, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  const TSQLTimeStamp ts = p.Rows[0].Values[0].SQL;
  EXPECT_EQ(ts, (TSQLTimeStamp{2024, 2, 29, 23, 59, 58, 123}));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", p.Rows[0].Values[0].AsDateTime()), "2024-02-29 23:59:58.123");
  ExpectRoundTrip(bytes);
}

TEST(DataPacketTypes, BcdCellsOf18BytesBehindASmallerDeclaredSize) {
  // Declared size 10, but every cell is 18 bytes: read again that way.
  const B props = B().name("DECIMALS").u16(2).u16(2).u16(2).raw(WidthProp(15).s);
  B meta;
  meta.raw(Field("P", 10, 5, 0, 2, props).s).raw(Field("N", 2, 1, 0, 0).s).u16(0);
  B rec;
  for (int i = 0; i < 2; ++i)
    rec.u8(0).u8(0).hex("20 10 00 00 00 00 00 00 12 34 00 00 00 00 00 00 00 00").u16(7);
  const std::string bytes = Packet(1, 2, 2, meta.s, rec.s);
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_EQ(p.BcdCellSize, 18);
  EXPECT_EQ(p.Rows[1].Values[0].Str, "1234.0000000000000000");
  EXPECT_EQ(p.Rows[1].Values[1].Int, 7);
  ExpectRoundTrip(bytes);
}

TEST(DataPacketTypes, BcdValuesMadeInCodeFollowWidthAndDecimals) {
  TDataPacketBuilder b;
  const int f = b.AddBCD("PRICE", 8, 2);
  const std::vector<std::pair<std::string, std::string>> ok = {
      {"12.5", "12.50"}, {"-3", "-3.00"}, {"0.10", "0.10"}, {"123456", "123456.00"}, {"7.100", "7.10"}};
  for (const auto& [in, out] : ok) {
    b.AppendRow();
    b.SetBCD(f, in);
  }
  const TDataPacket p = DecodeDataPacket(b.Encode());
  for (size_t i = 0; i < ok.size(); ++i) {
    EXPECT_EQ(p.Rows[i].Values[0].Str, ok[i].second) << ok[i].first;
    EXPECT_EQ(p.Rows[i].Values[0].Int & 0xFF, 8);
  }
  for (const char* bad : {"1234567", "0.125"}) {
    TDataPacketBuilder c;
    c.AddBCD("PRICE", 8, 2);
    c.AppendRow();
    c.SetBCD(0, bad);
    try {
      c.Encode();
      ADD_FAILURE() << bad << " was written";
    } catch (const EDataPacketError& e) {
      EXPECT_NE(std::string(e.what()).find("PRICE"), std::string::npos) << e.what();
    }
  }
  EXPECT_THROW(TDataPacketValue::FromBCD("1.2.3"), EDataPacketError);
}

// ---------------------------------------------------------------------------
// Refusals

struct BadCase {
  const char* label;
  std::string bytes;
  const char* message;  // part of the error text
};

TEST(DataPacketRefusals, MalformedPacketsAreRefusedWithAClearMessage) {
  const std::string good = GoldenPlain();
  auto with = [&](size_t at, std::string_view bytes) {
    std::string s = good;
    s.replace(at, bytes.size(), bytes);
    return s;
  };
  B hugeFields;
  hugeFields.hex("96 19 E0 BD").u32(1).u32(24).u16(60000).u32(0).u32(3).u16(24);
  B hugeRecords;
  hugeRecords.hex("96 19 E0 BD").u32(1).u32(24).u16(0).u32(0xFFFFFFFF).u32(3).u16(26).u16(0).u8(0);
  B hugeArray;
  {
    B meta;
    meta.u16(1).name("X").u16(4).u16(0x82).u32(0x40000000);
    hugeArray.raw(Packet(1, 0, 0, meta.s, ""));
  }
  B longName;
  {
    B meta;
    meta.u8(200).raw(std::string(20, 'A'));
    longName.raw(Packet(1, 1, 0, meta.s, ""));
  }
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
  B nestedTooMany;
  {
    B meta;
    meta.raw(Field("D", 5, 0x050E, 0, 0).s).raw(Field("X", 2, 1, 0, 0).s).u16(0).u16(0);
    nestedTooMany.raw(Packet(2, 2, 0, meta.s, ""));
  }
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
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      DecodeDataPacket(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const EDataPacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(DataPacketRefusals, EveryTruncationAndByteFlipIsRefusedOrReadsBackExactly) {
  for (const std::string& good : {GoldenPlain(), GoldenChangeLog()}) {
    for (size_t n = 0; n < good.size(); ++n)
      EXPECT_THROW(DecodeDataPacket(good.substr(0, n)), EDataPacketError) << "length " << n;
    for (size_t i = 0; i < good.size(); ++i) {
      for (unsigned x : {0x01u, 0x80u, 0xFFu}) {
        std::string s = good;
        s[i] = static_cast<char>(s[i] ^ x);
        try {
          DataPacketSelfCheck(s.data(), s.size());
        } catch (const EDataPacketError& e) {
          ADD_FAILURE() << "byte " << i << " ^ " << x << ": " << e.what();
        }
      }
    }
  }
}

TEST(DataPacketRefusals, UnwritableModelsNameTheField) {
  TDataPacketBuilder b;
  b.AddString("CODE", 3);
  b.AddSmallInt("QTY");
  b.AppendRow();
  b.SetString(0, std::string(300, 'x'));
  try {
    b.Encode();
    ADD_FAILURE();
  } catch (const EDataPacketError& e) {
    EXPECT_NE(std::string(e.what()).find("CODE"), std::string::npos) << e.what();
  }
  b.SetString(0, "ok");
  b.SetInteger(1, 70000);
  EXPECT_THROW(b.Encode(), EDataPacketError);
  EXPECT_THROW(b.SetDateTime(1, 1.0), EDataPacketError);
  b.SetString(0, "\xFF bad utf-8");
  b.SetInteger(1, 1);
  EXPECT_THROW(b.Encode(), EDataPacketError);
}

// ---------------------------------------------------------------------------
// Nested data sets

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
  EXPECT_EQ(p.TotalFieldCount(), 10u);
  const TDataPacketField& lines = p.Fields[1];
  ASSERT_EQ(lines.Children.size(), 3u);
  EXPECT_EQ(lines.Size, 5);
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
  q.Fields[1].Size = 0;
  q.Fields[1].Children[1].Size = 0;
  q.Fields[3].Size = 7;
  EXPECT_EQ(Hex(EncodeDataPacket(q)), Hex(bytes));
}

TEST(DataPacketNested, CountsThatDisagreeWithTheDescriptorsAreRefused) {
  const std::string records = TwoLevelRecords();
  const std::vector<BadCase> cases = {
      {"nested size past the header's count", Packet(2, 10, 2, TwoLevelMeta(9, 2), records),
       "'Lines' counts 9 child fields"},
      {"inner size past its parent's", Packet(2, 10, 2, TwoLevelMeta(5, 4), records),
       "'SuggestedItems' counts 4 child fields"},
      {"header count short of the nested sizes", Packet(2, 9, 2, TwoLevelMeta(5, 2), records),
       "'Tags' counts 1 child fields"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.label);
    try {
      DecodeDataPacket(c.bytes);
      ADD_FAILURE() << "accepted";
    } catch (const EDataPacketError& e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
  // Truncated anywhere, the two-level packet is refused, never read past its end.
  const std::string good = Packet(2, 10, 2, TwoLevelMeta(5, 2), records);
  for (size_t n = 0; n < good.size(); ++n)
    EXPECT_THROW(DecodeDataPacket(good.substr(0, n)), EDataPacketError) << "length " << n;
}

// ---------------------------------------------------------------------------
// Builder

TEST(DataPacketBuilder, ResultSetRoundTrip) {
  TDataPacketBuilder b;
  const int code = b.AddString("CODE", 10);
  const int name = b.AddFixedString("NAME", 300);
  const int wide = b.AddWideString("WIDE", 5);
  const int qty = b.AddInteger("QTY");
  const int small = b.AddSmallInt("SMALL");
  const int id = b.AddAutoInc("ID");
  const int flag = b.AddBoolean("FLAG");
  const int rate = b.AddFloat("RATE");
  const int money = b.AddMoney("MONEY");
  const int price = b.AddFMTBCD("PRICE", 10, 2);
  const int day = b.AddDate("DAY");
  const int at = b.AddDateTime("AT");
  const int sold = b.AddSQLTimeStamp("SOLD");
  const int memo = b.AddMemo("MEMO");
  const int blob = b.AddBlob("BLOB");
  b.Field(code).Attributes |= dpaRequired;
  b.SetParam(TDataPacketProp::Integers("PRIMARY_KEY", {1}, 2));
  const TDateTime when = EncodeDate(2026, 12, 18) + EncodeTime(9, 30, 15, 250);

  b.AppendRow();
  b.SetString(code, "P001");
  b.SetString(name, "成人票");
  b.SetString(wide, "名");
  b.SetInteger(qty, 3);
  b.SetInteger(small, -2);
  b.SetInteger(id, 42);
  b.SetBoolean(flag, true);
  b.SetFloat(rate, 0.1);
  b.SetFloat(money, 80.5);
  b.SetFloat(price, 199.999);
  b.SetDateTime(day, when);
  b.SetDateTime(at, when);
  b.SetDateTime(sold, when);
  b.SetString(memo, "备注\r\n");
  b.SetBytes(blob, std::string("\0\1\2", 3));
  b.AppendRow();  // all NULL
  b.SetString(code, "P002");

  const std::string bytes = b.Encode();
  const TDataPacket p = DecodeDataPacket(bytes);
  EXPECT_EQ(p.Version, 2u);  // FMT BCD and SQL timestamp
  ASSERT_EQ(p.Fields.size(), 15u);
  EXPECT_EQ(p.Fields[id].SubType(), "Autoinc");
  EXPECT_EQ(p.Fields[id].Attributes, dpaReadOnly);
  EXPECT_EQ(p.Fields[name].Size, 2);
  EXPECT_EQ(p.Fields[wide].Width(), 10);
  EXPECT_EQ(p.Fields[price].Width(), 10);
  EXPECT_EQ(p.Fields[price].Decimals(), 2);
  EXPECT_EQ(p.Fields[sold].SubType(), "Formatted");
  const auto& v = p.Rows[0].Values;
  EXPECT_EQ(v[code].Str, "P001");
  EXPECT_EQ(v[name].Str, "成人票");
  EXPECT_EQ(v[wide].Str, "名");
  EXPECT_EQ(v[qty].Int, 3);
  EXPECT_EQ(v[small].Int, -2);
  EXPECT_EQ(v[id].Int, 42);
  EXPECT_EQ(v[flag].Int, 1);
  EXPECT_EQ(v[rate].Float, 0.1);
  EXPECT_EQ(v[money].Float, 80.5);
  EXPECT_EQ(v[price].Str, "200.00");
  EXPECT_EQ(v[day].AsDateTime(), EncodeDate(2026, 12, 18));
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn:ss.zzz", v[at].AsDateTime()), "2026-12-18 09:30:15.250");
  EXPECT_EQ(v[sold].SQL, (TSQLTimeStamp{2026, 12, 18, 9, 30, 15, 250}));
  EXPECT_EQ(v[memo].Str, "备注\r\n");
  EXPECT_EQ(v[blob].Str, std::string("\0\1\2", 3));
  EXPECT_EQ(p.Rows[1].Values[code].Str, "P002");
  for (size_t k = 1; k < p.Fields.size(); ++k) EXPECT_TRUE(p.Rows[1].Values[k].IsNull()) << k;
  EXPECT_EQ(FindDataPacketProp(p.Params, "PRIMARY_KEY")->AsIntegers(), std::vector<int64_t>{1});
  ExpectRoundTrip(bytes);
}

// ---------------------------------------------------------------------------
// XML

TEST(DataPacketXml, ReadsFieldsParamsRowsAndNestedRows) {
  const std::string xml =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
      "<FIELD attrname=\"Species_No\" fieldname=\"Species No\" fieldtype=\"i4\" required=\"true\"/>"
      "<FIELD attrname=\"Name\" fieldtype=\"string\" WIDTH=\"30\"/>"
      "<FIELD attrname=\"Len\" fieldtype=\"r8\"/>"
      "<FIELD attrname=\"Ok\" fieldtype=\"boolean\"/>"
      "<FIELD attrname=\"Day\" fieldtype=\"date\"/>"
      "<FIELD attrname=\"T\" fieldtype=\"time\"/>"
      "<FIELD attrname=\"At\" fieldtype=\"dateTime\"/>"
      "<FIELD attrname=\"Price\" fieldtype=\"fixed\" DECIMALS=\"2\" WIDTH=\"10\"/>"
      "<FIELD attrname=\"Notes\" fieldtype=\"bin.hex\" SUBTYPE=\"Text\"/>"
      "<FIELD attrname=\"Pic\" fieldtype=\"bin.hex\" SUBTYPE=\"Binary\"/>"
      "<FIELD attrname=\"Kids\" fieldtype=\"nested\"><FIELDS>"
      "<FIELD attrname=\"K\" fieldtype=\"i2\"/>"
      "<FIELD attrname=\"LINK_FIELD\" fieldtype=\"ui4\" hidden=\"true\" linkfield=\"true\"/>"
      "</FIELDS><PARAMS/></FIELD>"
      "</FIELDS><PARAMS DEFAULT_ORDER=\"1\" PRIMARY_KEY=\"1 2\" LCID=\"2052\" CHANGE_LOG=\"1 0 4\">"
      "<PARAM Name=\"PROVFLAGS\" Value=\"7\" Type=\"i4\" Roundtrip=\"True\"/></PARAMS></METADATA>"
      "<ROWDATA>"
      "<ROW RowState=\"4\" Species_No=\"90020\" Name=\"鲷 &amp; &apos;x&apos;\" Len=\"19.6850393700787\" Ok=\"TRUE\""
      " Day=\"19961130\" T=\"10:00:00123\" At=\"19880503T12:00:00000\" Price=\"-12.5\""
      " Notes=\"a&#013;&#010;b\" Pic=\"AAEC\">"
      "<Kids><ROWKids K=\"1\" LINK_FIELD=\"1\"/><ROWKids RowState=\"4\" LINK_FIELD=\"2\"/></Kids></ROW>"
      "<ROW Species_No=\"1\" At=\"19880418\"/>"
      "</ROWDATA></DATAPACKET>";
  const TDataPacket p = DecodeDataPacket(xml);
  EXPECT_TRUE(p.FromXml);
  ASSERT_EQ(p.Fields.size(), 11u);
  EXPECT_EQ(p.Fields[0].Name, "Species No");
  EXPECT_EQ(p.Fields[0].Attributes, dpaRequired);
  EXPECT_EQ(p.Fields[1].Type, 0x49);
  EXPECT_EQ(p.Fields[1].Size, 1);
  EXPECT_EQ(p.Fields[7].Decimals(), 2);
  EXPECT_EQ(p.Fields[10].Type, 0x050E);
  EXPECT_EQ(p.Fields[10].Children[1].Attributes, dpaHidden | dpaLink);
  EXPECT_EQ(FindDataPacketProp(p.Params, "PRIMARY_KEY")->AsIntegers(), (std::vector<int64_t>{1, 2}));
  EXPECT_EQ(FindDataPacketProp(p.Params, "LCID")->AsInteger(), 2052);
  EXPECT_EQ(FindDataPacketProp(p.Params, "PROVFLAGS")->Type, dptInt | dpfIncludeInDelta);
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{1, 0, 4}}));
  ASSERT_EQ(p.Rows.size(), 2u);
  const auto& v = p.Rows[0].Values;
  EXPECT_EQ(p.Rows[0].Status, 4);
  EXPECT_EQ(v[0].Int, 90020);
  EXPECT_EQ(v[1].Str, "鲷 & 'x'");
  EXPECT_NEAR(v[2].Float, 19.68503937007874, 1e-12);
  EXPECT_EQ(v[3].Int, 1);
  EXPECT_EQ(v[4].Int, 728993);
  EXPECT_EQ(v[5].Int, 36000123);
  EXPECT_EQ(v[6].Float, 62714347200000.0);
  EXPECT_EQ(v[7].Str, "-12.5");
  EXPECT_EQ(v[8].Str, "a\r\nb");
  EXPECT_EQ(v[9].Str, std::string("\0\1\2", 3));
  ASSERT_EQ(v[10].Details().size(), 2u);
  EXPECT_EQ(v[10].Details()[0].Values[0].Int, 1);
  EXPECT_TRUE(v[10].Details()[1].Values[0].IsNull());
  EXPECT_EQ(v[10].Details()[1].Status, 4);
  EXPECT_TRUE(p.Rows[1].Values[1].IsNull());
  EXPECT_EQ(p.Rows[1].Values[6].AsDateTime(), EncodeDate(1988, 4, 18));

  // Written as binary and read again, the same data.
  TDataPacket q = DecodeDataPacket(EncodeDataPacket(p));
  EXPECT_FALSE(q.FromXml);
  EXPECT_EQ(q.Fields, p.Fields);
  EXPECT_EQ(q.Params, p.Params);
  ASSERT_EQ(q.Rows.size(), 2u);
  EXPECT_EQ(q.Rows[0].Values[7].Str, "-12.50");
  q.Rows[0].Values[7] = p.Rows[0].Values[7];
  EXPECT_EQ(q.Rows, p.Rows);
}

TEST(DataPacketXml, BadXmlIsRefused) {
  const std::vector<std::pair<std::string, const char*>> cases = {
      {"<DATAPACKET><METADATA>", "not well-formed"},
      {"<OTHER/>", "not DATAPACKET"},
      {"<DATAPACKET/>", "no METADATA"},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"zz\"/></FIELDS></METADATA></DATAPACKET>",
       "unsupported fieldtype"},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA>"
       "<ROWDATA><ROW a=\"x1\"/></ROWDATA></DATAPACKET>",
       "'x1' is no valid i4"},
      {"<DATAPACKET><METADATA><FIELDS><FIELD attrname=\"a\" fieldtype=\"i4\"/></FIELDS></METADATA>"
       "<ROWDATA><ROW b=\"1\"/></ROWDATA></DATAPACKET>",
       "names no field"},
  };
  for (const auto& [xml, message] : cases) {
    try {
      DecodeDataPacket(xml);
      ADD_FAILURE() << xml;
    } catch (const EDataPacketError& e) {
      EXPECT_NE(std::string(e.what()).find(message), std::string::npos) << e.what();
    }
  }
}

}  // namespace
