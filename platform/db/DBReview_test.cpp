// Client data sets: persistent fields of nested details, details with their
// own filter, and data that survives being written and read again.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"

namespace {

using testing::HasSubstr;

// Reads each row by its position, so the data set's current row plays no part in the result. With
// no rows the name is never looked up and the text is empty.
std::string Column(TDataSet& ds, const char* field) {
  std::string out;
  for (int i = 0; i < ds.RecordCount(); ++i) {
    if (i) out += ',';
    out += ds.TextAt(i, ds.FieldByName(field));
  }
  return out;
}

// The builder fills in the wire type of the field, and returning by value copies the description
// out before the builder goes out of scope.
TDataPacketField Str(const std::string& name, int width) {
  TDataPacketBuilder b;
  b.AddString(name, width);
  return b.Field(0);
}

// The size is the integer's width in bytes: the cases below pass 4 for a column holding 70000 and
// 2 for one that matches a Smallint field.
TDataPacketField Int(const std::string& name, int size) {
  TDataPacketBuilder b;
  b.AddInteger(name, size);
  return b.Field(0);
}

TDataPacketField Float(const std::string& name) {
  TDataPacketBuilder b;
  b.AddFloat(name);
  return b.Field(0);
}

// Filled in by hand instead of through a builder. Size holds the number of child fields, so it
// must be read before the move empties the list; qryFloor with its three children gets 3.
TDataPacketField Nested(const std::string& name, std::vector<TDataPacketField> children) {
  TDataPacketField f;
  f.Name = name;
  f.Type = dptNestedWord;
  f.Size = static_cast<uint16_t>(children.size());
  f.Children = std::move(children);
  return f;
}

// Values go by position, so they must stand in the order of the fields of the packet or detail
// they belong to.
TDataPacketRow Row(std::vector<TDataPacketValue> values) {
  TDataPacketRow r;
  r.Values = std::move(values);
  return r;
}

TDataPacketValue S(const char* s) { return TDataPacketValue::FromString(s); }

// A section whose floors and rows come with the column types the server
// chose: FLOORNO and ROWNO as `floor_no` / `row_no` (one value each).
std::string SectionPacket(TDataPacketField floor_no, TDataPacketValue floor_value, TDataPacketField row_no,
                          TDataPacketValue row_value) {
  TDataPacket p;
  // The positions matter to the checks further down: qryFloor is field 1 of the section, FLOORNO
  // child 1 of qryFloor, qryRow its child 2, and ROWNO child 0 of that.
  p.Fields = {Str("SECTIONCODE", 8),
              Nested("qryFloor", {Str("NAME", 16), floor_no, Nested("qryRow", {row_no, Str("NAME", 16)})})};
  // Built from the inside out, since a row takes its details as a finished value: seat rows first,
  // then the floor that holds them, then the sections.
  TDataPacketRows rows = {Row({row_value, S("一排")})};
  TDataPacketRows floors = {Row({S("一楼"), floor_value, TDataPacketValue::FromDetails(rows)})};
  // S1 carries the one floor with its one row; S2 has a detail value with no records in it.
  p.Rows = {Row({S("S1"), TDataPacketValue::FromDetails(floors)}),
            Row({S("S2"), TDataPacketValue::FromDetails({})})};
  return EncodeDataPacket(p);
}

// cdsSection / cdsFloor / cdsRow with persistent fields, floors and rows
// held as small integers.
struct SectionSets {
  // Must stay the first member: members are initialised in order of declaration, and the data sets
  // below are constructed with its address.
  TComponent owner;
  TClientDataSet* section = new TClientDataSet(&owner);
  TClientDataSet* floor = new TClientDataSet(&owner);
  TClientDataSet* row = new TClientDataSet(&owner);
  // Kept as members so that the tests read the details' current values through the persistent
  // fields themselves.
  TSmallintField* floor_no = nullptr;
  TSmallintField* row_no = nullptr;

  SectionSets() {
    // The names show up in results: an error in a detail is expected to begin with the name of its
    // own data set, as in "cdsFloor: Field 'FLOORNO'".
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
    // Smallint whatever the packet brings, so a column of another type has to be converted on
    // loading or refused.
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
    // Chains the details: floor shows the records in qryFloor of the current section, and row
    // those in qryRow of the current floor. Loading the section alone therefore fills all three.
    floor->SetDataSetField(qry_floor);
    row->SetDataSetField(qry_row);
  }
};

// Every case loads a good packet and then a second one into the same three data sets, so a refused
// load can be checked for leaving the first in place.
TEST(DetailPersistentFields, ConvertNumbersWhereTheyFitAndNameTheFieldWhereNot) {
  struct Case {
    const char* name;
    TDataPacketField floor_no;
    TDataPacketValue floor_value;
    TDataPacketField row_no;
    TDataPacketValue row_value;
    const char* error;  // "" = accepted
  } cases[] = {
      {"integers of other sizes and a whole float", Int("FLOORNO", 4), TDataPacketValue::FromInt(2), Float("ROWNO"),
       TDataPacketValue::FromFloat(7), ""},
      {"floor number too large", Int("FLOORNO", 4), TDataPacketValue::FromInt(70000), Int("ROWNO", 2),
       TDataPacketValue::FromInt(1), "cdsFloor: Field 'FLOORNO': the value 70000 does not fit in Smallint"},
      {"fraction in a row number", Int("FLOORNO", 2), TDataPacketValue::FromInt(1), Float("ROWNO"),
       TDataPacketValue::FromFloat(1.5), "cdsRow: Field 'ROWNO': the value 1.5 does not fit in Smallint"},
      {"text in a floor number", Str("FLOORNO", 4), S("2"), Int("ROWNO", 2), TDataPacketValue::FromInt(1),
       "cdsFloor: Type mismatch for field 'FLOORNO', expecting: Smallint actual: String"},
      {"row number missing", Int("FLOORNO", 2), TDataPacketValue::FromInt(1), Int("ROWKIND", 2),
       TDataPacketValue::FromInt(1), "cdsRow: Field 'ROWNO' not found"},
  };
  // The numbers 3 and 4 occur in no case below, so finding them after a failed load shows that
  // they come from this packet.
  const std::string good =
      SectionPacket(Int("FLOORNO", 2), TDataPacketValue::FromInt(3), Int("ROWNO", 2), TDataPacketValue::FromInt(4));
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    SectionSets s;
    s.section->SetDataBytes(good);
    ASSERT_EQ(s.floor_no->AsInteger(), 3);
    const std::string bytes = SectionPacket(c.floor_no, c.floor_value, c.row_no, c.row_value);
    if (*c.error) {
      // The call is made on the master although the bad column lies one or two levels down; the
      // error must come out of this call and name the detail.
      EXPECT_THAT([&] { s.section->SetDataBytes(bytes); }, testing::ThrowsMessage<EDatabaseError>(HasSubstr(c.error)));
      // The earlier rows stay, in master and details alike.
      EXPECT_EQ(s.section->FieldByName("SECTIONCODE")->AsString(), "S1");
      EXPECT_EQ(s.floor_no->AsInteger(), 3);
      EXPECT_EQ(s.row_no->AsInteger(), 4);
      continue;
    }
    s.section->SetDataBytes(bytes);
    // The floor number came as a four-byte integer and the row number as the float 7.0; both have
    // whole values within Smallint's range.
    EXPECT_EQ(s.floor_no->AsInteger(), 2);
    EXPECT_EQ(s.row_no->AsInteger(), 7);
    // Values of the field's own type: an edit and the written packet keep them.
    s.row->Edit();
    s.row_no->SetAsInteger(8);
    s.row->Post();
    // Merging turns the edit into plain data, so the decoded packet holds one record for the
    // edited row and the fixed positions below find it.
    s.section->MergeChangeLog();
    TDataPacket p = DecodeDataPacket(s.section->DataBytes());
    const TDataPacketField& qf = p.Fields[1];
    // The written columns follow the persistent fields and not the packet that was loaded: two
    // bytes each, though they arrived as a four-byte integer and a float.
    EXPECT_EQ(qf.Children[1].BaseType(), dptInt);
    EXPECT_EQ(qf.Children[1].Size, 2);
    EXPECT_EQ(qf.Children[2].Children[0].Size, 2);
    const auto& floors = p.Rows[0].Values[1].Details();
    ASSERT_EQ(floors.size(), 1u);
    EXPECT_EQ(floors[0].Values[1].Int, 2);
    // Value 2 of the floor is its qryRow details, and value 0 of the first record there is ROWNO,
    // now 8 after the edit.
    EXPECT_EQ(floors[0].Values[2].Details().at(0).Values[0].Int, 8);
  }
}

TEST(DetailPersistentFields, DetailKeepsItsOwnFilterAndIndexAsTheMasterMoves) {
  TComponent owner;
  auto* section = new TClientDataSet(&owner);
  auto* floor = new TClientDataSet(&owner);
  TDataPacket p;
  p.Fields = {Str("SECTIONCODE", 8), Nested("qryFloor", {Str("NAME", 16), Int("FLOORNO", 2)})};
  auto floor_row = [](const char* name, int no) { return Row({S(name), TDataPacketValue::FromInt(no)}); };
  // The floors are out of name order on purpose. Sorted by NAME they are F1, F2, F3, and the
  // filter on FLOORNO then drops F2, which leaves "F1,F3".
  p.Rows = {Row({S("S1"), TDataPacketValue::FromDetails({floor_row("F3", 3), floor_row("F1", 1), floor_row("F2", 2)})}),
            Row({S("S2"), TDataPacketValue::FromDetails({floor_row("G2", 2), floor_row("G0", 0)})})};
  section->SetDataBytes(EncodeDataPacket(p));
  // Index and filter are set before the detail is linked to any data, so they have to take hold
  // when the rows arrive.
  floor->SetIndexFieldNames("NAME");
  floor->SetFilter("FLOORNO<>'2'");
  floor->SetFiltered(true);
  floor->SetDataSetField(dynamic_cast<TDataSetField*>(section->FieldByName("qryFloor")));
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F3");
  section->Next();
  // On S2 the filter drops G2 and leaves G0, so both settings outlast the master's move.
  EXPECT_EQ(Column(*floor, "NAME"), "G0");
  // Loaded while the master stands on S2: afterwards it must be on its first record again, with
  // the detail showing S1's floors, still sorted and filtered.
  section->SetDataBytes(EncodeDataPacket(p));
  EXPECT_EQ(Column(*floor, "NAME"), "F1,F3");
}

// ---------------------------------------------------------------------------

// A server packet with one field of every kind a data set holds, the field
// attributes, data-set properties, and a row of NULLs.
std::string ServerPacket() {
  // Each Add call returns the column's index, which the setters below take, so the columns can be
  // reordered here without touching the values.
  TDataPacketBuilder b;
  const int code = b.AddString("CODE", 10);
  const int name = b.AddFixedString("NAME", 300);
  const int wide = b.AddWideString("WIDE", 5);
  const int qty = b.AddInteger("QTY");
  const int small = b.AddSmallInt("SMALL");
  const int big = b.AddLargeInt("BIG");
  const int word = b.AddUnsigned("WORD", 2);
  const int id = b.AddAutoInc("ID");
  const int flag = b.AddBoolean("FLAG");
  const int rate = b.AddFloat("RATE");
  const int money = b.AddMoney("MONEY");
  const int price = b.AddBCD("PRICE", 12, 2);
  const int fprice = b.AddFMTBCD("FPRICE", 10, 4);
  const int day = b.AddDate("DAY");
  const int time = b.AddTime("TIME");
  const int at = b.AddDateTime("AT");
  const int sold = b.AddSQLTimeStamp("SOLD");
  const int memo = b.AddMemo("MEMO");
  const int blob = b.AddBlob("BLOB");
  b.Field(code).Attributes |= dpaRequired;
  b.Field(name).Attributes |= dpaHidden;
  b.SetParam(TDataPacketProp::Integers("DEFAULT_ORDER", {1}, 2));
  b.SetParam(TDataPacketProp::Integer("LCID", 2052));
  const TDateTime when = EncodeDate(2026, 12, 18) + EncodeTime(9, 30, 15, 250);
  // Three filled rows let the round-trip test change the first, delete the second and leave the
  // third as it came.
  for (const char* c : {"P001", "P002", "P003"}) {
    b.AppendRow();
    b.SetString(code, c);
    b.SetString(name, std::string("成人票") + c);
    b.SetString(wide, "名");
    b.SetInteger(qty, 3);
    b.SetInteger(small, -2);
    // Too large for 32 bits, so a column cut to that width on the way would show.
    b.SetInteger(big, 5000000000LL);
    b.SetInteger(word, 65535);
    b.SetInteger(id, 42);
    b.SetBoolean(flag, true);
    b.SetFloat(rate, 0.1);
    b.SetFloat(money, 80.5);
    b.SetBCD(price, "-12.50");
    b.SetBCD(fprice, "3.1416");
    b.SetDateTime(day, when);
    b.SetDateTime(time, when);
    b.SetDateTime(at, when);
    b.SetDateTime(sold, when);
    b.SetString(memo, std::string(400, 'm') + "备注\r\n");
    // The length is given because the data begins with a zero byte, at which a plain C string
    // would end.
    b.SetBytes(blob, std::string("\0\1\2", 3));
  }
  b.AppendRow();
  b.SetString(code, "P004");  // every other field NULL
  return b.Encode();
}

// Every field's name, type, size, flags and every row's texts.
std::string Describe(TDataSet& ds) {
  // Flattens a data set into one text so that two can be compared with a single check. The
  // "<null>" mark keeps a NULL apart from an empty text.
  std::string out;
  for (TField* f : ds.Fields().List())
    out += f->FieldName() + ":" + FieldTypeName(f->DataType()) + ":" + IntToStr(f->Size()) +
           (f->Required() ? ":req" : "") + (f->ReadOnly() ? ":ro" : "") + (f->Visible() ? "" : ":hidden") + " ";
  for (int i = 0; i < ds.RecordCount(); ++i) {
    out += "\n";
    for (TField* f : ds.Fields().List()) out += (ds.IsNullAt(i, f) ? std::string("<null>") : ds.TextAt(i, f)) + "|";
  }
  return out;
}

TEST(DataRoundTrip, WrittenDataReadsBackAsTheSameDataSet) {
  const std::string server = ServerPacket();
  TClientDataSet ds;
  ds.SetDataBytes(server);
  // Unchanged, the data set writes the server's bytes.
  EXPECT_EQ(ds.DataBytes(), server);

  // Edits of every kind: the change log comes back with the rows.
  ds.First();
  // The edits cover a changed value, a value cleared to NULL, a deleted row (P002, reached by
  // Next) and an appended row that leaves most fields unset.
  ds.Edit();
  ds.FieldByName("QTY")->SetAsInteger(9);
  ds.FieldByName("NAME")->Clear();
  ds.Post();
  ds.Next();
  ds.Delete();
  ds.Append();
  ds.FieldByName("CODE")->SetAsString("P005");
  ds.FieldByName("PRICE")->SetAsString("7.25");
  ds.FieldByName("SOLD")->SetAsDateTime(EncodeDate(2025, 1, 2) + EncodeTime(3, 4, 5, 6));
  ds.Post();
  const std::string written = ds.DataBytes();
  TClientDataSet copy;
  // Loads through the Variant form of the data, while the other loads in this test use the raw
  // bytes.
  copy.SetData(ds.Data());
  EXPECT_EQ(Describe(copy), Describe(ds));
  EXPECT_EQ(copy.ChangeCount(), ds.ChangeCount());
  EXPECT_EQ(copy.DataBytes(), written);
  std::vector<TDataPacketProp> params = DecodeDataPacket(written).Params;
  // The change log is the one parameter the edits may add; without it the list must equal the
  // server's, DEFAULT_ORDER and LCID included.
  RemoveDataPacketProp(params, "CHANGE_LOG");
  EXPECT_EQ(params, DecodeDataPacket(server).Params);
  // The copy can only undo the edits if the original rows travelled with the change log. Both sets
  // must return to the server's state, the copy byte for byte.
  copy.CancelUpdates();
  ds.CancelUpdates();
  EXPECT_EQ(Describe(copy), Describe(ds));
  EXPECT_EQ(copy.DataBytes(), server);
}

TEST(DataRoundTrip, TextThatIsNoWireCharacterIsWrittenBackAsItCame) {
  // A server column cut inside a double-byte character: the bytes do not
  // convert, and the data set must still write them back unchanged.
  TDataPacket p;
  p.Fields = {Str("CNAME", 20), Int("NO", 4)};
  p.Rows = {Row({TDataPacketValue::FromBytes(std::string("\xB4\xF3\xBE", 3)), TDataPacketValue::FromInt(1)})};
  const std::string server = EncodeDataPacket(p);
  // Guards the premise: if the decoder had turned these three bytes into text, the checks below
  // would not test raw bytes at all.
  ASSERT_EQ(DecodeDataPacket(server).Rows[0].Values[0].Kind, dvkBytes);
  TClientDataSet ds;
  ds.SetDataBytes(server);
  EXPECT_EQ(ds.DataBytes(), server);
  // Editing the other column forces the record to be written as a changed one, so the bytes can no
  // longer pass merely because nothing was touched.
  ds.Edit();
  ds.FieldByName("NO")->SetAsInteger(2);
  ds.Post();
  TDataPacket again = DecodeDataPacket(ds.DataBytes());
  EXPECT_EQ(again.ResolvedValue(0, 0).Str, std::string("\xB4\xF3\xBE", 3));  // not changed by the edit
}

// The ticket round: a persistent-field data set that starts empty, takes a
// request row by an edit, sends it as plain data, and takes back the
// server's answer, which may be no packet at all.
TEST(DataRoundTrip, TicketRequestAnswerAndNoAnswer) {
  TComponent owner;
  auto* ticket = new TClientDataSet(&owner);
  ticket->SetName("cdsTicket");
  // Size 0 means the field's own size is left alone, as for the float. Returning the field lets
  // the caller go on to set it required or calculated.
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
  qr->SetFieldKind(fkCalculated);
  // Both parts are trimmed, so the answer's "A01 " and "555" give "A01+555".
  ticket->OnCalcFields = [](TDataSet* d) {
    d->FieldByName("QRCODE")->SetAsString(Trim(d->FieldByName("ORDERNO")->AsString()) + "+" +
                                          Trim(d->FieldByName("BARCODE")->AsString()));
  };
  ticket->CreateDataSet();
  // The second round starts on the row the first answer left behind, so its Edit changes that row
  // instead of inserting. Either way the request holds exactly one row.
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    ticket->Edit();  // inserts when empty
    ticket->FieldByName("NODECODE")->SetAsString("01");
    ticket->FieldByName("TICKETCODE")->SetAsString("T1");
    ticket->FieldByName("BARCODE")->SetAsString(" 123");
    ticket->Post();
    // Without the merge the row would go out as a logged insert or change; the checks below want
    // it unmodified and the change log empty.
    ticket->MergeChangeLog();
    TDataPacket request = DecodeDataPacket(VarArrayBytes(ticket->Data()));
    ASSERT_EQ(request.Rows.size(), 1u);
    EXPECT_EQ(request.Rows[0].Status, dprsUnmodified);
    EXPECT_TRUE(request.ChangeLog().empty());
    EXPECT_EQ(request.Rows[0].Values[request.FieldIndex("TICKETCODE")].Str, "T1");
    if (round == 0) {
      // The answer: a packet of the ticket fields, in another column order.
      TDataPacketBuilder b;
      // The columns are in another order than the persistent fields and QRCODE is absent, so
      // values must be matched by name and the calculated field worked out locally.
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
      EXPECT_EQ(ticket->FieldByName("QRCODE")->AsString(), "A01+555");
      EXPECT_DOUBLE_EQ(ticket->FieldByName("PARVALUE")->AsFloat(), 12.345);
    } else {
      ticket->SetData(Variant::Null());  // no answer
      // A NULL answer closes the data set instead of raising an error, so it has to be created
      // again before it can take a row.
      EXPECT_FALSE(ticket->Active());
      ticket->CreateDataSet();  // anew, empty, from the stored definitions
      EXPECT_TRUE(ticket->IsEmpty());
      ticket->Edit();
      EXPECT_EQ(ticket->State(), dsInsert);
      ticket->FieldByName("ORDERNO")->SetAsString("B02");
      ticket->FieldByName("BARCODE")->SetAsString("9");
      // Read before any Post: the calculated field must already follow the values typed into the
      // row being inserted.
      EXPECT_EQ(ticket->FieldByName("QRCODE")->AsString(), "B02+9");
      ticket->Cancel();
    }
  }
}

TEST(DataRoundTrip, XmlChangeLogMustNameRecordsOfThePacket) {
  // Accepted, such a change log would be written into a packet that no
  // reader takes back.
  auto xml = [](const char* log) {
    // Wraps a change log in a packet with a single row, so 1 is the only record number an entry
    // can validly name. Entries are groups of three numbers.
    return std::string("<?xml version=\"1.0\" standalone=\"yes\"?>  <DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
                       "<FIELD attrname=\"A\" fieldtype=\"i4\"/></FIELDS><PARAMS CHANGE_LOG=\"") +
           log + "\"/></METADATA><ROWDATA><ROW RowState=\"4\" A=\"1\"/></ROWDATA></DATAPACKET>";
  };
  EXPECT_THAT([&] { DecodeDataPacket(xml("5 0 4")); },
              testing::ThrowsMessage<EDataPacketError>(HasSubstr("CHANGE_LOG entry 1 (5, 0) refers to a record outside 1..1")));
  // Record 1 exists, but the second number, 2, points past the single row. In "1 0 4" below, the 0
  // in that place is accepted.
  EXPECT_THROW(DecodeDataPacket(xml("1 2 8")), EDataPacketError);
  const std::string ok = xml("1 0 4");
  EXPECT_TRUE(DataPacketSelfCheck(ok.data(), ok.size()));
  TClientDataSet ds;
  ds.SetDataBytes(ok);
  TClientDataSet copy;
  // Reads back what the first data set wrote; the one logged change must still be counted and the
  // row's value kept.
  copy.SetDataBytes(ds.DataBytes());
  EXPECT_EQ(copy.ChangeCount(), 1);
  EXPECT_EQ(copy.FieldByName("A")->AsInteger(), 1);
}

}  // namespace
