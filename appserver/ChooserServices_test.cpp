// The choosers' services against the demo data of a real SQLite file.
#include "appserver/ChooserServices.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <ostream>
#include <string>

#include "appserver/AppDatabase.h"
#include "appserver/DemoDatabase.h"
#include "appserver/ServiceTesting.h"
#include "client/VKTContext.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"
#include "testing/TempDir.h"

namespace {

// The demo's today is a Wednesday.
constexpr const char* kToday = "2024-05-15";

// Fixture for the tests that read the demo data. Google Test runs the static set-up once per
// suite, so this class and the parameterized classes derived from it each get a freshly built
// file, one suite after the other, through the same dir_. The tests of a suite share that file, so
// a test that wrote to it would change what the later ones find.
class ChooserTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TestTempDir();
    // This connection closes at the end of the set-up, before the first test opens its own.
    TAppDatabase db(dir_->File("demo.sqlite"), true);
    EnsureServerSchema(db);
    // The fixed day makes the relative dates of the demo rows predictable: an order created one
    // day back is dated 2024-05-14 in whatever year the test runs.
    EnsureDemoData(db, kToday);
  }
  // The last test's db_ has gone with its fixture object by now, so no connection of a test is
  // open when the directory object is deleted.
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { db_ = std::make_unique<TAppDatabase>(dir_->File("demo.sqlite")); }

  // A context of the demo operator with another node or group.
  static std::string Context(const char* node = kDemoNode, const char* group = kDemoGroup) {
    TVKTContext c;
    // Parsing the demo operator's context text fills all its fields, and the two calls below
    // replace just node and group. Context("02") is therefore still the demo user with the demo
    // group, but logged in at node 02, which is enough to see whether a service selects by node.
    c.SetAsString(DemoContextText());
    c.SetLoginNodeCode(node);
    c.SetLoginGroupCode(group);
    return c.AsString();
  }

  static TestTempDir* dir_;
  std::unique_ptr<TAppDatabase> db_;
};
TestTempDir* ChooserTest::dir_ = nullptr;

// The message of what `fn` raises ("no error" when it raises nothing).
std::string Failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    // Exceptions that do not derive from std::exception pass through and fail the test.
    return e.what();
  }
  return "no error";
}

// rfind with position 0 can match at the very start only, so this compares the prefix without
// searching the rest. A text shorter than the prefix gives false.
bool StartsWith(const std::string& s, const std::string& prefix) { return s.rfind(prefix, 0) == 0; }

// Copies the parts without checking or normalizing them, so the caller must give a real date.
// Left-out time parts are 0, that is midnight.
TSQLTimeStamp Stamp(int y, int m, int d, int h = 0, int n = 0, int s = 0) {
  TSQLTimeStamp t;
  t.Year = static_cast<int16_t>(y);
  t.Month = static_cast<uint16_t>(m);
  t.Day = static_cast<uint16_t>(d);
  t.Hour = static_cast<uint16_t>(h);
  t.Minute = static_cast<uint16_t>(n);
  t.Second = static_cast<uint16_t>(s);
  return t;
}

// Encodes the packet as the services expect to receive it, so each condition also goes through the
// packet decoding. The length is passed along because the encoded bytes may contain zeros.
Variant AsVariant(const TDataPacket& p) {
  const std::string bytes = EncodeDataPacket(p);
  return Variant::FromBytes(bytes.data(), bytes.size());
}

// The performance chooser's condition row (null dates where none is given).
struct ProductCondition {
  // The default range is today and the sixty days after it: 16 days to the end of May, 30 in June
  // and 14 in July. A condition written as {} means this range, not a search without dates.
  std::optional<TSQLTimeStamp> from = Stamp(2024, 5, 15);
  std::optional<TSQLTimeStamp> to = Stamp(2024, 7, 14);
  std::string place, cls, tradeShow, city;
};

// Both dates must be given here. std::nullopt replaces the default date of ProductCondition and
// leaves that side of the range open.
ProductCondition Cond(std::optional<TSQLTimeStamp> from, std::optional<TSQLTimeStamp> to, std::string place = "",
                      std::string cls = "", std::string tradeShow = "", std::string city = "") {
  return ProductCondition{from, to, std::move(place), std::move(cls), std::move(tradeShow), std::move(city)};
}

TDataPacket ProductConditionPacket(const ProductCondition& c) {
  TDataPacketBuilder b;
  b.AddSQLTimeStamp("FROMDATE");
  b.AddSQLTimeStamp("TODATE");
  b.AddString("PLACECODE", 16);
  b.AddString("PRODUCTCLASSCODE", 16);
  b.AddString("TRADESHOW", 1);
  b.AddString("CITYCODE", 20);
  b.AppendRow();
  // The numbers are field positions in the order of the Add calls above. A date that is not set
  // stays null in the row, which the search takes as no bound, whereas the strings are set even
  // when empty.
  if (c.from) b.SetSQLTimeStamp(0, *c.from);
  if (c.to) b.SetSQLTimeStamp(1, *c.to);
  b.SetString(2, c.place);
  b.SetString(3, c.cls);
  b.SetString(4, c.tradeShow);
  b.SetString(5, c.city);
  return b.TakePacket();
}

// TH004 is the place with ISVALID 0 in the demo data, so it is missing from the list of valid
// places and present in the full one. Node 02 has a single place, TH201. The expected field shapes
// follow the declared column types: CHAR(8) gives Fixed(8), VARCHAR(64) gives String(64).
TEST_F(ChooserTest, PlaceAndClassBriefsOfTheContextsNode) {
  TAppProductShow show(*db_);
  const TDataPacket valid = AnswerPacket(show.GetValidPlaceBrief(Context(), true));
  EXPECT_EQ(FieldShapes(valid.Fields), "PLACECODE:Fixed(8) CNAME:String(64) ENAME:String(64) CITYCODE:String(8)");
  EXPECT_EQ(Column(valid, "PLACECODE"), "TH001,TH002,TH003,TH005");
  EXPECT_EQ(Column(valid, "CITYCODE"), "BJ,BJ,SH,GZ");
  EXPECT_EQ(Column(AnswerPacket(show.GetValidPlaceBrief(Context(), false)), "PLACECODE"),
            "TH001,TH002,TH003,TH004,TH005");
  EXPECT_EQ(Column(AnswerPacket(show.GetValidPlaceBrief(Context("02"), true)), "PLACECODE"), "TH201");

  const TDataPacket classes = AnswerPacket(show.GetProductClassBrief(Context()));
  EXPECT_EQ(FieldShapes(classes.Fields), "PRODUCTCLASSCODE:String(8) CNAME:Fixed(64) ENAME:Fixed(64)");
  EXPECT_EQ(Column(classes, "CNAME"), "话剧,音乐会,歌剧,舞蹈,儿童剧");

  // Only the start of the message is compared, since more text may follow it.
  EXPECT_TRUE(StartsWith(Failure([&] { show.GetProductClassBrief("not a context"); }), "错误的操作上下文!"));
}

// One search condition with the product codes expected for it, joined by commas in the order of
// the answer. The name also becomes part of the test's name, so it must be unique and made of
// letters, digits or underscores.
struct SearchCase {
  const char* name;
  ProductCondition condition;
  const char* products;
};

// What ctest shows of a case: its name.
void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class ProductSearch : public ChooserTest, public ::testing::WithParamInterface<SearchCase> {};

// The case OneDay shows that the time of a bound does not count: its lower bound is 23:59 on
// 05-18, yet P0000008 at 14:30 that day is found. The answers are in order of the performance
// time, so P0000008 stands before P0000001 at 19:30. A place that is not valid does not hide its
// performances: the search by city SH finds P0000009 at TH004.
TEST_P(ProductSearch, SelectsByWholeDaysPlaceClassAndCity) {
  TAppSaleSearchShow search(*db_);
  const TDataPacket p =
      AnswerPacket(search.SearchProduct(Context(), AsVariant(ProductConditionPacket(GetParam().condition))));
  EXPECT_EQ(Column(p, "PRODUCTCODE"), GetParam().products);
}

// Today is 2024-05-15; the demo's next Saturday is 05-18 (P0000008), its next
// Sunday 05-19 (P0000007), P0000010 is on the 60th day (07-14, 20:00).
INSTANTIATE_TEST_SUITE_P(
    Conditions, ProductSearch,
    ::testing::Values(
        SearchCase{"TodayToSixtyDays",
                   {},
                   "P0000013,P0000008,P0000001,P0000007,P0000002,P0000003,P0000004,P0000005,P0000006,P0000009,"
                   "P0000010"},
        SearchCase{"OneDay", Cond(Stamp(2024, 5, 18, 23, 59), Stamp(2024, 5, 18)), "P0000008,P0000001"},
        SearchCase{"NoLowerBound", Cond(std::nullopt, Stamp(2024, 5, 15)), "P0000012,P0000013"},
        SearchCase{"NoUpperBound", Cond(Stamp(2024, 7, 14), std::nullopt), "P0000010,P0000011"},
        SearchCase{"Place", Cond(Stamp(2024, 5, 15), Stamp(2024, 7, 14), "TH001"), "P0000001,P0000005,P0000010"},
        SearchCase{"Class", Cond(Stamp(2024, 5, 15), Stamp(2024, 7, 14), "", "02"), "P0000002,P0000005,P0000009"},
        SearchCase{"CityOfThePlace", Cond(Stamp(2024, 5, 15), Stamp(2024, 7, 14), "", "", "", "SH"),
                   "P0000013,P0000007,P0000002,P0000009"},
        SearchCase{"TradeShowIgnored", Cond(Stamp(2024, 5, 15), Stamp(2024, 7, 14), "TH002", "", "Y"),
                   "P0000003,P0000006"},
        SearchCase{"AllNarrowed", Cond(Stamp(2024, 5, 15), Stamp(2024, 7, 14), "TH003", "01", "", "SH"), "P0000007"},
        SearchCase{"NothingFound", Cond(Stamp(2024, 5, 15), Stamp(2024, 7, 14), "TH002", "03"), ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ChooserTest, SearchAnswersEveryDataFieldOfTheProductList) {
  TAppSaleSearchShow search(*db_);
  const TDataPacket p = AnswerPacket(search.SearchProduct(Context(), AsVariant(ProductConditionPacket({}))));
  EXPECT_EQ(FieldShapes(p.Fields),
            "PRODUCTCODE:Fixed(8) PLACECODE:Fixed(5) HAPPENTIME:SQLTimeStamp CNAME:String(128) ENAME:String(128) "
            "ISREGIE:Fixed(1) PLACEGROUP:Fixed(5) CREATEGROUP:Fixed(5) PRODUCTCLASSCODE:String(8) "
            "CHINESEURL:String(256) ENGLISHURL:String(256) PRODUCTINTRO:String(1024) USERREGTYPE:String(20) "
            "POINTEDENTREPRENEUR:String(5) PRODUCTOWNERGROUP:String(5)");
  // The first 16 characters are the first row's date, hour and minute. That row is P0000013, the
  // performance of this morning.
  EXPECT_EQ(Column(p, "HAPPENTIME").substr(0, 16), "2024-05-15 10:00");
  // Only the context's node.
  EXPECT_EQ(
      Column(AnswerPacket(search.SearchProduct(Context("02"), AsVariant(ProductConditionPacket({})))), "PRODUCTCODE"),
      "P0000201");
}

// The chooser's own condition data set: a row appended, then reset (edited),
// so the packet holds a change log with two versions of the row.
TEST_F(ChooserTest, SearchReadsTheCurrentVersionOfAnEditedConditionRow) {
  // The condition is built with the client's data set instead of the packet builder, because only
  // a data set keeps a change log beside the current row.
  TClientDataSet cds;
  cds.FieldDefs().Add("fromdate", ftTimeStamp);  // names in any letter case
  cds.FieldDefs().Add("TODATE", ftTimeStamp);
  cds.FieldDefs().Add("PLACECODE", ftString, 16);
  cds.FieldDefs().Add("PRODUCTCLASSCODE", ftString, 16);
  cds.FieldDefs().Add("TRADESHOW", ftString, 1);
  cds.FieldDefs().Add("CITYCODE", ftString, 20);
  cds.CreateDataSet();
  cds.Append();
  // The first version names another place and has no dates. A search that read it would answer
  // P0000003, P0000006 and P0000011 instead of the two performances at TH005.
  cds.FieldByName("PLACECODE")->SetAsString("TH002");
  cds.Post();
  cds.Edit();
  cds.FieldByName("FROMDATE")->SetAsDateTime(EncodeDate(2024, 5, 15));
  cds.FieldByName("TODATE")->SetAsDateTime(EncodeDate(2024, 7, 14));
  cds.FieldByName("PLACECODE")->SetAsString("TH005");
  cds.Post();
  // Without logged changes the packet would hold one version of the row and the test would prove
  // nothing, so it stops here in that case.
  ASSERT_GT(cds.ChangeCount(), 0);
  TAppSaleSearchShow search(*db_);
  EXPECT_EQ(Column(AnswerPacket(search.SearchProduct(Context(), cds.Data())), "PRODUCTCODE"), "P0000008,P0000004");
}

// Each case breaks one thing in an otherwise readable condition, so the message expected can come
// from that thing alone. The order goes from a value that is no packet, over a packet without a
// usable row, to missing and wrongly typed fields.
TEST_F(ChooserTest, SearchRefusesConditionsItCannotRead) {
  TAppSaleSearchShow search(*db_);
  auto failure = [&](const Variant& v) { return Failure([&] { search.SearchProduct(Context(), v); }); };
  EXPECT_EQ(failure(Variant::Null()), "演出查询条件不是数据包");
  EXPECT_EQ(failure(Variant("FROMDATE")), "演出查询条件不是数据包");
  EXPECT_TRUE(StartsWith(failure(Variant::FromBytes("abcd", 4)), "演出查询条件无法读取: "));

  TDataPacket empty = ProductConditionPacket({});
  empty.Rows.clear();
  EXPECT_EQ(failure(AsVariant(empty)), "演出查询条件没有记录");
  TDataPacket deleted = ProductConditionPacket({});
  // The row is still in the packet but marked as deleted, and so counts as no record, just like an
  // empty packet.
  deleted.Rows[0].Status = dprsDeleted;
  EXPECT_EQ(failure(AsVariant(deleted)), "演出查询条件没有记录");

  for (const char* missing : {"FROMDATE", "TODATE", "PLACECODE", "PRODUCTCLASSCODE", "TRADESHOW", "CITYCODE"}) {
    TDataPacket p = ProductConditionPacket({});
    const int f = p.FieldIndex(missing);
    // The field and its value are removed at the same position. Removing just one of them would
    // shift the values against the fields, and the packet would no longer be well formed.
    p.Fields.erase(p.Fields.begin() + f);
    p.Rows[0].Values.erase(p.Rows[0].Values.begin() + f);
    EXPECT_EQ(failure(AsVariant(p)), std::string("演出查询条件缺少字段 ") + missing);
  }

  TDataPacketBuilder b;
  // Here all six fields are present, but FROMDATE is a string that looks like a date. The service
  // refuses it by its field type and does not try to convert the text.
  b.AddString("FROMDATE", 10);
  b.AddSQLTimeStamp("TODATE");
  for (const char* name : {"PLACECODE", "PRODUCTCLASSCODE", "TRADESHOW", "CITYCODE"}) b.AddString(name, 8);
  b.AppendRow();
  b.SetString(0, "2024-05-15");
  EXPECT_EQ(failure(AsVariant(b.TakePacket())), "演出查询条件的字段 FROMDATE 不是日期时间");
}

// Each list is limited to the node of the context, and users and terminals also to the given
// group.
TEST_F(ChooserTest, GroupsUsersAndTerminals) {
  TAppPrivilegeShow privilege(*db_);
  const TDataPacket groups = AnswerPacket(privilege.GetAllGroupBrief(Context()));
  EXPECT_EQ(FieldShapes(groups.Fields), "GROUPCODE:String(5) CNAME:String(64) ENAME:String(64)");
  EXPECT_EQ(Column(groups, "GROUPCODE"), "G0101,G0102,G0103,G0104,G0105");
  EXPECT_EQ(Column(AnswerPacket(privilege.GetAllGroupBrief(Context("02"))), "GROUPCODE"), "G0201");

  const TDataPacket users = AnswerPacket(privilege.GetUserBrief(Context(), "G0101"));
  EXPECT_EQ(FieldShapes(users.Fields), "CODE:String(8) CNAME:String(20) ENAME:String(20)");
  EXPECT_EQ(Column(users, "CODE"), "U0001,U0002,U0003");
  // The capital U sorts before the small u, which fits an order by bytes. An order without regard
  // to letter case would put u0001 first.
  EXPECT_EQ(Column(AnswerPacket(privilege.GetUserBrief(Context(), "G0102")), "CODE"), "U0004,u0001");

  const TDataPacket terminals = AnswerPacket(privilege.GetTerminalBrief(Context(), "G0101"));
  EXPECT_EQ(FieldShapes(terminals.Fields), "CODE:String(6) CNAME:String(64) ENAME:String(64)");
  EXPECT_EQ(Column(terminals, "CODE"), "T0001,T0002");

  // The order chooser's first showing asks for the empty group: no rows,
  // the same fields.
  for (const Variant& v : {privilege.GetUserBrief(Context(), ""), privilege.GetTerminalBrief(Context(), "")}) {
    const TDataPacket p = AnswerPacket(v);
    EXPECT_EQ(p.Rows.size(), 0u);
    // An assertion that stops the test, because the next line reads the first field.
    ASSERT_EQ(p.Fields.size(), 3u);
    EXPECT_EQ(p.Fields[0].Name, "CODE");
  }
  // Another node's group is not the context's.
  EXPECT_EQ(AnswerPacket(privilege.GetUserBrief(Context(), "G0201")).Rows.size(), 0u);
}

// The answer nests two levels: each section row holds its floors in the field qryFloor, and each
// floor holds its rows in qryRow. The number in Nested(5) or Nested(3) is the count of fields in
// the nested rows.
TEST_F(ChooserTest, SectionWithItsFloorsAndRowsNested) {
  TAppMapSeatShow map(*db_);
  const TDataPacket p = AnswerPacket(map.GetSection(Context(), "P0000001", "S001A"));
  EXPECT_EQ(FieldShapes(p.Fields),
            "SECTIONCODE:Fixed(8) CNAME:String(20) DESCRIPTION:String(64) BACKPIC:String(20) EXTRASTRING:String(259) "
            "CELLROWS:Int16 CELLCOLUMNS:Int16 STYLE:Fixed(1) qryFloor:Nested(5)");
  // Position 8 is qryFloor, the ninth field. The values of a row stand at the same positions as
  // the fields, so Values[8] below is this field's content.
  const TDataPacketField& floor = p.Fields[8];
  EXPECT_EQ(FieldShapes(floor.Children),
            "SECTIONCODE:String(8) FLOORNO:Int16 NAME:String(16) EXTRASTRING:String(255) qryRow:Nested(3)");
  EXPECT_EQ(FieldShapes(floor.Children[4].Children), "ROWNO:Int16 NAME:String(16) ROWKIND:Fixed(1)");
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(Column(p, "BACKPIC"), "sec-stalls.png");
  const TDataPacketRows& floors = p.Rows[0].Values[8].Details();
  ASSERT_EQ(floors.size(), 2u);
  // In a floor row, value 1 is FLOORNO, 2 is NAME and 4 is qryRow. The demo section S001A has
  // floor 1 with three rows and floor 2 with two.
  EXPECT_EQ(floors[0].Values[1].Int, 1);
  EXPECT_EQ(floors[0].Values[2].Str, "一楼前区");
  EXPECT_EQ(floors[0].Values[4].Details().size(), 3u);
  EXPECT_EQ(floors[1].Values[4].Details().size(), 2u);
  EXPECT_EQ(floors[1].Values[4].Details()[1].Values[1].Str, "2排");

  // A section without floors, and one that is not there.
  const TDataPacket boxes = AnswerPacket(map.GetSection(Context(), "P0000001", "S001C"));
  ASSERT_EQ(boxes.Rows.size(), 1u);
  EXPECT_TRUE(boxes.Rows[0].Values[8].Details().empty());
  for (const auto& [product, section] : {std::pair<const char*, const char*>{"P0000001", "S002A"}, {"P0000001", ""}}) {
    const TDataPacket none = AnswerPacket(map.GetSection(Context(), product, section));
    EXPECT_TRUE(none.Rows.empty());
    // Section S002A belongs to another performance and the empty code to none. Both give no rows
    // but the full field list with its nested levels.
    EXPECT_EQ(FieldShapes(none.Fields), FieldShapes(p.Fields));
  }
}

// The order chooser's sale condition row.
struct SaleCondition {
  std::string product = "P0000001";
  // Midnight of 05-08 to midnight of 05-16, which takes in today and the seven days before it.
  // OD000009, created ten days ago, falls outside.
  std::optional<TSQLTimeStamp> from = Stamp(2024, 5, 8);
  std::optional<TSQLTimeStamp> to = Stamp(2024, 5, 16);
  std::string user, terminal, group;
  // Optional, because 0 is a real condition here: it selects OD000003, while no value means that
  // the seat count does not matter.
  std::optional<int> seats;
  std::string order;
};

TDataPacket SaleConditionPacket(const SaleCondition& c) {
  TDataPacketBuilder b;
  for (const char* name : {"PRODUCTCODE", "USERCODE", "TERMINALCODE", "GROUPCODE"}) b.AddString(name, 30);
  b.AddInteger("SEATCOUNT");
  b.AddSQLTimeStamp("BHAPPENTIME");
  b.AddSQLTimeStamp("EHAPPENTIME");
  b.AddString("ORDERCODE", 1024);
  b.AppendRow();
  b.SetString(0, c.product);
  b.SetString(1, c.user);
  b.SetString(2, c.terminal);
  b.SetString(3, c.group);
  // Unset numbers and dates stay null in the row. The positions follow the Add calls above, where
  // the seat count comes fifth and the two times after it.
  if (c.seats) b.SetInteger(4, *c.seats);
  if (c.from) b.SetSQLTimeStamp(5, *c.from);
  if (c.to) b.SetSQLTimeStamp(6, *c.to);
  b.SetString(7, c.order);
  return b.TakePacket();
}

// Applies one change to the default condition, so that a case states only what differs from the
// last seven days of P0000001.
SaleCondition Sale(std::function<void(SaleCondition&)> change) {
  SaleCondition c;
  change(c);
  return c;
}

struct SaleCase {
  const char* name;
  SaleCondition condition;
  const char* orders;
};

void PrintTo(const SaleCase& c, std::ostream* os) { *os << c.name; }

class OrderSaleSearch : public ChooserTest, public ::testing::WithParamInterface<SaleCase> {};

// The orders come sorted by order code. The demo order with the empty code sorts first, which
// explains the leading comma in several expected texts. Cancelled orders are not left out:
// OD000005 has status C and is found.
TEST_P(OrderSaleSearch, SelectsTheProductsOrdersByTheGivenConditions) {
  TAppBackGroundReclaim reclaim(*db_);
  const TDataPacket p =
      AnswerPacket(reclaim.GetOrderBySaleInfo(Context(), AsVariant(SaleConditionPacket(GetParam().condition))));
  EXPECT_EQ(Column(p, "ORDERCODE"), GetParam().orders);
}

// Created (today 2024-05-15): OD000001 -1 day 10:15, OD000002 -2, OD000003
// and OD000004 -3, OD000005 -4, OD000006 -2, OD000007 -1 11:45, OD000008 -5,
// "" -2, OD000009 -10, OD000010 today 09:00.
INSTANTIATE_TEST_SUITE_P(
    Conditions, OrderSaleSearch,
    ::testing::Values(SaleCase{"LastSevenDays",
                               {},
                               ",OD000001,OD000002,OD000003,OD000004,OD000005,OD000006,OD000007,OD000008,OD000010"},
                      SaleCase{"User", Sale([](auto& c) { c.user = "U0001"; }),
                               ",OD000001,OD000002,OD000003,OD000004,OD000005,OD000010"},
                      SaleCase{"UserLetterCase", Sale([](auto& c) { c.user = "u0001"; }), "OD000006"},
                      SaleCase{"Group", Sale([](auto& c) { c.group = "G0102"; }), "OD000006,OD000008"},
                      SaleCase{"Terminal", Sale([](auto& c) { c.terminal = "T0002"; }), "OD000002,OD000007"},
                      SaleCase{"SeatCountZero", Sale([](auto& c) { c.seats = 0; }), "OD000003"},
                      SaleCase{"OrderCode", Sale([](auto& c) { c.order = "OD000004"; }), "OD000004"},
                      SaleCase{"NoBounds", Sale([](auto& c) { c.from.reset(), c.to.reset(), c.user = "U0001"; }),
                               ",OD000001,OD000002,OD000003,OD000004,OD000005,OD000009,OD000010"},
                      SaleCase{"BoundsToTheSecondBothIncluded",
                               Sale([](auto& c) { c.from = c.to = Stamp(2024, 5, 14, 10, 15); }), "OD000001"},
                      SaleCase{"OtherProduct", Sale([](auto& c) { c.product = "P0000002"; }), "OD000011,OD000012"},
                      SaleCase{"NoProduct", Sale([](auto& c) { c.product = ""; }), ""}),
    [](const auto& i) { return std::string(i.param.name); });

TEST_F(ChooserTest, OrdersAnswerTheOrderListsDataFields) {
  TAppBackGroundReclaim reclaim(*db_);
  const TDataPacket p = AnswerPacket(
      reclaim.GetOrderBySaleInfo(Context(), AsVariant(SaleConditionPacket(Sale([](auto& c) { c.group = "G0102"; })))));
  EXPECT_EQ(FieldShapes(p.Fields),
            "NODECODE:Fixed(2) ORDERCODE:String(12) CLIENTTYPE:String(20) PRODUCTCODE:String(20) "
            "SECTIONCODE:String(8) ORDERSTATUS:Fixed(1) SEATCOUNT:Int32 RECEIVABLES:Float CREATENODE:Fixed(2) "
            "CREATEGROUP:String(20) CREATEUSER:String(5) USERNAME:String(20) CREATETIME:SQLTimeStamp "
            "PAYEENODE:String(2) PAYEEGROUP:String(5) PAYEE:String(8) PAYEENAME:String(20) "
            "ORDERHANDLERTIME:SQLTimeStamp TERMINALCODE:String(5) ISSUITE:Fixed(20) SALECLASSCODE:String(20) "
            "PAYMODECODE:String(1) MEMBERID:Int32");
  // The names are no columns of VKT_ORDER but belong to the users who created the orders. The
  // first order is by u0001, so its name proves that the user is matched with regard to letter
  // case; otherwise it could be the name of U0001.
  EXPECT_EQ(Column(p, "USERNAME"), "赵一,陈静");
  EXPECT_EQ(Column(p, "PAYEENAME"), "赵一,陈静");
  EXPECT_EQ(Column(p, "MEMBERID"), "10002,10003");
  EXPECT_EQ(Column(p, "CREATETIME"), "2024-05-13 16:20,2024-05-10 10:00");
}

// The order chooser's seat condition row (all strings of 20).
TDataPacket SeatConditionPacket(std::map<std::string, std::string> values) {
  TDataPacketBuilder b;
  const char* names[] = {"ProductCode", "SECTIONCODE", "FLOORNO", "ROWNO", "SEATNO", "BARCODE", "MapCode"};
  for (const char* name : names) b.AddString(name, 20);
  b.AppendRow();
  // The performance is part of each seat condition, so it gets a default. The other fields stay
  // null when the map has no entry for them.
  if (!values.count("ProductCode")) values["ProductCode"] = "P0000001";
  // The 7 is the number of names above and must change with them.
  for (int i = 0; i < 7; ++i)
    if (values.count(names[i])) b.SetString(i, values[names[i]]);
  return b.TakePacket();
}

// Conditions given together must all hold for the same seat: floor 1 and row 2 of S001A leave only
// OD000002. OD000003 and the order with the empty code have no seats, so even the search without
// conditions does not find them.
TEST_F(ChooserTest, OrdersBySeatConditions) {
  TAppBackGroundReclaim reclaim(*db_);
  auto orders = [&](std::map<std::string, std::string> values) {
    return Column(AnswerPacket(reclaim.GetOrderBySeatInfo(Context(), AsVariant(SeatConditionPacket(values)))),
                  "ORDERCODE");
  };
  // Every order of the product that holds a seat.
  EXPECT_EQ(orders({}), "OD000001,OD000002,OD000004,OD000005,OD000006,OD000007,OD000008,OD000009,OD000010");
  EXPECT_EQ(orders({{"SECTIONCODE", "S001A"}}), "OD000001,OD000002,OD000006,OD000008,OD000009,OD000010");
  EXPECT_EQ(orders({{"SECTIONCODE", "S001A"}, {"FLOORNO", "1"}, {"ROWNO", "2"}}), "OD000002");
  // Blanks around a number are ignored.
  EXPECT_EQ(orders({{"SEATNO", " 3 "}}), "OD000001,OD000002,OD000007,OD000010");
  EXPECT_EQ(orders({{"SECTIONCODE", "S001B"}, {"SEATNO", "3"}}), "OD000007");
  // The bar code of the seat's ticket; a replaced ticket's bar code finds nothing.
  const TSqlResult t = db_->Query(
      "SELECT t.BARCODE FROM VKT_SEAT s JOIN VKT_TICKET t ON t.TICKETCODE = s.TICKETCODE WHERE s.ORDERCODE = "
      "'OD000007'");
  // The row is read by position just below, so the test must stop if it is missing.
  ASSERT_EQ(t.RowCount, 1u);
  EXPECT_EQ(orders({{"BARCODE", std::string(t.TextOf(t.At(0, 0)))}}), "OD000007");
  // The single invalid ticket comes from the finished reprint in OD000002. The seat now refers to
  // the replacing ticket, so the old bar code leads to no seat.
  const TSqlResult v = db_->Query("SELECT BARCODE FROM VKT_TICKET WHERE ISVALID = 'N'");
  ASSERT_EQ(v.RowCount, 1u);
  EXPECT_EQ(orders({{"BARCODE", std::string(v.TextOf(v.At(0, 0)))}}), "");
  EXPECT_EQ(orders({{"MapCode", "M001"}, {"SEATNO", "6"}}), "OD000001");
  // M003 is the seat map of other performances. The default product P0000001 still applies, and
  // both conditions together match nothing.
  EXPECT_EQ(orders({{"MapCode", "M003"}}), "");
  EXPECT_EQ(orders({{"ProductCode", "P0000004"}}), "OD000013");

  auto failure = [&](const TDataPacket& p) {
    return Failure([&] { reclaim.GetOrderBySeatInfo(Context(), AsVariant(p)); });
  };
  EXPECT_EQ(failure(SeatConditionPacket({{"FLOORNO", "一"}})), "座位查询条件的字段 FLOORNO 的值 '一' 不是整数");
  TDataPacket noMap = SeatConditionPacket({});
  // MapCode is the last field, so dropping the last field and the last value keeps the row in step
  // with its fields.
  noMap.Fields.pop_back();
  noMap.Rows[0].Values.pop_back();
  EXPECT_EQ(failure(noMap), "座位查询条件缺少字段 MapCode");
  // A condition without a record (not reset yet) finds no orders.
  TDataPacket noRow = SeatConditionPacket({});
  noRow.Rows.clear();
  TClientDataSet none;
  // Loading the answer into a client data set shows that it is a proper packet with fields,
  // although it holds no rows.
  none.SetData(reclaim.GetOrderBySeatInfo(Context(), AsVariant(noRow)));
  EXPECT_TRUE(none.IsEmpty());
  EXPECT_NE(none.FindField("ORDERCODE"), nullptr);
  // The seat condition does have a product field, spelt ProductCode, and it is accepted in that
  // spelling. The first field reported as missing is therefore USERCODE.
  EXPECT_EQ(Failure([&] { reclaim.GetOrderBySaleInfo(Context(), AsVariant(SeatConditionPacket({}))); }),
            "订单查询条件缺少字段 USERCODE");
}

}  // namespace
