// The order chooser's data module without a server: the texts it sends and
// sets, the two filters on small lists, and the order list's index, lookup
// fields and product column.
#include "reprint/uCDReGroundOrderSearch.h"

#include <initializer_list>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"

namespace {

using uCDReGroundOrderSearch::TCDReGroundOrderSearch;

// Puts the separator before every part but the first, so a, b with ", " gives "a, b"; one part
// comes back unchanged and no parts give an empty string.
std::string Join(const std::vector<std::string>& parts, const std::string& separator) {
  std::string out;
  for (size_t i = 0; i < parts.size(); ++i) out += (i ? separator : std::string()) + parts[i];
  return out;
}

// The visible rows' texts of `field`, in view order.
std::vector<std::string> Column(TDataSet& ds, const char* field) {
  // The texts come from the data set's view and not from the packet, so index, filter, lookups and
  // calculated fields all show in the result. With no visible row the loop body never runs: the
  // result is empty and the field name is never looked up.
  std::vector<std::string> out;
  for (int i = 0; i < ds.RecordCount(); ++i) out.push_back(ds.TextAt(i, ds.FieldByName(field)));
  return out;
}

// Builds the text that SetContext takes by filling a real context and serialising it, so the
// filters can parse it back. Only user and level vary, the two values the filters depend on; node
// and group stay fixed.
std::string ContextText(const std::string& user, const std::string& level) {
  TVKTContext c;
  c.SetLoginNodeCode("01");
  c.SetLoginGroupCode("G0101");
  c.SetLoginUserCode(user);
  c.SetLoginUserLevel(level);
  c.SetWorkingNodeCode("01");
  return c.AsString();
}

// ---------------------------------------------------------------------------
// Texts

TEST(OrderChooserTexts, SectionListStatementQuotesItsValues) {
  // The apostrophe in P'1 must arrive doubled as 'P''1'; single, it would end the SQL literal
  // after P.
  EXPECT_EQ(TCDReGroundOrderSearch::SectionListStatement("01", "P'1"),
            "SELECT DISTINCT SECTIONCODE, CName FROM VKT_SECTION_SHOW WHERE NodeCode = '01' AND ProductCode = 'P''1'");
}

// The expected text is assembled from a column list and a join list, so a difference can be traced
// to one entry. The order of both lists counts, because the whole statement is compared as one
// string.
TEST(OrderChooserTexts, OrderDetailStatementSelectsTheOrderWithItsEightLeftJoins) {
  const std::vector<std::string> columns = {"o.NODECODE",
                                            "o.ORDERCODE",
                                            "o.SaleClassCode",
                                            "o.SectionCode",
                                            "o.ORDERFROM",
                                            "o.ProductCode",
                                            "o.INVOICEHEAD",
                                            "p.CNAME AS PRODUCTNAME",
                                            "p.PRODUCTOWNERGROUP",
                                            "p.MapCode",
                                            "o.IsGift",
                                            "o.MEMBERID",
                                            "l.CNAME AS PLACENAME",
                                            "p.HAPPENTIME AS PRODUCTHAPPENTIME",
                                            "p.USERREGTYPE",
                                            "s.CNAME AS SALECLASSNAME",
                                            "o.SEATCOUNT",
                                            "o.RECEIVABLES",
                                            "g.OWNERCODE",
                                            "g.GROUPTYPE",
                                            "o.CREATEGROUP",
                                            "o.CREATEUSER",
                                            "o.MEMBERCARDNO",
                                            "u.CNAME AS USERNAME",
                                            "o.CREATETIME AS ORDERTIME",
                                            "o.CLIENTTYPE",
                                            "c.CNAME AS CUSTOMERNAME",
                                            "c.CELLPHONE AS CUSTOMERCELLPHONE",
                                            "c.Comment AS ShippingComment",
                                            "e.CName AS PayModeName",
                                            "c.TEL AS CUSTOMERTEL",
                                            "c.CADDRESS AS FETCHADDRESS",
                                            "o.FETCHWAY",
                                            "o.ORDERSTATUS",
                                            "o.ORDERHANDLERUSER",
                                            "o.ORDERHANDLERTIME",
                                            "o.ORDERPASSWORD",
                                            "i.IDENTTYPENAME",
                                            "i.CERTIFICATETYPE",
                                            "c.IDENTCODE",
                                            "o.PAYMODECODE",
                                            "o.ISFeeMember"};
  // The order of the joins matters: l is matched through columns of p, and i through columns of c,
  // so p and c have to be introduced first. Being left joins, they keep the order's row even when,
  // say, no client or pay mode matches.
  const std::vector<std::string> joins = {
      "LEFT JOIN VKT_PRODUCT p ON o.NODECODE = p.NODECODE AND o.PRODUCTCODE = p.PRODUCTCODE",
      "LEFT JOIN VKT_PLACE l ON p.NODECODE = l.NODECODE AND p.PLACECODE = l.PLACECODE",
      "LEFT JOIN VKT_GROUP g ON o.NODECODE = g.NODECODE AND o.CREATEGROUP = g.GROUPCODE",
      "LEFT JOIN VKT_SALECLASS s ON o.NODECODE = s.NODECODE AND o.PRODUCTCODE = s.PRODUCTCODE AND "
      "o.SALECLASSCODE = s.SALECLASSCODE",
      "LEFT JOIN VKT_ORDER_CLIENT_SHOW c ON o.NODECODE = c.NODECODE AND o.ORDERCODE = c.ORDERCODE",
      "LEFT JOIN VKT_MEMBER_IDENTTYPE i ON c.NODECODE = i.NODECODE AND c.IDENTTYPEID = i.IDENTTYPEID",
      "LEFT JOIN VKT_USER u ON u.usercode = o.createuser",
      "LEFT JOIN vkt_PayMode e ON e.PAYMODECODE = o.PAYMODECODE"};
  // Guards the list itself: a comma forgotten between two literals would silently merge them into
  // one entry and give 41 instead of 42.
  ASSERT_EQ(columns.size(), 42u);
  EXPECT_EQ(
      TCDReGroundOrderSearch::OrderDetailStatement("OD'01"),
      "SELECT " + Join(columns, ", ") + " FROM VKT_ORDER_SHOW o " + Join(joins, " ") + " WHERE o.OrderCode = 'OD''01'");
}

TEST(OrderChooserTexts, FiltersQuoteTheUserCode) {
  EXPECT_EQ(TCDReGroundOrderSearch::UserListFilter("U'1"), "CODE = 'U''1'");
  // All four conditions are joined by "and", so an order must have seats, a code, status A and the
  // login user as its creator to stay visible. Only the user code is variable and therefore quoted
  // at run time.
  EXPECT_EQ(TCDReGroundOrderSearch::OrderListFilter("U'1"),
            "SeatCount <> '0' and OrderCode <> '' and ORDERSTATUS = 'A' and CREATEUSER = 'U''1'");
}

// ---------------------------------------------------------------------------
// The module over small packets

struct OrderRow {
  // The members stand in the order of the brace initialisers used below, as in {"A1", 2, "A",
  // user, group, payee group}; moving one would shift values into the wrong columns.
  const char* code;
  int seats;
  const char* status;
  const char* user;
  const char* group;
  const char* payee_group;
};

// An order list packet with every data field the server answers.
std::string OrderPacket(const std::vector<OrderRow>& rows) {
  // Each Add call returns the column's index, kept only for columns that the rows fill; the others
  // are declared but never set. PRODUCTNAME, GROUPNAME and PAYEEGROUPNAME are absent because the
  // data set works them out itself.
  TDataPacketBuilder b;
  const int node = b.AddFixedString("NODECODE", 2);
  const int code = b.AddString("ORDERCODE", 12);
  b.AddString("CLIENTTYPE", 20);
  b.AddString("PRODUCTCODE", 20);
  b.AddString("SECTIONCODE", 8);
  const int status = b.AddFixedString("ORDERSTATUS", 1);
  const int seats = b.AddInteger("SEATCOUNT");
  b.AddFloat("RECEIVABLES");
  b.AddFixedString("CREATENODE", 2);
  const int group = b.AddString("CREATEGROUP", 20);
  const int user = b.AddString("CREATEUSER", 5);
  b.AddString("USERNAME", 20);
  b.AddSQLTimeStamp("CREATETIME");
  b.AddString("PAYEENODE", 2);
  const int payee_group = b.AddString("PAYEEGROUP", 5);
  b.AddString("PAYEE", 8);
  b.AddString("PAYEENAME", 20);
  b.AddSQLTimeStamp("ORDERHANDLERTIME");
  b.AddString("TERMINALCODE", 5);
  const int suite = b.AddFixedString("ISSUITE", 20);
  b.AddString("SALECLASSCODE", 20);
  b.AddString("PAYMODECODE", 1);
  b.AddInteger("MEMBERID");
  for (const OrderRow& r : rows) {
    // The setters take a column but no row, so they write to the row appended last; this call has
    // to come before them.
    b.AppendRow();
    b.SetString(node, "01");
    b.SetString(code, r.code);
    b.SetString(status, r.status);
    b.SetInteger(seats, r.seats);
    b.SetString(user, r.user);
    b.SetString(group, r.group);
    b.SetString(payee_group, r.payee_group);
    b.SetString(suite, "否");
  }
  return b.Encode();
}

// A brief list packet (CODE-like key, CNAME, ENAME).
std::string BriefPacket(const char* key, const std::vector<std::pair<std::string, std::string>>& rows) {
  // The key column's name is a parameter because the lists differ: CODE for users, GROUPCODE for
  // groups. The code is also written to ENAME, so only CNAME carries separate text.
  TDataPacketBuilder b;
  const int k = b.AddString(key, 8);
  const int cname = b.AddString("CNAME", 20);
  const int ename = b.AddString("ENAME", 20);
  for (const auto& [code, name] : rows) {
    b.AppendRow();
    b.SetString(k, code);
    b.SetString(cname, name);
    b.SetString(ename, code);
  }
  return b.Encode();
}

TEST(OrderChooserModule, OrderFilterHidesEveryOrderButTheLoginUsersLiveOnes) {
  TCDReGroundOrderSearch m(nullptr);
  // The apostrophe makes the filter go the whole way: it is doubled in the filter text, read back
  // as one character, and must then equal the stored O'Neil.
  m.SetContext(ContextText("O'Neil", "N"));
  m.FilterUser();  // set on the closed list: it holds for every later load
  // Every row that should vanish breaks exactly one condition, so dropping any single condition
  // from the filter would let a row through. Only A1 and A7 meet all of them.
  m.cdsOrder->SetDataBytes(OrderPacket({
      {"A1", 2, "A", "O'Neil", "", ""},
      {"A2", 0, "A", "O'Neil", "", ""},  // no seats
      {"", 1, "A", "O'Neil", "", ""},    // no order code
      {"A3", 1, "C", "O'Neil", "", ""},  // cancelled
      {"A4", 1, "R", "O'Neil", "", ""},
      {"A5", 1, "A", "o'neil", "", ""},  // the user in other letter case
      {"A6", 1, "A", "U0002", "", ""},
      {"A7", 3, "A", "O'Neil", "", ""},
  }));
  // A7 comes before A1 although it was loaded last, since the order list's index descends by code.
  EXPECT_EQ(Column(*m.cdsOrder, "ORDERCODE"), (std::vector<std::string>{"A7", "A1"}));

  m.FilterUser();  // again with rows: the same view
  EXPECT_EQ(Column(*m.cdsOrder, "ORDERCODE"), (std::vector<std::string>{"A7", "A1"}));
}

TEST(OrderChooserModule, UserListFollowsTheLoginUserOnlyForLevelCapitalN) {
  struct Case {
    // The level must equal "N" exactly: the lower-case letter, the empty level and the "N" with a
    // trailing space all leave the list unfiltered.
    const char* level;
    std::vector<std::string> users;
  } cases[] = {
      {"N", {"U0001"}},
      {"n", {"U0001", "U0002"}},
      {"", {"U0001", "U0002"}},
      {"N ", {"U0001", "U0002"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("level '") + c.level + "'");
    TCDReGroundOrderSearch m(nullptr);
    // The rows arrive in reverse, yet U0001 is expected first, because the list is ordered by
    // CNAME and "a" precedes "b".
    m.cdsUserBrief->SetDataBytes(BriefPacket("CODE", {{"U0002", "b"}, {"U0001", "a"}}));
    // Each case starts with the filter switched on by level N. The other levels therefore have to
    // remove an existing filter, which a fresh module would not show.
    m.SetContext(ContextText("U0001", "N"));
    m.FilterOrder();
    m.SetContext(ContextText("U0001", c.level));
    m.FilterOrder();  // the level of the latest context decides
    EXPECT_EQ(Column(*m.cdsUserBrief, "CODE"), c.users);
  }
}

TEST(OrderChooserModule, FiltersRaiseTheContextsOwnMessageForATextThatDoesNotParse) {
  TCDReGroundOrderSearch m(nullptr);
  m.SetContext("no context");
  // Both filters run on the same module through member pointers, since each reads the login user
  // from a context parsed at the moment of the call.
  for (auto filter : {&TCDReGroundOrderSearch::FilterOrder, &TCDReGroundOrderSearch::FilterUser}) {
    try {
      (m.*filter)();
      // Without this line a filter that returned normally would pass unnoticed, as the check on
      // the message sits in the catch block.
      ADD_FAILURE() << "no exception";
    } catch (const Exception& e) {
      // The expected message is asked of the context class, so a change of its wording does not
      // break this test.
      EXPECT_EQ(std::string(e.what()), TVKTContext::ContextErrorText("no context"));
    }
  }
  // The failed parse must leave no trace: neither list may end up with its filter switched on.
  EXPECT_FALSE(m.cdsOrder->Filtered());
  EXPECT_FALSE(m.cdsUserBrief->Filtered());
}

TEST(OrderChooserModule, OrderListDescendsByCodeWithGroupNamesAndTheProductTitle) {
  TCDReGroundOrderSearch m(nullptr);
  m.ProductTitle = "话剧《茶馆》";
  // The groups are loaded before the orders because GROUPNAME and PAYEEGROUPNAME are looked up in
  // this list.
  m.cdsGroupBrief->SetDataBytes(BriefPacket("GROUPCODE", {{"G1", "一组"}, {"G2", "二组"}}));
  m.cdsOrder->SetDataBytes(OrderPacket({
      {"OD000002", 1, "A", "U1", "G1", "G2"},
      {"OD000010", 1, "A", "U1", "G2", "G1"},
      {"OD000001", 1, "A", "U1", "G9", ""},
  }));
  // Codes compare as text: OD000010 beats OD000002 at the seventh character, 1 against 0. The zero
  // padding makes this agree with the numeric order.
  EXPECT_EQ(Column(*m.cdsOrder, "ORDERCODE"), (std::vector<std::string>{"OD000010", "OD000002", "OD000001"}));
  // Read in view order, the group codes are G2, G1 and G9. G9 is not in the group list, and a
  // failed lookup gives an empty text and no error; the empty payee group in the next check does
  // the same.
  EXPECT_EQ(Column(*m.cdsOrder, "GROUPNAME"), (std::vector<std::string>{"二组", "一组", ""}));
  EXPECT_EQ(Column(*m.cdsOrder, "PAYEEGROUPNAME"), (std::vector<std::string>{"一组", "二组", ""}));
  EXPECT_EQ(Column(*m.cdsOrder, "PRODUCTNAME"), (std::vector<std::string>(3, "话剧《茶馆》")));

  // The visible fields, in the grid's order, with their titles.
  std::vector<std::string> shown;
  // Walks the fields in the data set's own order, which is the grid's column order, and skips
  // hidden ones such as PRODUCTCODE. Reordering or hiding a field in the module therefore changes
  // this list.
  for (TField* f : m.cdsOrder->Fields().List())
    if (f->Visible()) shown.push_back(f->FieldName() + ":" + f->DisplayLabel());
  EXPECT_EQ(shown, (std::vector<std::string>{"ORDERCODE:订单号", "PRODUCTNAME:演出名称", "SEATCOUNT:座位数量",
                                             "GROUPNAME:订票点", "USERNAME:订票员", "CREATETIME:订票时间",
                                             "PAYEEGROUPNAME:出票点", "PAYEENAME:出票人", "ORDERHANDLERTIME:出票时间",
                                             "TERMINALCODE:终端编号", "ISSUITE:是否套票"}));
}

TEST(OrderChooserModule, ConditionsAreOpenAndEmptyUntilTheirFirstReset) {
  TCDReGroundOrderSearch m(nullptr);
  EXPECT_TRUE(m.cdsConditionByOrder->Active());
  EXPECT_TRUE(m.cdsConditionBySeat->Active());
  EXPECT_EQ(m.cdsConditionByOrder->RecordCount(), 0);
  EXPECT_EQ(m.cdsConditionBySeat->RecordCount(), 0);
  EXPECT_FALSE(m.cdsOrder->Active());

  // Must be set before the reset, which copies it into the condition record.
  m.ProductCode = "P0000001";
  m.ResetConditionByOrder();
  // The second reset shows that the record is replaced: a reset that only appended would leave
  // two.
  m.ResetConditionByOrder();
  ASSERT_EQ(m.cdsConditionByOrder->RecordCount(), 1);
  // With today as 10 May the range runs from 3 May 00:00 to 11 May 00:00, so the whole of today
  // lies inside it.
  EXPECT_EQ(m.cdsConditionByOrderBHAPPENTIME->AsDateTime(), IncDay(Date(), -7));
  EXPECT_EQ(m.cdsConditionByOrderEHAPPENTIME->AsDateTime(), IncDay(Date(), 1));
  EXPECT_EQ(m.cdsConditionByOrderPRODUCTCODE->AsString(), "P0000001");
  // The fields must be null, not merely blank or zero: a null SEATCOUNT means that no count was
  // asked for. The list's element type is spelled out because the fields are of different classes
  // and no common type could be deduced.
  for (TField* f : std::initializer_list<TField*>{m.cdsConditionByOrderSEATCOUNT, m.cdsConditionByOrderGROUPCODE,
                                                  m.cdsConditionByOrderUSERCODE, m.cdsConditionByOrderTERMINALCODE,
                                                  m.cdsConditionByOrderORDERCODE})
    EXPECT_TRUE(f->IsNull()) << f->FieldName();
}

}  // namespace
