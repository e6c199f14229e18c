// TCAProductShow against the real vkt-appserver on its demo data.
#include "shell/uCAProductShow.h"

#include "shell/uCAServerTesting.h"

namespace {

using ProductShowTest = DemoServerTest;

TEST_F(ProductShowTest, PlaceListLoadsIntoThePlaceDataSet) {
  // The chooser's place list: persistent fields, ordered by name.
  TClientDataSet places;
  Persistent<TStringField>(places, "PLACECODE", 8, true)->SetRequired(true);
  Persistent<TStringField>(places, "CNAME", 64);
  Persistent<TStringField>(places, "ENAME", 64);
  Persistent<TStringField>(places, "CITYCODE", 8);
  // The packet's own row order does not matter here: the index sorts the rows by CNAME, and it
  // stays in force when SetData loads the second packet below.
  places.SetIndexFieldNames("CNAME");
  TCAProductShow show;
  places.SetData(show.GetValidPlaceBrief(Context(), true));
  EXPECT_EQ(places.RecordCount(), 4);
  // Locate moves the cursor to the row it finds, and the two field reads below depend on that,
  // hence ASSERT rather than EXPECT.
  ASSERT_TRUE(places.Locate("PLACECODE", Variant("TH003")));
  EXPECT_EQ(places.FieldByName("CNAME")->AsString(), "上海大剧院");
  EXPECT_EQ(places.FieldByName("CITYCODE")->AsString(), "SH");
  EXPECT_FALSE(places.Locate("PLACECODE", Variant("TH004"))) << "not a valid place";

  // The same data set is reloaded with the flag off. TH004, absent a moment ago, must now be
  // found, which shows that the flag reaches the server and changes its answer.
  places.SetData(show.GetValidPlaceBrief(Context(), false));
  EXPECT_TRUE(places.Locate("PLACECODE", Variant("TH004")));
}

TEST_F(ProductShowTest, ProductClassList) {
  TClientDataSet classes;
  Persistent<TStringField>(classes, "PRODUCTCLASSCODE", 8)->SetRequired(true);
  Persistent<TStringField>(classes, "CNAME", 64, true);
  Persistent<TStringField>(classes, "ENAME", 64, true);
  TCAProductShow show;
  classes.SetData(show.GetProductClassBrief(Context()));
  EXPECT_EQ(Column(classes, "PRODUCTCLASSCODE"), "01,02,03,04,05");
  EXPECT_EQ(Column(classes, "ENAME"), "Drama,Concert,Opera,Dance,Children's Theatre");
}

TEST_F(ProductShowTest, RefusedContextArrivesAsTheServersMessage) {
  TCAProductShow show;
  // rfind from position 0 can match only at the start, so 0 means the message begins with this
  // text, and whatever follows it is left open.
  EXPECT_EQ(RemoteFailure([&] { show.GetProductClassBrief("one line"); }).rfind("错误的操作上下文!", 0), 0u);
  // The connection stays usable.
  EXPECT_EQ(Packet(show.GetProductClassBrief(Context())).Rows.size(), 5u);
}

}  // namespace
