/*
 * Checks the digest and token helpers, the two servants and the resolver against real SQLite files
 * in temporary directories. The servant tests encode data packets, hand them to SetData as byte
 * arrays and read the table back as one string, so that both the answered count and the stored
 * rows are compared. Login tests pass the token from Login on to GetModules and Logout, with the
 * open sessions kept in a table that the test owns. Failure cases compare the raised message, and
 * for a failed insert also that nothing stayed in the table.
 */
#include "appserver/AppServants.h"

#include <gtest/gtest.h>

#include <memory>

#include "appserver/AppDatabase.h"
#include "appserver/DemoDatabase.h"
#include "platform/db/DataPacket.h"
#include "testing/TempDir.h"

namespace {

TEST(Sha256, KnownDigests) {
  EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
  EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  // 56 bytes: the padding needs a second block.
  EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
            "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
  // 1000 bytes are 15 whole 64-byte blocks and 40 bytes over, so this covers the loop over many
  // blocks; the padding still fits into the 16th.
  EXPECT_EQ(Sha256Hex(std::string(1000, 'a')), "41edece42d63e8d9bf515a9ba6932e1c20cbc9f5a5d134645adb5db1b9737ea3");
  const std::string token = RandomHex32();
  EXPECT_EQ(token.size(), 32u);
  EXPECT_EQ(token.find_first_not_of("0123456789ABCDEF"), std::string::npos);
  EXPECT_NE(token, RandomHex32());
}

// Gives each test a database file of its own with the server's tables, the keyed table R and the
// keyless NOKEY, all empty of test rows. Packet and Row build the input for SetData, Rows reads
// back what R then holds.
class ServantTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db_ = std::make_unique<TAppDatabase>(dir_.File("s.sqlite"), true);
    EnsureServerSchema(*db_);
    db_->Exec(
        "CREATE TABLE R (SEATCODE VARCHAR(8) NOT NULL, ORDERCODE VARCHAR(8) NOT NULL, STATUS VARCHAR(8), "
        "QTY INTEGER, PRIMARY KEY (SEATCODE, ORDERCODE));"
        "CREATE TABLE NOKEY (A VARCHAR(4), B INTEGER);");
  }

  // Encodes rows under the four columns of R. Without `delta` and with an empty `log` the packet
  // is plain, so SetData inserts every row; either one makes it apply changes instead. A log entry
  // holds a row's number counted from 1, the number of the row it replaces (0 for none) and the
  // kind of change.
  std::string Packet(std::vector<TDataPacketRow> rows, bool delta = false, std::vector<TChangeLogEntry> log = {}) {
    TDataPacketBuilder b;
    b.AddString("SEATCODE", 8);
    b.AddString("ordercode", 8);  // matched without regard to case
    b.AddString("STATUS", 8);
    b.AddInteger("QTY");
    TDataPacket p = b.TakePacket();
    p.Rows = std::move(rows);
    if (delta) SetDataPacketProp(p.Params, TDataPacketProp::Integer("DATASET_DELTA", 1, 4, dptUInt));
    if (!log.empty()) p.SetChangeLog(log);
    return EncodeDataPacket(p);
  }
  static TDataPacketRow Row(uint8_t status, const char* seat, const char* order, const char* st, int qty) {
    TDataPacketRow r;
    r.Status = status;
    // The values stand in the order in which Packet adds its fields; a null `st` becomes a
    // database null, not an empty text.
    r.Values = {TDataPacketValue::FromString(seat), TDataPacketValue::FromString(order),
                st ? TDataPacketValue::FromString(st) : TDataPacketValue::Null(), TDataPacketValue::FromInt(qty)};
    return r;
  }
  // All of R in key order, each row as "seat/order/status/qty;". IFNULL is needed because || with
  // a null operand gives null, which would lose the whole row's text; QTY has no such guard, so
  // tests must give it a value.
  std::string Rows() {
    const TSqlResult r = db_->Query(
        "SELECT SEATCODE || '/' || ORDERCODE || '/' || IFNULL(STATUS, '-') || '/' || QTY "
        "FROM R ORDER BY SEATCODE, ORDERCODE");
    std::string out;
    for (size_t i = 0; i < r.RowCount; ++i) out += std::string(r.TextOf(r.At(i, 0))) + ";";
    return out;
  }

  // Declared before db_, so that it is destroyed after it: the database is closed while its
  // directory still exists.
  TestTempDir dir_;
  std::unique_ptr<TAppDatabase> db_;
};

TEST_F(ServantTest, SetDataInsertsEveryRowOfAPlainPacket) {
  TAppDBPipe pipe(*db_);
  const std::string bytes =
      Packet({Row(dprsUnmodified, "A1", "O1", "申请", 1), Row(dprsUnmodified, "A2", "O1", nullptr, 2)});
  // The lower-case name must find table R. The length is passed along because an encoded packet is
  // binary and may hold zero bytes.
  const Variant result = pipe.SetData("r", Variant::FromBytes(bytes.data(), bytes.size()));
  EXPECT_EQ(result.VarType(), varInteger);
  EXPECT_EQ(result.AsInteger(), 2);
  EXPECT_EQ(Rows(), "A1/O1/申请/1;A2/O1/-/2;");

  // A null byte array (what an empty byte string arrives as) writes nothing.
  EXPECT_EQ(pipe.SetData("R", Variant::Null()).AsInteger(), 0);
  // With nothing to write the answer is 0 even for a table that does not exist, where a packet
  // with rows raises an error.
  EXPECT_EQ(pipe.SetData("NO_SUCH_TABLE", Variant::Null()).AsInteger(), 0);
  EXPECT_EQ(Rows(), "A1/O1/申请/1;A2/O1/-/2;");
}

TEST_F(ServantTest, SetDataAppliesADeltaOnTheKey) {
  TAppDBPipe pipe(*db_);
  db_->Exec("INSERT INTO R VALUES ('A1', 'O1', '申请', 1), ('A2', 'O1', '申请', 2), ('A3', 'O1', '申请', 3)");
  // A modified row follows its original version: the original supplies the key to match on, this
  // one the new values.
  TDataPacketRow modified = Row(dprsModified, "A1", "O1", "允许", 0);
  modified.Values[0] = TDataPacketValue::NotChanged();  // the key stays as it was
  modified.Values[1] = TDataPacketValue::NotChanged();
  const std::string delta = Packet({Row(dprsOriginal, "A1", "O1", "申请", 1), modified,
                                    Row(dprsDeleted, "A2", "O1", "申请", 2), Row(dprsInserted, "A4", "O1", "完成", 4)},
                                   true);
  // Four rows make three changes, since the original and modified versions of A1 count as one
  // update. A3 is not in the delta and keeps its values.
  EXPECT_EQ(pipe.SetData("R", Variant::FromBytes(delta.data(), delta.size())).AsInteger(), 3);
  EXPECT_EQ(Rows(), "A1/O1/允许/0;A3/O1/申请/3;A4/O1/完成/4;");
}

TEST_F(ServantTest, SetDataWithAChangeLogWritesOnlyTheChanges) {
  TAppDBPipe pipe(*db_);
  db_->Exec("INSERT INTO R VALUES ('A1', 'O1', '申请', 1)");
  // Row 1 was loaded, rows 2 and 3 appended; row 3 was then edited (row 4).
  const std::string bytes =
      Packet({Row(dprsUnmodified, "A1", "O1", "申请", 1), Row(dprsInserted, "B1", "O2", "申请", 1),
              Row(dprsInserted | dprsOriginal, "B2", "O2", "申请", 1),
              Row(dprsInserted | dprsModified, "B2", "O2", "允许", 5)},
             false, {{2, 0, dpcaInserted}, {3, 0, dpcaInserted}, {4, 3, dpcaModified}});
  // Only two of the four rows are written. Row 1 has no log entry, and inserting it again would
  // break the key; rows 3 and 4 are versions of one new record, which is inserted once with its
  // last values (允许, 5).
  EXPECT_EQ(pipe.SetData("R", Variant::FromBytes(bytes.data(), bytes.size())).AsInteger(), 2);
  EXPECT_EQ(Rows(), "A1/O1/申请/1;B1/O2/申请/1;B2/O2/允许/5;");
}

TEST_F(ServantTest, SetDataFailuresWriteNothing) {
  TAppDBPipe pipe(*db_);
  // Answers the message that SetData raised, or "no error" when it returned, so that a call that
  // wrongly succeeds fails the comparison.
  auto failure = [&](const std::string& table, const std::string& bytes) {
    try {
      pipe.SetData(table, Variant::FromBytes(bytes.data(), bytes.size()));
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  const std::string two = Packet({Row(0, "A1", "O1", nullptr, 1), Row(0, "A1", "O1", nullptr, 1)});
  // The second row breaks the key: the first is rolled back with it.
  EXPECT_NE(failure("R", two).find("UNIQUE constraint failed"), std::string::npos);
  EXPECT_EQ(Rows(), "");
  EXPECT_EQ(failure("MISSING", two), "表 MISSING 不存在!");
  // NOKEY has only the columns A and B, so the packet's first field is already refused.
  EXPECT_EQ(failure("NOKEY", two), "字段 SEATCODE 不是表 NOKEY 的列");
  EXPECT_NE(failure("R", "not a packet"), "no error");
  // An update whose original row is gone.
  const std::string stale =
      Packet({Row(dprsOriginal, "Z9", "O1", "申请", 1), Row(dprsModified, "Z9", "O1", "允许", 1)}, true);
  // R is empty here, so the update matches no row, and that must fail the call instead of
  // answering 0.
  EXPECT_EQ(failure("R", stale), "记录已被修改或删除, 无法保存!");
  // Clients cannot write the user table this way either.
  EXPECT_NE(failure("VKT_APP_USER", two), "no error");
}

TEST_F(ServantTest, LoginLogoutAndModules) {
  TSessionTable sessions;
  TAppSecurity security(*db_, sessions);
  SetUserPassword(*db_, "0001", "张三", "s3cret");
  // The module of user 0002 must not show up in the answer for 0001 below.
  db_->Exec(
      "INSERT INTO VKT_APP_MODULE VALUES ('0001', 'REPORT', '结算报表'), ('0001', 'REPRINT', '重打票'), "
      "('0002', 'OTHER', 'x')");

  auto loginFailure = [&](const std::string& user, const std::string& password) {
    try {
      security.Login(user, password);
    } catch (const std::exception& e) {
      return std::string(e.what());
    }
    return std::string("no error");
  };
  EXPECT_EQ(loginFailure("0001", "wrong"), "用户名或密码错误!");
  // An unknown user gets the same message as a wrong password, so the answer does not tell which
  // user codes exist.
  EXPECT_EQ(loginFailure("9999", "s3cret"), "用户名或密码错误!");
  // The quotes must be taken as part of the user code; read as SQL, the condition would be true
  // for every user.
  EXPECT_EQ(loginFailure("0001' OR '1'='1", "x"), "用户名或密码错误!");

  const Variant token = security.Login("0001", "s3cret");
  ASSERT_EQ(token.VarType(), varString);
  EXPECT_EQ(token.AsString().size(), 32u);
  EXPECT_NE(security.Login("0001", "s3cret").AsString(), token.AsString());  // each login its own session

  const TDataPacket modules = DecodeDataPacket(VarArrayBytes(security.GetModules(token.AsString())));
  ASSERT_EQ(modules.Rows.size(), 2u);
  EXPECT_EQ(modules.Fields[0].Name, "MODULECODE");
  EXPECT_EQ(modules.Rows[0].Values[0].Str, "REPORT");
  EXPECT_EQ(modules.Rows[1].Values[1].Str, "重打票");

  security.Logout(token.AsString());
  security.Logout("unknown");  // harmless
  // EXPECT_THROW checks only the type, so the inner handler compares the message and then throws
  // the exception on.
  EXPECT_THROW(
      {
        try {
          security.GetModules(token.AsString());
        } catch (const Exception& e) {
          EXPECT_EQ(e.Message(), "未登录或登录已失效!");
          throw;
        }
      },
      Exception);
  // Two logins succeeded and one session was ended; the failed logins and the unknown token left
  // the count alone.
  EXPECT_EQ(sessions.Count(), 1u);
}

TEST(ServantResolver, GivesWorkingServantsByInterfaceName) {
  TestTempDir dir;
  TAppDatabase db(dir.File("r.sqlite"), true);
  const TkxServantResolver resolve = MakeServantResolver(db, std::make_shared<TSessionTable>());
  // The resolver answers a factory, empty for an unknown name; calling it makes the servant. The
  // lower-case spelling checks that case is ignored.
  auto pipe = resolve("itpdbpipe");
  ASSERT_TRUE(pipe);
  EXPECT_NE(dynamic_cast<TTPDBPipe_serv*>(pipe().get()), nullptr);
  auto security = resolve("ITPSecurity");
  ASSERT_TRUE(security);
  EXPECT_NE(dynamic_cast<TTPSecurity_serv*>(security().get()), nullptr);
  for (const char* name : {"IProductShow", "isalesearchshow", "IPrivilegeShow", "IMapSeatShow", "IBackGroundReclaim",
                           "ITicketFaceShow", "ITPDBPipe2", "IReprintTicketShow", "ITicketOffice"}) {
    auto servant = resolve(name);
    ASSERT_TRUE(servant) << name;
    EXPECT_NE(servant(), nullptr) << name;
  }
  EXPECT_FALSE(resolve("IOther"));
}

}  // namespace
