// Filters of data sets: the filter texts that select rows, the texts
// refused with the reason and its place, filters across loads and with
// OnFilterRecord.
#include "platform/db/DBFilter.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
#include "platform/db/DBTesting.h"
#include "platform/db/DataPacket.h"

namespace {

using namespace db_testing;
using testing::HasSubstr;

struct FilterCase {
  const char* name;
  const char* filter;
  // Codes are joined by commas in view order. A trailing comma stands for a last row with an empty
  // ORDERCODE, so "O-002," means two rows.
  const char* expected;  // ORDERCODE values in view
};

// GoogleTest finds this by argument-dependent lookup and shows the case name instead of the raw
// bytes of the struct.
void PrintTo(const FilterCase& c, std::ostream* os) { *os << c.name; }

class Filters : public testing::TestWithParam<FilterCase> {};

TEST_P(Filters, SelectRows) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.SetFilter(GetParam().filter);
  ds.SetFiltered(true);
  EXPECT_EQ(Column(ds, "ORDERCODE"), GetParam().expected);
}

// SeatCount and SEATCOUNT are expected to reach the same column. In the first case the text '0'
// must act as the number 0, which drops O-001 alone. The closing lambda turns `name` into part of
// the test name, so names must be unique and free of spaces and punctuation.
INSTANTIATE_TEST_SUITE_P(
    All, Filters,
    testing::Values(
        FilterCase{"IntegerAgainstTextLiteral", "SeatCount<>'0'", "O-003,O-005,O-002,O-004,"},
        FilterCase{"OrderChooser", "SeatCount<>'0' and OrderCode<>'' and ORDERSTATUS='A' and CREATEUSER='u1'",
                   "O-003,O-004"},
        FilterCase{"OrAndParentheses", "(SEATCOUNT = 0 or SEATCOUNT >= 4) and not ORDERSTATUS = 'B'", "O-001,O-004"},
        FilterCase{"FloatComparison", "RECEIVABLES > 12.25", "O-003,O-005,O-004"},
        FilterCase{"DateLiteral", "CREATETIME >= '2024-05-04'", "O-005,O-004"},
        FilterCase{"DoubledQuoteAndPrefix", "ORDERCODE = 'O-00*' and CREATEUSER <> 'it''s'",
                   "O-003,O-001,O-005,O-002,O-004"},
        FilterCase{"FieldAgainstField", "SEATCOUNT < RECEIVABLES", "O-003,O-005,O-002,O-004,"},
        FilterCase{"IsNullAndBracketName", "[ORDERCODE] IS NOT NULL and SEATCOUNT = 1", "O-002,"},
        FilterCase{"LiteralOnTheLeft", "'3' <= SEATCOUNT", "O-005,O-004"}),
    [](const auto& i) { return std::string(i.param.name); });

struct BadFilterCase {
  const char* name;
  const char* filter;
  const char* message;
};

void PrintTo(const BadFilterCase& c, std::ostream* os) { *os << c.name; }

class BadFilters : public testing::TestWithParam<BadFilterCase> {};

// Setting the filter and switching it on share one lambda, so the test does not fix which of the
// two calls raises the error.
TEST_P(BadFilters, AreRefusedClearly) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  EXPECT_THAT(
      [&] {
        ds.SetFilter(GetParam().filter);
        ds.SetFiltered(true);
      },
      testing::ThrowsMessage<EDatabaseError>(HasSubstr(GetParam().message)));
  // The data set still shows every row.
  EXPECT_EQ(ds.RecordCount(), 6);
}

// The unknown field and the text for an integer are found when the filter is bound to the data;
// the others fail while the text is being parsed. In the first case the opening quote is the 13th
// character.
INSTANTIATE_TEST_SUITE_P(
    All, BadFilters,
    testing::Values(BadFilterCase{"Unterminated", "ORDERCODE = 'abc", "unterminated string at position 13"},
                    BadFilterCase{"MissingOperand", "SEATCOUNT =", "unexpected end"},
                    BadFilterCase{"DanglingAnd", "SEATCOUNT = 1 and", "unexpected end"},
                    BadFilterCase{"UnbalancedParen", "(SEATCOUNT = 1", "')' is expected"},
                    BadFilterCase{"TwoValues", "SEATCOUNT 1", "unexpected '1'"},
                    BadFilterCase{"UnknownField", "NOPE = 1", "Field 'NOPE' not found"},
                    BadFilterCase{"TextForInteger", "SEATCOUNT = 'abc'",
                                  "'abc' is not a valid value for field 'SEATCOUNT'"},
                    BadFilterCase{"StrayCharacter", "SEATCOUNT = 1 ; drop", "unexpected character ';'"}),
    [](const auto& i) { return std::string(i.param.name); });

// The filter is set and switched on before any data is loaded, so both calls must succeed without
// fields to resolve, and the condition must take hold at the load.
TEST(FiltersMore, StayInForceAcrossLoadsAndCombineWithRecordFilter) {
  TClientDataSet ds;
  ds.SetFilter("ORDERSTATUS = 'A'");
  ds.SetFiltered(true);
  // The handler captures this by reference, so changing it alters the outcome without the data set
  // being told.
  bool hide_u2 = false;
  ds.OnFilterRecord = [&](TDataSet* d, bool& accept) {
    accept = !(hide_u2 && d->FieldByName("CREATEUSER")->AsString() == "u2");
  };
  ds.SetDataBytes(OrdersPacket());
  EXPECT_EQ(Column(ds, "ORDERCODE"), "O-003,O-001,O-002,O-004,");
  // From here the row must pass both the filter text and the handler, which removes O-002.
  hide_u2 = true;
  ds.First();  // rows are judged again from the start
  EXPECT_EQ(Column(ds, "ORDERCODE"), "O-003,O-001,O-004,");
  ds.SetDataBytes(OrdersPacket());
  // Three codes plus the row with the empty code; the reload keeps both conditions.
  EXPECT_EQ(ds.RecordCount(), 4);
  ds.SetFiltered(false);
  // `hide_u2` is still true, so this also shows that the handler has no effect while filtering is
  // off.
  EXPECT_EQ(ds.RecordCount(), 6);
}

}  // namespace
