// The data set: navigation, bookmarks, Locate and Lookup, the values and
// texts of fields, lookup fields, editing and posting, and what data
// sources are told.
#include "platform/db/DB.h"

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

// These tests drive TClientDataSet through its public calls and compare cursor, texts and state
// with fixed answers. Many of them load the six rows of OrdersPacket, whose view order without an
// index is O-003, O-001, O-005, O-002, O-004 and a row with an empty ORDERCODE; the numbers
// expected below rest on that order. Two tables run one test body over many cases: LocateCase for
// searches and FieldTextCase for turning texts into values. The other tests go step by step on one
// data set, so each step relies on the cursor, index and rows that the steps before it left. The
// last test hangs recording links on a data source to pin down which notifications go out and in
// what order.
struct LocateCase {
  const char* name;
  const char* fields;
  std::vector<Variant> values;
  TLocateOptions options;
  const char* found;  // ORDERCODE of the row moved to; nullptr: not found
  int recno;          // the row's place in view
};

// gtest finds this by argument-dependent lookup and shows the case's name in a failure instead of
// the raw bytes of the struct.
void PrintTo(const LocateCase& c, std::ostream* os) { *os << c.name; }

class Locate : public testing::TestWithParam<LocateCase> {};

// From the last row: a match moves to the first matching row in view, no
// match leaves the cursor where it was.
TEST_P(Locate, MovesToTheFirstMatchOrStays) {
  const auto& c = GetParam();
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  // Starts on row 6, which is not the answer to any case, so a successful Locate has to move and a
  // failed one has to show that it did not.
  ds.Last();
  EXPECT_EQ(ds.Locate(c.fields, c.values, c.options), c.found != nullptr);
  // The last row's ORDERCODE reads as an empty text, hence the empty string and row 6 when nothing
  // is found. The recno of such a case is not looked at.
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), c.found ? c.found : "");
  EXPECT_EQ(ds.RecNo(), c.found ? c.recno : 6);
}

// The cases cover plain, case-insensitive and partial matches, several fields at once, and texts
// compared with number and date fields. A partial key takes the first match in view and not the
// lowest code: O-00 fits five rows and stops at O-003 on row 1. A text that is no number finds
// nothing and raises nothing.
INSTANTIATE_TEST_SUITE_P(
    All, Locate,
    testing::Values(LocateCase{"Text", "ORDERCODE", {Variant("O-005")}, 0, "O-005", 3},
                    LocateCase{"LetterCaseCounts", "ORDERCODE", {Variant("o-005")}, 0, nullptr, 0},
                    LocateCase{"CaseInsensitive", "ORDERCODE", {Variant("o-005")}, loCaseInsensitive, "O-005", 3},
                    LocateCase{"TwoFields", "CREATEUSER;SEATCOUNT", {Variant("u1"), Variant(4)}, 0, "O-004", 5},
                    LocateCase{"TextForAnIntegerFieldNamedInAnyCase", "seatcount", {Variant("2")}, 0, "O-003", 1},
                    LocateCase{"PartialKeyFirstInView", "ORDERCODE", {Variant("O-00")}, loPartialKey, "O-003", 1},
                    LocateCase{"TextThatIsNoNumber", "SEATCOUNT", {Variant("x")}, 0, nullptr, 0},
                    LocateCase{"DateText", "CREATETIME", {Variant("2024-05-05")}, 0, "O-004", 5}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(Lookup, AnswersTheFirstMatchWithoutMoving) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.Last();
  // The result comes from the row of O-002, which is row 4, while the cursor stays on row 6. A key
  // without a match gives a null variant, not an exception.
  EXPECT_EQ(ds.Lookup("ORDERCODE", {Variant("O-002")}, "CREATEUSER").AsString(), "u2");
  EXPECT_TRUE(ds.Lookup("ORDERCODE", {Variant("none")}, "CREATEUSER").IsNull());
  EXPECT_EQ(ds.RecNo(), 6);
}

TEST(Bookmarks, ReturnToTheRowAfterReordering) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.Locate("ORDERCODE", Variant("O-002"));
  // The bookmark is taken in packet order and used after sorting by SEATCOUNT. It must therefore
  // identify the row itself and not its place in view.
  TBookmark bm = ds.GetBookmark();
  ds.SetIndexFieldNames("SEATCOUNT");
  ds.First();
  ds.GotoBookmark(bm);
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), "O-002");
  // Loading the same bytes again still makes new rows, so a bookmark from the earlier load is no
  // longer valid and going to it raises.
  ds.SetDataBytes(OrdersPacket());
  EXPECT_FALSE(ds.BookmarkValid(bm));
  EXPECT_THROW(ds.GotoBookmark(bm), EDatabaseError);
}

TEST(Navigation, WalksTheViewWithEofAndBof) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.SetIndexFieldNames("ORDERCODE");
  std::string seen;
  // Each row adds its one-digit SEATCOUNT, so the string shows both the order and that no row is
  // skipped or visited twice. Sorted by ORDERCODE, the row with the empty code comes first.
  for (ds.First(); !ds.Eof(); ds.Next()) seen += ds.FieldByName("SEATCOUNT")->AsString();
  EXPECT_EQ(seen, "101243");
  // The Next that sets Eof leaves the cursor on the last row and does not go past it, so the row
  // number is still 6.
  EXPECT_EQ(ds.RecNo(), 6);
  ds.Last();
  EXPECT_TRUE(ds.Eof());
  std::string back;
  for (; !ds.Bof(); ds.Prior()) back += ds.FieldByName("SEATCOUNT")->AsString();
  EXPECT_EQ(back, "342101");
  // The backward loop ended on row 1, so only five of the ten steps are possible. MoveBy returns
  // the steps really made and sets Eof because it was stopped at the end.
  EXPECT_EQ(ds.MoveBy(10), 5);
  EXPECT_TRUE(ds.Eof());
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
  // The first row gets a value in each field. The second, appended below, gets none, which makes
  // all its fields null for the checks after Next.
  b.AppendRow();
  b.SetString(0, "成人票");
  b.SetDateTime(1, EncodeDate(2008, 5, 4) + EncodeTime(19, 30, 0, 0));
  b.SetDateTime(2, EncodeDate(1996, 11, 30));
  b.SetInteger(3, 7);
  b.SetFloat(4, 80.5);
  b.SetBoolean(5, true);
  b.AppendRow();
  ds.SetDataBytes(b.Encode());
  ASSERT_EQ(ds.FieldCount(), 6);
  EXPECT_EQ(ds.FieldByName("HAPPENTIME")->DataType(), ftTimeStamp);
  EXPECT_EQ(ds.FieldByName("name")->AsString(), "成人票");
  EXPECT_EQ(ds.FieldByName("HAPPENTIME")->AsString(), "2008-05-04 19:30:00");
  EXPECT_EQ(ds.FieldByName("DAY")->AsString(), "1996-11-30");
  EXPECT_EQ(ds.FieldByName("PRICE")->AsString(), "80.5");
  EXPECT_EQ(ds.FieldByName("OK")->AsString(), "True");
  // A display format changes DisplayText only: 7 with five 0 places gives 00007. For PRICE the 0
  // places after the point pad 80.5 to 80.50, and no thousands comma appears below 1000.
  ds.FieldByName("NO")->SetDisplayFormat("00000");
  EXPECT_EQ(ds.FieldByName("NO")->DisplayText(), "00007");
  ds.FieldByName("PRICE")->SetDisplayFormat("#,##0.00");
  EXPECT_EQ(ds.FieldByName("PRICE")->DisplayText(), "80.50");
  ds.Next();
  // A null field reads as an empty text whatever its type, and as 0 through AsInteger; IsNull
  // tells it from a real empty text or zero.
  for (int i = 0; i < ds.FieldCount(); ++i) {
    EXPECT_TRUE(ds.Fields()[i]->IsNull());
    EXPECT_EQ(ds.Fields()[i]->AsString(), "");
  }
  EXPECT_EQ(ds.FieldByName("NO")->AsInteger(), 0);
  EXPECT_THAT([&] { ds.FieldByName("NOPE"); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("Field 'NOPE' not found")));
}

// One rule turns a text into a field's value, whether it comes by
// SetAsString or as a text variant by SetAsVariant.
struct FieldTextCase {
  const char* name;
  const char* field;
  const char* text;
  const char* value;  // AsString after the assignment; nullptr: NULL
  const char* error;  // part of the message of EConvertError, or of EDatabaseError for a range
  // True when the text is a well-formed number that the field cannot hold. The test then expects
  // EDatabaseError in place of EConvertError.
  bool range = false;
};

void PrintTo(const FieldTextCase& c, std::ostream* os) { *os << c.name; }

class FieldText : public testing::TestWithParam<FieldTextCase> {};

TEST_P(FieldText, BecomesTheSameValueAsTextOrAsVariant) {
  const auto& c = GetParam();
  // Both ways of assigning run against a data set of their own, so a value left by the first pass
  // cannot make the second one succeed.
  for (bool as_variant : {false, true}) {
    SCOPED_TRACE(as_variant ? "SetAsVariant" : "SetAsString");
    TClientDataSet ds;
    // One field for each type under test, named so that a case can pick it by its field text. Only
    // the string field needs a size.
    for (auto [name, type] : {std::pair{"T", ftTime},
                              {"DT", ftDateTime},
                              {"D", ftDate},
                              {"N", ftInteger},
                              {"S", ftSmallint},
                              {"F", ftFloat},
                              {"B", ftBoolean},
                              {"STR", ftString}})
      ds.FieldDefs().Add(name, type, type == ftString ? 10 : 0);
    ds.CreateDataSet();
    ds.Append();
    TField* f = ds.FieldByName(c.field);
    f->SetAsVariant(Variant(1));  // a value that an assignment clearing the field must take away
    // Wrapped in a lambda because the exception matchers have to make the call themselves; the
    // cases without an error call it directly.
    auto assign = [&] {
      if (as_variant)
        f->SetAsVariant(Variant(c.text));
      else
        f->SetAsString(c.text);
    };
    if (c.error && c.range) {
      EXPECT_THAT(assign, testing::ThrowsMessage<EDatabaseError>(HasSubstr(c.error)));
    } else if (c.error) {
      EXPECT_THAT(assign, testing::ThrowsMessage<EConvertError>(HasSubstr(c.error)));
    } else {
      assign();
      // IsNull is checked besides the text because AsString gives an empty text both for null and
      // for an empty string. Only this line separates EmptyClearsAnInteger from
      // EmptyStringIsNoNull.
      EXPECT_EQ(f->IsNull(), c.value == nullptr);
      EXPECT_EQ(f->AsString(), c.value ? c.value : "");
    }
  }
}

// The field's type decides how the same text is taken: 10:30 is a value for a time field and an
// error for a date-time field. Blanks around a text are dropped for numbers, dates and times but
// kept for strings. An empty or blank text clears a field that is not a string. 70000 parses as an
// integer and then fails the smallint range.
INSTANTIATE_TEST_SUITE_P(
    All, FieldText,
    testing::Values(
        FieldTextCase{"TimeAloneForATimeField", "T", "10:30", "10:30:00", nullptr},
        FieldTextCase{"TimeWithSecondsAndBlanks", "T", " 7:05:09 ", "07:05:09", nullptr},
        FieldTextCase{"TimeWithTrailingText", "T", "10:30x", nullptr, "'10:30x' is not a valid date and time"},
        FieldTextCase{"TimeAloneIsNoDateTime", "DT", "10:30", nullptr, "'10:30' is not a valid date and time"},
        FieldTextCase{"DateTimeText", "DT", "2026-12-18 10:30", "2026-12-18 10:30:00", nullptr},
        FieldTextCase{"DateKeepsWholeDays", "D", "2026-12-18 10:30", "2026-12-18", nullptr},
        FieldTextCase{"EmptyClearsAnInteger", "N", "", nullptr, nullptr},
        FieldTextCase{"BlankClearsADate", "D", "  ", nullptr, nullptr},
        FieldTextCase{"IntegerWithBlanks", "N", " 12 ", "12", nullptr},
        FieldTextCase{"FractionForAnInteger", "N", "1.5", nullptr, "'1.5' is not a valid integer value"},
        FieldTextCase{"OutOfASmallintsRange", "S", "70000", nullptr,
                      "70000 is not a valid value for field 'S'. The allowed range is -32768 to 32767", true},
        FieldTextCase{"Float", "F", "2.5", "2.5", nullptr},
        FieldTextCase{"NoFloat", "F", "2,5", nullptr, "'2,5' is not a valid floating point value"},
        FieldTextCase{"BooleanWord", "B", "yes", "True", nullptr},
        FieldTextCase{"BooleanDigit", "B", "0", "False", nullptr},
        FieldTextCase{"NoBoolean", "B", "maybe", nullptr, "'maybe' is not a valid boolean value"},
        FieldTextCase{"StringAsItStands", "STR", " a ", " a ", nullptr},
        FieldTextCase{"EmptyStringIsNoNull", "STR", "", "", nullptr}),
    [](const auto& i) { return std::string(i.param.name); });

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
  // The field objects are created and attached to products before any data is loaded, since a
  // lookup field is not part of the packet and has to be described by hand.
  auto* code = new TStringField(&owner);
  code->SetFieldName("PLACECODE");
  code->SetDataSet(products);
  auto* name = new TStringField(&owner);
  name->SetFieldName("PLACENAME");
  name->SetFieldKind(fkLookup);
  // The value comes from matching PLACECODE of the current product row with PLACECODE of places,
  // then reading CNAME there.
  name->SetKeyFields("PLACECODE");
  name->SetLookupDataSet(places);
  name->SetLookupKeyFields("PLACECODE");
  name->SetLookupResultField("CNAME");
  name->SetDataSet(products);
  TDataPacketBuilder b;
  b.AddString("PLACECODE", 8);
  // P9 has no row in places, so the middle product shows an empty PLACENAME. The keys are out of
  // order to show that each row is looked up by itself.
  for (auto c : {"P2", "P9", "P1"}) {
    b.AppendRow();
    b.SetString(0, c);
  }
  products->SetDataBytes(b.Encode());
  EXPECT_EQ(Column(*products, "PLACENAME"), "音乐厅,,大剧院");
  // A posted change of the key looks up again; the lookup field itself is read-only.
  products->First();
  products->Edit();
  code->SetAsString("P1");
  // Read before Post: the lookup already uses the pending key, so P1 gives its name while the row
  // is still being edited.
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
  // Two rows share the code B, so the answer for B depends on the view order. An empty text in
  // this table means that the value is left out, which makes CODE and NO null in the last row.
  const char* rows[][3] = {{"B", "2", "second"}, {"A", "1", "first"}, {"B", "3", "third"}, {"", "", "none"}};
  for (auto& r : rows) {
    pb.AppendRow();
    if (*r[0]) pb.SetString(0, r[0]);
    if (*r[1]) pb.SetInteger(1, std::stoi(r[1]));
    pb.SetString(2, r[2]);
  }
  ds.SetDataBytes(pb.Encode());
  // A key without a match gives a null, which reads as an empty text, so an expected empty string
  // below means not found.
  auto name = [&](const char* key, const Variant& v) { return ds.Lookup(key, {v}, "NAME").AsString(); };
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  EXPECT_EQ(name("CODE", Variant("b")), "");  // letter case counts
  EXPECT_EQ(name("CODE", Variant::Null()), "none");
  EXPECT_EQ(name("NO", Variant(3)), "third");
  EXPECT_EQ(name("NO", Variant("03")), "third");  // a text compared as a number
  EXPECT_EQ(name("NO", Variant("x")), "");
  // Both keys have to match in the same row: B alone answers second, B together with 3 answers
  // third.
  EXPECT_EQ(ds.Lookup("CODE;NO", {Variant("B"), Variant(3)}, "NAME").AsString(), "third");
  ds.SetIndexFieldNames("NO");
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  ds.SetIndexFieldNames("NAME");
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  // The filter hides the first B row. Lookup sees only rows in view, so it has to move on to
  // third, and the filter has to be off again before the later steps.
  ds.SetFilter("NAME <> 'second'");
  ds.SetFiltered(true);
  EXPECT_EQ(name("CODE", Variant("B")), "third");
  ds.SetFiltered(false);
  // Puts the cursor on the row to be changed. Edit, Post and the later Delete work on the current
  // row, and Post keeps the cursor there.
  ASSERT_TRUE(ds.Locate("NAME", Variant("first")));
  ds.Edit();
  ds.FieldByName("CODE")->SetAsString("B");
  ds.Post();
  EXPECT_EQ(name("CODE", Variant("B")), "first");  // first in the NAME order now
  EXPECT_EQ(name("CODE", Variant("A")), "");
  // Removes the row just renamed to B, so the next B in the order of NAME answers again.
  ds.Delete();
  EXPECT_EQ(name("CODE", Variant("B")), "second");
  ds.EmptyDataSet();
  EXPECT_EQ(name("CODE", Variant("B")), "");
  ds.SetDataBytes(pb.Encode());
  EXPECT_EQ(name("CODE", Variant("A")), "first");
}

TEST(Editing, PostKeepsRowsInIndexOrderAndTheCursorOnThePostedRow) {
  TClientDataSet ds;
  ds.SetDataBytes(OrdersPacket());
  ds.SetIndexFieldNames("ORDERCODE");
  ASSERT_TRUE(ds.Locate("ORDERCODE", Variant("O-001")));
  ds.Edit();
  ds.FieldByName("ORDERCODE")->SetAsString("O-009");
  EXPECT_EQ(ds.State(), dsEdit);
  // TextAt counts rows from 0, so 1 is the second row, where O-001 stood. The row keeps its old
  // place until Post sorts it in.
  EXPECT_EQ(ds.TextAt(1, ds.FieldByName("ORDERCODE")), "O-009");  // the grid shows the pending value
  ds.Post();
  EXPECT_EQ(Column(ds, "ORDERCODE"), ",O-002,O-003,O-004,O-005,O-009");
  // O-009 sorts after the other codes, so the row moves from place 2 to place 6 and the cursor
  // goes with it.
  EXPECT_EQ(ds.RecNo(), 6);
  ds.Insert();
  // Compared as text, O-0035 falls between O-003 and O-004. With an index the key decides the
  // place of an inserted row, wherever the cursor was.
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
  // The row after the deleted one moves up and becomes current.
  EXPECT_EQ(ds.FieldByName("ORDERCODE")->AsString(), "O-004");
}

TEST(Editing, EditOnAnEmptyDataSetInsertsAndFieldRulesHold) {
  TComponent owner;
  auto* cond = new TClientDataSet(&owner);
  cond->SetName("cdsCondition");
  cond->FieldDefs().Add("FromDate", ftTimeStamp);
  cond->FieldDefs().Add("ToDate", ftTimeStamp);
  // The last argument makes CODE a required field; Post refuses the row below as long as CODE is
  // null.
  cond->FieldDefs().Add("CODE", ftString, 8, true);
  cond->FieldDefs().Add("QTY", ftSmallint);
  cond->CreateDataSet();
  ASSERT_TRUE(cond->IsEmpty());
  EXPECT_THAT([&] { cond->FieldByName("CODE")->SetAsString("x"); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("not in edit or insert mode")));
  // With no row to edit, Edit starts a new one, so the state is dsInsert. Once a row exists, the
  // same call gives dsEdit further down.
  cond->Edit();
  EXPECT_EQ(cond->State(), dsInsert);
  cond->FieldByName("FromDate")->SetAsDateTime(Date() - 30);
  EXPECT_THROW(cond->FieldByName("QTY")->SetAsString("abc"), EConvertError);
  // The number needs no conversion here, so the range check alone raises, with EDatabaseError. The
  // text abc above fails earlier, in the conversion.
  EXPECT_THAT([&] { cond->FieldByName("QTY")->SetAsInteger(70000); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("70000 is not a valid value for field 'QTY'")));
  // The refused Post leaves the insert pending with its values, so setting CODE and posting again
  // is enough.
  EXPECT_THAT([&] { cond->Post(); },
              testing::ThrowsMessage<EDatabaseError>(HasSubstr("Field 'CODE' must have a value")));
  cond->FieldByName("CODE")->SetAsString("01");
  cond->Post();
  EXPECT_EQ(cond->RecordCount(), 1);
  // A time stamp without a time of day shows the date alone, which is why its text equals
  // DateToStr.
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
  // There is only one row, so the cursor has nowhere to go, yet the call still posts.
  cond->Next();  // moving posts the pending edit
  EXPECT_EQ(cond->State(), dsBrowse);
  EXPECT_EQ(cond->FieldByName("ToDate")->AsString(), "2026-12-18");
}

TEST(Editing, AfterOpenRunsOnEveryLoadAndMayEditRows) {
  TClientDataSet t;
  int opened = 0;
  // Set before the first load, because the handler runs inside SetDataBytes. It edits, posts and
  // moves on the data set that is just being opened.
  t.AfterOpen = [&](TDataSet* d) {
    ++opened;
    for (d->First(); !d->Eof(); d->Next()) {
      double v = d->FieldByName("RECEIVABLES")->AsFloat();
      // Only amounts with a fraction are rewritten, rounded to whole hundredths. Whole amounts are
      // skipped and so do not count as changes.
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
  // Two rows have a fraction, those that end as 100.5 and 12.25. The count is 2 and not 4 after
  // two loads, so a load starts it afresh.
  EXPECT_EQ(t.ChangeCount(), 2);
}

TEST(Editing, InsertWithoutIndexGoesBeforeTheCurrentRow) {
  TClientDataSet t;
  t.SetDataBytes(OrdersPacket());
  // Row 2 is O-001, so the new row takes place 2 and pushes O-001 to 3. Append ignores the cursor
  // and puts its row at the end, as number 8.
  t.SetRecNo(2);
  t.Insert();
  t.FieldByName("ORDERCODE")->SetAsString("NEW");
  t.Post();
  EXPECT_EQ(Column(t, "ORDERCODE"), "O-003,NEW,O-001,O-005,O-002,O-004,");
  EXPECT_EQ(t.RecNo(), 2);
  t.Append();
  t.FieldByName("ORDERCODE")->SetAsString("END");
  t.Post();
  EXPECT_EQ(t.RecNo(), 8);
}

// Writes each notification of a data link as a short text, so that a whole sequence can be
// compared at once. A change that concerns the whole record and not one field arrives with a null
// field and is written as a dash.
struct Recorder : TDataLink {
  std::vector<std::string> events;
  void ActiveChanged() override { events.push_back("active"); }
  void DataSetChanged() override { events.push_back("changed"); }
  void DataSetScrolled(int d) override { events.push_back("scrolled " + IntToStr(d)); }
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
  // Attaching, sorting and loading send notifications of their own; they are dropped so that the
  // lists hold only what follows.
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
  // Next gives the first entry. The edit is the next five: editing, the two assignments, then
  // editing and a whole-record change from Post. Append gives editing and a whole-record change.
  // O-0015 sorts in after the empty code and O-001, at index 2 counted from 0, and the cursor
  // moves on by one. Delete reports the same index and a scroll of 0, as the next row takes the
  // place.
  EXPECT_EQ(rec.events, (std::vector<std::string>{"scrolled 1", "editing", "record SEATCOUNT", "record SEATCOUNT",
                                                  "editing", "record -", "editing", "record -", "record ORDERCODE",
                                                  "editing", "inserted 2", "scrolled 1", "deleted 2", "scrolled 0"}));
  // OnDataChange gets nil for a move or a whole-record change and the field for an assignment.
  // Entering edit mode alone adds nothing here, so there are eight calls.
  EXPECT_EQ(changes,
            (std::vector<std::string>{"nil", "SEATCOUNT", "SEATCOUNT", "nil", "nil", "ORDERCODE", "nil", "nil"}));
  rec.events.clear();
  // While controls are disabled, moves and the filter send nothing. EnableControls makes up for
  // all of them with a single changed event.
  ds->DisableControls();
  ds->First();
  ds->SetFilter("SEATCOUNT > 1");
  ds->SetFiltered(true);
  ds->Last();
  EXPECT_TRUE(rec.events.empty());
  ds->EnableControls();
  EXPECT_EQ(rec.events, std::vector<std::string>{"changed"});
  // A field data link follows its field.
  TFieldDataLink link;
  int refreshed = 0;
  link.OnDataChange = [&] { ++refreshed; };
  link.SetFieldName("ORDERCODE");
  link.SetDataSource(src);
  // Attaching the link may already call the handler, so the count starts again here.
  refreshed = 0;
  ds->Edit();
  ds->FieldByName("SEATCOUNT")->SetAsInteger(6);
  // Neither entering edit mode nor changing another field refreshes this link; only its own field
  // does, as the next assignment shows.
  EXPECT_EQ(refreshed, 0);
  link.Field()->SetAsString("O-1");
  EXPECT_EQ(refreshed, 1);
  ds->Cancel();
}

}  // namespace
