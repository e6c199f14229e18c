// Rows to and from packets: a packet of every kind of field written back
// as it came and read back as the same data set, text that is no wire
// character kept as its bytes, nested packets at every level.
#include "platform/db/DBStorePacket.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/db/DBClient.h"
#include "platform/db/DBTesting.h"
#include "platform/db/DataPacket.h"

namespace {

using namespace db_testing;
using testing::HasSubstr;

// Sections with floors nested in qryFloor and each floor's rows nested in
// qryRow, as bytes: qryFloor's size 5 counts its 3 fields and the 2 of
// qryRow; the header counts all 8 descriptors. A nested field stands
// between plain ones at both levels.
std::string TwoLevelSectionBytes() {
  B meta;
  meta.field("SECTIONCODE", 1, 0x49, 8).field("qryFloor", 5, 0x050E);
  meta.field("FLOORNAME", 1, 0x49, 16).field("qryRow", 2, 0x050E);
  meta.field("ROWNO", 1, 0x49, 4).field("SEATS", 4, 0x01).u16(0);  // qryRow's properties
  meta.field("FLOORNO", 2, 0x01).u16(0);                           // qryFloor's properties
  meta.field("SECTIONNAME", 1, 0x49, 20);
  meta.u16(1).text("LCID").u16(4).u16(1).u32(2052);
  B rows;
  rows.u8(0).u8(0x00).text("S1").u32(2).text("A");             // section S1, 2 floors
  rows.u8(0).u8(0x00).text("\xD2\xBB\xC2\xA5").u32(2).u16(1);  // 一楼, 2 rows
  rows.u8(0).u8(0x00).text("1").u32(10);
  rows.u8(0).u8(0x04).text("2");                               // SEATS NULL
  rows.u8(0).u8(0x00).text("\xB6\xFE\xC2\xA5").u32(0).u16(2);  // 二楼, no rows
  rows.u8(0).u8(0x10).text("S2").u32(0);                       // S2: no floors, SECTIONNAME NULL
  return Packet(2, 8, 2, meta, rows);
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
  EXPECT_EQ(Column(*row2, "SEATS"), "12,");
}

// A server packet with one field of every kind a data set holds, the field
// attributes, data-set properties, and a row of NULLs.
std::string ServerPacket() {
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
  for (const char* c : {"P001", "P002", "P003"}) {
    b.AppendRow();
    b.SetString(code, c);
    b.SetString(name, std::string("成人票") + c);
    b.SetString(wide, "名");
    b.SetInteger(qty, 3);
    b.SetInteger(small, -2);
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
    b.SetBytes(blob, std::string("\0\1\2", 3));
  }
  b.AppendRow();
  b.SetString(code, "P004");  // every other field NULL
  return b.Encode();
}

// Every field's name, type, size, flags and every row's texts.
std::string Describe(TDataSet& ds) {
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
  copy.SetData(ds.Data());
  EXPECT_EQ(Describe(copy), Describe(ds));
  EXPECT_EQ(copy.ChangeCount(), ds.ChangeCount());
  EXPECT_EQ(copy.DataBytes(), written);
  std::vector<TDataPacketProp> params = DecodeDataPacket(written).Params;
  RemoveDataPacketProp(params, "CHANGE_LOG");
  EXPECT_EQ(params, DecodeDataPacket(server).Params);
  copy.CancelUpdates();
  ds.CancelUpdates();
  EXPECT_EQ(Describe(copy), Describe(ds));
  EXPECT_EQ(copy.DataBytes(), server);
}

TEST(DataRoundTrip, TextThatIsNoWireCharacterIsWrittenBackAsItCame) {
  // A server column cut inside a double-byte character: the bytes do not
  // convert, and the data set must still write them back unchanged.
  TDataPacket p;
  p.Fields = {StringField("CNAME", 20), IntegerField("NO", 4)};
  p.Rows = {Row({TDataPacketValue::FromBytes(std::string("\xB4\xF3\xBE", 3)), TDataPacketValue::FromInt(1)})};
  const std::string server = EncodeDataPacket(p);
  ASSERT_EQ(DecodeDataPacket(server).Rows[0].Values[0].Kind, dvkBytes);
  TClientDataSet ds;
  ds.SetDataBytes(server);
  EXPECT_EQ(ds.DataBytes(), server);
  ds.Edit();
  ds.FieldByName("NO")->SetAsInteger(2);
  ds.Post();
  TDataPacket again = DecodeDataPacket(ds.DataBytes());
  EXPECT_EQ(again.ResolvedValue(0, 0).Str, std::string("\xB4\xF3\xBE", 3));  // not changed by the edit
}

// --- a binary packet read straight into a store is what its model makes --------

// Every field type a data set holds, in sizes and forms the builder does not
// make: 1- and 8-byte integers, unsigned ones, extended and single floats,
// fixed strings and bytes, Unicode strings and memos, a BCD of its declared
// size; each also NULL.
std::string OddTypesPacket() {
  TDataPacket p;
  auto add = [&](const char* name, uint16_t type, uint16_t size, const char* subtype = nullptr) {
    TDataPacketField f;
    f.Name = name;
    f.Type = type;
    f.Size = size;
    if (subtype) f.Props.push_back(TDataPacketProp::String("SUBTYPE", subtype));
    p.Fields.push_back(f);
  };
  add("I1", dptInt, 1);
  add("I8", dptInt, 8);
  add("U2", dptUInt, 2);
  add("U8", dptUInt, 8);
  add("EXT", dptFloat, 10);
  add("SGL", dptSingle, 4);
  add("FIX", dptString, 6);
  add("UNI", dptWString | dpfVarying, 1);
  add("WMEMO", dptBytes | dpfVarying, 4, "WideText");
  add("PIC", dptBytes | dpfVarying, 4, "Graphics");
  add("RAW", dptBytes, 3);
  add("FMT", dptFMTBCD, 7);
  p.Fields.back().Props.push_back(TDataPacketProp::UInt16("DECIMALS", 4));
  p.Fields.back().Props.push_back(TDataPacketProp::UInt16("WIDTH", 10));
  add("T", dptTime, 4);
  add("SQL", dptSQLTimeStamp, 16, "Formatted");
  using V = TDataPacketValue;
  p.Rows.push_back(
      Row({V::FromInt(-128), V::FromInt(INT64_MIN), V::FromUInt(65535), V::FromUInt(UINT64_MAX), V::FromFloat(1.0 / 3),
           V::FromFloat(-1.5), Text("票"), Text("名A"), Text("备注"), V::FromBytes(std::string("\x89PNG", 4)),
           V::FromBytes(std::string("\0\1\2", 3)), V::FromBCD("-123.4567"), V::FromTime(EncodeTime(23, 59, 59, 999)),
           V::FromSQLTimeStamp({1899, 12, 30, 0, 0, 0, 0})}));
  p.Rows.push_back(Row(std::vector<TDataPacketValue>(p.Fields.size())));
  return EncodeDataPacket(p);
}

// A change log whose modified record leaves its nested details and a number
// "not changed": they are the original's; an inserted record's details are
// NULL-and-not-changed (status 3).
std::string NestedNotChangedBytes() {
  B meta;
  meta.field("M", 4, 0x01).field("D", 1, 0x050E).field("X", 2, 0x01).u16(0);
  meta.u16(1).name("CHANGE_LOG").u16(4).u16(0x82).u32(6);
  for (uint32_t v : {2u, 1u, 8u, 3u, 0u, 4u}) meta.u32(v);
  B rows;
  rows.u8(0x01).u8(0x00).u32(1).u32(2);  // original: 2 details
  rows.u8(0x00).u8(0x00).u16(10);
  rows.u8(0x00).u8(0x01);         // X NULL
  rows.u8(0x08).u8(0x0A);         // modified: M and D not changed
  rows.u8(0x04).u8(0x0C).u32(3);  // inserted: D status 3
  return Packet(2, 3, 3, meta, rows);
}

std::string DeltaBytes() {
  B params;
  params.u16(1).text("DATASET_DELTA").u16(4).u16(2).u32(1);
  B rows;
  rows.u8(0x01).u8(0x00).u32(1).text("a").u32(5).text2(kLongNote);
  rows.u8(0x08).u8(0x8A).u32(6);  // ID, NAME, NOTE not changed
  rows.u8(0x04).u8(0x00).u32(2).text("b").u32(7).text2("n2");
  return Packet(1, 4, 3, ItemsMeta(params), rows);
}

// BCD cells of 18 bytes behind a declared size of 10.
std::string LongBcdCellsBytes() {
  const B props = B().name("DECIMALS").u16(2).u16(2).u16(2).raw(WidthProp(15).s);
  B meta;
  meta.raw(Field("P", 10, 5, 0, 2, props).s).raw(Field("N", 2, 1, 0, 0).s).u16(0);
  B rec;
  for (int i = 0; i < 2; ++i) rec.u8(0).u8(0).hex("20 10 00 00 00 00 00 00 12 34 00 00 00 00 00 00 00 00").u16(7);
  return Packet(1, 2, 2, meta, rec);
}

std::string XmlBytes() {
  return "<?xml version=\"1.0\"?><DATAPACKET Version=\"2.0\"><METADATA><FIELDS>"
         "<FIELD attrname=\"A\" fieldtype=\"i4\"/><FIELD attrname=\"B\" fieldtype=\"string\" WIDTH=\"8\"/>"
         "<FIELD attrname=\"K\" fieldtype=\"nested\"><FIELDS><FIELD attrname=\"X\" fieldtype=\"r8\"/></FIELDS>"
         "<PARAMS/></FIELD></FIELDS><PARAMS CHANGE_LOG=\"1 0 4\"/></METADATA><ROWDATA>"
         "<ROW RowState=\"4\" A=\"1\" B=\"x\"><K><ROWK X=\"2.5\"/></K></ROW><ROW A=\"2\"/></ROWDATA></DATAPACKET>";
}

void ExpectSameLayout(const TStoreLayout& a, const TStoreLayout& b) {
  ASSERT_EQ(a.columns.size(), b.columns.size());
  for (size_t c = 0; c < a.columns.size(); ++c) {
    const TStoreColumn& x = a.columns[c];
    const TStoreColumn& y = b.columns[c];
    SCOPED_TRACE("column " + x.name);
    EXPECT_EQ(x.name, y.name);
    EXPECT_EQ(x.type, y.type);
    EXPECT_EQ(x.size, y.size);
    EXPECT_EQ(x.precision, y.precision);
    EXPECT_EQ(x.required, y.required);
    EXPECT_EQ(x.read_only, y.read_only);
    EXPECT_EQ(x.hidden, y.hidden);
    EXPECT_EQ(x.has_descriptor, y.has_descriptor);
    EXPECT_TRUE(x.descriptor == y.descriptor);
    ASSERT_EQ(x.child == nullptr, y.child == nullptr);
    if (x.child) ExpectSameLayout(*x.child, *y.child);
  }
  EXPECT_EQ(a.params, b.params);
  EXPECT_EQ(a.change_log_at, b.change_log_at);
}

// Cells (strings by their text, numbers by their bits), row statuses,
// marks, change log and the detail stores of nested cells.
void ExpectSameStore(const TRecordStore& a, const TRecordStore& b) {
  ASSERT_EQ(a.stride, b.stride);
  ASSERT_EQ(a.RowCount(), b.RowCount());
  EXPECT_EQ(a.status, b.status);
  ASSERT_EQ(a.log.size(), b.log.size());
  for (size_t i = 0; i < a.log.size(); ++i) {
    EXPECT_EQ(a.log[i].row, b.log[i].row);
    EXPECT_EQ(a.log[i].previous, b.log[i].previous);
    EXPECT_EQ(a.log[i].action, b.log[i].action);
  }
  for (uint32_t r = 0; r < a.RowCount(); ++r) {
    for (size_t c = 0; c < a.stride; ++c) {
      SCOPED_TRACE("row " + std::to_string(r) + " column " + std::to_string(c));
      const TCell& x = a.At(r, c);
      const TCell& y = b.At(r, c);
      EXPECT_EQ(a.Mark(r, c), b.Mark(r, c));
      if (x.IsString()) {
        EXPECT_TRUE(y.IsString());
        EXPECT_EQ(a.Str(x), b.Str(y));
        continue;
      }
      ASSERT_EQ(x.tag(), y.tag());
      if (x.tag() == TCell::kNested)
        ExpectSameStore(*a.nested.at(static_cast<size_t>(x.Int())), *b.nested.at(static_cast<size_t>(y.Int())));
      else
        EXPECT_EQ(std::memcmp(x.b, y.b, 8), 0);
    }
  }
}

struct LoadCase {
  const char* name;
  std::function<std::string()> bytes;
};

void PrintTo(const LoadCase& c, std::ostream* os) { *os << c.name; }

class LoadedStore : public testing::TestWithParam<LoadCase> {};

TEST_P(LoadedStore, HoldsWhatThePacketModelMakes) {
  const std::string bytes = GetParam().bytes();
  const auto direct = LoadStore(bytes);
  const auto through_model = StoreFromPacket(DecodeDataPacket(bytes));
  ExpectSameLayout(*direct->layout, *through_model->layout);
  ExpectSameStore(*direct, *through_model);

  // As data sets: the same rows in the order of an index on two fields, the
  // same packet written back.
  TClientDataSet a, b;
  std::string index;
  for (const auto& c : direct->layout->columns)
    if (c.type != ftDataSet && std::count(index.begin(), index.end(), ';') < 2) index += c.name + ";";
  a.SetIndexFieldNames(index);
  b.SetIndexFieldNames(index);
  a.SetDataBytes(bytes);
  b.SetDataPacket(DecodeDataPacket(bytes));
  EXPECT_EQ(Describe(a), Describe(b));
  EXPECT_EQ(a.ChangeCount(), b.ChangeCount());
  EXPECT_EQ(Hex(a.DataBytes()), Hex(b.DataBytes()));
}

INSTANTIATE_TEST_SUITE_P(
    All, LoadedStore,
    testing::Values(LoadCase{"EveryKindOfField", ServerPacket}, LoadCase{"OddTypesAndSizes", OddTypesPacket},
                    LoadCase{"Golden", GoldenPlain}, LoadCase{"ChangeLogOfAnInsertEditedSince", GoldenChangeLog},
                    LoadCase{"ChangeLogWithNotChangedCells", ChangeLogBytes}, LoadCase{"Delta", DeltaBytes},
                    LoadCase{"NestedAtTwoLevels", TwoLevelSectionBytes},
                    LoadCase{"NestedDetailsNotChanged", NestedNotChangedBytes},
                    LoadCase{"BcdCellsLongerThanDeclared", LongBcdCellsBytes}, LoadCase{"Xml", XmlBytes}),
    [](const auto& i) { return std::string(i.param.name); });

TEST(LoadedStore, NotChangedDetailsAreACopyOfTheOriginals) {
  const auto st = LoadStore(NestedNotChangedBytes());
  ASSERT_EQ(st->RowCount(), 3u);
  EXPECT_EQ(st->At(1, 0).Int(), 1);  // M of the original
  const TRecordStore& original = *st->nested.at(static_cast<size_t>(st->At(0, 1).Int()));
  const TRecordStore& modified = *st->nested.at(static_cast<size_t>(st->At(1, 1).Int()));
  const TRecordStore& inserted = *st->nested.at(static_cast<size_t>(st->At(2, 1).Int()));
  EXPECT_NE(&original, &modified);
  ASSERT_EQ(modified.RowCount(), 2u);
  EXPECT_EQ(modified.At(0, 0).Int(), 10);
  EXPECT_TRUE(modified.At(1, 0).IsNull());
  EXPECT_EQ(inserted.RowCount(), 0u);
}

// What the model path refuses, the direct one refuses with the same words;
// a value that makes no cell counts only once the whole packet has read.
TEST(LoadedStore, RefusesWhatTheModelRefusesWithTheSameMessage) {
  B meta;
  meta.field("T", 16, 0x11).field("N", 4, 0x01).u16(0);
  B rows;
  rows.u8(0).u8(0).u16(2024).u16(13).u16(1).u16(0).u16(0).u16(0).u32(0).u32(5);  // month 13
  const std::string bad_month = Packet(2, 2, 1, meta, rows);
  const std::string server = ServerPacket();
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"SQL timestamp that is no date", bad_month},
      {"same, then truncated", bad_month.substr(0, bad_month.size() - 2)},
      {"truncated", server.substr(0, server.size() - 5)},
      {"bytes left over", server + "x"},
      {"change log out of range", GoldenChangeLog().replace(81, 1, "\x09")},  // entry (9, 0, 4)
      {"empty", ""},
      {"bad XML", "<DATAPACKET><METADATA>"},
  };
  for (const auto& [name, bytes] : cases) {
    SCOPED_TRACE(name);
    std::string model_error = "accepted", direct_error = "accepted";
    try {
      StoreFromPacket(DecodeDataPacket(bytes));
    } catch (const EDataPacketError& e) {
      model_error = e.what();
    }
    try {
      LoadStore(bytes);
    } catch (const EDataPacketError& e) {
      direct_error = e.what();
    }
    EXPECT_NE(model_error, "accepted");
    EXPECT_EQ(direct_error, model_error);
  }
}

}  // namespace
