// TCAMapSeatShow against the real vkt-appserver on its demo data.
#include "shell/uCAMapSeatShow.h"

#include "shell/uCAServerTesting.h"

namespace {

using MapSeatShowTest = DemoServerTest;

// The order chooser's section, floor and row data sets: the floors a nested
// detail of the section, the rows of the floor.
TEST_F(MapSeatShowTest, SectionLoadsWithItsFloorAndRowDetails) {
  // Owns the three data sets created below and frees them when the test ends, also when an ASSERT
  // leaves it early.
  TComponent owner;
  auto* section = new TClientDataSet(&owner);
  Persistent<TStringField>(*section, "SECTIONCODE", 8, true);
  Persistent<TStringField>(*section, "CNAME", 20);
  Persistent<TStringField>(*section, "DESCRIPTION", 64);
  Persistent<TStringField>(*section, "BACKPIC", 20);
  Persistent<TStringField>(*section, "EXTRASTRING", 259);
  Persistent<TSmallintField>(*section, "CELLROWS");
  Persistent<TSmallintField>(*section, "CELLCOLUMNS");
  Persistent<TStringField>(*section, "STYLE", 1, true);
  // The data set field holds a section's floors as a nested set; floor is attached to it below and
  // so follows the current section.
  auto* qryFloor = Persistent<TDataSetField>(*section, "qryFloor");
  section->SetIndexFieldNames("SECTIONCODE");
  auto* floor = new TClientDataSet(&owner);
  Persistent<TStringField>(*floor, "SECTIONCODE", 8)->SetRequired(true);
  Persistent<TSmallintField>(*floor, "FLOORNO")->SetRequired(true);
  Persistent<TStringField>(*floor, "NAME", 16);
  Persistent<TStringField>(*floor, "EXTRASTRING", 255);
  auto* qryRow = Persistent<TDataSetField>(*floor, "qryRow");
  // Floors are ordered by name, not by number, which fixes the order of the names expected below.
  floor->SetIndexFieldNames("NAME");
  floor->SetDataSetField(qryFloor);
  auto* row = new TClientDataSet(&owner);
  Persistent<TSmallintField>(*row, "ROWNO")->SetRequired(true);
  Persistent<TStringField>(*row, "NAME", 16);
  Persistent<TStringField>(*row, "ROWKIND", 1, true);
  row->SetIndexFieldNames("ROWNO");
  // Rows hang on the floor's nested field, making a chain of section, floor and row: one SetData
  // on the section fills all three.
  row->SetDataSetField(qryRow);

  TCAMapSeatShow map;
  section->SetData(map.GetSection(Context(), "P0000001", "S001A"));
  ASSERT_EQ(section->RecordCount(), 1);
  EXPECT_EQ(section->FieldByName("BACKPIC")->AsString(), "sec-stalls.png");
  ASSERT_TRUE(floor->Active());
  EXPECT_EQ(Column(*floor, "NAME"), "一楼前区,一楼后区");
  // These are the rows of the current floor only, the first one.
  EXPECT_EQ(Column(*row, "NAME"), "1排,2排,3排");
  // Moving the floor cursor is enough to change the row list: three rows before, two after, with
  // no further call to the server.
  floor->Next();
  EXPECT_EQ(Column(*row, "ROWNO"), "1,2");

  // A section without floors leaves the floor list empty.
  section->SetData(map.GetSection(Context(), "P0000001", "S001C"));
  // The section itself is found, so only the detail is empty.
  EXPECT_EQ(section->RecordCount(), 1);
  EXPECT_TRUE(floor->IsEmpty());
  section->SetData(map.GetSection(Context(), "P0000001", "NONE"));
  // An unknown section is no error: the answer opens as a data set without rows.
  EXPECT_TRUE(section->Active());
  EXPECT_TRUE(section->IsEmpty());
}

}  // namespace
