// Indexes: rows in the order of one or more key fields, ascending or
// descending, named or by field names; the sort on packed keys against
// the order of the cells.
#include "platform/db/DBIndex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
#include "platform/db/DBTesting.h"
#include "platform/db/DataPacket.h"

namespace {

using namespace db_testing;
using testing::HasSubstr;

struct OrderCase {
  const char* name;
  const char* index_fields;  // IndexFieldNames, or "" for a named index
  const char* fields;        // named index fields
  const char* desc;          // named index descending fields
  TIndexOptions options;
  const char* column;
  const char* expected;
};

class IndexOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(IndexOrder, RowsStandInIndexOrder) {
  const auto& c = GetParam();
  TClientDataSet ds;
  if (*c.index_fields) {
    ds.SetIndexFieldNames(c.index_fields);
  } else {
    TIndexDef& d = ds.IndexDefs().Add("MyIndex", c.fields, c.options);
    d.SetDescFields(c.desc);
    ds.SetIndexName("MyIndex");
  }
  ds.SetDataBytes(OrdersPacket());
  EXPECT_EQ(Column(ds, c.column), c.expected);
}

INSTANTIATE_TEST_SUITE_P(
    All, IndexOrder,
    testing::Values(
        OrderCase{"OneField", "ORDERCODE", "", "", 0, "ORDERCODE", ",O-001,O-002,O-003,O-004,O-005"},
        OrderCase{"TwoFieldsTrailingSemicolon", "CREATEUSER;ORDERSTATUS;SEATCOUNT;", "", "", 0, "SEATCOUNT",
                  "0,1,2,4,1,3"},
        OrderCase{"NamedDescending", "", "ORDERCODE", "", ixPrimary | ixDescending, "ORDERCODE",
                  "O-005,O-004,O-003,O-002,O-001,"},
        OrderCase{"SecondFieldDescending", "", "CREATEUSER;SEATCOUNT", "SEATCOUNT", 0, "SEATCOUNT",
                  "4,2,1,0,3,1"},
        OrderCase{"FloatField", "RECEIVABLES", "", "", 0, "ORDERCODE", "O-001,,O-002,O-005,O-004,O-003"}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(IndexOrderMore, IndexChangeReordersAndKeepsCurrentRow) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  EXPECT_EQ(Column(ds, "ORDERCODE"), "O-003,O-001,O-005,O-002,O-004,");  // as delivered
  ASSERT_TRUE(ds.Locate("ORDERCODE", Variant("O-002")));
  ds.SetIndexFieldNames("ORDERCODE");
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), "O-002");
  EXPECT_EQ(ds.RecNo(), 3);
  ds.SetIndexFieldNames("");
  EXPECT_EQ(Column(ds, "ORDERCODE"), "O-003,O-001,O-005,O-002,O-004,");
  EXPECT_THAT([&] { ds.SetIndexName("Nope"); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr("Index 'Nope' not found")));
  EXPECT_THAT([&] { ds.SetIndexFieldNames("NOSUCH"); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("Field 'NOSUCH' not found")));
}

}  // namespace
