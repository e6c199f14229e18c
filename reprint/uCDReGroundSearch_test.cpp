// The performance chooser's data module: its statements, the record filter
// table, the weekday and title texts, and its server calls against a real
// vkt-appserver on its demo data (node 01; groups G0101 with the property
// flag "1", G0102 "0", G0103 "01", G0104 " 1", G0105 none).
#include "reprint/uCDReGroundSearch.h"

#include <QApplication>

#include <algorithm>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/rtl/DateUtils.h"
#include "testing/DemoServer.h"
#include "testing/LoopbackPeer.h"
#include "testing/TempDir.h"

namespace {

using testing::ElementsAreArray;
using testing::StrEq;
using testing::ThrowsMessage;
using uCDReGroundSearch::TCDReGroundSearch;

// The shell's 16-line context text of a clerk of node 01 in `group`.
std::string ContextText(const std::string& group) {
  // Only the group varies between the tests; node, user and terminal are fixed.
  TVKTContext c;
  c.SetLoginNodeCode("01");
  c.SetLoginGroupCode(group);
  c.SetLoginUserCode("U0001");
  c.SetLoginUserLevel("N");
  c.SetWorkingNodeCode("01");
  c.SetTerminalCode("T0001");
  c.SetShellForm("", "");
  // The module gets this text through SetContext and parses it again whenever it needs a code.
  return c.AsString();
}

TEST(ChooserStatements, CityAndGroupPropertyTextsWithQuotesDoubled) {
  EXPECT_EQ(uCDReGroundSearch::CityStatement("01"),
            "SELECT NodeCode, CityCode, CName FROM VKT_PLACE_CITY WHERE NodeCode = '01'");
  EXPECT_EQ(uCDReGroundSearch::ObjectPropertyStatement("G0101"),
            "SELECT * FROM VKT_OBJECT_PROPERTY_SHOW WHERE OBJECTTYPE = 'G' AND OBJECTCODE = 'G0101'");
  // All four inner quotes come out doubled, so the input remains a single literal instead of
  // adding a condition.
  EXPECT_EQ(uCDReGroundSearch::CityStatement("0' OR '1'='1"),
            "SELECT NodeCode, CityCode, CName FROM VKT_PLACE_CITY WHERE NodeCode = '0'' OR ''1''=''1'");
  // The three closing quotes are the doubled inner one plus the end of the literal.
  EXPECT_EQ(uCDReGroundSearch::ObjectPropertyStatement("G'"),
            "SELECT * FROM VKT_OBJECT_PROPERTY_SHOW WHERE OBJECTTYPE = 'G' AND OBJECTCODE = 'G'''");
}

// ---------------------------------------------------------------------------
// The record filter, login group "G01".

struct FilterCase {
  // Becomes the suffix of the test name, so it must be unique in its table and hold only letters,
  // digits and underscores.
  const char* name;
  // From here the members follow the argument order of ProductVisible; its last argument, the
  // group, is fixed to G01 in the test.
  const char* flag;
  const char* regie;
  const char* create;
  const char* pointed;
  bool shown;
};

// GoogleTest finds this by argument-dependent lookup, so it must share the type's namespace.
// Without it, a parameter would be printed as raw bytes, pointers included, which can differ from
// run to run.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class RecordFilter : public testing::TestWithParam<FilterCase> {};

TEST_P(RecordFilter, ShowsWhatTheGroupMaySee) {
  const FilterCase& c = GetParam();
  EXPECT_EQ(uCDReGroundSearch::ProductVisible(c.flag, c.regie, c.create, c.pointed, "G01"), c.shown);
}

// Besides the four branches, the rows probe near misses of each comparison. In
// Flag_GroupCaseMatters both groups are "g01", which differs from "G01", so the row is hidden. The
// flag " 1" is not "1", so the open row of G02 is shown, though a true flag would hide it.
INSTANTIATE_TEST_SUITE_P(Table, RecordFilter,
                         testing::Values(FilterCase{"Flag_SoleAgencyOwnGroup", "1", "Y", "G01", "", true},
                                         FilterCase{"Flag_SoleAgencyPointedOnly", "1", "Y", "G02", "G01", false},
                                         FilterCase{"Flag_OpenPointedToGroup", "1", "N", "G02", "G01", true},
                                         FilterCase{"Flag_OpenOwnGroup", "1", "N", "G01", "G03", true},
                                         FilterCase{"Flag_OpenOtherGroups", "1", "N", "G02", "G03", false},
                                         FilterCase{"Flag_LowerCaseYIsNotY", "1", "y", "G02", "G01", true},
                                         FilterCase{"Flag_LowerCaseYOtherGroups", "1", "y", "G02", "", false},
                                         FilterCase{"Flag_NoRegieValue", "1", "", "G02", "", false},
                                         FilterCase{"Flag_GroupCaseMatters", "1", "N", "g01", "g01", false},
                                         FilterCase{"NoFlag_SoleAgencyOwnGroup", "", "Y", "G01", "", true},
                                         FilterCase{"NoFlag_SoleAgencyOtherGroup", "", "Y", "G02", "G01", false},
                                         FilterCase{"NoFlag_OpenOtherGroups", "", "N", "G02", "", true},
                                         FilterCase{"NoFlag_LowerCaseYIsShown", "", "y", "G02", "", true},
                                         FilterCase{"FlagZero_SoleAgencyOtherGroup", "0", "Y", "G02", "", false},
                                         FilterCase{"FlagZero_OpenOtherGroups", "0", "N", "G02", "", true},
                                         FilterCase{"FlagWithBlank_OpenOtherGroups", " 1", "N", "G02", "", true}),
                         [](const testing::TestParamInfo<FilterCase>& row) { return std::string(row.param.name); });

// ---------------------------------------------------------------------------

TEST(ChooserTexts, WeekdayOfEachDayAndTheTitle) {
  struct Day {
    TDateTime date;
    const char* text;
  };
  // The fractions 0.99 and 0.5 check that a time of day does not shift the weekday. In the last
  // row 1899-12-24 is -6, and taking off 0.75 gives -6.75, which still means day -6 at 18:00
  // because the fraction of a negative date counts forward. Rounding down to -7 would wrongly give
  // Saturday.
  const Day days[] = {
      {EncodeDate(2024, 5, 5), "星期天"},
      {EncodeDate(2024, 5, 6) + 0.99, "星期一"},
      {EncodeDate(2024, 5, 7), "星期二"},
      {EncodeDate(2024, 5, 8), "星期三"},
      {EncodeDate(2024, 5, 9), "星期四"},
      {EncodeDate(2024, 5, 10), "星期五"},
      {EncodeDate(2024, 5, 11) + 0.5, "星期六"},
      {EncodeDate(2000, 2, 29), "星期二"},
      {0, "星期六"},                                // 1899-12-30
      {EncodeDate(1899, 12, 24) - 0.75, "星期天"},  // before day 0, 18:00
  };
  // The streamed date tells which row failed, since all rows share one expectation.
  for (const Day& d : days) EXPECT_EQ(uCDReGroundSearch::WeekdayText(d.date), d.text) << DateToStr(d.date);

  // The 59 seconds must be dropped without rounding the minute up.
  EXPECT_EQ(uCDReGroundSearch::ProductTitle("A", EncodeDate(2008, 5, 4) + EncodeTime(19, 30, 59, 0), "B"),
            "A - 2008-05-04 19:30 - B");
  EXPECT_EQ(uCDReGroundSearch::ProductTitle("", EncodeDate(2008, 12, 31) + EncodeTime(9, 5, 0, 0), "剧"),
            " - 2008-12-31 09:05 - 剧");
}

// ---------------------------------------------------------------------------
// Against the demo server.

class DemoBackend : public testing::Test {
 protected:
  // Runs once for each suite built on this fixture, so every suite gets a fresh demo database and
  // server, while the tests within a suite share them.
  static void SetUpTestSuite() {
    units_ = std::make_unique<TVKTUnits>();
    dir_ = std::make_unique<TestTempDir>();
    server_ = std::make_unique<DemoServer>();
    // The result is kept for SetUp, where a failed start can be reported by each test.
    started_ = server_->Start(dir_->File("demo.sqlite"));
  }
  static void TearDownTestSuite() {
    // The client disconnects before the server stops, and the rest is released in reverse order of
    // creation.
    ORB()->SetConnected(false);
    server_.reset();
    dir_.reset();
    units_.reset();
  }
  void SetUp() override {
    // A fatal failure here makes GoogleTest skip the test body, so no test runs against a server
    // that did not start.
    ASSERT_TRUE(started_) << server_->Error();
    ORB()->SetHost("127.0.0.1");
    // Set again before each test, because one of them points the client at a dead port.
    ORB()->SetPort(server_->Port());
    ORB()->SetReadTimeout(10000);
  }
  void TearDown() override { ORB()->SetConnected(false); }

  // The PRODUCTCODEs the performance list shows, in order.
  static std::vector<std::string> Shown(TCDReGroundSearch& m) {
    std::vector<std::string> codes;
    if (!m.cdsProduct->Active()) return codes;
    // Walking the list moves the current row and leaves it at the end, so a check of the current
    // row must come before this call.
    for (m.cdsProduct->First(); !m.cdsProduct->Eof(); m.cdsProduct->Next())
      codes.push_back(m.cdsProductPRODUCTCODE->AsString());
    return codes;
  }

  static inline std::unique_ptr<TVKTUnits> units_;
  static inline std::unique_ptr<TestTempDir> dir_;
  static inline std::unique_ptr<DemoServer> server_;
  static inline bool started_ = false;
};

struct FlagCase {
  const char* name;
  const char* group;
  const char* flag;
};

void PrintTo(const FlagCase& c, std::ostream* os) { *os << c.name; }

// Takes only the parameter interface, because DemoBackend already derives from testing::Test;
// TestWithParam would bring in a second Test base.
class GroupPropertyFlag : public DemoBackend, public testing::WithParamInterface<FlagCase> {};

TEST_P(GroupPropertyFlag, IsOneOnlyForAWholeOne) {
  TCDReGroundSearch m(nullptr);
  m.SetContext(ContextText(GetParam().group));
  // The returned value is checked here; this call does not store it in ObjectPropertyFlag, which
  // only a search sets.
  EXPECT_EQ(m.GetObjectProperty(), GetParam().flag);
}

// G9'9 contains a quote, so this case also shows that the escaped statement runs on the server and
// simply finds no row.
INSTANTIATE_TEST_SUITE_P(DemoGroups, GroupPropertyFlag,
                         testing::Values(FlagCase{"One", "G0101", "1"}, FlagCase{"Zero", "G0102", ""},
                                         FlagCase{"ZeroOne", "G0103", ""}, FlagCase{"BlankOne", "G0104", ""},
                                         FlagCase{"NoRowOfTheGroup", "G0105", ""},
                                         FlagCase{"UnknownGroup", "G9'9", ""}),
                         [](const testing::TestParamInfo<FlagCase>& row) { return std::string(row.param.name); });

struct SearchCase {
  const char* name;
  const char* group;
  const char* flag;
  // Must be listed in ascending order, because the test sorts the codes it found before comparing.
  std::vector<std::string> shown;
};

void PrintTo(const SearchCase& c, std::ostream* os) { *os << c.name; }

class SearchOfTheDefaultCondition : public DemoBackend, public testing::WithParamInterface<SearchCase> {};

// Today to today + 60 days: P0000011 (day 61) and P0000012 (yesterday) are
// out, P0000013 (this morning) and P0000010 (day 60, 20:00) in; node 02's
// performance never shows. Then the group filter decides.
TEST_P(SearchOfTheDefaultCondition, ShowsTheRowsTheGroupMaySee) {
  TCDReGroundSearch m(nullptr);
  m.SetContext(ContextText(GetParam().group));
  // The brief lists are loaded before the search, as the lookup fields of the performance list
  // take their names from them.
  m.GetProductClassBrief();
  m.GetPlaceBrief();
  m.GetCityBrief();
  m.ResetCondition();
  m.actRetrieveExecute();
  EXPECT_EQ(m.ObjectPropertyFlag, GetParam().flag);
  std::vector<std::string> shown = Shown(m);
  // Sorting takes the order of the server's answer out of the comparison.
  std::sort(shown.begin(), shown.end());
  EXPECT_THAT(shown, ElementsAreArray(GetParam().shown));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// Both groups search the same date range. P0000002 appears only for G0101, P0000005 and P0000006
// only for G0103, whose stored "01" must be read as no flag.
INSTANTIATE_TEST_SUITE_P(DemoGroups, SearchOfTheDefaultCondition,
                         testing::Values(SearchCase{"FlagOne",
                                                    "G0101",
                                                    "1",
                                                    {"P0000001", "P0000002", "P0000004", "P0000007", "P0000008",
                                                     "P0000009", "P0000010", "P0000013"}},
                                         SearchCase{"FlagZeroOne",
                                                    "G0103",
                                                    "",
                                                    {"P0000001", "P0000004", "P0000005", "P0000006", "P0000007",
                                                     "P0000008", "P0000009", "P0000010", "P0000013"}}),
                         [](const testing::TestParamInfo<SearchCase>& row) { return std::string(row.param.name); });

TEST_F(DemoBackend, AFailedSearchLeavesTheListAndTheFlagAsTheyWere) {
  TCDReGroundSearch m(nullptr);
  m.SetContext(ContextText("G0101"));
  m.ResetCondition();
  m.actRetrieveExecute();
  const std::vector<std::string> before = Shown(m);
  // With an empty list the comparison at the end would prove nothing.
  ASSERT_FALSE(before.empty());
  // Shown has left the list at its end, so a known row is made current for the later check.
  m.cdsProduct->Locate("PRODUCTCODE", Variant(std::string("P0000004")));

  // Nobody listens on the port any more.
  int dead_port = 0;
  {
    LoopbackPeer gone;
    // The port number is taken while the peer still exists; leaving the block frees the port
    // again.
    dead_port = gone.Port();
  }
  ORB()->SetPort(dead_port);
  // G0103 would give an empty flag, so finding "1" afterwards proves that the old flag was kept
  // and not read anew.
  m.SetContext(ContextText("G0103"));
  EXPECT_THAT([&] { m.actRetrieveExecute(); }, ThrowsMessage<Exception>(StrEq("无法连接服务器!")));
  EXPECT_EQ(QApplication::overrideCursor(), nullptr) << "the hourglass is restored";
  EXPECT_EQ(m.ObjectPropertyFlag, "1");
  // Checked before Shown, which would move the current row.
  EXPECT_EQ(m.cdsProductPRODUCTCODE->AsString(), "P0000004") << "the current row stays";
  EXPECT_EQ(Shown(m), before);
}

TEST_F(DemoBackend, AContextTextThatDoesNotParseRaisesItsOwnMessage) {
  // Only three lines, far fewer than the sixteen of a full context text.
  const std::string text = "01\r\nG0101\r\nU0001\r\n";
  TCDReGroundSearch m(nullptr);
  m.SetContext(text);
  const std::string message = TVKTContext::ContextErrorText(text);
  // Both calls parse the context before they use the pipe, so the parser's own message must arrive
  // unchanged instead of a server error.
  EXPECT_THAT([&] { m.GetCityBrief(); }, ThrowsMessage<Exception>(StrEq(message)));
  EXPECT_THAT([&] { m.GetObjectProperty(); }, ThrowsMessage<Exception>(StrEq(message)));
  // The failure came before any data was assigned, so the city list was never opened.
  EXPECT_FALSE(m.cdsCityBrief->Active());
}

}  // namespace
