// The demo database: the rows each case of the clients needs, relative to
// the demo's today, and the plug-in's own statements on it.
#include "appserver/DemoDatabase.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "appserver/AppDatabase.h"
#include "client/VKTContext.h"
#include "platform/rtl/SysUtils.h"
#include "testing/TempDir.h"

namespace {

// The tests share one database file, filled once for the fixed day 2024-05-15, and each test reads
// it through a connection of its own. The expected codes and dates below are worked out from that
// day, and a test that changed rows would change what the later ones see.
class DemoTest : public ::testing::Test {
 protected:
  // Runs once before the first test. The filling connection is a local, so it is gone before SetUp
  // opens the same file by name.
  static void SetUpTestSuite() {
    dir_ = new TestTempDir();
    TAppDatabase db(dir_->File("demo.sqlite"), true);
    EnsureServerSchema(db);
    written_ = EnsureDemoData(db, "2024-05-15");
  }
  // Each db_ goes with its test's fixture object, so none is left when the folder is deleted here.
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { db_ = std::make_unique<TAppDatabase>(dir_->File("demo.sqlite")); }

  // The first column of every row of `sql`, joined by ",".
  std::string Texts(const std::string& sql) {
    const TSqlResult r = db_->Query(sql);
    std::string out;
    for (size_t i = 0; i < r.RowCount; ++i) {
      const TSqlValue& v = r.At(i, 0);
      // Only integers are converted here and every other kind goes through TextOf, so queries that
      // may meet NULL or a floating number turn it into text in SQL, with IFNULL or ||. No rows
      // and one row of empty text both give "".
      out += (i ? "," : "") + (v.Kind == TSqlValue::Integer ? std::to_string(v.Int) : std::string(r.TextOf(v)));
    }
    return out;
  }

  static TestTempDir* dir_;
  static int64_t written_;
  std::unique_ptr<TAppDatabase> db_;
};
TestTempDir* DemoTest::dir_ = nullptr;
int64_t DemoTest::written_ = 0;

TEST_F(DemoTest, IsMadeOnceAndReused) {
  // Only a lower bound, so adding demo rows does not break the test.
  EXPECT_GT(written_, 1000);
  // The other date must have no effect: nothing is written, and P0000001 keeps its start three
  // days after 2024-05-15 instead of moving to 2030.
  EXPECT_EQ(EnsureDemoData(*db_, "2030-01-01"), 0);
  EXPECT_EQ(Texts("SELECT HAPPENTIME FROM VKT_PRODUCT WHERE PRODUCTCODE = 'P0000001'"), "2024-05-18 19:30:00");
}

TEST_F(DemoTest, DemoOperatorContext) {
  TVKTContext c;
  // The text goes through the client's own parser, so this checks that both sides agree on the
  // line order. The expected values are literals rather than the kDemo constants, so a changed
  // constant is noticed here.
  c.SetAsString(DemoContextText());
  EXPECT_EQ(c.LoginNodeCode(), "01");
  EXPECT_EQ(c.LoginGroupCode(), "G0101");
  EXPECT_EQ(c.LoginUserCode(), "U0001");
  EXPECT_EQ(c.LoginUserLevel(), "N");
  EXPECT_EQ(c.TerminalCode(), "T0001");
  // The context names a group and a level for the user, and the user's row must say the same.
  EXPECT_EQ(Texts("SELECT GROUPCODE || '/' || USERLEVEL FROM VKT_USER WHERE USERCODE = 'U0001'"), "G0101/N");
}

// Each case of the performance chooser's group filter has its row, for the
// login group G0101.
TEST_F(DemoTest, PerformanceChooserCases) {
  // The upper bound is exclusive and is day 61: 16 days to the end of May, 30 in June and 15 in
  // July. As text, "2024-07-14 19:30:00" sorts before "2024-07-15", so all of day 60 is inside.
  // The string starts at FROM and ends inside the WHERE, so each check puts its column before it
  // and more conditions after it.
  const std::string in60 =
      " FROM VKT_PRODUCT WHERE NODECODE = '01' AND HAPPENTIME >= '2024-05-15' AND HAPPENTIME < '2024-07-15'";
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'Y' AND CREATEGROUP = 'G0101'"), "P0000002");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'Y' AND CREATEGROUP <> 'G0101'"), "P0000003");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 +
                  " AND ISREGIE = 'N' AND CREATEGROUP <> 'G0101' "
                  "AND POINTEDENTREPRENEUR = 'G0101'"),
            "P0000004");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 +
                  " AND ISREGIE = 'N' AND CREATEGROUP <> 'G0101' "
                  "AND POINTEDENTREPRENEUR <> 'G0101'"),
            "P0000005");
  // A lower-case flag is a case of its own: the comparison respects letter case, so P0000006 is
  // missing from both 'Y' lists above.
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'y'"), "P0000006");
  // In strftime, %w gives 0 for Sunday and 6 for Saturday. The lists are in order of start time,
  // not of code: the window's first Saturday is 2024-05-18, so P0000008, listed before P0000001,
  // starts that same day, no later than 19:30.
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND strftime('%w', HAPPENTIME) = '0' ORDER BY HAPPENTIME"),
            "P0000007,P0000010");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND strftime('%w', HAPPENTIME) = '6' ORDER BY HAPPENTIME"),
            "P0000008,P0000001,P0000004");
  // Not in the valid place list.
  EXPECT_EQ(Texts("SELECT p.PRODUCTCODE FROM VKT_PRODUCT p JOIN VKT_PLACE l ON l.NODECODE = p.NODECODE "
                  "AND l.PLACECODE = p.PLACECODE WHERE l.ISVALID = 0"),
            "P0000009");
  // Outside today .. today + 60.
  EXPECT_EQ(Texts("SELECT PRODUCTCODE FROM VKT_PRODUCT WHERE NODECODE = '01' AND (HAPPENTIME < '2024-05-15' "
                  "OR HAPPENTIME >= '2024-07-15') ORDER BY PRODUCTCODE"),
            "P0000011,P0000012");
  // The places that are valid must still cover all three cities without the one that is not.
  EXPECT_EQ(Texts("SELECT COUNT(DISTINCT l.CITYCODE) FROM VKT_PLACE l WHERE l.NODECODE = '01' AND l.ISVALID = 1"), "3");
  // Sorted by code, BJ, GZ, SH, which is why 广州 comes before 上海.
  EXPECT_EQ(Texts("SELECT CName FROM VKT_PLACE_CITY WHERE NodeCode = '01' ORDER BY CityCode"), "北京,广州,上海");

  // The group property flags as the chooser reads them.
  auto flags = [&](const char* group) {
    // The brackets make a leading space visible and keep an empty flag, "[]", apart from a group
    // without a row, "".
    return Texts(std::string("SELECT '[' || ObjectProperty || ']' FROM VKT_OBJECT_PROPERTY_SHOW WHERE OBJECTTYPE = "
                             "'G' AND OBJECTCODE = '") +
                 group + "'");
  };
  EXPECT_EQ(flags("G0101"), "[1]");
  EXPECT_EQ(flags("G0102"), "[0]");
  EXPECT_EQ(flags("G0103"), "[01]");
  EXPECT_EQ(flags("G0104"), "[ 1]");
  EXPECT_EQ(flags("G0105"), "");
}

// A value as the plug-in writes it into a statement: a string literal.
std::string Literal(const std::string& v) {
  // A quote inside the value is doubled, so O'Neil becomes 'O''Neil' and the literal does not end
  // early.
  std::string out = "'";
  for (char c : v) out += c == '\'' ? std::string("''") : std::string(1, c);
  return out + "'";
}

// The order chooser's order-detail statement, as the plug-in builds it.
std::string OrderDetailSql(const std::string& order) {
  // The LEFT JOINs keep the order's row when a client, place or pay mode is not found, leaving
  // those columns NULL. In return, each join must match at most one row, or the order would come
  // back several times. Users and pay modes are matched by code alone, the other tables by node as
  // well.
  return "SELECT o.NODECODE, o.ORDERCODE, o.SaleClassCode, o.SectionCode, o.ORDERFROM, o.ProductCode, "
         "o.INVOICEHEAD, p.CNAME AS PRODUCTNAME, p.PRODUCTOWNERGROUP, p.MapCode, o.IsGift, o.MEMBERID, "
         "l.CNAME AS PLACENAME, p.HAPPENTIME AS PRODUCTHAPPENTIME, p.USERREGTYPE, s.CNAME AS SALECLASSNAME, "
         "o.SEATCOUNT, o.RECEIVABLES, g.OWNERCODE, g.GROUPTYPE, o.CREATEGROUP, o.CREATEUSER, o.MEMBERCARDNO, "
         "u.CNAME AS USERNAME, o.CREATETIME AS ORDERTIME, o.CLIENTTYPE, c.CNAME AS CUSTOMERNAME, "
         "c.CELLPHONE AS CUSTOMERCELLPHONE, c.Comment AS ShippingComment, e.CName AS PayModeName, "
         "c.TEL AS CUSTOMERTEL, c.CADDRESS AS FETCHADDRESS, o.FETCHWAY, o.ORDERSTATUS, o.ORDERHANDLERUSER, "
         "o.ORDERHANDLERTIME, o.ORDERPASSWORD, i.IDENTTYPENAME, i.CERTIFICATETYPE, c.IDENTCODE, o.PAYMODECODE, "
         "o.ISFeeMember "
         "FROM VKT_ORDER_SHOW o "
         "LEFT JOIN VKT_PRODUCT p ON o.NODECODE = p.NODECODE AND o.PRODUCTCODE = p.PRODUCTCODE "
         "LEFT JOIN VKT_PLACE l ON p.NODECODE = l.NODECODE AND p.PLACECODE = l.PLACECODE "
         "LEFT JOIN VKT_GROUP g ON o.NODECODE = g.NODECODE AND o.CREATEGROUP = g.GROUPCODE "
         "LEFT JOIN VKT_SALECLASS s ON o.NODECODE = s.NODECODE AND o.PRODUCTCODE = s.PRODUCTCODE "
         "AND o.SALECLASSCODE = s.SALECLASSCODE "
         "LEFT JOIN VKT_ORDER_CLIENT_SHOW c ON o.NODECODE = c.NODECODE AND o.ORDERCODE = c.ORDERCODE "
         "LEFT JOIN VKT_MEMBER_IDENTTYPE i ON c.NODECODE = i.NODECODE AND c.IDENTTYPEID = i.IDENTTYPEID "
         "LEFT JOIN VKT_USER u ON u.usercode = o.createuser "
         "LEFT JOIN vkt_PayMode e ON e.PAYMODECODE = o.PAYMODECODE "
         "WHERE o.OrderCode = " +
         Literal(order);
}

// The seat list's statement.
std::string SeatSql(const std::string& order) {
  // One row per seat as long as a seat has at most one ticket, one reprint row and one price row
  // for its level. The price columns belong to the order and price level, so they repeat on each
  // seat of that level. There is no ORDER BY, so the lists expected from this statement also
  // depend on the order in which SQLite visits the rows.
  return "SELECT '0' AS selected, s.NODECODE, s.SEATCODE, s.FLOORNO, s.ROWNO, s.SEATNO, s.PRICELEVEL, s.ORDERCODE, "
         "s.STATUS, s.ISADDITION, t.TICKETCODE, t.BARCODE, d.Price, d.Discount, d.TOTALPRICE, d.SeatAmount, "
         "r.STATUS AS ISREPRINT "
         "FROM VKT_SEAT_SHOW s "
         "LEFT JOIN VKT_TICKET_SHOW t ON s.ticketcode = t.ticketcode "
         "LEFT JOIN VKT_REPRINT_STATUS r ON r.seatcode = s.seatcode "
         "LEFT JOIN VKT_ORDER_DISCOUNT_SHOW d ON s.ordercode = d.ordercode AND s.pricelevel = d.pricelevel "
         "WHERE s.ORDERCODE = " +
         Literal(order);
}

// The section picture statement.
std::string BackPicSql(const std::string& order, const std::string& seat) {
  // The inner join goes from the seat to its section, so a seat code that is not in the given
  // order yields no row.
  return "SELECT s.BACKPIC FROM VKT_SECTION_SHOW s INNER JOIN VKT_SEAT_SHOW t ON s.NODECODE = t.NODECODE "
         "AND s.sectioncode = t.sectioncode WHERE t.ORDERCODE = " +
         Literal(order) + " AND t.seatcode = " + Literal(seat);
}

// Upper case makes the check ignore how a name is spelled in the statement, but the order and
// number of columns still count.
std::string Names(const TSqlResult& r) {
  std::string out;
  for (const TSqlColumn& c : r.Columns) out += (out.empty() ? "" : " ") + UpperCase(c.Name);
  return out;
}

// Every step of the plan looks rows up through an index (no table scan).
void ExpectIndexedPlan(TAppDatabase& db, const std::string& sql) {
  const TSqlResult plan = db.Query("EXPLAIN QUERY PLAN " + sql);
  // Without this an empty plan would skip the loop and pass.
  ASSERT_GT(plan.RowCount, 0u);
  for (size_t i = 0; i < plan.RowCount; ++i) {
    // Column 3 of EXPLAIN QUERY PLAN is the readable detail, after the id, the parent and an
    // unused column.
    const std::string step(plan.TextOf(plan.At(i, 3)));
    // Accepts steps such as "SEARCH o USING INDEX ..." and fails on "SCAN o". Steps of other kinds
    // fail too, for instance the temporary B-tree of a sort, so adding an ORDER BY to a checked
    // statement can break this.
    EXPECT_TRUE(step.rfind("SEARCH ", 0) == 0 && step.find(" USING ") != std::string::npos) << step;
  }
}

TEST_F(DemoTest, OrderDetailStatementAnswersItsColumnsThroughIndexes) {
  const TSqlResult r = db_->Query(OrderDetailSql("OD000001"));
  EXPECT_EQ(Names(r),
            "NODECODE ORDERCODE SALECLASSCODE SECTIONCODE ORDERFROM PRODUCTCODE INVOICEHEAD PRODUCTNAME "
            "PRODUCTOWNERGROUP MAPCODE ISGIFT MEMBERID PLACENAME PRODUCTHAPPENTIME USERREGTYPE SALECLASSNAME "
            "SEATCOUNT RECEIVABLES OWNERCODE GROUPTYPE CREATEGROUP CREATEUSER MEMBERCARDNO USERNAME ORDERTIME "
            "CLIENTTYPE CUSTOMERNAME CUSTOMERCELLPHONE SHIPPINGCOMMENT PAYMODENAME CUSTOMERTEL FETCHADDRESS FETCHWAY "
            "ORDERSTATUS ORDERHANDLERUSER ORDERHANDLERTIME ORDERPASSWORD IDENTTYPENAME CERTIFICATETYPE IDENTCODE "
            "PAYMODECODE ISFEEMEMBER");
  ASSERT_EQ(r.RowCount, 1u);
  // Finds a column by name in any letter case. NULL gives "-" and an unknown name "no column", so
  // a join that found nothing can be told from a misspelt name.
  auto text = [&](const char* name) {
    for (size_t c = 0; c < r.Columns.size(); ++c)
      if (SameText(r.Columns[c].Name, name)) {
        const TSqlValue& v = r.At(0, c);
        if (v.Kind == TSqlValue::Null) return std::string("-");
        if (v.Kind == TSqlValue::Integer) return std::to_string(v.Int);
        return v.Kind == TSqlValue::Text ? std::string(r.TextOf(v)) : FloatToStr(v.Dbl);
      }
    return std::string("no column");
  };
  EXPECT_EQ(text("PRODUCTNAME"), "话剧《茶馆》");
  EXPECT_EQ(text("PLACENAME"), "国家大剧院");
  EXPECT_EQ(text("PRODUCTHAPPENTIME"), "2024-05-18 19:30:00");
  EXPECT_EQ(text("SALECLASSNAME"), "会员票");
  EXPECT_EQ(text("USERNAME"), "张明");
  EXPECT_EQ(text("CUSTOMERNAME"), "刘德明");
  EXPECT_EQ(text("PayModeName"), "银行卡");
  EXPECT_EQ(text("IDENTTYPENAME"), "身份证");
  EXPECT_EQ(text("FETCHWAY"), "1");
  EXPECT_EQ(text("MEMBERID"), "10001");
  ExpectIndexedPlan(*db_, OrderDetailSql("OD000001"));

  // Each fetch way, members and non-members.
  EXPECT_EQ(Texts("SELECT IFNULL(FETCHWAY, '-') FROM VKT_ORDER WHERE ORDERCODE IN ('OD000001', 'OD000002', "
                  "'OD000003', 'OD000004', 'OD000005') ORDER BY ORDERCODE"),
            "1,2,3,4,");
  // An order can hold a member number, NULL or -1. The word 'null' keeps NULL apart from an empty
  // text.
  EXPECT_EQ(Texts("SELECT IFNULL(MEMBERID, 'null') FROM VKT_ORDER WHERE ORDERCODE IN ('OD000001', 'OD000002', "
                  "'OD000003') ORDER BY ORDERCODE"),
            "10001,null,-1");
  // An order whose creator's code differs from a user's only in letter case
  // finds that user only.
  EXPECT_EQ(Texts("SELECT CREATEUSER FROM VKT_ORDER WHERE ORDERCODE = 'OD000006'"), "u0001");
  // Users U0001 and u0001 both exist, so a join that ignored letter case would answer two rows
  // here.
  EXPECT_EQ(db_->Query(OrderDetailSql("OD000006")).RowCount, 1u);
  EXPECT_EQ(db_->Query(OrderDetailSql("no such order")).RowCount, 0u);
}

TEST_F(DemoTest, SeatStatementAnswersItsColumnsThroughIndexes) {
  const TSqlResult r = db_->Query(SeatSql("OD000001"));
  EXPECT_EQ(Names(r),
            "SELECTED NODECODE SEATCODE FLOORNO ROWNO SEATNO PRICELEVEL ORDERCODE STATUS ISADDITION TICKETCODE BARCODE "
            "PRICE DISCOUNT TOTALPRICE SEATAMOUNT ISREPRINT");
  ExpectIndexedPlan(*db_, SeatSql("OD000001"));
  EXPECT_EQ(r.RowCount, 6u);
  // As a subquery, the unchanged statement can be checked one column at a time.
  const std::string from = " FROM (" + SeatSql("OD000001") + ")";
  EXPECT_EQ(Texts("SELECT IFNULL(ISREPRINT, '-')" + from), "允许,允许,允许,允许,申请,-");
  // The first 21 characters are two entries of state, 8-digit ticket code and comma (10 each),
  // then the third seat's state. The cut leaves out the third seat's ticket and everything after
  // it.
  EXPECT_EQ(Texts("SELECT STATUS || IFNULL(TICKETCODE, '-')" + from).substr(0, 21), "O00000001,O00000002,A");
  // SeatAmount counts the seats of the level, 3 for A and 3 for B, which add up to the 6 rows.
  // Being repeated per seat, the level's figures must not be summed over this list.
  EXPECT_EQ(Texts("SELECT PRICELEVEL || ':' || Price || ':' || Discount || ':' || SeatAmount" + from),
            "A:380.0:100:3,A:380.0:100:3,A:380.0:100:3,B:180.0:80:3,B:180.0:80:3,B:180.0:80:3");
  // Every reprint status, an order without seats, seats without a price level.
  EXPECT_EQ(Texts("SELECT IFNULL(ISREPRINT, '-') FROM (" + SeatSql("OD000002") + ")"), "申请,取消,完成,-");
  EXPECT_EQ(db_->Query(SeatSql("OD000003")).RowCount, 0u);
  // The price level is empty text, not NULL, as NULL would make the whole joined text NULL. No
  // price row matches it, hence the "-".
  EXPECT_EQ(Texts("SELECT '[' || PRICELEVEL || ']' || IFNULL(Price, '-') FROM (" + SeatSql("OD000004") + ")"),
            "[]-,[]-");
  EXPECT_EQ(Texts("SELECT DISTINCT STATUS FROM VKT_SEAT ORDER BY STATUS"), "A,E,G,L,O,R");

  ExpectIndexedPlan(*db_, BackPicSql("OD000001", "1001"));
  EXPECT_EQ(Texts(BackPicSql("OD000001", "1001")), "sec-stalls.png");
}

// Every picture that a demo face or section names is shipped as a PNG file
// in appserver/demo-pictures.
TEST_F(DemoTest, PicturesTheFacesAndSectionsNameAreShipped) {
  // The folder is found from this source file's path as compiled, so the source tree must be
  // reachable when the test runs.
  const std::filesystem::path folder = std::filesystem::path(__FILE__).parent_path() / "demo-pictures";
  // UNION drops duplicates, so a picture named in several places counts once. An image element
  // names its picture after the first '|'; without one, instr gives 0 and substr takes the whole
  // text from position 1.
  const TSqlResult r = db_->Query(
      "SELECT BACKPIC FROM VKT_SECTION UNION SELECT BACKPIC FROM VKT_TICKETFACE UNION "
      "SELECT substr(EXTRASTRING, instr(EXTRASTRING, '|') + 1) FROM VKT_TICKETFACE_ELEMENT "
      "WHERE ELEMENTTYPE = 'TSImage'");
  int pictures = 0;
  for (size_t i = 0; i < r.RowCount; ++i) {
    const std::string name(r.TextOf(r.At(i, 0)));
    if (name.empty()) continue;
    ++pictures;
    std::ifstream in(folder / name, std::ios::binary);
    // Zero-filled, so a file that is absent or shorter than 8 bytes gives a plain mismatch with
    // the PNG signature.
    char magic[8] = {};
    in.read(magic, 8);
    EXPECT_EQ(std::string(magic, 8), "\x89PNG\r\n\x1a\n") << name;
  }
  // The exact count keeps the test from passing on an empty list, and has to follow when the demo
  // data names another picture.
  EXPECT_EQ(pictures, 6);
}

// Uses a database of its own because it adds rows, which would upset the counts and lists of the
// shared one.
TEST(SyntheticOrders, AddOrdersWithClientsSeatsAndPriceLevels) {
  TestTempDir dir;
  TAppDatabase db(dir.File("bench.sqlite"), true);
  EXPECT_THROW(AddSyntheticOrders(db, 1, "2024-05-15"), Exception) << "no demo data";
  EnsureServerSchema(db);
  EnsureDemoData(db, "2024-05-15");
  // The demo data has seats already, so the check below is on the increase.
  const int64_t seats = db.Query("SELECT COUNT(*) FROM VKT_SEAT").At(0, 0).Int;
  EXPECT_EQ(AddSyntheticOrders(db, 1500, "2024-05-15"), 1500);
  // The second call must go on after S0001500, which gives the 2000 codes up to S0002000 without a
  // gap or a clash.
  EXPECT_EQ(AddSyntheticOrders(db, 500, "2024-05-15"), 500);
  // Reads the first row without checking that there is one. The callers pass aggregates without
  // GROUP BY, which always answer exactly one row.
  auto one = [&](const std::string& sql) {
    const TSqlResult r = db.Query(sql);
    const TSqlValue& v = r.At(0, 0);
    return v.Kind == TSqlValue::Integer ? std::to_string(v.Int) : std::string(r.TextOf(v));
  };
  // The numbers are zero-padded to seven digits, so the smallest and largest text are also the
  // first and last number.
  EXPECT_EQ(one("SELECT COUNT(*) || ' ' || MIN(ORDERCODE) || ' ' || MAX(ORDERCODE) FROM VKT_ORDER "
                "WHERE ORDERCODE LIKE 'S%'"),
            "2000 S0000001 S0002000");
  EXPECT_EQ(one("SELECT COUNT(*) FROM VKT_ORDER_CLIENT WHERE ORDERCODE LIKE 'S%'"), "2000");
  // Two seats for each of the 2000 orders.
  EXPECT_EQ(db.Query("SELECT COUNT(*) FROM VKT_SEAT").At(0, 0).Int, seats + 4000);
  // Seven days ending on the 15th start on the 9th. The exclusive bound on the 16th lets in any
  // time of day on the 15th.
  EXPECT_EQ(one("SELECT MIN(CREATETIME) >= '2024-05-09' AND MAX(CREATETIME) < '2024-05-16' FROM VKT_ORDER "
                "WHERE ORDERCODE LIKE 'S%'"),
            "1");
  // The seat list's statement on a synthetic order.
  EXPECT_EQ(one("SELECT COUNT(*) || ' ' || SUM(Price) FROM (" + SeatSql("S0001234") + ")"), "2 560.0");
}

}  // namespace
