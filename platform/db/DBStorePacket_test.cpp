// Rows to and from packets: a packet of every kind of field written back
// as it came and read back as the same data set, text that is no wire
// character kept as its bytes, nested packets at every level.
#include "platform/db/DBStorePacket.h"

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

// Sections with floors nested in qryFloor and each floor's rows nested in
// qryRow, as bytes: qryFloor's size 5 counts its 3 fields and the 2 of
// qryRow; the header counts all 8 descriptors. A nested field stands
// between plain ones at both levels.
std::string TwoLevelSectionBytes() {
  B meta;
  meta.field("SECTIONCODE", 1, 0x49, 8).field("qryFloor", 5, 0x050E);
  meta.field("FLOORNAME", 1, 0x49, 16).field("qryRow", 2, 0x050E);
  meta.field("ROWNO", 1, 0x49, 4).field("SEATS", 4, 0x01).u16(0);  // qryRow's properties
  meta.field("FLOORNO", 2, 0x01).u16(0);                          // qryFloor's properties
  meta.field("SECTIONNAME", 1, 0x49, 20);
  meta.u16(1).text("LCID").u16(4).u16(1).u32(2052);
  B rows;
  rows.u8(0).u8(0x00).text("S1").u32(2).text("A");     // section S1, 2 floors
  rows.u8(0).u8(0x00).text("\xD2\xBB\xC2\xA5").u32(2).u16(1);  // 一楼, 2 rows
  rows.u8(0).u8(0x00).text("1").u32(10);
  rows.u8(0).u8(0x04).text("2");                       // SEATS NULL
  rows.u8(0).u8(0x00).text("\xB6\xFE\xC2\xA5").u32(0).u16(2);  // 二楼, no rows
  rows.u8(0).u8(0x10).text("S2").u32(0);               // S2: no floors, SECTIONNAME NULL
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

}  // namespace
