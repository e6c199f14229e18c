// TCATicketOffice against the real vkt-appserver on its demo data.
#include "shell/uCATicketOffice.h"

#include "shell/uCAServerTesting.h"

namespace {

using TicketOfficeTest = DemoServerTest;

TEST_F(TicketOfficeTest, IssuesTheTicketOfASeatThatHasNone) {
  // The issued-ticket data set: the ticket fields without the two codes.
  TClientDataSet reTicket;
  Persistent<TStringField>(reTicket, "BARCODE", 24);
  Persistent<TFloatField>(reTicket, "PARVALUE");
  Persistent<TStringField>(reTicket, "SECTIONNAME", 16);
  Persistent<TStringField>(reTicket, "FLOORNAME", 16);
  Persistent<TStringField>(reTicket, "ROWNAME", 16);
  Persistent<TStringField>(reTicket, "SEATNAME", 16);
  Persistent<TSQLTimeStampField>(reTicket, "HAPPENTIME");
  Persistent<TStringField>(reTicket, "GIFTMARK", 16);
  Persistent<TStringField>(reTicket, "ORDERNO", 8);
  Persistent<TIntegerField>(reTicket, "TICKETSERIAL");
  Persistent<TStringField>(reTicket, "ORDERCODE", 8);

  TCATicketOffice office;
  reTicket.SetData(office.OutputTicket(Context(), "1003", "1", "N", "03", "P0000001"));
  // The assertion ends the test unless exactly one row came back, since the field reads below need
  // a current row.
  ASSERT_EQ(reTicket.RecordCount(), 1);
  EXPECT_EQ(reTicket.FieldByName("SECTIONNAME")->AsString(), "池座");
  EXPECT_EQ(reTicket.FieldByName("ROWNAME")->AsString(), "1排");
  EXPECT_EQ(reTicket.FieldByName("SEATNAME")->AsString(), "3号");
  EXPECT_EQ(reTicket.FieldByName("PARVALUE")->AsFloat(), 380.0);
  EXPECT_EQ(reTicket.FieldByName("ORDERCODE")->AsString(), "OD000001");
  // Looks the ticket up in the server's own database file rather than in its answer. The join
  // yields nothing while the seat has no ticket, so the one-element comparison holds only when
  // seat 1003 is linked to a ticket with the very barcode that was answered.
  const std::vector<std::string> linked =
      QueryColumnOn(Database(),
                    "SELECT t.BARCODE FROM VKT_SEAT s JOIN VKT_TICKET t ON t.TICKETCODE = s.TICKETCODE WHERE "
                    "s.SEATCODE = 1003");
  EXPECT_EQ(linked, std::vector<std::string>{reTicket.FieldByName("BARCODE")->AsString()});

  // Has to follow the first issue: the seat is refused now because that call gave it its ticket.
  EXPECT_EQ(RemoteFailure([&] { office.OutputTicket(Context(), "1003", "1", "N", "03", "P0000001"); }),
            "座位 1003 已出票, 不能再出票");
  // The gift flag is Y this time, yet the refusal expected is about the seat, which does not
  // exist.
  EXPECT_EQ(RemoteFailure([&] { office.OutputTicket(Context(), "4711", "1", "Y", "03", "P0000001"); }),
            "座位 4711 不存在");
}

}  // namespace
