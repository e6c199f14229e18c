// TCADBPipe2 against the real vkt-appserver on its demo data.
#include "shell/uCADBPipe2.h"

#include "shell/uCAServerTesting.h"

namespace {

using DBPipe2Test = DemoServerTest;

// Runs an update, an empty insert, a real insert and three refused calls in sequence; the later
// steps rely on the rows that the earlier ones left.
TEST_F(DBPipe2Test, ReprintStatusUpdateAndInsert) {
  TCADBPipe2 pipe;
  pipe.ExecSQL(Context(),
               "UPDATE VKT_REPRINT_STATUS SET Status = '申请' WHERE SEATCODE = '1008' AND ORDERCODE = "
               "'OD000002'");
  // The update inserts nothing, so finding 申请 here also shows that the demo data already had a row
  // for seat 1008.
  EXPECT_EQ(QueryColumnOn(Database(), "SELECT STATUS FROM VKT_REPRINT_STATUS WHERE SEATCODE = 1008"),
            std::vector<std::string>{"申请"});

  // The reprint application's set: emptied, then the new rows appended.
  TClientDataSet reprint;
  reprint.FieldDefs().Add("ORDERCODE", ftString, 20);
  reprint.FieldDefs().Add("SEATCODE", ftString, 8);
  reprint.FieldDefs().Add("STATUS", ftString, 20);
  reprint.FieldDefs().Add("TICKETCODE", ftString, 20);
  reprint.CreateDataSet();
  reprint.EmptyDataSet();
  // A packet without rows is a valid call: it answers 0 and does not fail.
  const Variant none = pipe.SetData(Context(), reprint.Data(), "VKT_REPRINT_STATUS");
  EXPECT_EQ(none.AsInteger(), 0);
  reprint.AppendRecord({Variant("OD000001"), Variant("1006"), Variant("申请"), Variant("00000005")});
  reprint.AppendRecord({Variant("OD000002"), Variant("1010"), Variant("申请"), Variant("00000010")});
  // Both appended rows go in, so the answer is 2.
  EXPECT_EQ(pipe.SetData(Context(), reprint.Data(), "VKT_REPRINT_STATUS").AsInteger(), 2);
  EXPECT_EQ(QueryColumnOn(Database(), "SELECT STATUS FROM VKT_REPRINT_STATUS WHERE SEATCODE IN (1006, 1010)"),
            (std::vector<std::string>{"申请", "申请"}));

  // Sent again: the rows are there already, so none goes in.
  EXPECT_NE(RemoteFailure([&] {
              // The same packet now breaks the table's unique constraint, and the database's text
              // reaches the client within the error.
              pipe.SetData(Context(), reprint.Data(), "VKT_REPRINT_STATUS");
            }).find("UNIQUE constraint failed"),
            std::string::npos);
  EXPECT_EQ(RemoteFailure([&] { pipe.SetData(Context(), reprint.Data(), "NO_TABLE"); }), "表 NO_TABLE 不存在!");
  // The pipe does not run every statement: the UPDATE above passed, while this DELETE is refused.
  EXPECT_EQ(RemoteFailure([&] { pipe.ExecSQL(Context(), "DELETE FROM VKT_APP_USER"); }), "not authorized");
}

}  // namespace
