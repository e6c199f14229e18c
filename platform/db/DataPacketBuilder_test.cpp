// TDataPacketBuilder: a result set's packet field by field and row by row,
// values checked against their fields, BCD values made to their fields'
// width and decimals, models that cannot be written refused by name.
#include "platform/db/DataPacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "platform/db/DBTesting.h"

namespace {

using namespace db_testing;

// Drives the builder through its public calls and judges the outcome mainly by encoding the packet
// and decoding it again, so a failure may come from the codec as well as from the builder. The
// first test sends a row of many field kinds through that loop, the second pins how BCD text is
// fitted to WIDTH and DECIMALS, and the third shows which bad values are caught by a setter and
// which only by Encode.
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
  // The 250 milliseconds show whether the two timestamp fields keep the fraction of a second.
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
  // Has more decimals than the field's 2, so SetFloat has to round it; it is expected back as
  // "200.00".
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
  // Width 300 is over 254, so the length prefix takes 2 bytes.
  EXPECT_EQ(p.Fields[name].Size, 2);
  // Five characters were asked for; WIDTH counts bytes.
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
  // Starts at 1 because CODE, field 0, is the one cell set in the second row.
  for (size_t k = 1; k < p.Fields.size(); ++k) EXPECT_TRUE(p.Rows[1].Values[k].IsNull()) << k;
  EXPECT_EQ(FindDataPacketProp(p.Params, "PRIMARY_KEY")->AsIntegers(), std::vector<int64_t>{1});
  ExpectRoundTrip(bytes);
}

TEST(DataPacketBuilder, BcdValuesFollowWidthAndDecimals) {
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
    // The low byte of Int is the cell's first byte, its precision, which comes from the field's
    // WIDTH of 8 and not from the digits given.
    EXPECT_EQ(p.Rows[i].Values[0].Int & 0xFF, 8);
  }
  // Width 8 with 2 decimals leaves 6 integer digits, so "1234567" has one too many; "0.125" needs
  // a third decimal. SetBCD takes both, and Encode has to refuse them.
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

TEST(DataPacketBuilder, UnwritableModelsNameTheField) {
  TDataPacketBuilder b;
  b.AddString("CODE", 3);
  b.AddSmallInt("QTY");
  b.AppendRow();
  // The setter accepts 300 bytes for a field of width 3; the refusal is due from Encode.
  b.SetString(0, std::string(300, 'x'));
  try {
    b.Encode();
    ADD_FAILURE();
  } catch (const EDataPacketError& e) {
    EXPECT_NE(std::string(e.what()).find("CODE"), std::string::npos) << e.what();
  }
  // The failed Encode leaves the builder usable. Each step repairs the previous bad cell first, so
  // that just one cause remains for the next throw.
  b.SetString(0, "ok");
  b.SetInteger(1, 70000);
  EXPECT_THROW(b.Encode(), EDataPacketError);
  // A kind mismatch, unlike a bad size, is raised by the setter itself.
  EXPECT_THROW(b.SetDateTime(1, 1.0), EDataPacketError);
  b.SetString(0, "\xFF bad utf-8");
  b.SetInteger(1, 1);
  EXPECT_THROW(b.Encode(), EDataPacketError);
}

}  // namespace
