// Indexes: rows in the order of one or more key fields, ascending or
// descending, named or by field names; the sort on packed keys against
// the order of the cells.
#include "platform/db/DBIndex.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <iterator>
#include <memory>
#include <ostream>
#include <random>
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

void PrintTo(const OrderCase& c, std::ostream* os) { *os << c.name; }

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
    testing::Values(OrderCase{"OneField", "ORDERCODE", "", "", 0, "ORDERCODE", ",O-001,O-002,O-003,O-004,O-005"},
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
  EXPECT_THAT([&] { ds.SetIndexName("Nope"); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("Index 'Nope' not found")));
  EXPECT_THAT([&] { ds.SetIndexFieldNames("NOSUCH"); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("Field 'NOSUCH' not found")));
}

// Codes longer than the packed bytes that share them: the cells decide.
// "…GZ" sorts after "…GAA" though it is the shorter.
TEST(IndexOrderMore, LongTextsSharingTheirFirstBytesSortByTheRest) {
  const std::string prefix(32, 'P');
  TDataPacketBuilder b;
  b.AddString("CODE", 64);
  b.AddInteger("NO");
  const char* tails[] = {"GZ", "GAA", "", "GA", "A"};
  for (int i = 0; i < 5; ++i) {
    b.AppendRow();
    b.SetString(0, prefix + tails[i]);
    b.SetInteger(1, i);
  }
  TClientDataSet ds;
  ds.SetIndexFieldNames("CODE");
  ds.SetDataBytes(b.Encode());
  EXPECT_EQ(Column(ds, "NO"), "2,4,3,1,0");
  TIndexDef& d = ds.IndexDefs().Add("Desc", "CODE", ixDescending);
  (void)d;
  ds.SetIndexName("Desc");
  EXPECT_EQ(Column(ds, "NO"), "0,1,3,4,2");
}

// The sort on packed keys gives the order of the cells, ties in stored
// order: over columns of every kind of cell (short, medium and long texts
// with shared beginnings, letter case, integers across the whole range,
// floats with -0, NULLs, a column mixing integers and floats), keys
// ascending and descending, case-sensitive and not. (A column mixing
// numbers and texts has no consistent order of its cells to compare with.)
TEST(IndexSort, PackedKeysOrderRowsAsTheirCellsCompare) {
  enum Kind { kShortText, kMediumText, kLongText, kInt, kWideInt, kFloat, kMixedNumber, kAllNull };
  const Kind kinds[] = {kShortText, kMediumText, kLongText, kInt, kWideInt, kFloat, kMixedNumber, kAllNull};
  std::mt19937_64 rnd(20261218);
  auto pick = [&](uint64_t n) { return rnd() % n; };
  auto text = [&](size_t min_len, size_t max_len, const std::string& shared) {
    std::string s = shared.substr(0, pick(shared.size() + 1));
    const size_t len = min_len + pick(max_len - min_len + 1);
    while (s.size() < len) s.push_back("aAbB\x01z\xE4\x80"[pick(8)]);
    s.resize(len);
    return s;
  };
  auto layout = std::make_shared<TStoreLayout>();
  for (size_t k = 0; k < std::size(kinds); ++k) layout->columns.push_back(TStoreColumn{"C" + std::to_string(k)});
  TRecordStore st(layout);
  const std::string shared(40, 'q');
  for (int r = 0; r < 600; ++r) {
    const uint32_t row = st.AddRow();
    for (size_t k = 0; k < std::size(kinds); ++k) {
      TCell& c = st.At(row, k);
      if (kinds[k] == kAllNull || pick(7) == 0) continue;  // NULL
      switch (kinds[k]) {
        case kShortText:
          st.SetStr(c, text(0, 7, "ab"));
          break;
        case kMediumText:
          st.SetStr(c, text(5, 20, "aAbBaAbB"));
          break;
        case kLongText:
          st.SetStr(c, text(30, 45, shared));
          break;
        case kInt:
          c.SetInt(static_cast<int64_t>(pick(21)) - 10);
          break;
        case kWideInt:
          c.SetInt(pick(2) ? INT64_MIN + static_cast<int64_t>(pick(3)) : INT64_MAX - static_cast<int64_t>(pick(3)));
          break;
        case kFloat: {
          const double v[] = {-0.0, 0.0, -1.5, 2.25, -1e300, 1e-300, 7};
          c.SetFloat(v[pick(7)]);
          break;
        }
        case kMixedNumber:
          if (pick(2))
            c.SetInt(static_cast<int64_t>(pick(5)));
          else
            c.SetFloat(static_cast<double>(pick(10)) / 2);
          break;
        case kAllNull:
          break;
      }
    }
  }
  std::vector<uint32_t> stored(st.RowCount());
  for (uint32_t r = 0; r < st.RowCount(); ++r) stored[r] = r;
  for (int trial = 0; trial < 300; ++trial) {
    std::vector<TIndexKey> keys(1 + pick(3));
    std::string label;
    for (auto& k : keys) {
      k.column = static_cast<int>(pick(std::size(kinds)));
      k.descending = pick(2) == 0;
      k.case_insensitive = pick(2) == 0;
      label +=
          "C" + std::to_string(k.column) + (k.descending ? " desc" : "") + (k.case_insensitive ? " ci" : "") + "; ";
    }
    SCOPED_TRACE(label);
    std::vector<uint32_t> expected = stored;
    std::stable_sort(expected.begin(), expected.end(),
                     [&](uint32_t a, uint32_t b) { return CompareRows(keys, st, a, b) < 0; });
    std::vector<uint32_t> sorted = stored;
    SortRows(keys, st, sorted);
    ASSERT_EQ(sorted, expected);
  }
}

}  // namespace
