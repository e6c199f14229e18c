// The demo database: the rows each case of the clients needs, relative to
// the demo's today, and the plug-in's own statements on it.
#include "appserver/DemoDatabase.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "appserver/AppDatabase.h"
#include "client/VKTContext.h"
#include "testing/TempDir.h"

namespace {

class DemoTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TestTempDir();
    TAppDatabase db(dir_->File("demo.sqlite"), true);
    EnsureServerSchema(db);
    written_ = EnsureDemoData(db, "2024-05-15");
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override { db_ = std::make_unique<TAppDatabase>(dir_->File("demo.sqlite")); }

  // The first column of every row of `sql`, joined by ",".
  std::string Texts(const std::string& sql) {
    const TSqlResult r = db_->Query(sql);
    std::string out;
    for (size_t i = 0; i < r.RowCount; ++i) {
      const TSqlValue& v = r.At(i, 0);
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
  EXPECT_GT(written_, 1000);
  EXPECT_EQ(EnsureDemoData(*db_, "2030-01-01"), 0);
  EXPECT_EQ(Texts("SELECT HAPPENTIME FROM VKT_PRODUCT WHERE PRODUCTCODE = 'P0000001'"), "2024-05-18 19:30:00");
}

TEST_F(DemoTest, DemoOperatorContext) {
  TVKTContext c;
  c.SetAsString(DemoContextText());
  EXPECT_EQ(c.LoginNodeCode(), "01");
  EXPECT_EQ(c.LoginGroupCode(), "G0101");
  EXPECT_EQ(c.LoginUserCode(), "U0001");
  EXPECT_EQ(c.LoginUserLevel(), "N");
  EXPECT_EQ(c.TerminalCode(), "T0001");
  EXPECT_EQ(Texts("SELECT GROUPCODE || '/' || USERLEVEL FROM VKT_USER WHERE USERCODE = 'U0001'"), "G0101/N");
}

// Each case of the performance chooser's group filter has its row, for the
// login group G0101.
TEST_F(DemoTest, PerformanceChooserCases) {
  const std::string in60 =
      " FROM VKT_PRODUCT WHERE NODECODE = '01' AND HAPPENTIME >= '2024-05-15' AND HAPPENTIME < '2024-07-15'";
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'Y' AND CREATEGROUP = 'G0101'"), "P0000002");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'Y' AND CREATEGROUP <> 'G0101'"), "P0000003");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'N' AND CREATEGROUP <> 'G0101' "
                  "AND POINTEDENTREPRENEUR = 'G0101'"),
            "P0000004");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'N' AND CREATEGROUP <> 'G0101' "
                  "AND POINTEDENTREPRENEUR <> 'G0101'"),
            "P0000005");
  EXPECT_EQ(Texts("SELECT PRODUCTCODE" + in60 + " AND ISREGIE = 'y'"), "P0000006");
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
  EXPECT_EQ(Texts("SELECT COUNT(DISTINCT l.CITYCODE) FROM VKT_PLACE l WHERE l.NODECODE = '01' AND l.ISVALID = 1"),
            "3");
  EXPECT_EQ(Texts("SELECT CName FROM VKT_PLACE_CITY WHERE NodeCode = '01' ORDER BY CityCode"), "北京,广州,上海");

  // The group property flags as the chooser reads them.
  auto flags = [&](const char* group) {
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

}  // namespace
