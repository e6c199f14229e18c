// TCABackGroundReclaim against the real vkt-appserver on its demo data.
#include "shell/uCABackGroundReclaim.h"

#include "platform/rtl/DateUtils.h"
#include "shell/uCAServerTesting.h"

namespace {

// Gives each test a fresh order list and a one-row group list, so that the answer packets load
// into the same field layout, lookup and filter that the tests check.
class BackGroundReclaimTest : public DemoServerTest {
 protected:
  // The order list with its persistent fields, lookups and the filter the
  // order chooser sets for the demo operator.
  void SetUp() override {
    // This override hides the base version, so the server fixture is prepared only because it is
    // called here.
    DemoServerTest::SetUp();
    groups_.FieldDefs().Add("GROUPCODE", ftString, 5);
    groups_.FieldDefs().Add("CNAME", ftString, 64);
    groups_.CreateDataSet();
    // The single group is the lookup's source: an order whose CREATEGROUP is G0101 shows 中心售票处 as
    // its GROUPNAME.
    groups_.AppendRecord({Variant("G0101"), Variant("中心售票处")});
    Persistent<TStringField>(orders_, "NODECODE", 2, true)->SetRequired(true);
    Persistent<TStringField>(orders_, "ORDERCODE", 12)->SetRequired(true);
    Persistent<TStringField>(orders_, "CLIENTTYPE", 20);
    Persistent<TStringField>(orders_, "PRODUCTCODE", 20);
    // A calculated field takes its value from OnCalcFields below, not from the server's packet.
    Persistent<TStringField>(orders_, "PRODUCTNAME", 100)->SetFieldKind(fkCalculated);
    Persistent<TStringField>(orders_, "SECTIONCODE", 8);
    Persistent<TStringField>(orders_, "ORDERSTATUS", 1, true);
    Persistent<TIntegerField>(orders_, "SEATCOUNT");
    Persistent<TFloatField>(orders_, "RECEIVABLES");
    Persistent<TStringField>(orders_, "CREATENODE", 2, true);
    Persistent<TStringField>(orders_, "CREATEGROUP", 20);
    auto* groupName = Persistent<TStringField>(orders_, "GROUPNAME", 64);
    // GROUPNAME is filled on the client: CREATEGROUP is matched against GROUPCODE in groups_, and
    // CNAME of the row found becomes the value.
    groupName->SetFieldKind(fkLookup);
    groupName->SetKeyFields("CREATEGROUP");
    groupName->SetLookupDataSet(&groups_);
    groupName->SetLookupKeyFields("GROUPCODE");
    groupName->SetLookupResultField("CNAME");
    Persistent<TStringField>(orders_, "CREATEUSER", 5);
    Persistent<TStringField>(orders_, "USERNAME", 20);
    Persistent<TSQLTimeStampField>(orders_, "CREATETIME");
    Persistent<TStringField>(orders_, "PAYEENODE", 2);
    Persistent<TStringField>(orders_, "PAYEEGROUP", 5);
    Persistent<TStringField>(orders_, "PAYEE", 8);
    Persistent<TStringField>(orders_, "PAYEENAME", 20);
    Persistent<TSQLTimeStampField>(orders_, "ORDERHANDLERTIME");
    Persistent<TStringField>(orders_, "TERMINALCODE", 5);
    Persistent<TStringField>(orders_, "ISSUITE", 20, true)->SetRequired(true);
    Persistent<TStringField>(orders_, "SALECLASSCODE", 20);
    Persistent<TStringField>(orders_, "PAYMODECODE", 1);
    Persistent<TIntegerField>(orders_, "MEMBERID");
    // The handler gives every order the same title, so the later check on PRODUCTNAME proves that
    // the calculation ran, not that the server sent a name.
    orders_.OnCalcFields = [](TDataSet* ds) { ds->FieldByName("PRODUCTNAME")->SetAsString("话剧《茶馆》"); };
    // Field names are written here in another case than the fields were declared with, SeatCount
    // for SEATCOUNT, and the integer count is compared with the string '0'; the expected order
    // list depends on both being accepted.
    orders_.SetFilter("SeatCount <> '0' and OrderCode <> '' and ORDERSTATUS = 'A' and CREATEUSER = 'U0001'");
    orders_.SetFiltered(true);
  }

  // Declared before orders_ and therefore destroyed after it, so the lookup data set that orders_
  // points to outlives it.
  TClientDataSet groups_;
  TClientDataSet orders_;
};

// Sends a condition packet of one row and checks the loaded orders twice, through the filter and
// without it.
TEST_F(BackGroundReclaimTest, SaleConditionSearchLoadsIntoTheFilteredOrderList) {
  TClientDataSet condition;
  for (const char* name : {"PRODUCTCODE", "USERCODE", "TERMINALCODE", "GROUPCODE"})
    condition.FieldDefs().Add(name, ftString, 30);
  condition.FieldDefs().Add("SEATCOUNT", ftInteger);
  condition.FieldDefs().Add("BHAPPENTIME", ftTimeStamp);
  condition.FieldDefs().Add("EHAPPENTIME", ftTimeStamp);
  condition.FieldDefs().Add("ORDERCODE", ftString, 1024);
  condition.CreateDataSet();
  condition.Append();
  // Only the product and the two ends of the time range are set; the other condition fields stay
  // null.
  condition.FieldByName("PRODUCTCODE")->SetAsString("P0000001");
  condition.FieldByName("BHAPPENTIME")->SetAsDateTime(EncodeDate(2024, 5, 8));
  condition.FieldByName("EHAPPENTIME")->SetAsDateTime(EncodeDate(2024, 5, 16));
  // The row is posted before Data() is taken, so that the packet is built from a finished record.
  condition.Post();

  TCABackGroundReclaim reclaim;
  orders_.SetData(reclaim.GetOrderBySaleInfo(Context(), condition.Data()));
  // The filter leaves the demo operator's orders of status A with seats.
  EXPECT_EQ(Column(orders_, "ORDERCODE"), "OD000001,OD000002,OD000004");
  // Lookup, server and calculated values are checked in turn, one field of each kind.
  EXPECT_EQ(orders_.FieldByName("GROUPNAME")->AsString(), "中心售票处");
  EXPECT_EQ(orders_.FieldByName("USERNAME")->AsString(), "张明");
  EXPECT_EQ(orders_.FieldByName("PRODUCTNAME")->AsString(), "话剧《茶馆》");
  orders_.SetFiltered(false);
  // With the filter off all 10 orders of the answer count, so the filter had hidden 7 and left 3.
  EXPECT_EQ(orders_.RecordCount(), 10);
}

TEST_F(BackGroundReclaimTest, SeatConditionSearch) {
  TClientDataSet condition;
  for (const char* name : {"ProductCode", "SECTIONCODE", "FLOORNO", "ROWNO", "SEATNO", "BARCODE", "MapCode"})
    condition.FieldDefs().Add(name, ftString, 20);
  condition.CreateDataSet();
  // Values go to the fields by position: product P0000001, section S001A, floor 1. The row, seat,
  // bar code and map code are not given.
  condition.AppendRecord({Variant("P0000001"), Variant("S001A"), Variant("1")});

  TCABackGroundReclaim reclaim;
  // The fixture's filter is switched off first, so the list compared is the server's own
  // selection.
  orders_.SetFiltered(false);
  orders_.SetData(reclaim.GetOrderBySeatInfo(Context(), condition.Data()));
  EXPECT_EQ(Column(orders_, "ORDERCODE"), "OD000001,OD000002");

  condition.Edit();
  // FLOORNO is a string field in the packet, so the client accepts "x" and the refusal comes from
  // the server, whose message names the field and the value.
  condition.FieldByName("FLOORNO")->SetAsString("x");
  condition.Post();
  EXPECT_EQ(RemoteFailure([&] { reclaim.GetOrderBySeatInfo(Context(), condition.Data()); }),
            "座位查询条件的字段 FLOORNO 的值 'x' 不是整数");
}

}  // namespace
