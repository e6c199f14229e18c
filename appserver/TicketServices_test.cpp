// The reprint run's and reprint application's services against the demo
// data, each test on its own copy of the demo database.
#include "appserver/TicketServices.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "appserver/AppDatabase.h"
#include "appserver/DemoDatabase.h"
#include "appserver/ServiceTesting.h"
#include "platform/db/DBClient.h"
#include "testing/TempDir.h"

namespace {

// Building the schema and the demo data happens once for the suite, into a template file. A test
// then works on its own copy, so it may change tickets and counters freely and still expect fixed
// codes such as "00000019".
class TicketTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TestTempDir();
    // A local, so that the connection is closed at the end of this function, before any test
    // copies the file.
    TAppDatabase db(dir_->File("template.sqlite"), true);
    EnsureServerSchema(db);
    // The fixed day makes the demo dates predictable; a later test expects a performance on
    // 2024-05-18.
    EnsureDemoData(db, "2024-05-15");
  }
  static void TearDownTestSuite() { delete dir_; }
  void SetUp() override {
    path_ = work_.File("demo.sqlite");
    std::filesystem::copy_file(dir_->File("template.sqlite"), path_);
    db_ = std::make_unique<TAppDatabase>(path_);
  }

  // Joins the first column of the result with commas, in row order, so a whole column compares as
  // one string. A null shows as "-", and a result without rows gives the empty string.
  std::string Texts(const std::string& sql) {
    const TSqlResult r = db_->Query(sql);
    std::string out;
    for (size_t i = 0; i < r.RowCount; ++i) {
      const TSqlValue& v = r.At(i, 0);
      out += (i ? "," : "") + (v.Kind == TSqlValue::Null      ? std::string("-")
                               : v.Kind == TSqlValue::Integer ? std::to_string(v.Int)
                                                              : std::string(r.TextOf(v)));
    }
    return out;
  }

  static TestTempDir* dir_;
  // Declared before db_, and members are destroyed in reverse order, so the connection closes
  // before the directory object goes away.
  TestTempDir work_;
  std::string path_;
  std::unique_ptr<TAppDatabase> db_;
};
TestTempDir* TicketTest::dir_ = nullptr;

// Gives the message of the exception, or "no error" when nothing was raised, so a missing refusal
// fails the comparison with a readable text.
std::string Failure(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const std::exception& e) {
    return e.what();
  }
  return "no error";
}

// Puts a packet into the byte-array form in which a client would send it, so the servants decode
// it as they would a real request.
Variant AsVariant(const TDataPacket& p) {
  const std::string bytes = EncodeDataPacket(p);
  return Variant::FromBytes(bytes.data(), bytes.size());
}

// Name, type and size of the columns in answer order, parted by single spaces. The OutputTicket
// test cuts this text at its first and last space, so NODECODE must stay first and TICKETCODE
// last.
const char* const kTicketShapes =
    "NODECODE:String(2) BARCODE:String(24) PARVALUE:Float SECTIONNAME:String(16) SECTIONENAME:String(16) "
    "SECTIONDES:String(64) SECTIONEDES:String(64) FLOORNAME:String(16) FLOORENAME:String(32) ROWNAME:String(16) "
    "SEATNAME:String(16) SEATDESC:String(64) HAPPENTIME:SQLTimeStamp VIPMARK:String(64) GIFTMARK:String(16) "
    "DISCOUNTMARK:String(16) TICKETMARK:String(64) ORDERNO:String(8) CLIENTNAME:String(20) IDTYPENAME:String(64) "
    "IDNUM:String(20) TICKETSERIAL:Int32 SALETEL:String(128) ORDERHANDLERTIME:SQLTimeStamp PRINTTIME:SQLTimeStamp "
    "ORDERCODE:String(8) PRICEMARK:String(16) MEMBERMARK:String(16) TICKETCODE:String(8)";

TEST_F(TicketTest, FacesWithTheirElementsNested) {
  TAppTicketFaceShow show(*db_);
  const TDataPacket p = AnswerPacket(show.GetTicketFace(DemoContextText(), "P0000001"));
  EXPECT_EQ(FieldShapes(p.Fields),
            "NODECODE:Fixed(2) PRODUCTCODE:String(8) TICKETSTYLE:Fixed(1) TICKETWIDTH:Int16 TICKETHEIGHT:Int16 "
            "SUBQUANTITY:Int16 SUBWIDTH:Int16 SUBATLEFT:Fixed(1) PRINTNAME:String(16) PRINTORDER:String(8) "
            "BACKPIC:String(16) qryElement:Nested(17)");
  // Position 11 is qryElement, after the eleven face columns. The link column STYLELINK must not
  // appear among its children.
  EXPECT_EQ(FieldShapes(p.Fields[11].Children),
            "NODECODE:Fixed(2) PRODUCTCODE:String(8) TICKETSTYLE:Fixed(1) ELEMENTNO:Int16 ELEMENTTYPE:String(8) "
            "CAPTION:String(255) FONTNAME:String(16) FONTHEIGHT:Int16 FONTBOLD:Fixed(1) FONTITALIC:Fixed(1) "
            "FONTUNDERLINE:Fixed(1) BORDER:Int16 ELM_LEFT:Int16 ELM_TOP:Int16 ELM_WIDTH:Int16 ELM_HEIGHT:Int16 "
            "EXTRASTRING:String(255)");
  EXPECT_EQ(Column(p, "TICKETSTYLE"), "1,2");
  // The text after the comma is the second face's value: it has no background picture.
  EXPECT_EQ(Column(p, "BACKPIC"), "face-bg.png,");
  // Every element kind, on each face, with the elements of that face only.
  for (const TDataPacketRow& face : p.Rows) {
    TDataPacket elements;
    elements.Fields = p.Fields[11].Children;
    elements.Rows = face.Values[11].Details();
    std::set<std::string> kinds, styles;
    for (const TDataPacketRow& e : elements.Rows) {
      // In the nested rows position 4 is ELEMENTTYPE and position 2 is TICKETSTYLE. Collecting the
      // styles in a set shows whether an element of another face slipped in, as the set would then
      // have two members.
      kinds.insert(e.Values[4].Str);
      styles.insert(e.Values[2].Str);
    }
    EXPECT_EQ(kinds, (std::set<std::string>{"TSBar128", "TSField", "TSImage", "TSLabel", "TSQRCode"}));
    EXPECT_EQ(styles, std::set<std::string>{face.Values[2].Str});
  }
  TDataPacket first;
  first.Fields = p.Fields[11].Children;
  first.Rows = p.Rows[0].Values[11].Details();
  ASSERT_EQ(first.Rows.size(), 15u);
  EXPECT_EQ(first.Rows[0].Values[4].Str, "TSImage");
  // Position 16 is EXTRASTRING, the last nested column; below, 6 is FONTNAME and 7 is FONTHEIGHT.
  EXPECT_EQ(first.Rows[0].Values[16].Str, "0|logo.png");
  EXPECT_EQ(first.Rows[1].Values[4].Str, "TSLabel");
  EXPECT_EQ(first.Rows[1].Values[6].Str, "文泉驿微米黑");  // WenQuanYi Micro Hei
  EXPECT_EQ(first.Rows[1].Values[7].Int, 14);

  EXPECT_EQ(Column(AnswerPacket(show.GetTicketFace(DemoContextText(), "P0000002")), "TICKETSTYLE"), "2,3");
  // A product without faces still answers all twelve fields, so a client can open the empty set.
  const TDataPacket none = AnswerPacket(show.GetTicketFace(DemoContextText(), "P0000013"));
  EXPECT_TRUE(none.Rows.empty());
  EXPECT_EQ(none.Fields.size(), 12u);
}

TEST_F(TicketTest, ExecSqlRunsTheReprintStatusUpdateWithTheDataPipesGuards) {
  TAppDBPipe2 pipe(*db_);
  // The seat code is written as the text '1001' and must still match the stored seat number.
  pipe.ExecSQL(DemoContextText(),
               "UPDATE VKT_REPRINT_STATUS SET Status = '完成' WHERE SEATCODE = '1001' AND ORDERCODE = 'OD000001'");
  EXPECT_EQ(Texts("SELECT STATUS FROM VKT_REPRINT_STATUS WHERE SEATCODE = 1001"), "完成");
  // The empty context is accepted because this service does not read it; the refusals below come
  // from the guards on the statement alone.
  EXPECT_EQ(Failure([&] { pipe.ExecSQL("", "ATTACH DATABASE '/tmp/x.sqlite' AS x"); }), "not authorized");
  EXPECT_EQ(Failure([&] { pipe.ExecSQL("", "PRAGMA writable_schema = 1"); }), "not authorized");
  EXPECT_EQ(Failure([&] { pipe.ExecSQL("", "DELETE FROM VKT_APP_USER"); }), "not authorized");
  EXPECT_EQ(Failure([&] { pipe.ExecSQL("", "UPDATE NO_SUCH_TABLE SET A = 1"); }), "no such table: NO_SUCH_TABLE");
}

// The reprint application's set: emptied, then rows appended (one of them
// edited after it was posted).
class ReprintSetTest : public TicketTest {
 protected:
  // Goes through the states a client's set passes: one old row is merged into the data and then
  // removed by emptying. That row must not be sent as new, which the order code "OLD" lets a test
  // check.
  void SetUp() override {
    TicketTest::SetUp();
    set_.FieldDefs().Add("ORDERCODE", ftString, 20);
    set_.FieldDefs().Add("SEATCODE", ftString, 8);
    set_.FieldDefs().Add("STATUS", ftString, 20);
    set_.FieldDefs().Add("TICKETCODE", ftString, 20);
    set_.CreateDataSet();
    set_.AppendRecord({Variant("OLD"), Variant("1"), Variant("x"), Variant("")});
    set_.MergeChangeLog();
    set_.EmptyDataSet();
  }
  // The status is the applied one for every row, as in a new reprint application.
  void Append(const char* order, const char* seat, const char* ticket) {
    set_.AppendRecord({Variant(order), Variant(seat), Variant("申请"), Variant(ticket)});
  }
  TClientDataSet set_;
};

TEST_F(ReprintSetTest, InsertsEveryAppendedRow) {
  Append("OD000001", "1006", "00000005");
  Append("OD000002", "1010", "00000010");
  // Edits the row appended last, seat 1010, after it was posted. With the change log the packet
  // may then hold an older version of it beside the current one, and just the current one may be
  // inserted.
  set_.Edit();
  set_.FieldByName("TICKETCODE")->SetAsString("edited");
  set_.Post();
  TAppDBPipe2 pipe(*db_);
  const Variant n = pipe.SetData(DemoContextText(), set_.Data(), "VKT_REPRINT_STATUS");
  EXPECT_EQ(n.VarType(), varInteger);
  // Two rows, not three: the version before the edit is not counted, and the text below shows that
  // "edited" is what was stored.
  EXPECT_EQ(n.AsInteger(), 2);
  EXPECT_EQ(Texts("SELECT ORDERCODE || '/' || STATUS || '/' || TICKETCODE FROM VKT_REPRINT_STATUS "
                  "WHERE SEATCODE IN (1006, 1010) ORDER BY SEATCODE"),
            "OD000001/申请/00000005,OD000002/申请/edited");
  EXPECT_EQ(Texts("SELECT COUNT(*) FROM VKT_REPRINT_STATUS WHERE ORDERCODE = 'OLD'"), "0");

  // The same rows without a change log; and an empty set.
  set_.MergeChangeLog();
  // The current row is still the one for seat 1010, which now has a status row. Moving it to seat
  // 1011 lets it be inserted again without a clash.
  set_.Edit();
  set_.FieldByName("SEATCODE")->SetAsString("1011");
  set_.Post();
  set_.MergeChangeLog();
  // The first row, seat 1006, is in the table as well, so it is deleted here; one row is left to
  // send.
  set_.First();
  set_.Delete();
  set_.MergeChangeLog();
  // The table name in small letters must find the same table.
  EXPECT_EQ(pipe.SetData("", set_.Data(), "vkt_reprint_status").AsInteger(), 1);
  set_.EmptyDataSet();
  // An empty set is no error and answers 0.
  EXPECT_EQ(pipe.SetData("", set_.Data(), "VKT_REPRINT_STATUS").AsInteger(), 0);
}

// The good row comes before the clashing one, so a count of 0 for seat 1006 proves that an insert
// already made was taken back.
TEST_F(ReprintSetTest, InsertsAllOrNothing) {
  Append("OD000001", "1006", "00000005");
  Append("OD000001", "1001", "00000001");  // has a status row already
  TAppDBPipe2 pipe(*db_);
  EXPECT_NE(Failure([&] { pipe.SetData("", set_.Data(), "VKT_REPRINT_STATUS"); }).find("UNIQUE constraint failed"),
            std::string::npos);
  EXPECT_EQ(Texts("SELECT COUNT(*) FROM VKT_REPRINT_STATUS WHERE SEATCODE = 1006"), "0");

  EXPECT_EQ(Failure([&] { pipe.SetData("", set_.Data(), "VKT_REPRINT"); }), "表 VKT_REPRINT 不存在!");
  // SEATCODE is a real column and REMARK is not, so the refusal must name the second field.
  TClientDataSet other;
  other.FieldDefs().Add("SEATCODE", ftString, 8);
  other.FieldDefs().Add("REMARK", ftString, 8);
  other.CreateDataSet();
  other.AppendRecord({Variant("1006"), Variant("x")});
  EXPECT_EQ(Failure([&] { pipe.SetData("", other.Data(), "VKT_REPRINT_STATUS"); }),
            "字段 REMARK 不是表 VKT_REPRINT_STATUS 的列");
  EXPECT_EQ(Failure([&] { pipe.SetData("", Variant::Null(), "VKT_REPRINT_STATUS"); }), "写入的数据不是数据包");
  // Any refusal will do here, so the test does not tie itself to one message.
  EXPECT_NE(Failure([&] { pipe.SetData("", other.Data(), "VKT_APP_USER"); }), "no error");
  EXPECT_EQ(Texts("SELECT COUNT(*) FROM VKT_REPRINT_STATUS WHERE SEATCODE = 1006"), "0");
}

// The reprint run's ticket request: the seat row's node, ticket code and
// bar code in the current row of the last ticket loaded.
TDataPacket TicketRequest(const std::string& node, const std::string& code, const std::string& barcode) {
  // Builds two rows so that reading the wrong one shows: a servant taking the first row would
  // search for "stale" and answer null.
  TDataPacketBuilder b;
  b.AddString("NODECODE", 2);
  b.AddString("BARCODE", 24);
  b.AddString("TICKETCODE", 8);
  b.AddString("SEATNAME", 16);
  b.AppendRow();  // an earlier ticket
  b.SetString(0, "01");
  b.SetString(1, "stale");
  b.SetString(2, "stale");
  b.AppendRow();
  b.SetString(0, node);
  b.SetString(1, barcode);
  b.SetString(2, code);
  // A field the servant does not need, with a value that fits no ticket, to show that the printed
  // seat name comes from the database and not from the request.
  b.SetString(3, "from an earlier seat");
  return b.TakePacket();
}

TEST_F(TicketTest, CreateNewTicketReplacesTheSeatsTicket) {
  TAppReprintTicketShow show(*db_);
  // Read before the replacement, because the request must carry the bar code of the ticket that
  // the seat still holds.
  const std::string before = Texts("SELECT BARCODE FROM VKT_TICKET WHERE TICKETCODE = '00000001'");
  const TDataPacket p = AnswerPacket(
      show.CreateNewTicket(DemoContextText(), AsVariant(TicketRequest("01", "00000001", before)), Variant::Null()));
  EXPECT_EQ(FieldShapes(p.Fields), kTicketShapes);
  ASSERT_EQ(p.Rows.size(), 1u);
  const std::string code = Column(p, "TICKETCODE");
  const std::string barcode = Column(p, "BARCODE");
  // The demo data uses up the first 18 ticket codes, so the next is 19. The bar code is the node
  // "01" followed by the same number in ten digits.
  EXPECT_EQ(code, "00000019");
  EXPECT_EQ(barcode, "010000000019");
  EXPECT_EQ(Column(p, "SEATNAME"), "1号");
  EXPECT_EQ(Column(p, "FLOORNAME"), "一楼前区");
  EXPECT_EQ(Column(p, "PARVALUE"), "380");
  EXPECT_EQ(Column(p, "ORDERCODE"), "OD000001");
  EXPECT_EQ(Column(p, "CLIENTNAME"), "刘德明");
  EXPECT_EQ(Column(p, "HAPPENTIME"), "2024-05-18 19:30");
  // The three checks from here cover the three writes: the seat holds the new code, the old ticket
  // is void and names its successor, and the new bar code is in the table once.
  EXPECT_EQ(Texts("SELECT TICKETCODE FROM VKT_SEAT WHERE SEATCODE = 1001"), code);
  EXPECT_EQ(Texts("SELECT ISVALID || '/' || REPLACEDBY FROM VKT_TICKET WHERE TICKETCODE = '00000001'"), "N/" + code);
  EXPECT_EQ(Texts("SELECT COUNT(*) FROM VKT_TICKET WHERE BARCODE = '" + barcode + "'"), "1");

  // The old ticket again: refused, nothing changes.
  EXPECT_EQ(Failure([&] {
              show.CreateNewTicket(DemoContextText(), AsVariant(TicketRequest("01", "00000001", before)),
                                   Variant::Null());
            }),
            "票 00000001 已作废, 不能重打");
  // No such ticket (or a bar code of another): a null answer, nothing changes.
  const std::string tickets = Texts("SELECT COUNT(*) FROM VKT_TICKET");
  // Each request misses in one way: an unknown ticket code, ticket 2 with the bar code of ticket
  // 1, and ticket 2 with its own bar code but another node. Any one of them must be enough for a
  // null answer.
  for (const auto& [node, ticket, bar] :
       {std::tuple<const char*, const char*, std::string>{"01", "99999999", "x"},
        {"01", "00000002", before},
        {"02", "00000002", Texts("SELECT BARCODE FROM VKT_TICKET WHERE TICKETCODE = '00000002'")}})
    EXPECT_TRUE(
        show.CreateNewTicket(DemoContextText(), AsVariant(TicketRequest(node, ticket, bar)), Variant::Null()).IsNull());
  EXPECT_EQ(Texts("SELECT COUNT(*) FROM VKT_TICKET"), tickets);

  TDataPacket noBarcode = TicketRequest("01", "00000002", "");
  // BARCODE is at position 1. It is taken out of the field list and out of each row, so the packet
  // stays well formed and the missing field is the sole cause of the refusal.
  noBarcode.Fields.erase(noBarcode.Fields.begin() + 1);
  for (auto& r : noBarcode.Rows) r.Values.erase(r.Values.begin() + 1);
  EXPECT_EQ(Failure([&] { show.CreateNewTicket(DemoContextText(), AsVariant(noBarcode), Variant::Null()); }),
            "票数据包缺少字段 BARCODE");
  EXPECT_EQ(Failure([&] { show.CreateNewTicket(DemoContextText(), Variant::Null(), Variant::Null()); }),
            "票数据包不是数据包");
  EXPECT_EQ(Failure([&] {
              // The ticket part is well formed, so the failure must come from the remark, which is
              // an integer instead of a packet or null.
              show.CreateNewTicket(DemoContextText(), AsVariant(TicketRequest("01", "00000002", "x")), Variant(1));
            }),
            "备注数据包不是数据包");
}

TEST_F(TicketTest, OutputTicketIssuesTheTicketOfASeatWithoutOne) {
  TAppTicketOffice office(*db_);
  const TDataPacket p = AnswerPacket(office.OutputTicket(DemoContextText(), "1003", "1", "N", "03", "P0000001"));
  std::string shapes = kTicketShapes;
  // Cuts NODECODE from the front and TICKETCODE from the end, the two columns that this answer
  // leaves out.
  shapes = shapes.substr(shapes.find(' ') + 1);
  shapes = shapes.substr(0, shapes.rfind(' '));
  EXPECT_EQ(FieldShapes(p.Fields), shapes);
  ASSERT_EQ(p.Rows.size(), 1u);
  EXPECT_EQ(Column(p, "SEATNAME"), "3号");
  EXPECT_EQ(Column(p, "PARVALUE"), "380");
  EXPECT_EQ(Column(p, "GIFTMARK"), "");
  // The mark is the name of sale class "03", looked up for the seat's performance; the member mark
  // below comes from the order instead.
  EXPECT_EQ(Column(p, "TICKETMARK"), "会员票");
  EXPECT_EQ(Column(p, "MEMBERMARK"), "会员");
  EXPECT_EQ(Column(p, "ORDERNO"), "A01");
  // The answer has no ticket code, so the code is taken from the seat, and the bar code then ties
  // the answer to that ticket.
  const std::string ticket = Texts("SELECT TICKETCODE FROM VKT_SEAT WHERE SEATCODE = 1003");
  EXPECT_EQ(ticket, "00000019");
  EXPECT_EQ(Texts("SELECT BARCODE FROM VKT_TICKET WHERE TICKETCODE = '" + ticket + "'"), Column(p, "BARCODE"));

  // A gift ticket (for the locked seat of OD000007).
  EXPECT_EQ(
      Column(AnswerPacket(office.OutputTicket(DemoContextText(), "1017", "1", "Y", "01", "P0000001")), "GIFTMARK"),
      "赠票");

  // Fixes the sale class at "01" so that the cases below differ just in the four values under
  // test.
  auto failure = [&](const char* seat, const char* code, const char* gift, const char* product) {
    return Failure([&] { office.OutputTicket(DemoContextText(), seat, code, gift, "01", product); });
  };
  // Seat 1003 got its ticket at the start of this test, while 1001 has one from the demo data.
  EXPECT_EQ(failure("1003", "1", "N", "P0000001"), "座位 1003 已出票, 不能再出票");
  EXPECT_EQ(failure("1001", "1", "N", "P0000001"), "座位 1001 已出票, 不能再出票");
  EXPECT_EQ(failure("999999", "1", "N", "P0000001"), "座位 999999 不存在");
  EXPECT_EQ(failure("abc", "1", "N", "P0000001"), "座位编号 'abc' 无效");
  EXPECT_EQ(failure("1020", "1", "N", "P0000002"), "座位 1020 不属于演出 P0000002");
  EXPECT_EQ(failure("1020", "2", "N", "P0000001"), "出票方式 '2' 不支持, 应为 1");
  // The gift flag is compared exactly, so a small "y" is refused rather than read as yes.
  EXPECT_EQ(failure("1020", "1", "y", "P0000001"), "赠票标志 'y' 无效, 应为 Y 或 N");
  // Seat 1020 was used for the refused requests with a wrong product, code and flag, and must
  // still be without a ticket.
  EXPECT_EQ(Texts("SELECT IFNULL(TICKETCODE, '-') FROM VKT_SEAT WHERE SEATCODE = 1020"), "-");
}

// Ticket codes and bar codes stay unique while several connections issue
// tickets at once.
TEST_F(TicketTest, ConcurrentIssuesNeverShareACode) {
  // The two lists share no seat, so neither thread can be refused because of the other; what they
  // compete for is the counters and the write access.
  const std::vector<std::vector<const char*>> seats = {{"1003", "1011", "1012"}, {"1013", "1017", "1018"}};
  std::vector<std::string> errors(seats.size());
  std::vector<std::thread> threads;
  for (size_t t = 0; t < seats.size(); ++t)
    threads.emplace_back([&, t] {
      // An exception that left the thread function would end the whole test program. It is stored
      // as text in the thread's own slot, which needs no lock because no two threads write the
      // same one.
      try {
        // Each thread opens its own connection to the same file, so the transactions really
        // compete instead of sharing one connection.
        TAppDatabase db(path_);
        TAppTicketOffice office(db);
        for (const char* seat : seats[t]) office.OutputTicket(DemoContextText(), seat, "1", "N", "01", "P0000001");
      } catch (const std::exception& e) {
        errors[t] = e.what();
      }
    });
  // The error slots may be read once both threads have been joined.
  for (auto& t : threads) t.join();
  for (const std::string& e : errors) EXPECT_EQ(e, "");
  // The 18 demo tickets and the 6 issued here make 24. A number given out twice would lower one of
  // the three counts.
  EXPECT_EQ(Texts("SELECT COUNT(DISTINCT TICKETCODE) || '/' || COUNT(DISTINCT BARCODE) || '/' || "
                  "COUNT(DISTINCT TICKETSERIAL) FROM VKT_TICKET"),
            "24/24/24");
}

TEST_F(TicketTest, MovesAppliedReprintsOfAnOrder) {
  // One of the order's three seats is in the applied state. The statuses below show that the
  // cancelled and the finished one keep theirs.
  EXPECT_EQ(MoveAppliedReprints(*db_, "OD000002", kReprintAllowed), 1);
  EXPECT_EQ(Texts("SELECT STATUS FROM VKT_REPRINT_STATUS WHERE ORDERCODE = 'OD000002' ORDER BY SEATCODE"),
            "允许,取消,完成");
  // The same call again finds nothing left in the applied state, which gives 0 and not an error.
  EXPECT_EQ(MoveAppliedReprints(*db_, "OD000002", kReprintAllowed), 0);
  EXPECT_EQ(MoveAppliedReprints(*db_, "OD000001", kReprintCancelled), 1);
  EXPECT_EQ(Texts("SELECT STATUS FROM VKT_REPRINT_STATUS WHERE SEATCODE = 1005"), "取消");
  // An order that exists but has nothing to move answers 0; the unknown order on the next line
  // answers -1.
  EXPECT_EQ(MoveAppliedReprints(*db_, "OD000003", kReprintAllowed), 0);
  EXPECT_EQ(MoveAppliedReprints(*db_, "NO-ORDER", kReprintAllowed), -1);
}

}  // namespace
