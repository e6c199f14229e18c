// The client data set: persistent fields bound to a packet's columns
// (numbers converted where they fit, mismatches named), in nested details
// too; details following their master; a request and answer round; the
// data of an empty or fieldless data set.
#include "platform/db/DBClient.h"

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

// The settlement result set: persistent fields with a BCD amount and an
// integer calculated from it.
struct ResultSet {
  // Declared ahead of the pointers because members are initialised in declaration order and each
  // constructor below takes this owner's address. Nothing in the struct deletes the pointers
  // itself.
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
    // AMOUNT1 has no column in the packet. Its calculated kind is what makes BindFields give it a
    // calculation slot; as a data field it would fail with "not found".
    amount1->SetFieldName("AMOUNT1");
    amount1->SetFieldKind(fkCalculated);
    amount1->SetDataSet(cds);
    cds->SetIndexFieldNames("ACTIONCODE;SALESORT;");
    // Writing AMOUNT1 here works without an edit because the data set is in the dsCalcFields state
    // while the handler runs. Under the default rounding mode nearbyint rounds halves to the even
    // neighbour, so 12.5 becomes 12 and 13.5 becomes 14. The null test comes first so that a row
    // without an amount gets a plain 0.
    cds->OnCalcFields = [this](TDataSet*) {
      amount1->SetAsInteger(amount->IsNull() ? 0 : static_cast<int32_t>(std::nearbyint(amount->AsFloat())));
    };
  }
};

// Builds the same three rows with AMOUNT either as a float or as a BCD column, so one set of
// expectations can check both conversions into the BCD field.
std::string ResultPacket(bool amount_as_float) {
  TDataPacketBuilder b;
  b.AddString("actioncode", 8);  // letter case differs from the fields
  b.AddString("ACTIONNAME", 64);
  b.AddString("SALESORT", 2);
  if (amount_as_float)
    b.AddFloat("AMOUNT");
  else
    b.AddBCD("AMOUNT", 32, 8);
  // The rows are out of index order on purpose, with keys 02/01, 01/02 and 01/01. The empty amount
  // in the last one stands for no value.
  const char* rows[][4] = {{"02", "退票", "01", "12.5"}, {"01", "售票", "02", "13.5"}, {"01", "售票", "01", ""}};
  for (auto& r : rows) {
    b.AppendRow();
    b.SetString(0, r[0]);
    b.SetString(1, r[1]);
    b.SetString(2, r[2]);
    // An empty amount skips the setter, so the cell stays without a value; std::stod would throw
    // on an empty string.
    if (*r[3]) {
      if (amount_as_float)
        b.SetFloat(3, std::stod(r[3]));
      else
        b.SetBCD(3, r[3]);
    }
  }
  return b.Encode();
}

// Loads both packet variants into a fresh set of fields and expects the same result, then looks at
// the packet written back to see what the binding did to the columns.
TEST(PersistentFields, BindByNameConvertNumbersAndComputeCalcFields) {
  for (bool as_float : {false, true}) {
    SCOPED_TRACE(as_float ? "float column" : "BCD column");
    ResultSet rs;
    rs.cds->SetDataBytes(ResultPacket(as_float));
    // Sorted by ACTIONCODE and then SALESORT, the packet's third row (01/01) comes first, its
    // second (01/02) next and its first (02/01) last. AMOUNT1 follows the same order: no value,
    // 13.5, 12.5.
    EXPECT_EQ(Column(*rs.cds, "ACTIONCODE"), "01,01,02");
    EXPECT_EQ(Column(*rs.cds, "SALESORT"), "01,02,01");
    EXPECT_EQ(Column(*rs.cds, "AMOUNT1"), "0,14,12");  // half to even; no value gives 0
    EXPECT_EQ(rs.cds->FieldCount(), 4);                // ACTIONNAME has no persistent field
    // The packet written back still carries every column.
    TDataPacket p = rs.cds->DataPacket();
    EXPECT_EQ(p.FieldIndex("ACTIONNAME"), 1);
    // In the float round this shows that the column took on the field's type: a float came in and
    // BCD goes out.
    EXPECT_EQ(p.Fields[3].BaseType(), dptBCD);
  }
}

// Offers a data set that already holds a good row one unsuitable packet per case, and checks two
// things: the message names QTY, and the earlier row is still there.
TEST(PersistentFields, MismatchesNameTheField) {
  // The build function fills in the unsuitable packet, and message is the part of the error text
  // that must appear. The fields are the same in all cases, CODE as string and QTY as integer.
  struct Case {
    const char* name;
    std::function<void(TDataPacketBuilder&)> build;
    const char* message;
  } cases[] = {
      {"text into integer",
       [](TDataPacketBuilder& b) {
         b.AddString("CODE", 8);
         // The column type alone is at odds with the integer field here, so the message speaks of
         // types and not of the value.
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
         // A float column as such is accepted, as the good packet below shows with 3. It is the
         // fraction in 12.5 that an integer cannot hold.
         b.SetFloat(1, 12.5);
       },
       "Field 'QTY': the value 12.5 does not fit in Integer"},
      {"too large for integer",
       [](TDataPacketBuilder& b) {
         b.AddString("CODE", 8);
         b.AddLargeInt("QTY");
         b.AppendRow();
         // 5000000000 is above 2147483647, the largest 32-bit integer, so the value is refused
         // although the column is an integer one.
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
    // QTY comes as a float even in the good packet. The whole value 3 converts, which the
    // assertion below confirms before the unsuitable packet is tried.
    good.AddFloat("QTY");
    good.AppendRow();
    good.SetString(0, "A");
    good.SetFloat(1, 3);
    ds->SetDataBytes(good.Encode());
    ASSERT_EQ(qty->AsInteger(), 3);
    TDataPacketBuilder b;
    c.build(b);
    // The matcher checks the exception type as well as the text. HasSubstr leaves room for text
    // around the expected part, such as the data set's name in front.
    EXPECT_THAT([&] { ds->SetDataBytes(b.Encode()); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr(c.message)));
    EXPECT_EQ(code->AsString(), "A");
  }
}

// A section whose floors and rows come with the column types the server
// chose: FLOORNO and ROWNO as `floor_no` / `row_no` (one value each).
std::string SectionPacket(TDataPacketField floor_no, TDataPacketValue floor_value, TDataPacketField row_no,
                          TDataPacketValue row_value) {
  TDataPacket p;
  // The column positions matter to the checks further down: inside qryFloor, NAME is 0, FLOORNO is
  // 1 and qryRow is 2; inside qryRow, the row number is 0.
  p.Fields = {StringField("SECTIONCODE", 8),
              NestedField("qryFloor", {StringField("NAME", 16), floor_no,
                                       NestedField("qryRow", {row_no, StringField("NAME", 16)})})};
  // Built from the inside out, since a nested value is made from finished rows: the seat row goes
  // into the floor, and the floor into section S1. S2 gets an empty detail.
  TDataPacketRows rows = {Row({row_value, Text("一排")})};
  TDataPacketRows floors = {Row({Text("一楼"), floor_value, TDataPacketValue::FromDetails(rows)})};
  p.Rows = {Row({Text("S1"), TDataPacketValue::FromDetails(floors)}),
            Row({Text("S2"), TDataPacketValue::FromDetails({})})};
  return EncodeDataPacket(p);
}

// cdsSection / cdsFloor / cdsRow with persistent fields, floors and rows
// held as small integers.
struct SectionSets {
  TComponent owner;
  TClientDataSet* section = new TClientDataSet(&owner);
  TClientDataSet* floor = new TClientDataSet(&owner);
  TClientDataSet* row = new TClientDataSet(&owner);
  // Kept as members because the tests read and edit them; the constructor fills them in. The other
  // fields are reached by name or not at all.
  TSmallintField* floor_no = nullptr;
  TSmallintField* row_no = nullptr;

  SectionSets() {
    section->SetName("cdsSection");
    floor->SetName("cdsFloor");
    row->SetName("cdsRow");
    auto* code = new TStringField(&owner);
    code->SetFieldName("SECTIONCODE");
    code->SetSize(8);
    code->SetDataSet(section);
    auto* qry_floor = new TDataSetField(&owner);
    qry_floor->SetFieldName("qryFloor");
    qry_floor->SetDataSet(section);
    floor_no = new TSmallintField(&owner);
    floor_no->SetFieldName("FLOORNO");
    floor_no->SetDataSet(floor);
    auto* floor_name = new TStringField(&owner);
    floor_name->SetFieldName("NAME");
    floor_name->SetSize(16);
    floor_name->SetDataSet(floor);
    auto* qry_row = new TDataSetField(&owner);
    qry_row->SetFieldName("qryRow");
    qry_row->SetDataSet(floor);
    row_no = new TSmallintField(&owner);
    row_no->SetFieldName("ROWNO");
    row_no->SetDataSet(row);
    // The links are made last, when the nested fields already belong to their masters. The section
    // is still closed, so the details open with its first load.
    floor->SetDataSetField(qry_floor);
    row->SetDataSetField(qry_row);
  }
};

// Loads go through the section alone, yet a mismatch one or two levels down must be found, and the
// message must carry the name of the detail data set it belongs to, such as "cdsRow:". A smallint
// ends at 32767, which is why 70000 is refused while 2 from a four-byte column is taken.
TEST(DetailPersistentFields, ConvertNumbersWhereTheyFitAndNameTheFieldWhereNot) {
  struct Case {
    const char* name;
    TDataPacketField floor_no;
    TDataPacketValue floor_value;
    TDataPacketField row_no;
    TDataPacketValue row_value;
    const char* error;  // "" = accepted
  } cases[] = {
      {"integers of other sizes and a whole float", IntegerField("FLOORNO", 4), TDataPacketValue::FromInt(2),
       FloatField("ROWNO"), TDataPacketValue::FromFloat(7), ""},
      {"floor number too large", IntegerField("FLOORNO", 4), TDataPacketValue::FromInt(70000), IntegerField("ROWNO", 2),
       TDataPacketValue::FromInt(1), "cdsFloor: Field 'FLOORNO': the value 70000 does not fit in Smallint"},
      {"fraction in a row number", IntegerField("FLOORNO", 2), TDataPacketValue::FromInt(1), FloatField("ROWNO"),
       TDataPacketValue::FromFloat(1.5), "cdsRow: Field 'ROWNO': the value 1.5 does not fit in Smallint"},
      {"text in a floor number", StringField("FLOORNO", 4), Text("2"), IntegerField("ROWNO", 2),
       TDataPacketValue::FromInt(1), "cdsFloor: Type mismatch for field 'FLOORNO', expecting: Smallint actual: String"},
      {"row number missing", IntegerField("FLOORNO", 2), TDataPacketValue::FromInt(1), IntegerField("ROWKIND", 2),
       TDataPacketValue::FromInt(1), "cdsRow: Field 'ROWNO' not found"},
  };
  // Its columns already have the smallint's size of two bytes, so the starting load needs no
  // conversion. The values 3 and 4 differ from those in the cases, so a row left in place can be
  // told from a new one.
  const std::string good = SectionPacket(IntegerField("FLOORNO", 2), TDataPacketValue::FromInt(3),
                                         IntegerField("ROWNO", 2), TDataPacketValue::FromInt(4));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each case, so that an earlier refusal or edit cannot influence the next one.
    SectionSets s;
    s.section->SetDataBytes(good);
    ASSERT_EQ(s.floor_no->AsInteger(), 3);
    const std::string bytes = SectionPacket(c.floor_no, c.floor_value, c.row_no, c.row_value);
    if (*c.error) {
      // The fault lies in a detail, but the whole load is refused: the section must not move on to
      // new rows while its details cannot show theirs.
      EXPECT_THAT([&] { s.section->SetDataBytes(bytes); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr(c.error)));
      // The earlier rows stay, in master and details alike.
      EXPECT_EQ(s.section->FieldByName("SECTIONCODE")->AsString(), "S1");
      EXPECT_EQ(s.floor_no->AsInteger(), 3);
      EXPECT_EQ(s.row_no->AsInteger(), 4);
      continue;
    }
    s.section->SetDataBytes(bytes);
    EXPECT_EQ(s.floor_no->AsInteger(), 2);
    EXPECT_EQ(s.row_no->AsInteger(), 7);
    // Values of the field's own type: an edit and the written packet keep them.
    s.row->Edit();
    s.row_no->SetAsInteger(8);
    s.row->Post();
    // Without the merge the edited row would be written together with its change log, and its
    // untouched cells as "not changed". Merged, the packet holds plain rows that can be read by
    // position.
    s.section->MergeChangeLog();
    TDataPacket p = DecodeDataPacket(s.section->DataBytes());
    const TDataPacketField& qf = p.Fields[1];
    EXPECT_EQ(qf.Children[1].BaseType(), dptInt);
    // FLOORNO arrived with four bytes and ROWNO as a float. Both are written with two bytes, the
    // size of the smallint fields that took them.
    EXPECT_EQ(qf.Children[1].Size, 2);
    EXPECT_EQ(qf.Children[2].Children[0].Size, 2);
    const auto& floors = p.Rows[0].Values[1].Details();
    // An assertion and not an expectation, because the next lines index into this list.
    ASSERT_EQ(floors.size(), 1u);
    EXPECT_EQ(floors[0].Values[1].Int, 2);
    // 8 is the edited row number; the loaded one was 7.
    EXPECT_EQ(floors[0].Values[2].Details().at(0).Values[0].Int, 8);
  }
}

TEST(DetailPersistentFields, DetailKeepsItsOwnFilterAndIndexAsTheMasterMoves) {
  TComponent owner;
  auto* section = new TClientDataSet(&owner);
  auto* floor = new TClientDataSet(&owner);
  TDataPacket p;
  p.Fields = {StringField("SECTIONCODE", 8),
              NestedField("qryFloor", {StringField("NAME", 16), IntegerField("FLOORNO", 2)})};
  // Makes one floor row with its cells in the order of the two nested columns, NAME and FLOORNO.
  auto floor_row = [](const char* name, int no) { return Row({Text(name), TDataPacketValue::FromInt(no)}); };
  p.Rows = {
      Row({Text("S1"), TDataPacketValue::FromDetails({floor_row("F3", 3), floor_row("F1", 1), floor_row("F2", 2)})}),
      Row({Text("S2"), TDataPacketValue::FromDetails({floor_row("G2", 2), floor_row("G0", 0)})})};
  section->SetDataBytes(EncodeDataPacket(p));
  // Index and filter are set while the detail is closed and has no fields. They are kept as they
  // are and resolved when the detail opens, which happens on binding.
  floor->SetIndexFieldNames("NAME");
  floor->SetFilter("FLOORNO<>'2'");
  floor->SetFiltered(true);
  floor->SetDataSetField(dynamic_cast<TDataSetField*>(section->FieldByName("qryFloor")));
  // The section's first row holds F3, F1 and F2. The index puts them in the order F1, F2, F3, and
  // the filter drops F2, whose FLOORNO is 2.
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F3");
  section->Next();
  // In S2 the filter drops G2 and leaves G0, without index or filter having been set again.
  EXPECT_EQ(Column(*floor, "NAME"), "G0");
  // The reload puts the section back on its first row, and the detail must follow with the same
  // index and filter.
  section->SetDataBytes(EncodeDataPacket(p));
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F3");
}

// A section with two floors, each with rows.
std::string SectionPacket() {
  TDataPacket p;
  p.Fields.push_back(StringField("SECTIONCODE", 8));
  p.Fields.push_back(
      NestedField("qryFloor", {StringField("NAME", 16), NestedField("qryRow", {StringField("ROWNO", 4)})}));
  // Takes a floor's name and its row numbers and nests the rows into one cell, in the order given.
  auto floor = [](const char* name, std::vector<const char*> rows) {
    TDataPacketRow r;
    r.Values.push_back(Text(name));
    TDataPacketRows details;
    for (auto x : rows) {
      TDataPacketRow d;
      d.Values.push_back(Text(x));
      details.push_back(d);
    }
    r.Values.push_back(TDataPacketValue::FromDetails(details));
    return r;
  };
  TDataPacketRow s1;
  s1.Values.push_back(Text("S1"));
  // Floors and rows are listed out of order, so that a sorted result can only come from the
  // details' own indexes.
  s1.Values.push_back(TDataPacketValue::FromDetails({floor("F2", {"3", "1", "2"}), floor("F1", {"9"})}));
  TDataPacketRow s2;
  s2.Values.push_back(Text("S2"));
  s2.Values.push_back(TDataPacketValue::FromDetails({}));
  p.Rows = {s1, s2};
  return EncodeDataPacket(p);
}

// Runs a chain of three data sets, section to floor to row, through moving, editing, writing,
// reloading and closing. None has persistent fields, so the fields are made from the packet's
// columns.
TEST(NestedDetail, FollowsItsMasterWithItsOwnIndex) {
  TComponent owner;
  auto* section = new TClientDataSet(&owner);
  auto* floor = new TClientDataSet(&owner);
  auto* row = new TClientDataSet(&owner);
  section->SetDataBytes(SectionPacket());
  floor->SetIndexFieldNames("NAME");
  floor->SetDataSetField(dynamic_cast<TDataSetField*>(section->FieldByName("qryFloor")));
  row->SetIndexFieldNames("ROWNO");
  // The floor must be bound before this line: its qryRow field does not exist until the floor
  // opens and makes its fields from the nested columns.
  row->SetDataSetField(dynamic_cast<TDataSetField*>(floor->FieldByName("qryRow")));
  ASSERT_TRUE(floor->Active());
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F2");
  // The floor stands on F1 by its index, although F2 is first in the packet, so the rows shown are
  // those of F1.
  EXPECT_EQ(Column(*row, "ROWNO"), "9");
  floor->Next();
  EXPECT_EQ(Column(*row, "ROWNO"), "1,2,3");
  section->Next();
  // S2 has no floors. The floor data set stays open with no rows, and the row data set below it,
  // now without a current master row, is empty too.
  EXPECT_TRUE(floor->IsEmpty());
  EXPECT_TRUE(row->IsEmpty());
  section->First();
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F2");
  // An edit in a detail stays with its master row and reaches the written packet.
  floor->Last();
  // The floor is on F2 and the row data set on its first row by index, "1". Changing that to "0"
  // gives 0,2,3.
  row->Edit();
  row->FieldByName("ROWNO")->SetAsString("0");
  row->Post();
  // Leaving the section and coming back makes both details show their rows anew, so the edit is
  // read from the master's data and not from what was still on display.
  section->Next();
  section->First();
  floor->Last();
  EXPECT_EQ(Column(*row, "ROWNO"), "0,2,3");
  section->MergeChangeLog();
  TClientDataSet copy;
  copy.SetDataBytes(section->DataBytes());
  TClientDataSet copy_floor;
  copy_floor.SetDataSetField(dynamic_cast<TDataSetField*>(copy.FieldByName("qryFloor")));
  // The copy's detail has no index, so the floors appear in stored order, F2 before F1. The index
  // of the first detail did not reorder the rows that were written.
  EXPECT_EQ(Column(copy_floor, "NAME"), "F2,F1");
  // Reloading the master keeps the detail bound.
  section->SetDataBytes(SectionPacket());
  // The new packet has the same column names and types, so the section keeps its field objects,
  // and with them the link to the floor.
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F2");
  // Closing passes down the chain: the floor closes because the section did, and the row data set
  // because the floor did.
  section->Close();
  EXPECT_FALSE(floor->Active());
  EXPECT_FALSE(row->Active());
}

// The ticket round: a persistent-field data set that starts empty, takes a
// request row by an edit, sends it as plain data, and takes back the
// server's answer, which may be no packet at all.
TEST(ClientDataSet, TicketRequestAnswerAndNoAnswer) {
  TComponent owner;
  auto* ticket = new TClientDataSet(&owner);
  ticket->SetName("cdsTicket");
  // Names, sizes and attaches a field, then returns it so that the caller can set more on it. A
  // size of 0 leaves the field's own default, as for the float.
  auto add = [&](TField* f, const char* name, int size = 0) {
    f->SetFieldName(name);
    if (size) f->SetSize(size);
    f->SetDataSet(ticket);
    return f;
  };
  add(new TStringField(&owner), "NODECODE", 2)->SetRequired(true);
  add(new TStringField(&owner), "BARCODE", 24);
  add(new TFloatField(&owner), "PARVALUE");
  add(new TStringField(&owner), "ORDERNO", 8);
  add(new TStringField(&owner), "TICKETCODE", 8)->SetRequired(true);
  TField* qr = add(new TStringField(&owner), "QRCODE", 100);
  // The kind may change after the field was attached, because the data set is still closed;
  // calculation slots are given out on opening.
  qr->SetFieldKind(fkCalculated);
  ticket->OnCalcFields = [](TDataSet* d) {
    d->FieldByName("QRCODE")->SetAsString(Trim(d->FieldByName("ORDERNO")->AsString()) + "+" +
                                          Trim(d->FieldByName("BARCODE")->AsString()));
  };
  // No definitions exist yet, so the columns come from the persistent fields. QRCODE is calculated
  // and gets no column.
  ticket->CreateDataSet();
  // The first round edits an empty data set and so inserts. The second finds the server's answer
  // row and changes it, which is why the request holds one row both times.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ticket->Edit();  // inserts when empty
    ticket->FieldByName("NODECODE")->SetAsString("01");
    ticket->FieldByName("TICKETCODE")->SetAsString("T1");
    ticket->FieldByName("BARCODE")->SetAsString(" 123");
    ticket->Post();
    // Turns the posted row into plain data; otherwise the request would carry it as a logged
    // change, and the two checks on status and log would fail.
    ticket->MergeChangeLog();
    TDataPacket request = DecodeDataPacket(VarArrayBytes(ticket->Data()));
    ASSERT_EQ(request.Rows.size(), 1u);
    EXPECT_EQ(request.Rows[0].Status, dprsUnmodified);
    EXPECT_TRUE(request.ChangeLog().empty());
    EXPECT_EQ(request.Rows[0].Values[request.FieldIndex("TICKETCODE")].Str, "T1");
    if (round == 0) {
      // The answer: a packet of the ticket fields, in another column order.
      TDataPacketBuilder b;
      b.AddString("TICKETCODE", 8);
      b.AddString("ORDERNO", 8);
      b.AddString("BARCODE", 24);
      b.AddString("NODECODE", 2);
      b.AddFloat("PARVALUE");
      b.AppendRow();
      b.SetString(0, "T2");
      b.SetString(1, "A01 ");
      b.SetString(2, "555");
      b.SetString(3, "01");
      b.SetFloat(4, 12.345);
      ticket->SetData(Variant::FromByteString(b.Encode()));
      // Both parts are trimmed, so "A01 " and "555" give "A01+555". It also shows that the columns
      // were matched by name, not by position.
      EXPECT_EQ(ticket->FieldByName("QRCODE")->AsString(), "A01+555");
      EXPECT_DOUBLE_EQ(ticket->FieldByName("PARVALUE")->AsFloat(), 12.345);
    } else {
      // A null answer closes the data set, but the definitions stored at the last load remain, so
      // CreateDataSet can open it again.
      ticket->SetData(Variant::Null());  // no answer
      EXPECT_FALSE(ticket->Active());
      ticket->CreateDataSet();  // anew, empty, from the stored definitions
      EXPECT_TRUE(ticket->IsEmpty());
      ticket->Edit();
      EXPECT_EQ(ticket->State(), dsInsert);
      ticket->FieldByName("ORDERNO")->SetAsString("B02");
      ticket->FieldByName("BARCODE")->SetAsString("9");
      // The row is not posted yet: the calculated field is worked out again after each write to a
      // data field and read from the edit buffer.
      EXPECT_EQ(ticket->FieldByName("QRCODE")->AsString(), "B02+9");
      ticket->Cancel();
    }
  }
}

TEST(ClientDataSet, DataOfAnEmptyOrFieldlessDataSet) {
  TClientDataSet remark;
  EXPECT_TRUE(remark.Data().IsNull());
  TClientDataSet t;
  t.FieldDefs().Add("TICKETCODE", ftString, 20);
  t.CreateDataSet();
  // A data set with columns but no rows still gives a packet; a null variant is kept for one that
  // has no definitions either.
  TDataPacket p = DecodeDataPacket(VarArrayBytes(t.Data()));
  EXPECT_EQ(p.Fields.size(), 1u);
  EXPECT_TRUE(p.Rows.empty());
  t.SetData(Variant::Null());
  EXPECT_FALSE(t.Active());
  t.CreateDataSet();  // again from the stored definitions
  EXPECT_TRUE(t.Active());
  // The bytes fail to decode, so the load stops before the open data set is touched.
  EXPECT_THROW(t.SetDataBytes("not a packet"), EDataPacketError);
  EXPECT_TRUE(t.Active());
}

}  // namespace
