// TCAReprintTicketShow against the real vkt-appserver on its demo data.
#include "shell/uCAReprintTicketShow.h"

#include "shell/uCAServerTesting.h"

namespace {

using ReprintTicketShowTest = DemoServerTest;

// The ticket data set of the main data module.
void TicketFields(TClientDataSet& t) {
  // Only NODECODE here and TICKETCODE further down are required: a row cannot be posted while
  // either is null, whereas the other fields may stay empty.
  Persistent<TStringField>(t, "NODECODE", 2)->SetRequired(true);
  Persistent<TStringField>(t, "BARCODE", 24);
  Persistent<TFloatField>(t, "PARVALUE");
  for (const auto& [name, size] : std::vector<std::pair<const char*, int>>{{"SECTIONNAME", 16},
                                                                           {"SECTIONENAME", 16},
                                                                           {"SECTIONDES", 64},
                                                                           {"SECTIONEDES", 64},
                                                                           {"FLOORNAME", 16},
                                                                           {"FLOORENAME", 32},
                                                                           {"ROWNAME", 16},
                                                                           {"SEATNAME", 16},
                                                                           {"SEATDESC", 64}})
    Persistent<TStringField>(t, name, size);
  Persistent<TSQLTimeStampField>(t, "HAPPENTIME");
  for (const auto& [name, size] : std::vector<std::pair<const char*, int>>{{"VIPMARK", 64},
                                                                           {"GIFTMARK", 16},
                                                                           {"DISCOUNTMARK", 16},
                                                                           {"TICKETMARK", 64},
                                                                           {"ORDERNO", 8},
                                                                           {"CLIENTNAME", 20},
                                                                           {"IDTYPENAME", 64},
                                                                           {"IDNUM", 20}})
    Persistent<TStringField>(t, name, size);
  // The format affects only the displayed text: serial 42 shows as 00042, while its integer value
  // stays 42.
  Persistent<TIntegerField>(t, "TICKETSERIAL")->SetDisplayFormat("00000");
  Persistent<TStringField>(t, "SALETEL", 128);
  // Hidden from display only; the value is still loaded and can be read by name.
  Persistent<TSQLTimeStampField>(t, "ORDERHANDLERTIME")->SetVisible(false);
  Persistent<TSQLTimeStampField>(t, "PRINTTIME");
  Persistent<TStringField>(t, "ORDERCODE", 8);
  Persistent<TStringField>(t, "PRICEMARK", 16);
  Persistent<TStringField>(t, "MEMBERMARK", 16);
  Persistent<TStringField>(t, "TICKETCODE", 8)->SetRequired(true);
  // The three calculated fields are worked out on the client and are no columns of the stored
  // data, so the server's packet need not supply them.
  Persistent<TStringField>(t, "FULLSEATNAME", 100)->SetFieldKind(fkCalculated);
  Persistent<TStringField>(t, "QRCODE", 100)->SetFieldKind(fkCalculated);
  Persistent<TStringField>(t, "DAYOFWEEK", 10)->SetFieldKind(fkCalculated);
}

// What the reprint run does for a seat with a ticket: edit the ticket set's
// current row (inserting one into an empty set), post, merge, send.
TEST_F(ReprintTicketShowTest, RunsStepsForTwoSeatsInARow) {
  // One data set serves as both request and answer throughout: each answer is loaded over the row
  // that asked for it. The steps therefore depend on their order.
  TClientDataSet ticket;
  TicketFields(ticket);
  ticket.CreateDataSet();
  TClientDataSet remark;  // no fields, never filled: its data is an empty value
  TCAReprintTicketShow show;
  // Puts the old ticket's three key values into the current row and returns the server's answer
  // without loading it, so the caller decides whether the ticket set is replaced.
  const auto request = [&](const std::string& code) {
    // The barcode is read from the server's own database, so the request carries the one stored
    // for that ticket. at(0) throws if there is no ticket with this code, which ends the test.
    const std::string bar =
        QueryColumnOn(Database(), "SELECT BARCODE FROM VKT_TICKET WHERE TICKETCODE = '" + code + "'").at(0);
    // On the first call the set is open but empty, so Edit inserts a row; on later calls it
    // changes the row loaded from the last answer.
    ticket.Edit();
    ticket.FieldByName("NODECODE")->SetAsString("01");
    ticket.FieldByName("TICKETCODE")->SetAsString(code);
    ticket.FieldByName("BARCODE")->SetAsString(bar);
    ticket.Post();
    // Folds the posted edit into the base data, so that the packet taken next holds just the
    // finished row and not a pending change to it.
    ticket.MergeChangeLog();
    return show.CreateNewTicket(Context(), ticket.Data(), remark.Data());
  };
  // A data set that was never opened yields a null variant, which travels as "no packet" for the
  // remark.
  EXPECT_TRUE(remark.Data().IsNull());

  // request has finished reading the ticket set before SetData replaces its contents, so using the
  // same set on both sides works.
  ticket.SetData(request("00000002"));
  ASSERT_EQ(ticket.RecordCount(), 1);
  // The code of the new ticket is kept, because the next SetData overwrites the row it comes from.
  const std::string first = ticket.FieldByName("TICKETCODE")->AsString();
  EXPECT_EQ(ticket.FieldByName("SEATNAME")->AsString(), "2号");
  // Seat 1002 must now point to the new ticket, not to 00000002.
  EXPECT_EQ(QueryColumnOn(Database(), "SELECT TICKETCODE FROM VKT_SEAT WHERE SEATCODE = 1002"),
            std::vector<std::string>{first});

  // The next seat edits the same row: its other fields still hold the last
  // ticket's values.
  ticket.SetData(request("00000003"));
  // The row sent still said "2号", so "4号" shows that the answer describes the new seat and does
  // not echo the request.
  EXPECT_EQ(ticket.FieldByName("SEATNAME")->AsString(), "4号");
  EXPECT_EQ(ticket.FieldByName("GIFTMARK")->AsString(), "赠票");
  EXPECT_NE(ticket.FieldByName("TICKETCODE")->AsString(), first);
  // Replacing a ticket leaves its row in place and marks it invalid, which is why the last check
  // can still look up the barcode of 00000002.
  EXPECT_EQ(QueryColumnOn(Database(), "SELECT ISVALID FROM VKT_TICKET WHERE TICKETCODE IN ('00000002', '00000003')"),
            (std::vector<std::string>{"N", "N"}));

  // An unknown ticket: a null answer; a replaced one: refused.
  ticket.Edit();
  // Only the code is changed; the other fields keep the values of the last answer.
  ticket.FieldByName("TICKETCODE")->SetAsString("99999999");
  ticket.Post();
  EXPECT_TRUE(show.CreateNewTicket(Context(), ticket.Data(), remark.Data()).IsNull());
  // The first step already replaced 00000002, so asking again raises an error instead of making a
  // second new ticket.
  EXPECT_EQ(RemoteFailure([&] { request("00000002"); }), "票 00000002 已作废, 不能重打");
}

}  // namespace
