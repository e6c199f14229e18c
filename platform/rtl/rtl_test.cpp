#include <gtest/gtest.h>

#include "platform/rtl/Classes.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/SysUtils.h"
#include "platform/rtl/Variants.h"

TEST(CodePage, ChineseTextTravelsAsItsGbkBytes) {
  const std::string wire = ToWire("无法连接服务器!");
  EXPECT_EQ(wire, "\xce\xde\xb7\xa8\xc1\xac\xbd\xd3\xb7\xfe\xce\xf1\xc6\xf7\x21");
  EXPECT_EQ(FromWire(wire), "无法连接服务器!");
}

TEST(CodePage, CharactersOutsideGbkAndBrokenInputSurvive) {
  // GB18030 carries what GBK cannot (an emoji) and reads it back.
  EXPECT_EQ(FromWire(ToWire("票\xF0\x9F\x8E\xAB")), "票\xF0\x9F\x8E\xAB");
  EXPECT_EQ(ToWire("a\xFF" "b"), "a?b");
  EXPECT_EQ(FromWire("a\x81"), "a\xEF\xBF\xBD");  // lone lead byte at the end
  EXPECT_EQ(DecodeLocalText("\xC4\xCF\xBE\xA9"), "南京");  // GBK file
  EXPECT_EQ(DecodeLocalText("\xEF\xBB\xBF南京"), "南京");  // UTF-8 with mark
}

TEST(DateUtils, OleDatesAndTexts) {
  EXPECT_EQ(EncodeDate(1899, 12, 30), 0.0);
  EXPECT_EQ(EncodeDate(1996, 11, 30), 35399.0);
  const TDateTime t = EncodeDate(1988, 5, 3) + EncodeTime(12, 0, 0, 0);
  EXPECT_EQ(DateTimeToStr(t), "1988-05-03 12:00:00");
  EXPECT_EQ(DateToStr(EncodeDate(2026, 1, 5)), "2026-01-05");
  TDateTime d = 0;
  EXPECT_TRUE(TryStrToDate("2026-12-19", d));
  EXPECT_EQ(d, EncodeDate(2026, 12, 19));
  EXPECT_FALSE(TryStrToDate("2026-02-30", d));
  EXPECT_FALSE(TryStrToDate("abc", d));
  EXPECT_THROW(StrToDate("2026-13-01"), EConvertError);
  int y, m, dd;
  DecodeDate(EncodeDate(2024, 2, 29) + 0.9999999999, y, m, dd);
  EXPECT_EQ(m * 100 + dd, 301);  // rounds to the next midnight
  DecodeDate(4e80, y, m, dd);  // no calendar date, and no overflow
  EXPECT_EQ(y + m + dd, 0);
  EXPECT_EQ(DateToStr(-1e300), "0000-00-00");
}

TEST(DateUtils, DayOfWeekCountsFromSunday) {
  EXPECT_EQ(DayOfWeek(EncodeDate(2008, 5, 4)), 1);   // a Sunday
  EXPECT_EQ(DayOfWeek(EncodeDate(2008, 5, 10) + 0.9), 7);
  EXPECT_EQ(DayOfWeek(0), 7);                         // 1899-12-30
  EXPECT_EQ(DayOfWeek(-1.25), 6);                     // 1899-12-29 06:00
}

TEST(Variants, ConversionsAndCopies) {
  Variant v = Variant::FromBytes("\x01\x02\x03", 3);
  Variant copy = v;
  EXPECT_EQ(VarArrayBytes(copy), std::string_view("\x01\x02\x03", 3));
  EXPECT_TRUE(copy == v);
  EXPECT_THROW(VarArrayBytes(Variant(5)), EVariantError);
  EXPECT_EQ(Variant("12").AsInteger(), 12);
  EXPECT_EQ(Variant(2.5).AsString(), "2.5");
  EXPECT_THROW(Variant("x").AsDouble(), EVariantError);
  Variant b(true);
  EXPECT_EQ(b.RawInt(), -1);
  auto a = VarArrayCreate1(varOleStr, 3, 5);
  EXPECT_EQ(a->cbElements, 4u);
  EXPECT_EQ(a->ElementCount(), 3u);
}

TEST(SysUtils, NumbersTextsAndQuotes) {
  EXPECT_EQ(QuotedStr("O'Neil"), "'O''Neil'");
  EXPECT_EQ(StrToIntDef(" 42 ", 0), 42);
  EXPECT_EQ(StrToIntDef("4x", -1), -1);
  EXPECT_EQ(StrToIntDef("99999999999", 7), 7);
  EXPECT_THROW(StrToInt(""), EConvertError);
  EXPECT_EQ(FloatToStr(0.1), "0.1");
  EXPECT_EQ(FloatToStr(1e20), "1e+20");
  const std::pair<double, const char*> general[] = {
      {0.1 + 0.2, "0.3"}, {12.5, "12.5"}, {360, "360"}, {-0.25, "-0.25"}, {1e20, "1E20"},
      {1.5e-7, "1.5E-7"}, {123456789012345.0, "123456789012345"}, {0.0, "0"}};
  for (const auto& [value, text] : general) EXPECT_EQ(FloatToStrGeneral(value), text) << value;
  EXPECT_TRUE(SameText("Node", "NODE"));
  EXPECT_FALSE(SameText("é", "É"));
  EXPECT_EQ(AssertionText("ORB\\kxORBCore", 1070), "Assertion failure (ORB\\kxORBCore, line 1070)");
}

TEST(MemoryStream, ReadPastEndConsumesTheRest) {
  TMemoryStream s;
  s.Write("abc", 3);
  s.SetPosition(0);
  char buf[4];
  EXPECT_THROW(s.ReadBuffer(buf, 4), EReadError);
  EXPECT_EQ(s.Position(), 3u);
  TStringList l;
  l.SetText("a\r\nb\nc\r\r\n");
  ASSERT_EQ(l.Count(), 4);
  EXPECT_EQ(l[2], "c");
  EXPECT_EQ(l[3], "");
}
