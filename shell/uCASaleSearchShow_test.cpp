// TCASaleSearchShow against the real vkt-appserver on its demo data.
#include "shell/uCASaleSearchShow.h"

#include "platform/rtl/DateUtils.h"
#include "shell/uCAServerTesting.h"

namespace {

// Adds a ready search condition to the server fixture. Tests send it as it is or edit its row
// first; googletest builds a new fixture object for each test, so such edits do not carry over.
class SaleSearchShowTest : public DemoServerTest {
 protected:
  // The chooser's condition data set with its one row (today .. +60 days).
  void SetUp() override {
    // The base step comes first: it checks that the server started and points the broker client at
    // it.
    DemoServerTest::SetUp();
    condition_.FieldDefs().Add("FROMDATE", ftTimeStamp);
    condition_.FieldDefs().Add("TODATE", ftTimeStamp);
    condition_.FieldDefs().Add("PLACECODE", ftString, 16);
    condition_.FieldDefs().Add("PRODUCTCLASSCODE", ftString, 16);
    condition_.FieldDefs().Add("TRADESHOW", ftString, 1);
    condition_.FieldDefs().Add("CITYCODE", ftString, 20);
    condition_.CreateDataSet();
    condition_.Append();
    condition_.Post();
    // The blank row can be posted because none of its columns is required. It is then reopened for
    // the dates, and the other four columns stay null.
    condition_.Edit();
    condition_.FieldByName("FROMDATE")->SetAsDateTime(EncodeDate(2024, 5, 15));
    // Sixty days after 15 May: 16 days are left in May, June adds 30, which makes 46, and 14 more
    // end on 14 July.
    condition_.FieldByName("TODATE")->SetAsDateTime(EncodeDate(2024, 7, 14));
    condition_.Post();
  }
  TClientDataSet condition_;
};

TEST_F(SaleSearchShowTest, ResultLoadsIntoTheProductList) {
  TClientDataSet products;
  Persistent<TStringField>(products, "PRODUCTCODE", 8, true)->SetRequired(true);
  Persistent<TStringField>(products, "PLACECODE", 5, true);
  Persistent<TSQLTimeStampField>(products, "HAPPENTIME");
  Persistent<TStringField>(products, "CNAME", 128);
  Persistent<TStringField>(products, "ENAME", 128);
  Persistent<TStringField>(products, "ISREGIE", 1, true);
  Persistent<TStringField>(products, "PLACEGROUP", 5, true);
  Persistent<TStringField>(products, "CREATEGROUP", 5, true);
  Persistent<TStringField>(products, "PRODUCTCLASSCODE", 8);
  Persistent<TStringField>(products, "CHINESEURL", 256);
  Persistent<TStringField>(products, "ENGLISHURL", 256);
  Persistent<TStringField>(products, "PRODUCTINTRO", 1024)->SetReadOnly(true);
  Persistent<TStringField>(products, "USERREGTYPE", 20);
  Persistent<TStringField>(products, "POINTEDENTREPRENEUR", 5);
  Persistent<TStringField>(products, "PRODUCTOWNERGROUP", 5);
  TCASaleSearchShow search;
  products.SetData(search.SearchProduct(Context(), condition_.Data()));
  // Only the dates are filled in, so place, class, trade show and city do not narrow these 11
  // rows.
  EXPECT_EQ(products.RecordCount(), 11);
  ASSERT_TRUE(products.Locate("PRODUCTCODE", Variant("P0000004")));
  // The two group columns hold different codes in this row, so a mix-up between them would fail
  // one of the two checks.
  EXPECT_EQ(products.FieldByName("CREATEGROUP")->AsString(), "G0102");
  EXPECT_EQ(products.FieldByName("POINTEDENTREPRENEUR")->AsString(), "G0101");
  // In this format nn stands for the minutes, since mm is the month.
  EXPECT_EQ(FormatDateTime("yyyy-mm-dd hh:nn", products.FieldByName("HAPPENTIME")->AsDateTime()), "2024-05-25 19:30");

  condition_.Edit();
  condition_.FieldByName("CITYCODE")->SetAsString("GZ");
  condition_.Post();
  products.SetData(search.SearchProduct(Context(), condition_.Data()));
  // The data set has no index, so this is the order of the server's packet, with P0000008 ahead of
  // P0000004. The city cuts the list from 11 rows to 2.
  EXPECT_EQ(Column(products, "PRODUCTCODE"), "P0000008,P0000004");
}

TEST_F(SaleSearchShowTest, ConditionWithoutAColumnIsRefused) {
  TClientDataSet short_condition;
  short_condition.FieldDefs().Add("FROMDATE", ftTimeStamp);
  short_condition.CreateDataSet();
  // The row has a valid FROMDATE but none of the other columns, and the refusal names TODATE, the
  // next one in the fixture's order.
  short_condition.AppendRecord({Variant(EncodeDate(2024, 5, 15))});
  TCASaleSearchShow search;
  EXPECT_EQ(RemoteFailure([&] { search.SearchProduct(Context(), short_condition.Data()); }),
            "演出查询条件缺少字段 TODATE");
  // A null condition still reaches the server, which refuses it with a message of its own.
  EXPECT_EQ(RemoteFailure([&] { search.SearchProduct(Context(), Variant::Null()); }), "演出查询条件不是数据包");
}

}  // namespace
