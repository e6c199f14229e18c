/*
 * Checks the runtime layer against fixed expected values: code page conversion, OLE dates,
 * variants, number texts, streams and string lists. Most tests are self-contained and pair an
 * ordinary value with the edge where behaviour changes, such as a broken byte, an impossible date
 * or a second sign. Integer texts are table-driven instead: each case states its expected 32-bit
 * and 64-bit result, and one parameterized test runs it through StrToInt, StrToIntDef, TryStrToInt
 * and TryStrToInt64, so a new rule needs just a new table row.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "platform/rtl/Classes.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

TEST(CodePage, ChineseTextTravelsAsItsGbkBytes) {
  const std::string wire = ToWire("无法连接服务器!");
  // Seven Chinese characters at two bytes each plus the one-byte "!" make 15 bytes.
  EXPECT_EQ(wire, "\xce\xde\xb7\xa8\xc1\xac\xbd\xd3\xb7\xfe\xce\xf1\xc6\xf7\x21");
  EXPECT_EQ(FromWire(wire), "无法连接服务器!");
}

TEST(CodePage, CharactersOutsideGbkAndBrokenInputSurvive) {
  // GB18030 carries what GBK cannot (an emoji) and reads it back.
  EXPECT_EQ(FromWire(ToWire("票\xF0\x9F\x8E\xAB")), "票\xF0\x9F\x8E\xAB");
  // The literal is split because a hex escape takes in every hex digit that follows; "\xFFb" would
  // be read as a single escape.
  EXPECT_EQ(ToWire("a\xFF"
                   "b"),
            "a?b");
  EXPECT_EQ(FromWire("a\x81"), "a\xEF\xBF\xBD");           // lone lead byte at the end
  EXPECT_EQ(DecodeLocalText("\xC4\xCF\xBE\xA9"), "南京");  // GBK file
  EXPECT_EQ(DecodeLocalText("\xEF\xBB\xBF南京"), "南京");  // UTF-8 with mark
}

TEST(DateUtils, OleDatesAndTexts) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  // Day numbers count from 1899-12-30 as 0, and the time of day is the fraction, so noon adds 0.5.
  EXPECT_EQ(EncodeDate(1996, 11, 30), 35399.0);
  const TDateTime t = EncodeDate(1988, 5, 3) + EncodeTime(12, 0, 0, 0);
  EXPECT_EQ(DateTimeToStr(t), "1988-05-03 12:00:00");
  EXPECT_EQ(DateToStr(EncodeDate(2026, 1, 5)), "2026-01-05");
  TDateTime d = 0;
  EXPECT_TRUE(TryStrToDate("2026-12-19", d));
  EXPECT_EQ(d, EncodeDate(2026, 12, 19));
  // Well-formed but absent from the calendar: the parser has to check the day against the month,
  // not just the digits.
  EXPECT_FALSE(TryStrToDate("2026-02-30", d));
  EXPECT_FALSE(TryStrToDate("abc", d));
  EXPECT_THROW(StrToDate("2026-13-01"), EConvertError);
  int y, m, dd;
  // The fraction is about 8.6 microseconds short of midnight, so rounding carries 29 February over
  // to 1 March: 3 * 100 + 1 = 301.
  DecodeDate(EncodeDate(2024, 2, 29) + 0.9999999999, y, m, dd);
  EXPECT_EQ(m * 100 + dd, 301);  // rounds to the next midnight
  DecodeDate(4e80, y, m, dd);    // no calendar date, and no overflow
  EXPECT_EQ(y + m + dd, 0);
  EXPECT_EQ(DateToStr(-1e300), "0000-00-00");
}

TEST(DateUtils, DayOfWeekCountsFromSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2008, 5, 4)), 1);  // a Sunday
  // Saturday is 7, and a time of day does not move the result.
  EXPECT_EQ(DayOfWeek(EncodeDate(2008, 5, 10) + 0.9), 7);
  EXPECT_EQ(DayOfWeek(0), 7);      // 1899-12-30
  // In a negative OLE date the fraction still counts forward from midnight: -1.25 is day -1 plus 6
  // hours. Taking the floor would give day -2, a Thursday (5).
  EXPECT_EQ(DayOfWeek(-1.25), 6);  // 1899-12-29 06:00
}

TEST(Variants, ConversionsAndCopies) {
  Variant v = Variant::FromBytes("\x01\x02\x03", 3);
  // The copy owns its own block, so the equality below compares contents, not shared storage.
  Variant copy = v;
  EXPECT_EQ(VarArrayBytes(copy), std::string_view("\x01\x02\x03", 3));
  EXPECT_TRUE(copy == v);
  // The 5 becomes a varInteger, which carries no array and must be refused.
  EXPECT_THROW(VarArrayBytes(Variant(5)), EVariantError);
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  EXPECT_EQ(Variant(2.5).AsString(), "2.5");
  EXPECT_THROW(Variant("x").AsDouble(), EVariantError);
  Variant b(true);
  EXPECT_EQ(b.RawInt(), -1);
  // Three elements from lower bound 5, so the indexes run from 5 to 7; the bound does not affect
  // the count. The 4 is the width of a string reference, not of a text.
  auto a = VarArrayCreate1(varOleStr, 3, 5);
  EXPECT_EQ(a->cbElements, 4u);
  EXPECT_EQ(a->ElementCount(), 3u);
}

TEST(SysUtils, NumbersTextsAndQuotes) {
  EXPECT_EQ(QuotedStr("O'Neil"), "'O''Neil'");
  // A single trailing letter spoils the whole text; the leading 4 is not used and the default
  // comes back.
  EXPECT_EQ(StrToIntDef("4x", -1), -1);
  EXPECT_THROW(StrToInt(""), EConvertError);
  double d = 0;
  EXPECT_TRUE(TryStrToFloat("+2.5", d));
  EXPECT_EQ(d, 2.5);
  EXPECT_TRUE(TryStrToFloat("-2.5", d));
  EXPECT_FALSE(TryStrToFloat("+-2.5", d)) << "one sign at most";
  EXPECT_FALSE(TryStrToFloat("+", d));
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(1e20), "1e+20");
  // The shortest text that reads back as the value, plain for the
  // magnitudes people read and in the exponent form outside them.
  const std::pair<double, const char*> shortest[] = {{0.1 + 0.2, "0.30000000000000004"},
                                                     {2.7948964615142151e-05, "0.00002794896461514215"},
                                                     {1.5e-7, "1.5e-07"},
                                                     {7922893882176830.0, "7.92289388217683e+15"},
                                                     {1234567890123456.0, "1234567890123456"},
                                                     {-0.0, "-0"},
                                                     {360, "360"}};
  for (const auto& [value, text] : shortest) {
    EXPECT_EQ(FloatToStr(value), text);
    // The round trip cannot tell -0.0 from 0.0, since they compare equal; the sign is checked by
    // the text comparison above.
    EXPECT_EQ(StrToFloat(FloatToStr(value)), value) << text;
  }
  // The default of 15 significant digits rounds 0.30000000000000004 to "0.3". The exponent is
  // written as "1E20", unlike FloatToStr's "1e+20".
  const std::pair<double, const char*> general[] = {{0.1 + 0.2, "0.3"},
                                                    {12.5, "12.5"},
                                                    {360, "360"},
                                                    {-0.25, "-0.25"},
                                                    {1e20, "1E20"},
                                                    {1.5e-7, "1.5E-7"},
                                                    {123456789012345.0, "123456789012345"},
                                                    {0.0, "0"}};
  for (const auto& [value, text] : general) EXPECT_EQ(FloatToStrGeneral(value), text) << value;
  EXPECT_TRUE(SameText("Node", "NODE"));
  // The letters differ only in case but lie outside ASCII, so they are not folded.
  EXPECT_FALSE(SameText("é", "É"));
  EXPECT_EQ(AssertionText("ORB\\kxORBCore", 1070), "Assertion failure (ORB\\kxORBCore, line 1070)");
}

TEST(MemoryStream, ReadPastEndConsumesTheRest) {
  TMemoryStream s;
  s.Write("abc", 3);
  s.SetPosition(0);
  char buf[4];
  // Four bytes are asked for and three are there: the call raises, yet the position ends up at 3,
  // not back at 0.
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
  EXPECT_EQ(s.Position(), 3u);
  TStringList l;
  // CR LF, a lone LF and a lone CR each end a line. After "c" the first CR ends that line and the
  // CR LF behind it ends an empty one, which makes four.
  l.SetText("a\r\nb\nc\r\r\n");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[2], "c");
  EXPECT_EQ(l[3], "");
}

// Integer texts read as the class library reads them: 32 and 64 bits.
struct IntegerTextCase {
  const char* name;
  const char* text;
  std::optional<int64_t> as32;  // nullopt: no integer text for int32_t
  std::optional<int64_t> as64;
};
// The text with its control characters escaped.
std::string Escaped(std::string_view text) {
  std::string out;
  for (char ch : text) {
    // The tab is the one control character among the texts below.
    if (ch == '\t') {
      out += "\\t";
    } else {
      out += ch;
    }
  }
  return out;
}
// GoogleTest finds this overload through the parameter's type and uses it to show a failing case
// by name and text.
void PrintTo(const IntegerTextCase& c, std::ostream* os) { *os << c.name << " \"" << Escaped(c.text) << "\""; }

class IntegerTexts : public testing::TestWithParam<IntegerTextCase> {};

TEST_P(IntegerTexts, ReadAsTheClassLibraryReadsThem) {
  const IntegerTextCase& c = GetParam();
  int32_t v32 = 12345;
  const bool ok32 = TryStrToInt(c.text, v32);
  EXPECT_EQ(ok32, c.as32.has_value());
  // Both conditions guard the dereference: on a mismatch the check above has already reported it,
  // and an empty optional must not be read.
  if (ok32 && c.as32) {
    EXPECT_EQ(v32, *c.as32);
  }
  int64_t v64 = 12345;
  const bool ok64 = TryStrToInt64(c.text, v64);
  EXPECT_EQ(ok64, c.as64.has_value());
  if (ok64 && c.as64) {
    EXPECT_EQ(v64, *c.as64);
  }
  if (c.as32) {
    EXPECT_EQ(StrToInt(c.text), *c.as32);
  } else {
    // Written out by hand instead of with EXPECT_THROW because the message is checked too; it must
    // quote the input unchanged, blanks and tabs included.
    try {
      StrToInt(c.text);
      // Reached only if StrToInt returned without raising.
      ADD_FAILURE() << "accepted";
    } catch (const EConvertError& e) {
      EXPECT_EQ(e.Message(), "'" + std::string(c.text) + "' is not a valid integer value");
    }
    EXPECT_EQ(StrToIntDef(c.text, -7), -7);
  }
}

// Held as 64-bit values so that kMax32 + 1 in the table is 2147483648 and does not overflow a
// 32-bit int.
constexpr int64_t kMin32 = INT32_MIN;
constexpr int64_t kMax32 = INT32_MAX;

// The 32-bit and 64-bit columns part at the range limits and for hexadecimal: "$FFFFFFFF" fills
// all 32 bits and reads as -1, but as int64_t it is 4294967295. The lambda at the end makes each
// row's name part of the test name, so names must be unique and free of blanks.
INSTANTIATE_TEST_SUITE_P(
    All, IntegerTexts,
    testing::Values(IntegerTextCase{"Plain", "42", 42, 42}, IntegerTextCase{"Minus", "-42", -42, -42},
                    IntegerTextCase{"Plus", "+42", 42, 42}, IntegerTextCase{"LeadingZeros", "007", 7, 7},
                    IntegerTextCase{"LeadingBlanks", "  42", 42, 42},
                    IntegerTextCase{"LeadingBlanksBeforeSign", " -42", -42, -42},
                    IntegerTextCase{"TrailingBlank", "42 ", std::nullopt, std::nullopt},
                    IntegerTextCase{"TrailingTab", "42\t", std::nullopt, std::nullopt},
                    IntegerTextCase{"LeadingTab", "\t42", std::nullopt, std::nullopt},
                    IntegerTextCase{"BlankAfterSign", "- 42", std::nullopt, std::nullopt},
                    IntegerTextCase{"PlusMinus", "+-5", std::nullopt, std::nullopt},
                    IntegerTextCase{"MinusMinus", "--5", std::nullopt, std::nullopt},
                    IntegerTextCase{"MinusPlus", "-+5", std::nullopt, std::nullopt},
                    IntegerTextCase{"SignAlone", "-", std::nullopt, std::nullopt},
                    IntegerTextCase{"Empty", "", std::nullopt, std::nullopt},
                    IntegerTextCase{"BlanksAlone", "   ", std::nullopt, std::nullopt},
                    IntegerTextCase{"Fraction", "4.0", std::nullopt, std::nullopt},
                    IntegerTextCase{"Letters", "4x", std::nullopt, std::nullopt},
                    IntegerTextCase{"Min32", "-2147483648", kMin32, kMin32},
                    IntegerTextCase{"Max32", "2147483647", kMax32, kMax32},
                    IntegerTextCase{"Above32", "2147483648", std::nullopt, kMax32 + 1},
                    IntegerTextCase{"Below32", "-2147483649", std::nullopt, kMin32 - 1},
                    IntegerTextCase{"Min64", "-9223372036854775808", std::nullopt, INT64_MIN},
                    IntegerTextCase{"Above64", "9223372036854775808", std::nullopt, std::nullopt},
                    IntegerTextCase{"Dollar", "$1F", 31, 31}, IntegerTextCase{"ZeroX", "0x1f", 31, 31},
                    IntegerTextCase{"NegativeHex", "-$10", -16, -16},
                    IntegerTextCase{"HexBitPattern", "$FFFFFFFF", -1, 0xFFFFFFFFll},
                    IntegerTextCase{"HexAbove32", "$100000000", std::nullopt, 0x100000000ll},
                    IntegerTextCase{"HexWithoutDigits", "$", std::nullopt, std::nullopt},
                    IntegerTextCase{"HexTrailingBlank", "$1F ", std::nullopt, std::nullopt}),
    [](const testing::TestParamInfo<IntegerTextCase>& i) { return std::string(i.param.name); });
