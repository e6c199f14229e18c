// The client data set engine: order, filters, search, calculated and lookup
// fields, editing, details, the change log in written packets, and packets
// bound to persistent fields.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"

namespace {

using testing::HasSubstr;

// The values of `field` down the view, joined by ','.
std::string Column(TDataSet& ds, const char* field) {
  std::string out;
  // TextAt reads by view position, so the cursor stays where it was. The comma goes in before each
  // value but the first, which leaves a blank value visible as an empty slot: a blank last row
  // gives a trailing comma. A view with no rows and a view with one blank row both give "", so
  // tests that care check RecordCount or IsEmpty as well.
  for (int i = 0; i < ds.RecordCount(); ++i) {
    if (i) out += ',';
    out += ds.TextAt(i, ds.FieldByName(field));
  }
  return out;
}

// Orders as the server would send them: ORDERCODE, SEATCOUNT, ORDERSTATUS, CREATEUSER.
std::string OrdersPacket() {
  // The rows are out of order on purpose, and expected strings all over these tests depend on
  // them. One row has zero seats, and the last has a blank code that is set to "" and so is not
  // null. Changing a value here means tracing every test that loads this packet.
  TDataPacketBuilder b;
  b.AddString("ORDERCODE", 20);
  b.AddInteger("SEATCOUNT");
  b.AddString("ORDERSTATUS", 1);
  b.AddString("CREATEUSER", 8);
  b.AddFloat("RECEIVABLES");
  b.AddDateTime("CREATETIME");
  struct Row {
    const char* code;
    int seats;
    const char* status;
    const char* user;
    double amount;
  } rows[] = {
      {"O-003", 2, "A", "u1", 100.5}, {"O-001", 0, "A", "u1", 0},   {"O-005", 3, "B", "u2", 30},
      {"O-002", 1, "A", "u2", 12.25}, {"O-004", 4, "A", "u1", 80}, {"", 1, "A", "u1", 5},
  };
  // The setters address columns by position, so the numbers 0 to 5 must follow the order of the
  // Add calls above.
  for (const auto& r : rows) {
    b.AppendRow();
    b.SetString(0, r.code);
    b.SetInteger(1, r.seats);
    b.SetString(2, r.status);
    b.SetString(3, r.user);
    b.SetFloat(4, r.amount);
    // The date moves with the seat count to give each row a known day: 3 seats make 2024-05-04 and
    // 4 seats make 2024-05-05. The DateLiteral filter case relies on this to select exactly O-005
    // and O-004.
    b.SetDateTime(5, EncodeDate(2024, 5, 1) + r.seats);
  }
  return b.Encode();
}


// Little-endian bytes of a packet written out by hand.
struct Bytes {
  std::string s;
  // Keeps the low eight bits and returns the object, so a packet can be written as one chain in
  // the order its bytes stand. The wider writers are built from this one.
  Bytes& u8(unsigned v) {
    s.push_back(static_cast<char>(v));
    return *this;
  }
  // The low byte goes first, so 24 becomes 18 00 in hex. u32 splits into two halves the same way.
  Bytes& u16(unsigned v) { return u8(v & 0xFF).u8((v >> 8) & 0xFF); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& raw(std::string_view r) {
    s += r;
    return *this;
  }
  // The length must fit in one byte, so texts over 255 bytes need text2. The choice has to match
  // the size given in the field descriptor: 1 for text, 2 for text2.
  Bytes& text(std::string_view t) { return u8(static_cast<unsigned>(t.size())).raw(t); }  // 1-byte length
  Bytes& text2(std::string_view t) { return u16(static_cast<unsigned>(t.size())).raw(t); }  // 2-byte length
  // A field descriptor with no properties, or with WIDTH.
  Bytes& field(std::string_view name, unsigned size, unsigned type, int width = -1) {
    // The order is name, size, type, a zero word, and then the count of properties. Without a
    // width the count is 0 and nothing follows; with one it is 1 and the WIDTH property comes
    // next, ending in the width itself as two bytes.
    text(name).u16(size).u16(type).u16(0);
    if (width < 0) return u16(0);
    return u16(1).text("WIDTH").u16(2).u16(2).u16(static_cast<unsigned>(width));
  }
};

// Callers count for themselves: `fields` must include the descriptors nested inside other fields,
// while `records` counts top-level rows only. Neither is derived from `meta` or `rows`, so a row
// added to a caller needs its count changed too.
std::string PacketBytes(unsigned version, unsigned fields, uint32_t records, const Bytes& meta, const Bytes& rows) {
  Bytes h;
  // These values take 4+4+4+2+4+4+2 = 24 bytes, so the last word, 24 plus the length of `meta`, is
  // the offset at which the rows begin. It is 16 bits wide, which limits `meta` to 65511 bytes.
  h.u32(0xBDE01996u).u32(version).u32(24).u16(fields).u32(records).u32(3).u16(24 + meta.s.size());
  return h.s + meta.s + rows.s;
}

// ---------------------------------------------------------------------------

struct OrderCase {
  // Becomes the last part of the test's name, so it must be unique within the suite and hold only
  // letters, digits and underscores.
  const char* name;
  const char* index_fields;  // IndexFieldNames, or "" for a named index
  const char* fields;        // named index fields
  const char* desc;          // named index descending fields
  TIndexOptions options;
  // The column that is read back need not be the index key. Where several rows share a key, a
  // different column such as SEATCOUNT shows which row stands where.
  const char* column;
  const char* expected;
};

class IndexOrder : public testing::TestWithParam<OrderCase> {};

TEST_P(IndexOrder, RowsStandInIndexOrder) {
  const auto& c = GetParam();
  TClientDataSet ds;
  // An empty index_fields selects the named index. There the descending fields are set on the
  // definition before the index is made current by name.
  if (*c.index_fields) {
    ds.SetIndexFieldNames(c.index_fields);
  } else {
    TIndexDef& d = ds.IndexDefs().Add("MyIndex", c.fields, c.options);
    d.SetDescFields(c.desc);
    ds.SetIndexName("MyIndex");
  }
  // The data arrive after the index was chosen, so the case also proves that an index set on a
  // closed data set is kept and applied by the load.
  ds.SetDataBytes(OrdersPacket());
  EXPECT_EQ(Column(ds, c.column), c.expected);
}

// In SecondFieldDescending the u1 rows come first with seats 4,2,1,0 and then the u2 rows with
// 3,1, so the descending flag touches just the second key. FloatField gives amounts 0, 5, 12.25,
// 30, 80, 100.5; compared as text, 100.5 would come second. A blank code sorts before all others,
// hence the leading comma, and the trailing one in the descending case.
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
  // RecNo counts from 1. O-002 was fourth as delivered and is third once sorted, behind the blank
  // code and O-001, so the cursor followed the row and not the position.
  EXPECT_EQ(ds.RecNo(), 3);
  // An empty list drops the index, and the order of delivery returns. The sort therefore must not
  // rearrange the stored rows themselves.
  ds.SetIndexFieldNames("");
  EXPECT_EQ(Column(ds, "ORDERCODE"), "O-003,O-001,O-005,O-002,O-004,");
  EXPECT_THAT([&] { ds.SetIndexName("Nope"); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr("Index 'Nope' not found")));
  EXPECT_THAT([&] { ds.SetIndexFieldNames("NOSUCH"); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("Field 'NOSUCH' not found")));
}

// ---------------------------------------------------------------------------

struct FilterCase {
  const char* name;
  const char* filter;
  const char* expected;  // ORDERCODE values in view
};

class Filters : public testing::TestWithParam<FilterCase> {};

// The filter text is set after the load here, so the names resolve against fields that exist.
// FiltersMore covers the opposite order.
TEST_P(Filters, SelectRows) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.SetFilter(GetParam().filter);
  ds.SetFiltered(true);
  EXPECT_EQ(Column(ds, "ORDERCODE"), GetParam().expected);
}

// Field names match in any letter case, and a text literal is compared as the field's type. A
// trailing * matches a prefix, and a doubled quote stands for one quote. In IsNullAndBracketName
// the expected "O-002," has two rows: the blank code counts as a value, not as null.
// FieldAgainstField drops O-001 because 0 < 0 is false.
INSTANTIATE_TEST_SUITE_P(
    All, Filters,
    testing::Values(
        FilterCase{"IntegerAgainstTextLiteral", "SeatCount<>'0'", "O-003,O-005,O-002,O-004,"},
        FilterCase{"OrderChooser",
                   "SeatCount<>'0' and OrderCode<>'' and ORDERSTATUS='A' and CREATEUSER='u1'", "O-003,O-004"},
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

class BadFilters : public testing::TestWithParam<BadFilterCase> {};

TEST_P(BadFilters, AreRefusedClearly) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  EXPECT_THAT(
      [&] {
        // Both calls stand inside the checked lambda, so the error may come from setting the text
        // or from switching the filter on. The test fixes the message and not the moment.
        ds.SetFilter(GetParam().filter);
        ds.SetFiltered(true);
      },
      testing::ThrowsMessage<EDatabaseError>(HasSubstr(GetParam().message)));
  // The data set still shows every row.
  EXPECT_EQ(ds.RecordCount(), 6);
}

// Positions in messages count from 1: in the first case ORDERCODE takes 1 to 9, the equals sign is
// at 11, and the opening quote at 13. The UnknownField and TextForInteger cases are well formed
// and fail on the field or its type, so their messages name the field.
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

TEST(FiltersMore, StayInForceAcrossLoadsAndCombineWithRecordFilter) {
  TClientDataSet ds;
  // No fields exist yet, so the names in the filter can be resolved only once a packet is loaded.
  ds.SetFilter("ORDERSTATUS = 'A'");
  ds.SetFiltered(true);
  bool hide_u2 = false;
  // The callback sees the row being judged through the ordinary fields, and a row must pass both
  // this and the filter text. The flag is captured by reference, so flipping it tells the data set
  // nothing; the view changes when the rows are judged again.
  ds.OnFilterRecord = [&](TDataSet* d, bool& accept) {
    accept = !(hide_u2 && d->FieldByName("CREATEUSER")->AsString() == "u2");
  };
  ds.SetDataBytes(OrdersPacket());
  EXPECT_EQ(Column(ds, "ORDERCODE"), "O-003,O-001,O-002,O-004,");
  hide_u2 = true;
  ds.First();  // rows are judged again from the start
  EXPECT_EQ(Column(ds, "ORDERCODE"), "O-003,O-001,O-004,");
  ds.SetDataBytes(OrdersPacket());
  // The four rows are those of u1 with status A, the blank code included. Both the text and the
  // callback survived the second load.
  EXPECT_EQ(ds.RecordCount(), 4);
  // Turns off the callback together with the filter text, so O-005 with status B and the u2 rows
  // all come back.
  ds.SetFiltered(false);
  EXPECT_EQ(ds.RecordCount(), 6);
}

// ---------------------------------------------------------------------------

TEST(Locate, FindsByOneOrTwoFieldsAndStaysWhenNotFound) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  EXPECT_TRUE(ds.Locate("ORDERCODE", Variant("O-005")));
  EXPECT_EQ(ds.RecNo(), 3);
  // Letter case counts unless loCaseInsensitive is passed. A search that fails returns false and
  // leaves the cursor on row 3.
  EXPECT_FALSE(ds.Locate("ORDERCODE", Variant("o-005")));
  EXPECT_EQ(ds.RecNo(), 3);
  EXPECT_TRUE(ds.Locate("ORDERCODE", Variant("o-005"), loCaseInsensitive));
  // Values pair with the semicolon-separated names by position, and all of them must match the
  // same row. Seat count 4 belongs to O-004 alone.
  EXPECT_TRUE(ds.Locate("CREATEUSER;SEATCOUNT", {Variant("u1"), Variant(4)}));
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), "O-004");
  EXPECT_TRUE(ds.Locate("seatcount", Variant("2")));  // text converts to the field's type
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), "O-003");
  // With loPartialKey a prefix is enough. Five codes begin with O-00, and the first of them in the
  // view is O-003 in row 1.
  EXPECT_TRUE(ds.Locate("ORDERCODE", Variant("O-00"), loPartialKey));
  EXPECT_EQ(ds.RecNo(), 1);
  // A value that cannot be converted to the field's type means not found; it does not throw.
  EXPECT_FALSE(ds.Locate("SEATCOUNT", Variant("x")));
  EXPECT_EQ(ds.Lookup("ORDERCODE", {Variant("O-002")}, "CREATEUSER").AsString(), "u2");
  // Lookup returns a value instead of moving the cursor, and a missing row gives null, which
  // callers can tell from a blank text.
  EXPECT_TRUE(ds.Lookup("ORDERCODE", {Variant("none")}, "CREATEUSER").IsNull());
}

TEST(Bookmarks, ReturnToTheRowAfterReordering) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.Locate("ORDERCODE", Variant("O-002"));
  TBookmark bm = ds.GetBookmark();
  ds.SetIndexFieldNames("SEATCOUNT");
  ds.First();
  // The bookmark stands for the row, not for a position: O-002 was fourth when it was taken and is
  // no longer fourth in SEATCOUNT order.
  ds.GotoBookmark(bm);
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), "O-002");
  ds.SetDataBytes(OrdersPacket());
  // A reload ends the life of old bookmarks even when the new packet holds the same rows. Check
  // BookmarkValid first, since GotoBookmark throws on a stale one.
  EXPECT_FALSE(ds.BookmarkValid(bm));
  EXPECT_THROW(ds.GotoBookmark(bm), EDatabaseError);
}

TEST(Navigation, WalksTheViewWithEofAndBof) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.SetIndexFieldNames("ORDERCODE");
  std::string seen;
  // Eof turns true when Next is called on the last row, not on arrival there. That is why the last
  // row's value is still collected and RecNo is 6 when the loop ends. Bof works the same way at
  // the other end.
  for (ds.First(); !ds.Eof(); ds.Next()) seen += ds.FieldByName("SEATCOUNT")->AsString();
  EXPECT_EQ(seen, "101243");
  EXPECT_EQ(ds.RecNo(), 6);
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  std::string back;
  for (; !ds.Bof(); ds.Prior()) back += ds.FieldByName("SEATCOUNT")->AsString();
  EXPECT_EQ(back, "342101");
  // MoveBy returns the distance really moved. From row 1 of 6 a request for 10 stops at the last
  // row after 5 steps.
  EXPECT_EQ(ds.MoveBy(10), 5);
  EXPECT_TRUE(ds.Eof());
}

// ---------------------------------------------------------------------------

// The settlement result set: persistent fields with a BCD amount and an
// integer calculated from it.
struct ResultSet {
  // Owns the data set and the fields and frees them when the struct goes away, so nothing here is
  // deleted by hand. It is declared first because the initialisers below pass its address to each
  // component.
  TComponent owner;
  TClientDataSet* cds = new TClientDataSet(&owner);
  TStringField* code = new TStringField(&owner);
  TStringField* sort = new TStringField(&owner);
  TBCDField* amount = new TBCDField(&owner);
  TIntegerField* amount1 = new TIntegerField(&owner);

  ResultSet() {
    cds->SetName("ClientDataSet1");
    code->SetFieldName("ACTIONCODE");
    code->SetSize(8);
    code->SetDataSet(cds);
    sort->SetFieldName("SALESORT");
    sort->SetSize(2);
    sort->SetDataSet(cds);
    amount->SetFieldName("AMOUNT");
    amount->SetSize(8);
    amount->SetDataSet(cds);
    amount1->SetFieldName("AMOUNT1");
    // A calculated field has no column in the packet. Its value comes from OnCalcFields, which is
    // why ResultPacket need not supply AMOUNT1.
    amount1->SetFieldKind(fkCalculated);
    amount1->SetDataSet(cds);
    cds->SetIndexFieldNames("ACTIONCODE;SALESORT;");
    // Runs for each row with the fields showing that row. It captures `this`, so a ResultSet must
    // stay where it was built and not be copied.
    cds->OnCalcFields = [this](TDataSet*) {
      amount1->SetAsInteger(amount->IsNull() ? 0 : static_cast<int32_t>(std::nearbyint(amount->AsFloat())));
    };
  }
};

std::string ResultPacket(bool amount_as_float) {
  TDataPacketBuilder b;
  b.AddString("actioncode", 8);  // letter case differs from the fields
  b.AddString("ACTIONNAME", 64);
  b.AddString("SALESORT", 2);
  if (amount_as_float)
    b.AddFloat("AMOUNT");
  else
    b.AddBCD("AMOUNT", 32, 8);
  const char* rows[][4] = {{"02", "退票", "01", "12.5"}, {"01", "售票", "02", "13.5"}, {"01", "售票", "01", ""}};
  for (auto& r : rows) {
    b.AppendRow();
    b.SetString(0, r[0]);
    b.SetString(1, r[1]);
    b.SetString(2, r[2]);
    // An empty amount leaves the cell unassigned, so it arrives as null and takes the IsNull
    // branch of OnCalcFields.
    if (*r[3]) {
      if (amount_as_float)
        b.SetFloat(3, std::stod(r[3]));
      else
        b.SetBCD(3, r[3]);
    }
  }
  return b.Encode();
}

TEST(PersistentFields, BindByNameConvertNumbersAndComputeCalcFields) {
  // The same rows are sent once with a float column and once with BCD; the persistent BCD field
  // must show the same results for both.
  for (bool as_float : {false, true}) {
    SCOPED_TRACE(as_float ? "float column" : "BCD column");
    ResultSet rs;
    rs.cds->SetDataBytes(ResultPacket(as_float));
    EXPECT_EQ(Column(*rs.cds, "ACTIONCODE"), "01,01,02");
    EXPECT_EQ(Column(*rs.cds, "SALESORT"), "01,02,01");
    // The index puts 01/01 first with no amount, then 01/02 with 13.5, then 02/01 with 12.5.
    // Rounding half away from zero would make the last one 13.
    EXPECT_EQ(Column(*rs.cds, "AMOUNT1"), "0,14,12");  // half to even; no value gives 0
    EXPECT_EQ(rs.cds->FieldCount(), 4);                 // ACTIONNAME has no persistent field
    // The packet written back still carries every column.
    TDataPacket p = rs.cds->DataPacket();
    EXPECT_EQ(p.FieldIndex("ACTIONNAME"), 1);
    // Column 3 is AMOUNT, as ACTIONNAME keeps its place at 1. It is written as BCD in both passes,
    // so the type of the bound field decides the type written, even when the column came as float.
    EXPECT_EQ(p.Fields[3].BaseType(), dptBCD);
  }
}

TEST(PersistentFields, MismatchesNameTheField) {
  // Each case fills a fresh builder with one packet that cannot be bound to a String field CODE
  // and an Integer field QTY, and names the message expected.
  struct Case {
    const char* name;
    std::function<void(TDataPacketBuilder&)> build;
    const char* message;
  } cases[] = {
      {"text into integer",
       [](TDataPacketBuilder& b) {
         b.AddString("CODE", 8);
         b.AddString("QTY", 8);
         b.AppendRow();
         b.SetString(1, "x");
       },
       "Type mismatch for field 'QTY', expecting: Integer actual: String"},
      {"fraction into integer",
       [](TDataPacketBuilder& b) {
         b.AddString("CODE", 8);
         b.AddFloat("QTY");
         b.AppendRow();
         // A float column may feed an Integer field as long as its values are whole: the good
         // packet below sends 3 and is accepted. Here it is the value 12.5 that is refused, not
         // the column type.
         b.SetFloat(1, 12.5);
       },
       "Field 'QTY': the value 12.5 does not fit in Integer"},
      {"too large for integer",
       [](TDataPacketBuilder& b) {
         b.AddString("CODE", 8);
         b.AddLargeInt("QTY");
         b.AppendRow();
         // 5000000000 is above 2147483647, the largest 32-bit integer. As with the fraction, the
         // check is on the value.
         b.SetInteger(1, 5000000000LL);
       },
       "Field 'QTY': the value 5000000000 does not fit in Integer"},
      {"missing column",
       [](TDataPacketBuilder& b) {
         b.AddString("CODE", 8);
         b.AppendRow();
       },
       "Field 'QTY' not found"},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    TComponent owner;
    auto* ds = new TClientDataSet(&owner);
    ds->SetName("cdsX");
    auto* code = new TStringField(&owner);
    code->SetFieldName("CODE");
    code->SetDataSet(ds);
    auto* qty = new TIntegerField(&owner);
    qty->SetFieldName("QTY");
    qty->SetDataSet(ds);
    // Good rows first, so a refused packet must leave them.
    TDataPacketBuilder good;
    good.AddString("CODE", 8);
    good.AddFloat("QTY");
    good.AppendRow();
    good.SetString(0, "A");
    good.SetFloat(1, 3);
    ds->SetDataBytes(good.Encode());
    ASSERT_EQ(qty->AsInteger(), 3);
    TDataPacketBuilder b;
    c.build(b);
    EXPECT_THAT([&] { ds->SetDataBytes(b.Encode()); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr(c.message)));
    // The load has to check the whole packet before it replaces any rows. Otherwise the data set
    // would be left empty or holding part of the refused packet.
    EXPECT_EQ(code->AsString(), "A");
  }
}

TEST(DynamicFields, ComeFromThePacketAndTextsFollowTheSystemFormats) {
  TClientDataSet ds;
  TDataPacketBuilder b;
  b.AddString("NAME", 20);
  b.AddSQLTimeStamp("HAPPENTIME");
  b.AddDate("DAY");
  b.AddInteger("NO");
  b.AddFloat("PRICE");
  b.AddBoolean("OK");
  b.AppendRow();
  b.SetString(0, "成人票");
  b.SetDateTime(1, EncodeDate(2008, 5, 4) + EncodeTime(19, 30, 0, 0));
  b.SetDateTime(2, EncodeDate(1996, 11, 30));
  b.SetInteger(3, 7);
  b.SetFloat(4, 80.5);
  b.SetBoolean(5, true);
  // Nothing is assigned in this second row, so all its cells are null. The loop after Next depends
  // on that.
  b.AppendRow();
  ds.SetDataBytes(b.Encode());
  ASSERT_EQ(ds.FieldCount(), 6);
  EXPECT_EQ(ds.FieldByName("HAPPENTIME")->DataType(), ftTimeStamp);
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "成人票");
  EXPECT_EQ(ds.FieldByName("HAPPENTIME")->AsString(), "2008-05-04 19:30:00");
  EXPECT_EQ(ds.FieldByName("DAY")->AsString(), "1996-11-30");
  EXPECT_EQ(ds.FieldByName("PRICE")->AsString(), "80.5");
  EXPECT_EQ(ds.FieldByName("OK")->AsString(), "True");
  // A display format changes DisplayText and leaves AsString alone: 7 is shown as 00007, and 80.5
  // as 80.50 with the price format.
  ds.FieldByName("NO")->SetDisplayFormat("00000");
  EXPECT_EQ(ds.FieldByName("NO")->DisplayText(), "00007");
  ds.FieldByName("PRICE")->SetDisplayFormat("#,##0.00");
  EXPECT_EQ(ds.FieldByName("PRICE")->DisplayText(), "80.50");
  ds.Next();
  for (int i = 0; i < ds.FieldCount(); ++i) {
    EXPECT_TRUE(ds.Fields()[i]->IsNull());
    EXPECT_EQ(ds.Fields()[i]->AsString(), "");
  }
  // A null reads as 0 through AsInteger, so code that must tell null from zero has to ask IsNull.
  EXPECT_EQ(ds.FieldByName("NO")->AsInteger(), 0);
  EXPECT_THAT([&] { ds.FieldByName("NOPE"); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr("Field 'NOPE' not found")));
}

TEST(LookupFields, ShowTheResultOfTheLookupDataSet) {
  TComponent owner;
  auto* places = new TClientDataSet(&owner);
  TDataPacketBuilder pb;
  pb.AddString("PLACECODE", 8);
  pb.AddString("CNAME", 64);
  for (auto [code, name] : {std::pair{"P1", "大剧院"}, std::pair{"P2", "音乐厅"}}) {
    pb.AppendRow();
    pb.SetString(0, code);
    pb.SetString(1, name);
  }
  places->SetDataBytes(pb.Encode());

  auto* products = new TClientDataSet(&owner);
  auto* code = new TStringField(&owner);
  code->SetFieldName("PLACECODE");
  code->SetDataSet(products);
  auto* name = new TStringField(&owner);
  name->SetFieldName("PLACENAME");
  // For each products row, the value of KeyFields is searched in LookupKeyFields of `places`, and
  // the CNAME of the matching row becomes this field's value. The packet for `products` therefore
  // carries PLACECODE alone.
  name->SetFieldKind(fkLookup);
  name->SetKeyFields("PLACECODE");
  name->SetLookupDataSet(places);
  name->SetLookupKeyFields("PLACECODE");
  name->SetLookupResultField("CNAME");
  name->SetDataSet(products);
  TDataPacketBuilder b;
  b.AddString("PLACECODE", 8);
  for (auto c : {"P2", "P9", "P1"}) {
    b.AppendRow();
    b.SetString(0, c);
  }
  products->SetDataBytes(b.Encode());
  // P9 has no row in `places`; it shows as blank and raises no error.
  EXPECT_EQ(Column(*products, "PLACENAME"), "音乐厅,,大剧院");
  // A posted change of the key looks up again; the lookup field itself is read-only.
  products->First();
  products->Edit();
  code->SetAsString("P1");
  // The lookup follows the pending key at once, before Post.
  EXPECT_EQ(name->AsString(), "大剧院");
  EXPECT_THROW(name->SetAsString("x"), EDatabaseError);
  products->Post();
  EXPECT_EQ(Column(*products, "PLACENAME"), "大剧院,,大剧院");
  EXPECT_EQ(places->RecNo(), 1);  // the lookup data set did not move
}

TEST(LookupFields, AnswerAsAScanWouldAfterEveryChangeOfTheLookupDataSet) {
  // Lookup answers from a hashed index of the rows in view; it must give
  // what a walk of the rows gives: the first match in view order, nulls
  // matching nulls, numbers compared as numbers, and nothing stale after a
  // change of the rows, the filter or the index.
  TClientDataSet ds;
  TDataPacketBuilder pb;
  pb.AddString("CODE", 8);
  pb.AddInteger("NO");
  pb.AddString("NAME", 16);
  const char* rows[][3] = {{"B", "2", "second"}, {"A", "1", "first"}, {"B", "3", "third"}, {"", "", "none"}};
  for (auto& r : rows) {
    pb.AppendRow();
    // Empty texts leave the cell unassigned, so the fourth row has null in both CODE and NO. The
    // lookup with a null key must find that row.
    if (*r[0]) pb.SetString(0, r[0]);
    if (*r[1]) pb.SetInteger(1, std::stoi(r[1]));
    pb.SetString(2, r[2]);
  }
  ds.SetDataBytes(pb.Encode());
  // Turns a failed lookup into "", because null reads as an empty text. No NAME in the rows is
  // blank, so "" can mean nothing but not found.
  auto name = [&](const char* key, const Variant& v) { return ds.Lookup(key, {v}, "NAME").AsString(); };
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  EXPECT_EQ(name("CODE", Variant("b")), "");  // letter case counts
  EXPECT_EQ(name("CODE", Variant::Null()), "none");
  EXPECT_EQ(name("NO", Variant(3)), "third");
  EXPECT_EQ(name("NO", Variant("03")), "third");  // a text compared as a number
  EXPECT_EQ(name("NO", Variant("x")), "");
  // CODE alone would stop at "second", the first row with B. The second key moves the answer on to
  // the row with NO 3.
  EXPECT_EQ(ds.Lookup("CODE;NO", {Variant("B"), Variant(3)}, "NAME").AsString(), "third");
  ds.SetIndexFieldNames("NO");
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  ds.SetIndexFieldNames("NAME");
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  ds.SetFilter("NAME <> 'second'");
  ds.SetFiltered(true);
  // With "second" filtered out, the next B in view is "third". An index of rows kept from before
  // the filter would still give the hidden row.
  EXPECT_EQ(name("CODE", Variant("B")), "third");
  ds.SetFiltered(false);
  ASSERT_TRUE(ds.Locate("NAME", Variant("first")));
  ds.Edit();
  ds.FieldByName("CODE")->SetAsString("B");
  ds.Post();
  // The posted edit gives B to the row named "first", which stands ahead of the other B rows in
  // NAME order. The old key A must be gone from the lookup as well.
  EXPECT_EQ(name("CODE", Variant("B")), "first");  // first in the NAME order now
  EXPECT_EQ(name("CODE", Variant("A")), "");
  // The cursor is still on the row just posted, so this removes "first", and the answer for B
  // falls back to "second".
  ds.Delete();
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  ds.EmptyDataSet();
  EXPECT_EQ(name("CODE", Variant("B")), "");
  ds.SetDataBytes(pb.Encode());
  EXPECT_EQ(name("CODE", Variant("A")), "first");
}

// ---------------------------------------------------------------------------

TEST(Editing, PostKeepsRowsInIndexOrderAndTheCursorOnThePostedRow) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.SetIndexFieldNames("ORDERCODE");
  ASSERT_TRUE(ds.Locate("ORDERCODE", Variant("O-001")));
  ds.Edit();
  ds.FieldByName("ORDERCODE")->SetAsString("O-009");
  EXPECT_EQ(ds.State(), dsEdit);
  // The row keeps its place while it is being edited: position 1, counted from 0, is where O-001
  // stood. It moves to its sorted place on Post, and the cursor goes with it to row 6.
  EXPECT_EQ(ds.TextAt(1, ds.FieldByName("ORDERCODE")), "O-009");  // the grid shows the pending value
  ds.Post();
  EXPECT_EQ(Column(ds, "ORDERCODE"), ",O-002,O-003,O-004,O-005,O-009");
  EXPECT_EQ(ds.RecNo(), 6);
  ds.Insert();
  // The codes are compared as text, so O-0035 falls between O-003 and O-004.
  ds.FieldByName("ORDERCODE")->SetAsString("O-0035");
  ds.FieldByName("SEATCOUNT")->SetAsString("7");
  ds.Post();
  EXPECT_EQ(Column(ds, "ORDERCODE"), ",O-002,O-003,O-0035,O-004,O-005,O-009");
  EXPECT_EQ(ds.FieldByName("SEATCOUNT")->AsInteger(), 7);
  // Cancel drops the pending values; Delete removes the current row.
  ds.Edit();
  ds.FieldByName("SEATCOUNT")->SetAsInteger(8);
  ds.Cancel();
  EXPECT_EQ(ds.FieldByName("SEATCOUNT")->AsInteger(), 7);
  ds.Delete();
  EXPECT_EQ(Column(ds, "ORDERCODE"), ",O-002,O-003,O-004,O-005,O-009");
  // After a delete the row that followed takes over as the current one.
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), "O-004");
}

TEST(Editing, EditOnAnEmptyDataSetInsertsAndFieldRulesHold) {
  TComponent owner;
  auto* cond = new TClientDataSet(&owner);
  cond->SetName("cdsCondition");
  cond->FieldDefs().Add("FromDate", ftTimeStamp);
  cond->FieldDefs().Add("ToDate", ftTimeStamp);
  // The last argument makes CODE required. That is checked at Post and not at assignment, so the
  // row may be incomplete while it is being filled in.
  cond->FieldDefs().Add("CODE", ftString, 8, true);
  cond->FieldDefs().Add("QTY", ftSmallint);
  cond->CreateDataSet();
  ASSERT_TRUE(cond->IsEmpty());
  EXPECT_THAT([&] { cond->FieldByName("CODE")->SetAsString("x"); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("not in edit or insert mode")));
  cond->Edit();
  EXPECT_EQ(cond->State(), dsInsert);
  cond->FieldByName("FromDate")->SetAsDateTime(Date() - 30);
  // A text that is no number raises EConvertError, whereas a number outside the field's range
  // raises EDatabaseError: 70000 is above 32767, the largest Smallint. Neither failure ends the
  // insert.
  EXPECT_THROW(cond->FieldByName("QTY")->SetAsString("abc"), EConvertError);
  EXPECT_THAT([&] { cond->FieldByName("QTY")->SetAsInteger(70000); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("70000 is not a valid value for field 'QTY'")));
  // A refused Post leaves the data set in insert mode with its pending values, so setting CODE and
  // posting again succeeds with FromDate intact.
  EXPECT_THAT([&] { cond->Post(); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr("Field 'CODE' must have a value")));
  cond->FieldByName("CODE")->SetAsString("01");
  cond->Post();
  EXPECT_EQ(cond->RecordCount(), 1);
  EXPECT_EQ(cond->FieldByName("FromDate")->AsString(), DateToStr(Date() - 30));
  EXPECT_TRUE(cond->FieldByName("ToDate")->IsNull());
  // The condition row travels as a packet: SQL time stamps and the inserted row.
  TDataPacket p = DecodeDataPacket(cond->DataBytes());
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Fields[0].BaseType(), dptSQLTimeStamp);
  EXPECT_EQ(p.Rows[0].Values[0].AsDateTime(), Date() - 30);
  EXPECT_TRUE(p.Rows[0].Values[1].IsNull());
  EXPECT_EQ(p.Rows[0].Values[2].Str, "01");
  cond->Edit();
  EXPECT_EQ(cond->State(), dsEdit);
  cond->FieldByName("ToDate")->SetAsString("2026-12-18");
  cond->Next();  // moving posts the pending edit
  EXPECT_EQ(cond->State(), dsBrowse);
  EXPECT_EQ(cond->FieldByName("ToDate")->AsString(), "2026-12-18");
}

// ---------------------------------------------------------------------------

TEST(ChangeLog, AppendedRowsReachTheWrittenPacketAsInserts) {
  TClientDataSet rp;
  rp.FieldDefs().Add("ORDERCODE", ftString, 20);
  rp.FieldDefs().Add("SEATCODE", ftString, 8);
  rp.FieldDefs().Add("STATUS", ftString, 20);
  rp.CreateDataSet();
  EXPECT_EQ(rp.ChangeCount(), 0);
  for (auto seat : {"S1", "S2"}) {
    rp.Append();
    rp.FieldByName("ORDERCODE")->SetAsString("O-1");
    rp.FieldByName("SEATCODE")->SetAsString(seat);
    rp.FieldByName("STATUS")->SetAsString("申请");
    rp.Post();
  }
  TDataPacket p = DecodeDataPacket(VarArrayBytes(rp.Data()));
  ASSERT_EQ(p.Rows.size(), 2u);
  EXPECT_EQ(p.Rows[0].Status, dprsInserted);
  EXPECT_EQ(p.Rows[1].Values[1].Str, "S2");
  EXPECT_EQ(p.Rows[1].Values[2].Str, "申请");
  // An entry holds a record number counted from 1, the record with its original values or 0 for
  // none, and the kind of change. The kinds used here are 2 for deleted, 4 for inserted and 8 for
  // modified.
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{1, 0, 4}, {2, 0, 4}}));

  // Modify and delete rows that came as plain data.
  rp.MergeChangeLog();
  EXPECT_EQ(rp.ChangeCount(), 0);
  EXPECT_TRUE(DecodeDataPacket(rp.DataBytes()).ChangeLog().empty());
  rp.First();
  rp.Edit();
  rp.FieldByName("STATUS")->SetAsString("完成");
  rp.Post();
  rp.Next();
  rp.Delete();
  p = DecodeDataPacket(rp.DataBytes());
  ASSERT_EQ(p.Rows.size(), 3u);  // the modified row, the deleted row, the original
  EXPECT_EQ(p.Rows[0].Status, dprsModified);
  EXPECT_EQ(p.Rows[1].Status, dprsDeleted);
  EXPECT_EQ(p.Rows[2].Status, dprsOriginal);
  EXPECT_EQ(p.Rows[2].Values[2].Str, "申请");
  // Record 1 was modified and its old values stand in record 3, the original written after the
  // current rows. Record 2 was deleted and needs no second record, since it still holds its own
  // values.
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{1, 3, 8}, {2, 0, 2}}));

  // Read back, the packet gives the same current rows and keeps its log.
  TClientDataSet copy;
  copy.SetDataBytes(rp.DataBytes());
  EXPECT_EQ(Column(copy, "STATUS"), "完成");
  EXPECT_EQ(copy.ChangeCount(), 2);
  // Undoes both changes from the loaded log alone: the modified row gets its old status back and
  // the deleted row returns.
  copy.CancelUpdates();
  EXPECT_EQ(Column(copy, "STATUS"), "申请,申请");
}

TEST(ChangeLog, EmptiedSetSendsOnlyTheRowsAppendedSince) {
  TClientDataSet rp;
  rp.SetDataBytes(OrdersPacket());
  // Drops the rows without logging them as deleted, so the packet below holds the new row and
  // nothing of the six old ones.
  rp.EmptyDataSet();
  EXPECT_TRUE(rp.IsEmpty());
  // Values fill the fields from the left, and the fields not reached stay null.
  rp.AppendRecord({Variant("O-9"), Variant(2)});
  TDataPacket p = DecodeDataPacket(rp.DataBytes());
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0].Status, dprsInserted);
  EXPECT_EQ(p.Rows[0].Values[0].Str, "O-9");
  EXPECT_EQ(p.Rows[0].Values[1].Int, 2);
  EXPECT_TRUE(p.Rows[0].Values[2].IsNull());
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{1, 0, 4}}));
}

// ID, NAME, QTY, NOTE (2-byte length) and the data-set properties `params`.
Bytes ItemsMeta(const Bytes& params) {
  Bytes meta;
  meta.field("ID", 4, 0x01).field("NAME", 1, 0x49, 20).field("QTY", 4, 0x01).field("NOTE", 2, 0x49, 300);
  meta.raw(params.s);
  return meta;
}

// Longer than 255, so the high byte of NOTE's 2-byte length is in use: 280 is written as 18 01 in
// hex.
const std::string kLongNote(280, 'n');

// A packet saved with pending changes: record 3 is an edit of record 2 that
// changed only QTY, record 4 was inserted with QTY never assigned, record 5
// deleted. The properties stand as edited packets have them.
std::string ChangeLogBytes() {
  Bytes params;
  // The 9 counts the numbers that follow: three entries of three each, read as (3,2,8), (4,0,4)
  // and (5,0,2).
  params.u16(2).text("CHANGE_LOG").u16(4).u16(0x82).u32(9);
  for (uint32_t v : {3u, 2u, 8u, 4u, 0u, 4u, 5u, 0u, 2u}) params.u32(v);
  params.text("AUTOINCVALUE").u16(4).u16(1).u32(6);
  Bytes rows;
  // Each record starts with its status byte and then two bits per field, the first field in the
  // lowest pair: 0 for a value that follows, 1 for null, 2 for not changed. In record 3, 0x8A is
  // 10 00 10 10, so just QTY is present. Cells marked 1 or 2 take no bytes.
  rows.u8(0x00).u8(0x00).u32(1).text("a").u32(5).text2("n1");
  rows.u8(0x01).u8(0x00).u32(2).text("b").u32(6).text2(kLongNote);
  rows.u8(0x08).u8(0x8A).u32(7);                      // ID, NAME, NOTE not changed
  rows.u8(0x04).u8(0x60).u32(3).text("c");             // QTY not changed, NOTE NULL
  rows.u8(0x02).u8(0x00).u32(4).text("d").u32(1).text2("n4");
  return PacketBytes(1, 4, 5, ItemsMeta(params), rows);
}

std::vector<std::string> ParamNames(const TDataPacket& p) {
  std::vector<std::string> names;
  for (const auto& prop : p.Params) names.push_back(prop.Name);
  return names;
}

// One digit per cell in field order, with the same meaning as in the packet: 0 value, 1 null, 2
// not changed. "2202" therefore says that the third field alone was written.
std::string Statuses(const TDataPacketRow& row) {
  std::string s;
  for (const auto& v : row.Values) s += static_cast<char>('0' + v.Status);
  return s;
}

TEST(ChangeLog, LoadedChangesWriteBackAsTheyCame) {
  const std::string bytes = ChangeLogBytes();
  TClientDataSet ds;
  ds.SetDataBytes(bytes);
  // Five records make three rows: record 3 stands in for record 2 with QTY 7 instead of 6, and the
  // deleted record 5 is hidden. ID, NAME and NOTE of the edited row come from record 2, where the
  // log leads.
  EXPECT_EQ(Column(ds, "ID"), "1,2,3");
  EXPECT_EQ(Column(ds, "NAME"), "a,b,c");
  EXPECT_EQ(Column(ds, "QTY"), "5,7,");
  EXPECT_EQ(Column(ds, "NOTE"), "n1," + kLongNote + ",");
  EXPECT_EQ(ds.ChangeCount(), 3);
  // Loading and writing without an edit must reproduce the packet byte for byte, including the
  // order of properties and the not-changed marks.
  EXPECT_EQ(std::string(VarArrayBytes(ds.Data())), bytes);
}

TEST(ChangeLog, EditsAfterALoadMarkUnchangedCellsAndKeepThePropertyOrder) {
  TClientDataSet ds;
  ds.SetDataBytes(ChangeLogBytes());
  ds.First();  // record 1, plain
  ds.Edit();
  ds.FieldByName("QTY")->SetAsInteger(8);
  ds.Post();
  ds.Next();  // record 3, the edit of record 2: QTY back to the original's
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("bb");
  ds.FieldByName("QTY")->SetAsInteger(6);
  ds.Post();
  ds.Next();  // record 4, inserted
  ds.Edit();
  ds.FieldByName("NAME")->SetAsString("cc");
  ds.Post();
  const std::string written = ds.DataBytes();
  const TDataPacket p = DecodeDataPacket(written);
  EXPECT_EQ(ParamNames(p), (std::vector<std::string>{"CHANGE_LOG", "AUTOINCVALUE"}));
  // The loaded entries keep their order and numbers. The new edit of record 1 goes last, and its
  // original is added at the end as record 6, so no existing record is renumbered. Editing the
  // inserted record 4 leaves its entry as an insert.
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{3, 2, 8}, {4, 0, 4}, {5, 0, 2}, {1, 6, 8}}));
  ASSERT_EQ(p.Rows.size(), 6u);
  EXPECT_EQ(p.Rows[0].Status, dprsModified);
  EXPECT_EQ(Statuses(p.Rows[0]), "2202");  // only QTY changed
  EXPECT_EQ(p.Rows[0].Values[2].Int, 8);
  // Marks are worked out against the original record at writing time. QTY went from 7 back to 6,
  // the value in record 2, and so counts as not changed although it was assigned.
  EXPECT_EQ(Statuses(p.Rows[2]), "2022");  // NAME changed; QTY as the original has it
  EXPECT_EQ(p.Rows[2].Values[1].Str, "bb");
  EXPECT_EQ(Statuses(p.Rows[3]), "0021");  // inserted: QTY still never assigned
  EXPECT_EQ(p.Rows[5].Status, dprsOriginal);
  EXPECT_EQ(Statuses(p.Rows[5]), "0000");
  // ResolvedValue takes positions counted from 0 and follows the log for a cell marked not
  // changed. Row 0 is record 1, whose original is record 6, and NOTE there is n1.
  EXPECT_EQ(p.ResolvedValue(0, 3).Str, "n1");
  EXPECT_EQ(p.ResolvedValue(2, 2).Int, 6);
  EXPECT_EQ(p.ResolvedValue(2, 3).Str, kLongNote);

  // Another data set reads the same rows and writes the same bytes.
  TClientDataSet copy;
  copy.SetData(ds.Data());
  EXPECT_EQ(Column(copy, "ID"), "1,2,3");
  EXPECT_EQ(Column(copy, "NAME"), "a,bb,cc");
  EXPECT_EQ(Column(copy, "QTY"), "8,6,");
  EXPECT_EQ(copy.DataBytes(), written);

  // A packet that came without a change log gets it before AUTOINCVALUE.
  Bytes params;
  params.u16(1).text("AUTOINCVALUE").u16(4).u16(1).u32(2);
  Bytes rows;
  rows.u8(0).u8(0).u32(1).text("a").u32(5).text2("n1");
  TClientDataSet plain;
  plain.SetDataBytes(PacketBytes(1, 4, 1, ItemsMeta(params), rows));
  plain.Edit();
  plain.FieldByName("NOTE")->SetAsString("n2");
  plain.Post();
  const TDataPacket q = DecodeDataPacket(plain.DataBytes());
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"CHANGE_LOG", "AUTOINCVALUE"}));
  // Only NOTE was edited in the plain row, so the first three cells are marked and point to the
  // original.
  EXPECT_EQ(Statuses(q.Rows[0]), "2220");
}

TEST(ChangeLog, ADeltaThatGainsAChangeLogStillLeadsUnchangedCellsToTheirValues) {
  // In a delta a modified record follows its original; once the data set
  // writes a change log, a reader follows the log instead.
  Bytes params;
  params.u16(1).text("DATASET_DELTA").u16(4).u16(2).u32(1);
  Bytes rows;
  rows.u8(0x01).u8(0x00).u32(1).text("a").u32(5).text2("n1");
  rows.u8(0x08).u8(0x8A).u32(6);  // ID, NAME, NOTE not changed
  rows.u8(0x04).u8(0x00).u32(2).text("b").u32(7).text2("n2");
  const std::string delta = PacketBytes(1, 4, 3, ItemsMeta(params), rows);
  TClientDataSet ds;
  ds.SetDataBytes(delta);
  EXPECT_EQ(Column(ds, "NAME"), "a,b");
  EXPECT_EQ(ds.DataBytes(), delta);
  // This insert makes the data set write a change log. Record 2 must then have an entry leading to
  // its original, or its ID, NAME and NOTE would read as null in the copy.
  ds.AppendRecord({Variant(9), Variant("z")});
  TClientDataSet copy;
  copy.SetData(ds.Data());
  EXPECT_EQ(Column(copy, "ID"), "1,2,9");
  EXPECT_EQ(Column(copy, "NAME"), "a,b,z");
  EXPECT_EQ(Column(copy, "QTY"), "6,7,");
  EXPECT_EQ(Column(copy, "NOTE"), "n1,n2,");
}

TEST(ChangeLog, MergedOrCancelledChangesWriteEveryValue) {
  // Plain rows must hold their values: a "not changed" mark left in one would
  // read as NULL.
  TClientDataSet merged;
  merged.SetDataBytes(ChangeLogBytes());
  merged.MergeChangeLog();
  const TDataPacket m = DecodeDataPacket(merged.DataBytes());
  EXPECT_TRUE(m.ChangeLog().empty());
  ASSERT_EQ(m.Rows.size(), 3u);
  EXPECT_EQ(Statuses(m.Rows[1]), "0000");
  EXPECT_EQ(m.Rows[1].Values[0].Int, 2);
  EXPECT_EQ(m.Rows[1].Values[3].Str, kLongNote);
  // The mark for QTY turns into null here, since a plain row has no log entry that could give "not
  // changed" a meaning.
  EXPECT_EQ(Statuses(m.Rows[2]), "0011");  // the insert's QTY was never assigned

  TClientDataSet cancelled;
  cancelled.SetDataBytes(ChangeLogBytes());
  cancelled.CancelUpdates();
  // The edit is undone, the inserted ID 3 disappears and the deleted ID 4 comes back.
  EXPECT_EQ(Column(cancelled, "ID"), "1,2,4");
  const TDataPacket c = DecodeDataPacket(cancelled.DataBytes());
  ASSERT_EQ(c.Rows.size(), 3u);
  EXPECT_EQ(Statuses(c.Rows[1]), "0000");
  EXPECT_EQ(c.Rows[1].Values[1].Str, "b");
  EXPECT_EQ(c.Rows[1].Values[2].Int, 6);
}

TEST(Editing, AfterOpenRunsOnEveryLoadAndMayEditRows) {
  TClientDataSet t;
  int opened = 0;
  t.AfterOpen = [&](TDataSet* d) {
    ++opened;
    for (d->First(); !d->Eof(); d->Next()) {
      double v = d->FieldByName("RECEIVABLES")->AsFloat();
      // Selects 100.5 and 12.25, so each load makes two edits. The rounding to hundredths leaves
      // both amounts as they were.
      if (v != std::floor(v)) {
        d->Edit();
        d->FieldByName("RECEIVABLES")->SetAsFloat(std::nearbyint(v / 0.01) * 0.01);
        d->Post();
      }
    }
  };
  t.SetDataBytes(OrdersPacket());
  t.SetDataBytes(OrdersPacket());
  EXPECT_EQ(opened, 2);
  EXPECT_EQ(t.RecNo(), 6);  // the pass ends on the last row
  EXPECT_EQ(Column(t, "RECEIVABLES"), "100.5,0,30,12.25,80,5");
  // Two and not four, because the second load starts a new change log. A posted edit counts even
  // though the amount shown did not change.
  EXPECT_EQ(t.ChangeCount(), 2);
}

TEST(Editing, InsertWithoutIndexGoesBeforeTheCurrentRow) {
  TClientDataSet t;
  t.SetDataBytes(OrdersPacket());
  // Makes O-001 current. Without an index the new row takes position 2 and pushes O-001 to 3.
  t.SetRecNo(2);
  t.Insert();
  t.FieldByName("ORDERCODE")->SetAsString("NEW");
  t.Post();
  EXPECT_EQ(Column(t, "ORDERCODE"), "O-003,NEW,O-001,O-005,O-002,O-004,");
  EXPECT_EQ(t.RecNo(), 2);
  t.Append();
  t.FieldByName("ORDERCODE")->SetAsString("END");
  t.Post();
  // Six delivered rows, the inserted one and this one make 8: Append goes to the end wherever the
  // cursor stands.
  EXPECT_EQ(t.RecNo(), 8);
}

TEST(ChangeLog, DataOfAnEmptyOrFieldlessDataSet) {
  TClientDataSet remark;
  EXPECT_TRUE(remark.Data().IsNull());
  TClientDataSet t;
  t.FieldDefs().Add("TICKETCODE", ftString, 20);
  t.CreateDataSet();
  TDataPacket p = DecodeDataPacket(VarArrayBytes(t.Data()));
  EXPECT_EQ(p.Fields.size(), 1u);
  EXPECT_TRUE(p.Rows.empty());
  // Assigning null closes the data set but keeps the field definitions, which is what lets
  // CreateDataSet work again below.
  t.SetData(Variant::Null());
  EXPECT_FALSE(t.Active());
  t.CreateDataSet();  // again from the stored definitions
  EXPECT_TRUE(t.Active());
  EXPECT_THROW(t.SetDataBytes("not a packet"), EDataPacketError);
  // Bytes that cannot be decoded raise an error and leave the open data set open.
  EXPECT_TRUE(t.Active());
}

// ---------------------------------------------------------------------------

TDataPacketField NestedField(const std::string& name, std::vector<TDataPacketField> children) {
  TDataPacketField f;
  f.Name = name;
  f.Type = dptNestedWord;
  // The size is read before the children are moved from, since the vector must not be counted
  // after the move.
  f.Size = static_cast<uint16_t>(children.size());
  f.Children = std::move(children);
  return f;
}

TDataPacketField StringField(const std::string& name, int width) {
  // Borrows a builder to get a correctly filled descriptor, so string fields here have the same
  // type and width settings as in the other packets.
  TDataPacketBuilder b;
  b.AddString(name, width);
  return b.Field(0);
}

TDataPacketValue Str(const char* s) { return TDataPacketValue::FromString(s); }

// A section with two floors, each with rows.
std::string SectionPacket() {
  TDataPacket p;
  p.Fields.push_back(StringField("SECTIONCODE", 8));
  p.Fields.push_back(NestedField(
      "qryFloor", {StringField("NAME", 16), NestedField("qryRow", {StringField("ROWNO", 4)})}));
  auto floor = [](const char* name, std::vector<const char*> rows) {
    TDataPacketRow r;
    r.Values.push_back(Str(name));
    TDataPacketRows details;
    for (auto x : rows) {
      TDataPacketRow d;
      d.Values.push_back(Str(x));
      details.push_back(d);
    }
    r.Values.push_back(TDataPacketValue::FromDetails(details));
    return r;
  };
  TDataPacketRow s1;
  s1.Values.push_back(Str("S1"));
  // Floors and rows are stored out of order so that the indexes on the detail sets have something
  // to do. S2 has an empty list of floors.
  s1.Values.push_back(TDataPacketValue::FromDetails({floor("F2", {"3", "1", "2"}), floor("F1", {"9"})}));
  TDataPacketRow s2;
  s2.Values.push_back(Str("S2"));
  s2.Values.push_back(TDataPacketValue::FromDetails({}));
  p.Rows = {s1, s2};
  return EncodeDataPacket(p);
}

TEST(NestedDetail, FollowsItsMasterWithItsOwnIndex) {
  TComponent owner;
  auto* section = new TClientDataSet(&owner);
  auto* floor = new TClientDataSet(&owner);
  auto* row = new TClientDataSet(&owner);
  section->SetDataBytes(SectionPacket());
  floor->SetIndexFieldNames("NAME");
  // The cast gives null if the column is not a nested data set. The check that the floor set is
  // active below depends on this binding.
  floor->SetDataSetField(dynamic_cast<TDataSetField*>(section->FieldByName("qryFloor")));
  row->SetIndexFieldNames("ROWNO");
  row->SetDataSetField(dynamic_cast<TDataSetField*>(floor->FieldByName("qryRow")));
  ASSERT_TRUE(floor->Active());
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F2");
  // The row set follows the current floor, not the stored order: F1 comes first by index and has
  // the single row 9. Moving to F2 swaps in its three rows.
  EXPECT_EQ(Column(*row, "ROWNO"), "9");
  floor->Next();
  EXPECT_EQ(Column(*row, "ROWNO"), "1,2,3");
  section->Next();
  EXPECT_TRUE(floor->IsEmpty());
  EXPECT_TRUE(row->IsEmpty());
  section->First();
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F2");
  // An edit in a detail stays with its master row and reaches the written packet.
  floor->Last();
  row->Edit();
  // By index the current row of F2 is "1", so the expected result is 0,2,3. Leaving the section
  // and returning shows that the edit is stored with its master row and not just in the detail
  // set.
  row->FieldByName("ROWNO")->SetAsString("0");
  row->Post();
  section->Next();
  section->First();
  floor->Last();
  EXPECT_EQ(Column(*row, "ROWNO"), "0,2,3");
  section->MergeChangeLog();
  TClientDataSet copy;
  copy.SetDataBytes(section->DataBytes());
  TClientDataSet copy_floor;
  copy_floor.SetDataSetField(dynamic_cast<TDataSetField*>(copy.FieldByName("qryFloor")));
  // The copy has no index, so the floors appear as F2,F1. Sorting the first detail set did not
  // change the stored order.
  EXPECT_EQ(Column(copy_floor, "NAME"), "F2,F1");
  // Reloading the master keeps the detail bound.
  section->SetDataBytes(SectionPacket());
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F2");
  section->Close();
  EXPECT_FALSE(floor->Active());
  EXPECT_FALSE(row->Active());
}


// Sections with floors nested in qryFloor and each floor's rows nested in
// qryRow, as bytes: qryFloor's size 5 counts its 3 fields and the 2 of
// qryRow; the header counts all 8 descriptors. A nested field stands
// between plain ones at both levels.
std::string TwoLevelSectionBytes() {
  Bytes meta;
  meta.field("SECTIONCODE", 1, 0x49, 8).field("qryFloor", 5, 0x050E);
  // The two children of qryRow follow its descriptor directly, and then a zero count of properties
  // closes the group. FLOORNO after it belongs to qryFloor again.
  meta.field("FLOORNAME", 1, 0x49, 16).field("qryRow", 2, 0x050E);
  meta.field("ROWNO", 1, 0x49, 4).field("SEATS", 4, 0x01).u16(0);  // qryRow's properties
  meta.field("FLOORNO", 2, 0x01).u16(0);                          // qryFloor's properties
  meta.field("SECTIONNAME", 1, 0x49, 20);
  meta.u16(1).text("LCID").u16(4).u16(1).u32(2052);
  Bytes rows;
  // A row writes all its own values first, with a nested field giving just its row count, and the
  // nested rows come after. So SECTIONNAME "A" stands before the two floors, and each floor is
  // followed by its rows before the next floor begins.
  rows.u8(0).u8(0x00).text("S1").u32(2).text("A");     // section S1, 2 floors
  // The floor names are written with two bytes a character, while the test compares them with
  // ordinary source literals. Equality in both directions shows that text is converted on reading
  // and converted back on writing.
  rows.u8(0).u8(0x00).text("\xD2\xBB\xC2\xA5").u32(2).u16(1);  // 一楼, 2 rows
  rows.u8(0).u8(0x00).text("1").u32(10);
  rows.u8(0).u8(0x04).text("2");                       // SEATS NULL
  rows.u8(0).u8(0x00).text("\xB6\xFE\xC2\xA5").u32(0).u16(2);  // 二楼, no rows
  rows.u8(0).u8(0x10).text("S2").u32(0);               // S2: no floors, SECTIONNAME NULL
  return PacketBytes(2, 8, 2, meta, rows);
}

TEST(NestedDetail, TwoLevelPacketShowsEveryLevelAndWritesBackItsBytes) {
  const std::string bytes = TwoLevelSectionBytes();
  TComponent owner;
  auto* section = new TClientDataSet(&owner);
  auto* floor = new TClientDataSet(&owner);
  auto* row = new TClientDataSet(&owner);
  section->SetDataBytes(bytes);
  floor->SetDataSetField(dynamic_cast<TDataSetField*>(section->FieldByName("qryFloor")));
  row->SetDataSetField(dynamic_cast<TDataSetField*>(floor->FieldByName("qryRow")));
  EXPECT_EQ(Column(*section, "SECTIONCODE"), "S1,S2");
  EXPECT_EQ(Column(*section, "SECTIONNAME"), "A,");
  EXPECT_EQ(Column(*floor, "FLOORNAME"), "一楼,二楼");
  EXPECT_EQ(Column(*floor, "FLOORNO"), "1,2");
  EXPECT_EQ(Column(*row, "ROWNO"), "1,2");
  EXPECT_EQ(Column(*row, "SEATS"), "10,");
  EXPECT_TRUE(row->IsNullAt(1, row->FieldByName("SEATS")));
  floor->Next();
  EXPECT_TRUE(row->IsEmpty());
  section->Next();
  EXPECT_TRUE(floor->IsEmpty());
  // Binding details and moving through them must not alter the master's data or its bytes.
  EXPECT_EQ(section->DataBytes(), bytes);
}

TEST(NestedDetail, AnEditedDetailRowKeepsItsValuesInTheMastersPacket) {
  // The master's packet carries no change log of its details: the edited
  // row must hold every value it did not change.
  TComponent owner;
  auto* section = new TClientDataSet(&owner);
  auto* floor = new TClientDataSet(&owner);
  auto* row = new TClientDataSet(&owner);
  section->SetDataBytes(TwoLevelSectionBytes());
  floor->SetDataSetField(dynamic_cast<TDataSetField*>(section->FieldByName("qryFloor")));
  row->SetDataSetField(dynamic_cast<TDataSetField*>(floor->FieldByName("qryRow")));
  // No indexes are set, so the cursor is on row "1" of the first floor of S1.
  row->Edit();
  row->FieldByName("SEATS")->SetAsInteger(12);
  row->Post();
  TComponent copies;
  auto* section2 = new TClientDataSet(&copies);
  auto* floor2 = new TClientDataSet(&copies);
  auto* row2 = new TClientDataSet(&copies);
  section2->SetDataBytes(section->DataBytes());
  floor2->SetDataSetField(dynamic_cast<TDataSetField*>(section2->FieldByName("qryFloor")));
  row2->SetDataSetField(dynamic_cast<TDataSetField*>(floor2->FieldByName("qryRow")));
  EXPECT_EQ(Column(*row2, "ROWNO"), "1,2");
  // The second value is still null and the ROWNO of the edited row is still "1", so the written
  // row is complete without its original.
  EXPECT_EQ(Column(*row2, "SEATS"), "12,");
}

// ---------------------------------------------------------------------------

struct Recorder : TDataLink {
  std::vector<std::string> events;
  void ActiveChanged() override { events.push_back("active"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int d) override { events.push_back("scrolled " + IntToStr(d)); }
  // A null field means that the whole record changed, and it is logged as "-". That happens on
  // Post of an edit and on Append.
  void RecordChanged(TField* f) override { events.push_back("record " + (f ? f->FieldName() : std::string("-"))); }
  void RowInserted(int i) override { events.push_back("inserted " + IntToStr(i)); }
  void RowDeleted(int i) override { events.push_back("deleted " + IntToStr(i)); }
  void EditingChanged() override { events.push_back("editing"); }
};

TEST(DataSource, TellsControlsOfEveryChange) {
  TComponent owner;
  auto* ds = new TClientDataSet(&owner);
  auto* src = new TDataSource(&owner);
  src->SetDataSet(ds);
  Recorder rec;
  rec.SetDataSource(src);
  std::vector<std::string> changes;
  src->OnDataChange = [&](TDataSource*, TField* f) { changes.push_back(f ? f->FieldName() : "nil"); };
  ds->SetIndexFieldNames("ORDERCODE");
  ds->SetDataBytes(OrdersPacket());
  // Binding, indexing and loading have already notified the link. Clearing both lists makes the
  // expected ones start at Next.
  rec.events.clear();
  changes.clear();
  ds->Next();
  ds->Edit();
  ds->FieldByName("SEATCOUNT")->SetAsInteger(5);
  ds->FieldByName("SEATCOUNT")->SetAsInteger(5);  // same value: still a change
  ds->Post();
  ds->Append();
  ds->FieldByName("ORDERCODE")->SetAsString("O-0015");
  ds->Post();
  ds->Delete();
  // Entering and leaving edit mode each log "editing". O-0015 sorts straight after O-001, at
  // position 2 counted from 0, and Delete removes it from there.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"scrolled 1", "editing", "record SEATCOUNT", "record SEATCOUNT",
                                                  "editing", "record -", "editing", "record -", "record ORDERCODE",
                                                  "editing", "inserted 2", "scrolled 1", "deleted 2", "scrolled 0"}));
  // OnDataChange gets a field for an assignment and nil for a scroll or a change of the whole
  // record. It does not fire when just the editing state changes, so this list is shorter.
  EXPECT_EQ(changes, (std::vector<std::string>{"nil", "SEATCOUNT", "SEATCOUNT", "nil", "nil", "ORDERCODE", "nil",
                                               "nil"}));
  rec.events.clear();
  ds->DisableControls();
  ds->First();
  ds->SetFilter("SEATCOUNT > 1");
  ds->SetFiltered(true);
  ds->Last();
  EXPECT_TRUE(rec.events.empty());
  ds->EnableControls();
  // The moves and the filter change made while controls were disabled arrive as a single
  // "changed".
  EXPECT_EQ(rec.events, std::vector<std::string>{"changed"});
  // A field data link follows its field.
  TFieldDataLink link;
  int refreshed = 0;
  link.OnDataChange = [&] { ++refreshed; };
  link.SetFieldName("ORDERCODE");
  link.SetDataSource(src);
  // Connecting the link may itself refresh it, so counting starts again here.
  refreshed = 0;
  ds->Edit();
  ds->FieldByName("SEATCOUNT")->SetAsInteger(6);
  EXPECT_EQ(refreshed, 0);
  // Assigning through the link's own field refreshes it once; the change to SEATCOUNT above did
  // not.
  link.Field()->SetAsString("O-1");
  EXPECT_EQ(refreshed, 1);
  ds->Cancel();
}

}  // namespace
