// Message buffer: typed encodings and the variant encoding, byte for byte.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <optional>

#include "ORB/kxORBCore.h"

namespace {

// Gives uppercase pairs with one space between them, so expected strings must be written that way.
// The loop takes each byte as unsigned, because a signed char of 0x80 or more would give a
// negative index into the digit table.
std::string Hex(std::string_view bytes) {
  static const char d[] = "0123456789ABCDEF";
  std::string r;
  for (unsigned char c : bytes) {
    if (!r.empty()) r += ' ';
    r += d[c >> 4];
    r += d[c & 15];
  }
  return r;
}

// Skips whatever is not a hex digit, so spaces are free, and drops a lone digit at the end. `hi`
// holds the first digit of a pair, or -1 when none is waiting: "1E" sets it to 1, then pushes 1 *
// 16 + 14 = 30.
std::string Unhex(std::string_view hex) {
  std::string r;
  int hi = -1;
  for (char c : hex) {
    int v = c >= '0' && c <= '9'   ? c - '0'
            : c >= 'A' && c <= 'F' ? c - 'A' + 10
            : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                   : -1;
    if (v < 0) continue;
    if (hi < 0) {
      hi = v;
    } else {
      r.push_back(static_cast<char>(hi * 16 + v));
      hi = -1;
    }
  }
  return r;
}

// Copies the whole stream whatever its position, so it can be called straight after writing.
std::string Bytes(TkxDataBuffer& b) { return std::string(b.Stream().View()); }

// A buffer holding `bytes`, positioned at 0, as a received body is.
void Fill(TkxDataBuffer& b, std::string_view bytes) {
  // Clearing first lets one buffer be filled again, even after a read that stopped halfway or
  // failed.
  b.Clear();
  b.WriteRaw(bytes.data(), bytes.size());
  // Writing leaves the position at the end, where a read would find nothing.
  b.Stream().SetPosition(0);
}

// Bytes not yet consumed. The tests use it to pin how far a read advanced, including one that
// threw.
size_t Left(TkxDataBuffer& b) { return b.Stream().Size() - b.Stream().Position(); }

// `write` runs on a fresh buffer, and `hex` is compared as text with the output of Hex.
struct WriteCase {
  const char* name;
  std::function<void(TkxDataBuffer&)> write;
  const char* hex;
};

// Numbers travel with the low byte first. Currency is an integer count of ten-thousandths: 1.5 is
// 15000, or 0x3A98, sent as 98 3A and six zero bytes. A string's count is in bytes after
// conversion to GBK, so seven Chinese characters and one ASCII mark give 7 * 2 + 1 = 15, or 0F. A
// wide string's count is in 16-bit units, so "abc" has count 3 and six bytes of text.
TEST(DataBuffer, WorkedExamplesByteForByte) {
  const WriteCase cases[] = {
      {"string abc", [](TkxDataBuffer& b) { b.WriteString("abc"); }, "03 00 00 00 61 62 63"},
      {"wide abc", [](TkxDataBuffer& b) { b.WriteWideString(u"abc"); }, "03 00 00 00 61 00 62 00 63 00"},
      {"empty string", [](TkxDataBuffer& b) { b.WriteString(""); }, "00 00 00 00"},
      {"smallint 30, -1",
       [](TkxDataBuffer& b) {
         // Two values in one buffer show that no padding or type mark stands between them.
         b.WriteSmallInt(30);
         b.WriteSmallInt(-1);
       },
       "1E 00 FF FF"},
      {"integer 999", [](TkxDataBuffer& b) { b.WriteInteger(999); }, "E7 03 00 00"},
      {"currency 1.5", [](TkxDataBuffer& b) { b.WriteCurrency(15000); }, "98 3A 00 00 00 00 00 00"},
      {"double 1.0", [](TkxDataBuffer& b) { b.WriteDouble(1.0); }, "00 00 00 00 00 00 F0 3F"},
      {"boolean true", [](TkxDataBuffer& b) { b.WriteBoolean(true); }, "01"},
      {"boolean false", [](TkxDataBuffer& b) { b.WriteBoolean(false); }, "00"},
      {"word 65535", [](TkxDataBuffer& b) { b.WriteWord(65535); }, "FF FF"},
      {"currency -0.0001", [](TkxDataBuffer& b) { b.WriteCurrency(-1); }, "FF FF FF FF FF FF FF FF"},
      {"int64", [](TkxDataBuffer& b) { b.WriteInt64(0x0102030405060708LL); }, "08 07 06 05 04 03 02 01"},
      {"single 1.0", [](TkxDataBuffer& b) { b.WriteSingle(1.0f); }, "00 00 80 3F"},
      {"longword", [](TkxDataBuffer& b) { b.WriteLongWord(0xDEADBEEF); }, "EF BE AD DE"},
      {"shortint -2, byte 200",
       [](TkxDataBuffer& b) {
         b.WriteShortInt(-2);
         b.WriteByte(200);
       },
       "FE C8"},
      {"string with zero inside", [](TkxDataBuffer& b) { b.WriteString(std::string("a\0b", 3)); },
       "03 00 00 00 61 00 62"},
      {"chinese string in GBK", [](TkxDataBuffer& b) { b.WriteString("无法连接服务器!"); },
       "0F 00 00 00 CE DE B7 A8 C1 AC BD D3 B7 FE CE F1 C6 F7 21"},
      {"raw string unconverted", [](TkxDataBuffer& b) { b.WriteRawString("\xCE\xDE"); }, "02 00 00 00 CE DE"},
  };
  for (const auto& c : cases) {
    TkxDataBuffer b;
    c.write(b);
    EXPECT_EQ(Hex(Bytes(b)), c.hex) << c.name;
  }
}

// The stream holds no type marks, so the reads must repeat the writes in the same order and with
// the same types. The integers sit at the ends of their ranges, and the fractions are exact in
// binary, which lets them be compared with plain equality.
TEST(DataBuffer, ReadsBackWhatWasWritten) {
  TkxDataBuffer b;
  b.WriteBoolean(true);
  b.WriteShortInt(-128);
  b.WriteSmallInt(-32768);
  b.WriteWord(65535);
  b.WriteInteger(-2147483647 - 1);
  b.WriteLongWord(4294967295u);
  b.WriteInt64(-1);
  b.WriteSingle(-0.5f);
  b.WriteDouble(3.25);
  b.WriteDateTime(45000.75);
  b.WriteCurrency(-123456789);
  // The explicit length keeps the zero byte inside the string; built from the literal alone, it
  // would end after "x".
  b.WriteString(std::string("x\0y", 3));
  b.WriteString("中文名称");
  b.WriteWideString(std::u16string(u"\u4E2D\0z", 3));
  b.Stream().SetPosition(0);
  EXPECT_TRUE(b.ReadBoolean());
  EXPECT_EQ(b.ReadShortInt(), -128);
  EXPECT_EQ(b.ReadSmallInt(), -32768);
  EXPECT_EQ(b.ReadWord(), 65535);
  EXPECT_EQ(b.ReadInteger(), -2147483647 - 1);
  EXPECT_EQ(b.ReadLongWord(), 4294967295u);
  EXPECT_EQ(b.ReadInt64(), -1);
  EXPECT_EQ(b.ReadSingle(), -0.5f);
  EXPECT_EQ(b.ReadDouble(), 3.25);
  EXPECT_EQ(b.ReadDateTime(), 45000.75);
  EXPECT_EQ(b.ReadCurrency(), -123456789);
  EXPECT_EQ(b.ReadString(), std::string("x\0y", 3));
  EXPECT_EQ(b.ReadString(), "中文名称");
  EXPECT_EQ(b.ReadWideString(), std::u16string(u"\u4E2D\0z", 3));
  EXPECT_EQ(Left(b), 0u);
}

// The count is signed: FF FF FF FF is -1 and 00 00 00 80 is -2147483648, and both must act like
// zero. The two bytes after the count belong to the next field and have to stay unread.
TEST(DataBuffer, NonPositiveCountsAreEmptyAndConsumeOnlyTheCount) {
  for (const char* hex : {"FF FF FF FF 41 42", "00 00 00 80 41 42", "00 00 00 00 41 42"}) {
    TkxDataBuffer b;
    Fill(b, Unhex(hex));
    EXPECT_EQ(b.ReadString(), "") << hex;
    EXPECT_EQ(Left(b), 2u) << hex;
    Fill(b, Unhex(hex));
    EXPECT_EQ(b.ReadWideString(), u"") << hex;
    EXPECT_EQ(Left(b), 2u) << hex;
  }
}

// Count 2 means two units, or four of the six bytes that follow. The unit 43 00 remains, which a
// reader taking the count as bytes or running to the end would not leave.
TEST(DataBuffer, WideStringCountTwoTakesFourBytes) {
  TkxDataBuffer b;
  Fill(b, Unhex("02 00 00 00 41 00 42 00 43 00"));
  EXPECT_EQ(b.ReadWideString(), u"AB");
  EXPECT_EQ(Left(b), 2u);
}

// Zero alone is false. The writer sends 01 for true, but a reader has to accept 02 and FF as well.
TEST(DataBuffer, BooleanReadsAnyNonzeroAsTrue) {
  TkxDataBuffer b;
  Fill(b, Unhex("02 00 FF"));
  EXPECT_TRUE(b.ReadBoolean());
  EXPECT_FALSE(b.ReadBoolean());
  EXPECT_TRUE(b.ReadBoolean());
}

// A read that runs short throws EReadError and still uses up what was there: with count 100 and
// ten bytes left, the position ends at the end of the buffer. The huge counts are 0x7FFFFFFF;
// doubled for wide units, that is 4294967294, which no longer fits a signed 32-bit length.
TEST(DataBuffer, ShortReadsFailAndConsumeTheRest) {
  struct Case {
    const char* name;
    const char* hex;
    std::function<void(TkxDataBuffer&)> read;
  };
  const Case cases[] = {
      {"integer with 3 bytes", "01 02 03", [](TkxDataBuffer& b) { b.ReadInteger(); }},
      {"string count 100, 10 left", "64 00 00 00 30 31 32 33 34 35 36 37 38 39",
       [](TkxDataBuffer& b) { b.ReadString(); }},
      {"huge string count", "FF FF FF 7F 30", [](TkxDataBuffer& b) { b.ReadString(); }},
      {"wide count beyond", "03 00 00 00 41 00 42 00", [](TkxDataBuffer& b) { b.ReadWideString(); }},
      {"huge wide count", "FF FF FF 7F 41 00", [](TkxDataBuffer& b) { b.ReadWideString(); }},
      {"double with 7", "00 00 00 00 00 00 F0", [](TkxDataBuffer& b) { b.ReadDouble(); }},
      {"variant tag only", "03 00 00 00 05",
       [](TkxDataBuffer& b) {
         // Tag 3 announces a four-byte integer, but one byte follows it.
         Variant v;
         b.ReadVariant(v);
       }},
  };
  for (const auto& c : cases) {
    TkxDataBuffer b;
    Fill(b, Unhex(c.hex));
    try {
      c.read(b);
      // ADD_FAILURE records the failure and carries on, so the check of the remaining bytes below
      // still runs.
      ADD_FAILURE() << c.name << ": no failure";
    } catch (const EReadError& e) {
      EXPECT_STREQ(e.what(), "Stream read error") << c.name;
    }
    EXPECT_EQ(Left(b), 0u) << c.name;
  }
}

// Clear gives the memory back as well as resetting size and position, hence the null pointer. The
// buffer stays usable, and a read from it fails like any other short read.
TEST(DataBuffer, ClearEmptiesAndReleases) {
  TkxDataBuffer b;
  b.WriteInteger(5);
  b.Clear();
  EXPECT_EQ(b.Stream().Size(), 0u);
  EXPECT_EQ(b.Stream().Position(), 0u);
  EXPECT_EQ(b.Stream().Memory(), nullptr);
  EXPECT_THROW(b.ReadInteger(), EReadError);
}

// ---------------------------------------------------------------------------
// Variants

std::string WriteVar(const Variant& v) {
  TkxDataBuffer b;
  b.WriteVariant(v);
  return Hex(Bytes(b));
}

// Reads one variant and, if asked, reports the bytes after it. When the read throws, `left` keeps
// the value it had.
Variant ReadVar(std::string_view hex, size_t* left = nullptr) {
  TkxDataBuffer b;
  Fill(b, Unhex(hex));
  Variant v;
  b.ReadVariant(v);
  if (left) *left = Left(b);
  return v;
}

// Builds a variant through a setter inside a table initializer, for kinds such as SmallInt or
// Currency that the tables don't create with a constructor.
Variant Make(std::function<void(Variant&)> set) {
  Variant v;
  set(v);
  return v;
}

// A scalar is a four-byte tag followed by its value. The count of a kind-256 string includes a
// closing zero byte, so "abc" has count 4 and the empty string count 1, while an OLE string counts
// its units without a terminator. Both are cut at their first zero: "ab\0cd" goes out as "ab",
// which is why those rows give `read` a different value.
TEST(VariantEncoding, ScalarWorkedValues) {
  struct Case {
    const char* name;
    Variant value;
    const char* hex;
    std::optional<Variant> read = std::nullopt;  // what reading gives, when not `value`
  };
  const Case cases[] = {
      {"empty", Variant(), "00 00 00 00"},
      {"null", Variant::Null(), "01 00 00 00"},
      {"integer 5", Variant(5), "03 00 00 00 05 00 00 00"},
      {"boolean true", Variant(true), "0B 00 00 00 01"},
      {"boolean false", Variant(false), "0B 00 00 00 00"},
      {"ole abc", Variant(std::u16string(u"abc")), "08 00 00 00 03 00 00 00 61 00 62 00 63 00"},
      {"string abc", Variant("abc"), "00 01 00 00 04 00 00 00 61 62 63 00"},
      {"empty string", Variant(""), "00 01 00 00 01 00 00 00 00"},
      {"int64", Make([](Variant& v) { v.SetInt64(-2); }), "14 00 00 00 FE FF FF FF FF FF FF FF"},
      {"smallint", Make([](Variant& v) { v.SetSmallInt(-1); }), "02 00 00 00 FF FF"},
      {"currency", Make([](Variant& v) { v.SetCurrency(15000); }), "06 00 00 00 98 3A 00 00 00 00 00 00"},
      {"date", Make([](Variant& v) { v.SetDate(1.0); }), "07 00 00 00 00 00 00 00 00 00 F0 3F"},
      {"single", Make([](Variant& v) { v.SetSingle(1.0f); }), "04 00 00 00 00 00 80 3F"},
      {"byte", Make([](Variant& v) { v.SetByte(0xAB); }), "11 00 00 00 AB"},
      {"shortint", Make([](Variant& v) { v.SetShortInt(-1); }), "10 00 00 00 FF"},
      {"word", Make([](Variant& v) { v.SetWord(0x1234); }), "12 00 00 00 34 12"},
      {"longword", Make([](Variant& v) { v.SetLongWord(0x80000000u); }), "13 00 00 00 00 00 00 80"},
      {"double", Variant(-1.75), "05 00 00 00 00 00 00 00 00 00 FC BF"},
      {"ole cut at zero", Variant(std::u16string(u"ab\0cd", 5)), "08 00 00 00 02 00 00 00 61 00 62 00",
       Variant(std::u16string(u"ab"))},
      {"string cut at zero", Variant(std::string("ab\0cd", 5)), "00 01 00 00 03 00 00 00 61 62 00", Variant("ab")},
      {"chinese string kind 256", Variant("中"), "00 01 00 00 03 00 00 00 D6 D0 00"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(WriteVar(c.value), c.hex) << c.name;
    // Starts at a value that the check below would reject if ReadVar did not set it.
    size_t left = 99;
    Variant back = ReadVar(c.hex, &left);
    EXPECT_EQ(left, 0u) << c.name;
    const Variant& expected = c.read ? *c.read : c.value;
    // Comparing the type and each raw field also catches a value that was stored under the wrong
    // one.
    EXPECT_EQ(back.VarType(), expected.VarType()) << c.name;
    EXPECT_EQ(back.RawInt(), expected.RawInt()) << c.name;
    EXPECT_EQ(back.RawFloat(), expected.RawFloat()) << c.name;
    EXPECT_EQ(back.RawString(), expected.RawString()) << c.name;
    EXPECT_TRUE(back.RawOleStr() == expected.RawOleStr()) << c.name;
  }
}

// ReadOleVariant stores the OLE form of a scalar: the small integer kinds
// become Integer, LongWord and Int64 Integer when they fit in 32 bits and
// Double otherwise, kind-256 strings OLE strings; the rest as read.
TEST(VariantEncoding, OleReadConvertsScalars) {
  // The rows sit on both sides of the 32-bit limit. LongWord 0x7FFFFFFF still becomes an Integer,
  // while 0x80000000 is one too large and becomes the Double 2147483648.0. For Int64, -2147483648
  // stays an Integer and -(2^40) - 3 becomes the Double -1099511627779.0, which is exact.
  struct Case {
    const char* name;
    Variant written;
    Variant expected;
  };
  const Case cases[] = {
      {"shortint", Make([](Variant& v) { v.SetShortInt(-128); }), Variant(-128)},
      {"byte", Make([](Variant& v) { v.SetByte(200); }), Variant(200)},
      {"word", Make([](Variant& v) { v.SetWord(0xFFFE); }), Variant(0xFFFE)},
      {"longword below 2^31", Make([](Variant& v) { v.SetLongWord(0x7FFFFFFFu); }), Variant(0x7FFFFFFF)},
      {"longword 2^31", Make([](Variant& v) { v.SetLongWord(0x80000000u); }), Variant(2147483648.0)},
      {"int64 lowest integer", Make([](Variant& v) { v.SetInt64(-2147483647 - 1); }), Variant(-2147483647 - 1)},
      {"int64 beyond 32 bits", Make([](Variant& v) { v.SetInt64(-(int64_t{1} << 40) - 3); }),
       Variant(-1099511627779.0)},
      {"int64 just above", Make([](Variant& v) { v.SetInt64(int64_t{1} << 31); }), Variant(2147483648.0)},
      {"string kind 256", Variant("名a"), Variant(std::u16string(u"名a"))},
      {"smallint stays", Make([](Variant& v) { v.SetSmallInt(-3); }), Make([](Variant& v) { v.SetSmallInt(-3); })},
      {"currency stays", Make([](Variant& v) { v.SetCurrency(-7); }), Make([](Variant& v) { v.SetCurrency(-7); })},
      {"boolean stays", Variant(true), Variant(true)},
  };
  for (const auto& c : cases) {
    TkxDataBuffer b;
    b.WriteVariant(c.written);
    b.Stream().SetPosition(0);
    // The destination starts with text in it, so the comparison of OLE strings below shows whether
    // old content was left behind.
    Variant back(std::u16string(u"old"));
    b.ReadOleVariant(back);
    EXPECT_EQ(back.VarType(), c.expected.VarType()) << c.name;
    EXPECT_EQ(back.RawInt(), c.expected.RawInt()) << c.name;
    EXPECT_EQ(back.RawFloat(), c.expected.RawFloat()) << c.name;
    EXPECT_TRUE(back.RawOleStr() == c.expected.RawOleStr()) << c.name;
    EXPECT_EQ(Left(b), 0u) << c.name;
  }
}

TEST(VariantEncoding, ReadingEdgeCases) {
  // Any nonzero byte reads as true, and true is stored as -1, so 07 must not survive as 7.
  Variant v = ReadVar("0B 00 00 00 07");
  EXPECT_EQ(v.VarType(), varBoolean);
  EXPECT_EQ(v.RawInt(), -1);

  v = ReadVar("03 00 01 00 2A 00 00 00");  // high 16 bits of the tag ignored
  EXPECT_EQ(v.VarType(), varInteger);
  EXPECT_EQ(v.RawInt(), 42);

  v = ReadVar("00 01 00 00 04 00 00 00 61 62 63 00");
  EXPECT_EQ(v.RawString(), "abc");
  // A count of zero has no closing byte to drop. It must give an empty string, not an error or a
  // length of -1.
  v = ReadVar("00 01 00 00 00 00 00 00");
  EXPECT_EQ(v.VarType(), varString);
  EXPECT_EQ(v.RawString(), "");
  v = ReadVar("00 01 00 00 02 00 00 00 61 62");  // the last byte is dropped whatever it holds
  EXPECT_EQ(v.RawString(), "a");

  // The closing byte is dropped before conversion, so the GBK pair D6 D0 is what gets converted.
  v = ReadVar("00 01 00 00 03 00 00 00 D6 D0 00");
  EXPECT_EQ(v.RawString(), "中");
}

// The tag goes out before the type is checked, so a refused write leaves four bytes in the buffer.
// A refused read likewise stops right after the tag. varVariant is refused here as a scalar,
// though it is a valid element type for an array.
TEST(VariantEncoding, RefusedTypesFailAfterTheTag) {
  for (TVarType t : {varDispatch, varError, varVariant, varUnknown, varDecimal, TVarType(15), TVarType(21),
                     TVarType(0x101), TVarType(varByRef | varInteger)}) {
    Variant v;
    v.SetRawType(t);
    TkxDataBuffer b;
    // The handlers keep the two families apart: a format error has to be a plain Exception, not
    // one of the broker's EkxException types.
    try {
      b.WriteVariant(v);
      ADD_FAILURE() << "type " << t << " written";
    } catch (const EkxException&) {
      ADD_FAILURE() << "a broker exception for the format error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "无效的数据格式!");
    }
    EXPECT_EQ(b.Stream().Size(), 4u) << t;

    TkxDataBuffer r;
    // The eight spare bytes rule out a failure from lack of data, and they must all still be
    // unread afterwards.
    Fill(r, Bytes(b) + std::string(8, '\0'));
    Variant dest(7);
    EXPECT_THROW(r.ReadVariant(dest), Exception) << t;
    EXPECT_EQ(Left(r), 8u) << t;
    EXPECT_TRUE(dest.IsEmpty());
  }
}

std::unique_ptr<TSafeArray> Array1(TVarType et, uint32_t count, int32_t low = 0) {
  return VarArrayCreate1(et, count, low);
}

// Takes ownership of the array and adds the varArray flag to the element type. With varByte the
// type becomes 0x2011, seen on the wire as 11 20 00 00.
Variant ArrayVar(TVarType et, std::unique_ptr<TSafeArray> a) {
  Variant v;
  v.SetArray(varArray | et, std::move(a));
  return v;
}

// Layout of a one-dimensional array: tag 4 bytes, dimensions 2, flags 2, element size 4, then a
// bound record of count 4 and lowest index 4. That makes 20 bytes before the data, and 23 with
// three elements.
TEST(VariantEncoding, DataPacketOfThreeBytes) {
  const Variant packet = Variant::FromByteString(std::string_view("\x01\x02\x03", 3));
  TkxDataBuffer b;
  b.WriteVariant(packet);
  const std::string bytes = Bytes(b);
  ASSERT_EQ(bytes.size(), 23u);
  EXPECT_EQ(Hex(bytes.substr(0, 6)), "11 20 00 00 01 00");
  EXPECT_EQ(Hex(bytes.substr(8)), "01 00 00 00 03 00 00 00 00 00 00 00 01 02 03");
  // Bytes 6 and 7 are the array's own flags, so they are compared with the descriptor instead of a
  // fixed text.
  uint16_t flags;
  std::memcpy(&flags, bytes.data() + 6, 2);
  EXPECT_EQ(flags, packet.Array()->fFeatures);

  b.Stream().SetPosition(0);
  Variant back;
  b.ReadOleVariant(back);
  EXPECT_EQ(back.VarType(), varArray | varByte);
  EXPECT_EQ(VarArrayBytes(back), std::string_view("\x01\x02\x03", 3));
  EXPECT_EQ(back.Array()->fFeatures, flags);
}

TEST(VariantEncoding, DataPacketOfHundredBytesTakes120) {
  TkxDataBuffer b;
  // The view points into a temporary string, which lives until the end of this whole statement and
  // so outlasts the write.
  b.WriteOleVariant(Variant::FromByteString(std::string_view(std::string(100, 'x'))));
  EXPECT_EQ(b.Stream().Size(), 120u);
}

TEST(VariantEncoding, ArrayBoundsAndEmptyArrays) {
  auto a = Array1(varInteger, 3, 5);
  // Elements 10, 11 and 12 are stored under indexes 5 to 7. The lowest index affects the bound
  // record alone; the data still starts at offset 0, so the last element is at byte 8.
  for (int i = 0; i < 3; ++i) {
    const int32_t x = 10 + i;
    std::memcpy(a->Data() + 4 * i, &x, 4);
  }
  TkxDataBuffer b;
  b.WriteVariant(ArrayVar(varInteger, std::move(a)));
  b.Stream().SetPosition(0);
  Variant back;
  b.ReadVariant(back);
  ASSERT_TRUE(back.Array());
  EXPECT_EQ(back.Array()->rgsabound[0].lLbound, 5);
  EXPECT_EQ(back.Array()->rgsabound[0].cElements, 3u);
  int32_t last;
  std::memcpy(&last, back.Array()->Data() + 8, 4);
  EXPECT_EQ(last, 12);

  TkxDataBuffer e;
  e.WriteVariant(ArrayVar(varByte, Array1(varByte, 0)));
  EXPECT_EQ(e.Stream().Size(), 4u + 8u + 8u);  // tag, header, one bound record
}

// The descriptor is filled by hand because Array1 makes one dimension. Element size and bounds are
// set before AllocData, which takes no arguments and needs them to find the size: 2 * 3 elements
// of 2 bytes, or 12.
TEST(VariantEncoding, MultiDimensionalBoundsInDescriptorOrder) {
  auto a = std::make_unique<TSafeArray>(varSmallint, 2);
  a->cbElements = 2;
  a->rgsabound = {{2, 1}, {3, -1}};
  a->AllocData();
  for (int i = 0; i < 6; ++i) a->Data()[2 * i] = static_cast<uint8_t>(i + 1);
  TkxDataBuffer b;
  b.WriteVariant(ArrayVar(varSmallint, std::move(a)));
  // After 12 bytes of tag and header come the two bound records, each a count and a lowest index,
  // in the order they have in rgsabound. The -1 appears as FF FF FF FF.
  EXPECT_EQ(Hex(Bytes(b).substr(12, 16)), "02 00 00 00 01 00 00 00 03 00 00 00 FF FF FF FF");
  b.Stream().SetPosition(0);
  Variant back;
  b.ReadVariant(back);
  ASSERT_EQ(back.Array()->cDims, 2);
  EXPECT_EQ(back.Array()->rgsabound[1].lLbound, -1);
  EXPECT_EQ(back.Array()->DataSize(), 12u);
  EXPECT_EQ(back.Array()->Data()[10], 6);
}

// A Boolean in an array takes two bytes and is copied as stored, unlike a scalar Boolean, which is
// sent as a single 01 or 00.
TEST(VariantEncoding, BooleanArrayElementTravelsAsFFFF) {
  auto a = Array1(varBoolean, 2);
  a->Data()[0] = a->Data()[1] = 0xFF;
  TkxDataBuffer b;
  b.WriteVariant(ArrayVar(varBoolean, std::move(a)));
  EXPECT_EQ(Hex(Bytes(b).substr(20)), "FF FF 00 00");
}

// Each element is a unit count and its units. Unlike a scalar OLE string, an element is not cut at
// a zero unit, so "a\0c" keeps count 3, and an empty element is just four zero bytes.
TEST(VariantEncoding, OleStringArrayKeepsZeroUnitsAndEmptyElements) {
  auto a = Array1(varOleStr, 3);
  a->WideAt(0) = std::u16string(u"a\0c", 3);
  a->WideAt(1) = u"";
  a->WideAt(2) = u"de";
  TkxDataBuffer b;
  b.WriteVariant(ArrayVar(varOleStr, std::move(a)));
  EXPECT_EQ(Hex(Bytes(b).substr(20)), "03 00 00 00 61 00 00 00 63 00 00 00 00 00 02 00 00 00 64 00 65 00");
  b.Stream().SetPosition(0);
  Variant back;
  b.ReadOleVariant(back);
  ASSERT_EQ(back.Array()->ElementCount(), 3u);
  EXPECT_EQ(back.Array()->WideAt(0), std::u16string(u"a\0c", 3));
  EXPECT_EQ(back.Array()->WideAt(1), u"");
  EXPECT_EQ(back.Array()->WideAt(2), u"de");
}

// Elements have no closing zero, so "中" has count 2 here but count 3 as a scalar. The count is
// again taken after conversion to GBK, and zero bytes inside an element are kept.
TEST(VariantEncoding, StringArrayElementsTravelWholeAndConverted) {
  auto a = Array1(varString, 2);
  a->StringAt(0) = "中";
  a->StringAt(1) = std::string("x\0y", 3);
  TkxDataBuffer b;
  b.WriteVariant(ArrayVar(varString, std::move(a)));
  EXPECT_EQ(Hex(Bytes(b).substr(0, 4)), "00 21 00 00");
  EXPECT_EQ(Hex(Bytes(b).substr(20)), "02 00 00 00 D6 D0 03 00 00 00 78 00 79");
  b.Stream().SetPosition(0);
  Variant back;
  b.ReadVariant(back);
  EXPECT_EQ(back.Array()->StringAt(0), "中");
  EXPECT_EQ(back.Array()->StringAt(1), std::string("x\0y", 3));
}

// The conversions for scalars also apply to each variant inside an array. 0xFFFFFFFF does not fit
// a signed 32-bit integer and becomes the Double 4294967295.0, while the Int64 -5 fits and becomes
// an Integer.
TEST(VariantEncoding, OleReadConvertsVariantArrayElements) {
  auto a = Array1(varVariant, 4);
  a->VariantAt(0).SetByte(7);
  a->VariantAt(1) = Variant("名");
  a->VariantAt(2).SetLongWord(0xFFFFFFFFu);
  a->VariantAt(3).SetInt64(-5);
  TkxDataBuffer b;
  b.WriteOleVariant(ArrayVar(varVariant, std::move(a)));
  b.Stream().SetPosition(0);
  Variant back(123);
  b.ReadOleVariant(back);
  ASSERT_EQ(back.VarType(), varArray | varVariant);
  EXPECT_EQ(back.Array()->VariantAt(0).VarType(), varInteger);
  EXPECT_EQ(back.Array()->VariantAt(0).RawInt(), 7);
  EXPECT_EQ(back.Array()->VariantAt(1).VarType(), varOleStr);
  EXPECT_EQ(back.Array()->VariantAt(1).RawOleStr(), u"名");
  EXPECT_EQ(back.Array()->VariantAt(2).VarType(), varDouble);
  EXPECT_EQ(back.Array()->VariantAt(2).RawFloat(), 4294967295.0);
  EXPECT_EQ(back.Array()->VariantAt(3).VarType(), varInteger);
  EXPECT_EQ(back.Array()->VariantAt(3).RawInt(), -5);

  // Scalars: a plain read keeps the wire kinds.
  TkxDataBuffer s;
  Variant w;
  w.SetWord(9);
  s.WriteVariant(w);
  s.Stream().SetPosition(0);
  Variant plain;
  s.ReadVariant(plain);
  EXPECT_EQ(plain.VarType(), varWord);
}

TEST(VariantEncoding, Int64ArraysAreRefusedBothWays) {
  // Int64 is accepted as a scalar but not as an element type. No data block is allocated, since
  // the refusal has to come before the elements are reached.
  auto a = std::make_unique<TSafeArray>(varInt64, 1);
  a->cbElements = 8;
  a->rgsabound = {{1, 0}};
  Variant v;
  v.SetArray(varArray | varInt64, std::move(a));
  TkxDataBuffer b;
  try {
    b.WriteVariant(v);
    ADD_FAILURE() << "an Int64 array was written";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无效的数据格式!");
  }
  EXPECT_EQ(Bytes(b).size(), 4u + 8u + 8u);  // tag, header and bounds stay

  // Reading: the tag, the descriptor fields and the bound record are
  // consumed, the element is not.
  TkxDataBuffer r;
  Fill(r, Unhex("14 20 00 00 01 00 00 00 08 00 00 00 01 00 00 00 00 00 00 00 AA"));
  Variant dest(3);
  try {
    r.ReadVariant(dest);
    ADD_FAILURE() << "an Int64 array was read";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无效的数据格式!");
  }
  EXPECT_EQ(Left(r), 1u);
  EXPECT_TRUE(dest.IsEmpty());
}

// A header that contradicts itself or asks for too much gives the format error; one that is
// plausible but promises more than the body holds gives EReadError. In the overflow row, 65536 *
// 65536 elements is 2^32, which would wrap to 0 in 32 bits. The row of doubles reaches 2^32 bytes
// as 0x20000000 * 8.
TEST(VariantEncoding, InconsistentArrayHeadersAreRefusedWithoutLargeAllocation) {
  struct Case {
    const char* name;
    const char* hex;
    bool readError;  // EReadError rather than the format error
  };
  const Case cases[] = {
      {"no dimensions", "11 20 00 00 00 00 00 00 01 00 00 00", false},
      {"wrong element size", "11 20 00 00 01 00 00 00 02 00 00 00 01 00 00 00 00 00 00 00 00 00", false},
      {"count overflowing 32 bits",
       "11 20 00 00 02 00 00 00 01 00 00 00 00 00 01 00 00 00 00 00 00 00 01 00 00 00 00 00", false},
      {"4 GiB of doubles", "05 20 00 00 01 00 00 00 08 00 00 00 00 00 00 20 00 00 00 00", false},
      {"block larger than the body", "11 20 00 00 01 00 00 00 01 00 00 00 00 00 00 40 00 00 00 00 01 02", true},
      {"strings beyond the body", "00 21 00 00 01 00 00 00 04 00 00 00 FF FF FF 0F 00 00 00 00", true},
      {"bounds beyond the body", "11 20 00 00 FF FF 00 00 01 00 00 00 00", true},
  };
  for (const auto& c : cases) {
    Variant v;
    // EReadError has its own handler ahead of the general one, so the test can tell the two
    // outcomes apart.
    try {
      v = ReadVar(c.hex);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EReadError&) {
      EXPECT_TRUE(c.readError) << c.name;
    } catch (const Exception& e) {
      EXPECT_FALSE(c.readError) << c.name;
      EXPECT_STREQ(e.what(), "无效的数据格式!") << c.name;
    }
    EXPECT_TRUE(v.IsEmpty()) << c.name;
  }
}

// The array announces two variants: the first is a complete Integer 1, and the second ends after
// two bytes of its tag. ReadOleVariant must leave the old value 77 in place, whereas a failed
// ReadVariant empties its destination.
TEST(VariantEncoding, FailedOleReadLeavesTheDestination) {
  TkxDataBuffer b;
  Fill(b, Unhex("0C 20 00 00 01 00 00 00 10 00 00 00 02 00 00 00 00 00 00 00 03 00 00 00 01 00 00 00 09 00"));
  Variant dest(77);
  EXPECT_THROW(b.ReadOleVariant(dest), EReadError);
  EXPECT_EQ(dest.VarType(), varInteger);
  EXPECT_EQ(dest.RawInt(), 77);
}

// The array encoding of one dimension: tag, cDims 1, fFeatures 0, element
// size, element count, lowest index 0.
std::string ArrayHeader(uint16_t tag, uint32_t elementSize, uint32_t count) {
  TkxDataBuffer b;
  b.WriteInteger(tag);
  b.WriteWord(1);
  b.WriteWord(0);
  b.WriteLongWord(elementSize);
  b.WriteLongWord(count);
  b.WriteInteger(0);
  return Bytes(b);
}

// An element of 4 bytes on the wire (an empty variant's tag, an empty
// string's count) takes a slot of 30 to 100 bytes in memory; a compressible
// body of a few MiB would otherwise make the reader allocate gigabytes.
TEST(VariantEncoding, ArraySlotMemoryIsBoundedPerVariantRead) {
  // Four zero bytes are the tag of an empty variant, so this body is about 12 MB on the wire. The
  // element size of 16 is what the format demands for variants, not the memory a slot takes.
  const std::string threeMillionEmpties = ArrayHeader(0x200C, 16, 3000000) + std::string(3000000 * 4, '\0');
  const std::string nineMillionStrings = ArrayHeader(0x2100, 4, 9000000) + std::string(9000000 * 4, '\0');
  const std::string nineMillionOleStrings = ArrayHeader(0x2008, 4, 9000000) + std::string(9000000 * 4, '\0');
  // Two arrays of 1.5 million empty variants inside one array of variants:
  // each alone fits, together they do not.
  const std::string inner = ArrayHeader(0x200C, 16, 1500000) + std::string(1500000 * 4, '\0');
  // The outer array has two elements, and `inner` starts with its own tag, so it can stand as an
  // element. Together they hold the same three million variants as the flat case, so the limit
  // must be shared by all levels.
  const std::string nested = ArrayHeader(0x200C, 16, 2) + inner + inner;
  struct Case {
    const char* name;
    const std::string* body;
  };
  const Case cases[] = {{"variants", &threeMillionEmpties},
                        {"strings", &nineMillionStrings},
                        {"OLE strings", &nineMillionOleStrings},
                        {"nested arrays together", &nested}};
  for (const auto& c : cases) {
    TkxDataBuffer b;
    Fill(b, *c.body);
    Variant v(5);
    try {
      b.ReadVariant(v);
      ADD_FAILURE() << c.name << ": accepted";
    } catch (const EReadError&) {
      ADD_FAILURE() << c.name << ": read error";
    } catch (const Exception& e) {
      EXPECT_STREQ(e.what(), "无效的数据格式!") << c.name;
    }
    EXPECT_TRUE(v.IsEmpty()) << c.name;
  }

  // The bound holds for one variant; the next read starts afresh, and an
  // array of a million variants is still read.
  TkxDataBuffer b;
  Fill(b, inner + inner);
  for (int i = 0; i < 2; ++i) {
    Variant v;
    b.ReadVariant(v);
    ASSERT_TRUE(v.Array() != nullptr);
    EXPECT_EQ(v.Array()->ElementCount(), 1500000u);
  }
  EXPECT_EQ(Left(b), 0u);
}

TEST(VariantEncoding, DeeplyNestedVariantArraysAreRefused) {
  std::string body;
  // Each 20-byte header opens an array whose single element is the next array, down to one empty
  // variant. A reader that calls itself for each level without a limit could exhaust the stack.
  for (int i = 0; i < 10000; ++i) body += Unhex("0C 20 00 00 01 00 00 00 10 00 00 00 01 00 00 00 00 00 00 00");
  body += Unhex("00 00 00 00");
  TkxDataBuffer b;
  Fill(b, body);
  Variant v;
  EXPECT_THROW(b.ReadVariant(v), Exception);
  // Whatever the failed read left behind must still be releasable, and `v` is used again below.
  v.Clear();

  // A modest nesting is fine.
  std::string ok;
  for (int i = 0; i < 10; ++i) ok += Unhex("0C 20 00 00 01 00 00 00 10 00 00 00 01 00 00 00 00 00 00 00");
  ok += Unhex("03 00 00 00 01 00 00 00");
  // Fill discards what the refused body left unread, so the same buffer serves for the second
  // read.
  Fill(b, ok);
  b.ReadVariant(v);
  EXPECT_EQ(Left(b), 0u);
}

}  // namespace
