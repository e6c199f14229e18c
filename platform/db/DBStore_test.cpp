// The change log of a data set's rows: appended, edited and deleted rows
// in the written packet, loaded changes written back as they came, cells
// an edit left alone written as "not changed", merging and cancelling.
#include "platform/db/DBStore.h"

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
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{1, 3, 8}, {2, 0, 2}}));

  // Read back, the packet gives the same current rows and keeps its log.
  TClientDataSet copy;
  copy.SetDataBytes(rp.DataBytes());
  EXPECT_EQ(Column(copy, "STATUS"), "完成");
  EXPECT_EQ(copy.ChangeCount(), 2);
  copy.CancelUpdates();
  EXPECT_EQ(Column(copy, "STATUS"), "申请,申请");
}

TEST(ChangeLog, EmptiedSetSendsOnlyTheRowsAppendedSince) {
  TClientDataSet rp;
  rp.SetDataBytes(OrdersPacket());
  rp.EmptyDataSet();
  EXPECT_TRUE(rp.IsEmpty());
  rp.AppendRecord({Variant("O-9"), Variant(2)});
  TDataPacket p = DecodeDataPacket(rp.DataBytes());
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(p.Rows[0].Status, dprsInserted);
  EXPECT_EQ(p.Rows[0].Values[0].Str, "O-9");
  EXPECT_EQ(p.Rows[0].Values[1].Int, 2);
  EXPECT_TRUE(p.Rows[0].Values[2].IsNull());
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{1, 0, 4}}));
}

std::vector<std::string> ParamNames(const TDataPacket& p) {
  std::vector<std::string> names;
  for (const auto& prop : p.Params) names.push_back(prop.Name);
  return names;
}

std::string Statuses(const TDataPacketRow& row) {
  std::string s;
  for (const auto& v : row.Values) s += static_cast<char>('0' + v.Status);
  return s;
}

TEST(ChangeLog, LoadedChangesWriteBackAsTheyCame) {
  const std::string bytes = ChangeLogBytes();
  TClientDataSet ds;
  ds.SetDataBytes(bytes);
  EXPECT_EQ(Column(ds, "ID"), "1,2,3");
  EXPECT_EQ(Column(ds, "NAME"), "a,b,c");
  EXPECT_EQ(Column(ds, "QTY"), "5,7,");
  EXPECT_EQ(Column(ds, "NOTE"), "n1," + kLongNote + ",");
  EXPECT_EQ(ds.ChangeCount(), 3);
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
  EXPECT_EQ(p.ChangeLog(), (std::vector<TChangeLogEntry>{{3, 2, 8}, {4, 0, 4}, {5, 0, 2}, {1, 6, 8}}));
  ASSERT_EQ(p.Rows.size(), 6u);
  EXPECT_EQ(p.Rows[0].Status, dprsModified);
  EXPECT_EQ(Statuses(p.Rows[0]), "2202");  // only QTY changed
  EXPECT_EQ(p.Rows[0].Values[2].Int, 8);
  EXPECT_EQ(Statuses(p.Rows[2]), "2022");  // NAME changed; QTY as the original has it
  EXPECT_EQ(p.Rows[2].Values[1].Str, "bb");
  EXPECT_EQ(Statuses(p.Rows[3]), "0021");  // inserted: QTY still never assigned
  EXPECT_EQ(p.Rows[5].Status, dprsOriginal);
  EXPECT_EQ(Statuses(p.Rows[5]), "0000");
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
  B params;
  params.u16(1).text("AUTOINCVALUE").u16(4).u16(1).u32(2);
  B rows;
  rows.u8(0).u8(0).u32(1).text("a").u32(5).text2("n1");
  TClientDataSet plain;
  plain.SetDataBytes(Packet(1, 4, 1, ItemsMeta(params), rows));
  plain.Edit();
  plain.FieldByName("NOTE")->SetAsString("n2");
  plain.Post();
  const TDataPacket q = DecodeDataPacket(plain.DataBytes());
  EXPECT_EQ(ParamNames(q), (std::vector<std::string>{"CHANGE_LOG", "AUTOINCVALUE"}));
  EXPECT_EQ(Statuses(q.Rows[0]), "2220");
}

TEST(ChangeLog, ADeltaThatGainsAChangeLogStillLeadsUnchangedCellsToTheirValues) {
  // In a delta a modified record follows its original; once the data set
  // writes a change log, a reader follows the log instead.
  B params;
  params.u16(1).text("DATASET_DELTA").u16(4).u16(2).u32(1);
  B rows;
  rows.u8(0x01).u8(0x00).u32(1).text("a").u32(5).text2("n1");
  rows.u8(0x08).u8(0x8A).u32(6);  // ID, NAME, NOTE not changed
  rows.u8(0x04).u8(0x00).u32(2).text("b").u32(7).text2("n2");
  const std::string delta = Packet(1, 4, 3, ItemsMeta(params), rows);
  TClientDataSet ds;
  ds.SetDataBytes(delta);
  EXPECT_EQ(Column(ds, "NAME"), "a,b");
  EXPECT_EQ(ds.DataBytes(), delta);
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
  EXPECT_EQ(Statuses(m.Rows[2]), "0011");  // the insert's QTY was never assigned

  TClientDataSet cancelled;
  cancelled.SetDataBytes(ChangeLogBytes());
  cancelled.CancelUpdates();
  EXPECT_EQ(Column(cancelled, "ID"), "1,2,4");
  const TDataPacket c = DecodeDataPacket(cancelled.DataBytes());
  ASSERT_EQ(c.Rows.size(), 3u);
  EXPECT_EQ(Statuses(c.Rows[1]), "0000");
  EXPECT_EQ(c.Rows[1].Values[1].Str, "b");
  EXPECT_EQ(c.Rows[1].Values[2].Int, 6);
}

// A record inserted, then edited, as a loaded change log has it: (1, 0, 4)
// inserts record 1, (2, 1, 8) replaces it by record 2; (3, 0, 2) deletes
// record 3. Undone or deleted, the record goes with both its versions.
TEST(ChangeLog, AnInsertedRecordEditedSinceGoesWithAllItsVersions) {
  struct Case {
    const char* name;
    std::function<void(TClientDataSet&)> act;
    const char* ids;  // IDs in view afterwards
    int changes;      // ChangeCount afterwards
    size_t records;   // records in the written packet
  } cases[] = {
      {"cancel updates", [](TClientDataSet& ds) { ds.CancelUpdates(); }, "7", 0, 1},
      {"delete the record", [](TClientDataSet& ds) { ds.Delete(); }, "", 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    TClientDataSet ds;
    ds.SetDataBytes(GoldenChangeLog());
    ASSERT_EQ(Column(ds, "ID"), "1");
    ASSERT_EQ(Column(ds, "NAME"), "b");
    c.act(ds);
    EXPECT_EQ(Column(ds, "ID"), c.ids);
    EXPECT_EQ(ds.ChangeCount(), c.changes);
    const TDataPacket p = DecodeDataPacket(ds.DataBytes());
    EXPECT_EQ(p.Rows.size(), c.records);
    EXPECT_EQ(p.ChangeLog().size(), static_cast<size_t>(c.changes));
    TClientDataSet copy;
    copy.SetDataBytes(ds.DataBytes());
    EXPECT_EQ(Column(copy, "ID"), c.ids);
  }
}

}  // namespace
