// The main data module on a vkt-appserver with its demo data, driven through
// the main form's widgets as the clerk drives them: the seat list and its
// tree, the ticket faces and ticket data sets, the reprint application, the
// member sale report and the reprint run, and one walk through all of it.
#include "reprint/uCDReprintTicket.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QProcess>
#include <QSignalSpy>
#include <QStandardPaths>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <stdexcept>
#include <string>
#include <typeinfo>
#include <vector>

#include <gtest/gtest.h>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCADBPipe.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/VirtualTrees.h"
#include "platform/rtl/DateUtils.h"
#include "reprint/ReprintTestSupport.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "reprint/uUIReprintTicket.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "shell/VKTDomainCLX.h"
#include "shell/VKTShellSettings.h"
#include "shell/VKTUIOrderHandler.h"

namespace {

using reprint_test::ModalScript;
using uCDReprintTicket::TCDReprintTicket;
using uCDReprintTicket::TOrderNoderData;

// The value of `sql`'s first row and column ("" for none or a null).
std::string One(const std::string& db, const std::string& sql) {
  // An absent row and a null or empty value all come back as "", so a check such as
  // ReprintStatusOf(seat) == "" cannot tell a missing row from an empty status. Where the number
  // of rows matters, the tests select COUNT(*) instead.
  const std::vector<std::string> rows = QueryColumnOn(db, sql);
  return rows.empty() ? std::string() : rows.front();
}

// Runs a program and answers its standard output ("" when it cannot run).
std::string RunTool(const QString& program, const QStringList& args) {
  QProcess p;
  p.start(program, args);
  // The tool gets 5 seconds to start and 30 to finish. A run that takes longer also answers "",
  // and the QProcess destructor then kills it. The exit code is not looked at: a tool that fails
  // after writing something still hands back that output, so callers check for the text they
  // expect rather than for success.
  if (!p.waitForStarted(5000) || !p.waitForFinished(30000)) return std::string();
  return p.readAllStandardOutput().toStdString();
}
std::string PdfText(const std::string& pdf) {
  // The "-" makes pdftotext write to its standard output, which is what RunTool collects; without
  // it the text would go into a file beside the PDF.
  return RunTool(QStringLiteral("pdftotext"), {QString::fromStdString(pdf), QStringLiteral("-")});
}
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The sizes ("160x100") of the pictures in a PDF.
std::vector<std::string> PictureSizes(const std::string& pdf) {
  std::vector<std::string> out;
  // pdfimages -list prints two heading lines and then one row per picture, starting with page,
  // number, type, width and height. The loop relies on that column order and ignores the columns
  // after the height.
  const std::string list = RunTool(QStringLiteral("pdfimages"), {QStringLiteral("-list"), QString::fromStdString(pdf)});
  std::istringstream lines(list);
  std::string line;
  for (int n = 0; std::getline(lines, line); ++n) {
    if (n < 2) continue;  // the heading
    std::istringstream cells(line);
    std::string page, num, type, width, height;
    // A transparent picture is listed twice, once as "image" and once as its "smask" of the same
    // kind of size. Taking the "image" rows alone gives one entry per drawn picture, so the
    // expected lists do not depend on transparency.
    if (cells >> page >> num >> type >> width >> height && type == "image") out.push_back(width + "x" + height);
  }
  // Sorting frees the expected lists from the drawing order. The order is that of text, not of
  // numbers: "1000x10" would come before "120x80".
  std::sort(out.begin(), out.end());
  return out;
}

// The demo pictures beside the server's sources.
std::string DemoPictures() {
  // Two steps up from this source file's folder entry lead to the directory that holds both
  // reprint and appserver. The path is the one the compiler saw, so the sources must still be
  // there when the test runs.
  return (std::filesystem::path(__FILE__).parent_path().parent_path() / "appserver" / "demo-pictures").string();
}

// Writes `text` into the file `path` and answers the path.
std::string WriteFile(const std::string& path, const std::string& text) {
  // Binary mode writes the bytes as given, and an existing file is replaced. The settings test
  // counts on that: it writes handler.ini anew for each case.
  std::FILE* f = std::fopen(path.c_str(), "wb");
  if (f == nullptr) throw std::runtime_error("cannot write " + path);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  return path;
}

// Fixture for tests that act through the main form. Its helpers keep two states apart that the
// tests compare: the check boxes in the tree, and SelectedSeats, the module's own list of seat
// codes. Click changes both, because it goes through the view's model as a mouse click does. Code
// that sets a node's state or fills the list directly changes one of them alone.
class ReprintModule : public reprint_test::ReprintOnDemo {
 protected:
  TVirtualStringTree* tree() const { return form()->vstOrder; }

  // Chooses the demo performance and `order` through both choosers, as the
  // clerk does; the order chooser's section then names the seats.
  void ChooseOrder(const std::string& order, const std::string& product = "P0000001") {
    // The choosers are modal, so the script has to be ready before the action runs; Execute does
    // not return until both are answered. Executing the performance action leads on to the order
    // chooser by itself, hence one call for two answers. An ASSERT here leaves this helper alone,
    // and the calling test continues after it.
    ModalScript script;
    script.AcceptProduct(product).AcceptOrder(order);
    module()->actSelectProduct->Execute();
    ASSERT_TRUE(script.Done()) << script.Failures();
    ASSERT_EQ(module()->ORDERCODE, order);
  }

  // The seat code of seat number `no` of `order`.
  std::string SeatOf(const std::string& order, int no) const {
    // Answers "" when the order has no seat of that number. The tests put the result straight into
    // further statements, so the number must exist in the demo data.
    return One(Database(),
               "SELECT SEATCODE FROM VKT_SEAT WHERE ORDERCODE = '" + order + "' AND SEATNO = " + std::to_string(no));
  }
  std::string ReprintStatusOf(const std::string& seat) const {
    // The seat code is put in without quotes, as a number. An empty code would leave the
    // comparison without a right-hand side.
    return One(Database(), "SELECT STATUS FROM VKT_REPRINT_STATUS WHERE SEATCODE = " + seat);
  }

  // The node of the seat `seat`, or nullptr.
  TVirtualNode* NodeOf(const std::string& seat) const {
    // The tree has no index by seat, so this walks the nodes and compares Texts[10], the seat
    // code. Tests call it again after a reload instead of keeping a node pointer, because a
    // refresh fills the tree anew.
    for (TVirtualNode* n = tree()->GetFirst(); n != nullptr; n = tree()->GetNext(n)) {
      auto* record = tree()->GetNodeData<TOrderNoderData>(n);
      if (record != nullptr && record->Texts[10] == seat) return n;
    }
    return nullptr;
  }
  // Checks or unchecks a seat's box as the clerk's click does (through the view).
  void Click(const std::string& seat, bool checked) {
    TVirtualNode* node = NodeOf(seat);
    ASSERT_NE(node, nullptr) << "no node for seat " << seat;
    // Column 0 carries the check box. Setting Qt::CheckStateRole through the model takes the path
    // of a user's click, so the form's check event runs and updates SelectedSeats and the current
    // seat row. SetCheckState on the tree would skip that event. A refused change makes setData
    // answer false and fails here.
    ASSERT_TRUE(
        tree()->model()->setData(tree()->IndexOf(node, 0), checked ? Qt::Checked : Qt::Unchecked, Qt::CheckStateRole));
  }
  // Presses a button of the form as the clerk does: the actions are updated
  // first, as when the application goes idle, and a disabled button does nothing.
  void Press(TButton* button) {
    // Without this step the button would still have the enabled state of the last update, and a
    // click could be swallowed or let through on the strength of an older selection or seat row.
    UpdateActions();
    button->click();
  }
  std::vector<std::string> Selected() const { return module()->SelectedSeats->Items(); }
  // This is the row of the data set's cursor, not a selection in the tree. The reprint action
  // decides by this row, so several tests place it on purpose.
  std::string CurrentSeat() const { return module()->cdsOrderSeats->FieldByName("SEATCODE")->AsString(); }
  // The seat codes of the tree's nodes, in order.
  std::vector<std::string> TreeSeats() const {
    std::vector<std::string> out;
    for (TVirtualNode* n = tree()->GetFirst(); n != nullptr; n = tree()->GetNext(n))
      out.push_back(tree()->GetNodeData<TOrderNoderData>(n)->Texts[10]);
    return out;
  }
  // Counts what the tree shows, independently of SelectedSeats. After a reload both must be empty,
  // and checking them separately finds a case where one was cleared and the other was not.
  int CheckedNodes() const {
    int checked = 0;
    for (TVirtualNode* n = tree()->GetFirst(); n != nullptr; n = tree()->GetNext(n))
      if (tree()->CheckState(n) == TCheckState::csChecked) ++checked;
    return checked;
  }
};

// ---------------------------------------------------------------------------
// The order's seats and the seat tree

TEST(SeatStatements, AreTheSelectsOfTheSeatListWithQuotedValues) {
  // The text is compared to the letter, because it is what goes to the server. A quote inside a
  // value must be doubled: OD'01 becomes 'OD''01'. The left joins keep a seat that lacks a ticket,
  // a reprint status or a discount row and give nulls for them; with an inner join, seat 3 of
  // OD000001, which has no ticket, would drop out of the list.
  EXPECT_EQ(TCDReprintTicket::SeatStatement("OD'01"),
            "SELECT '0' AS selected, s.NODECODE, s.SEATCODE, s.FLOORNO, s.ROWNO, s.SEATNO, s.PRICELEVEL, "
            "s.ORDERCODE, s.STATUS, s.ISADDITION, t.TICKETCODE, t.BARCODE, d.Price, d.Discount, d.TOTALPRICE, "
            "d.SeatAmount, r.STATUS AS ISREPRINT "
            "FROM VKT_SEAT_SHOW AS s "
            "LEFT JOIN VKT_TICKET_SHOW AS t ON s.ticketcode = t.ticketcode "
            "LEFT JOIN VKT_REPRINT_STATUS AS r ON r.seatcode = s.seatcode "
            "LEFT JOIN VKT_ORDER_DISCOUNT_SHOW AS d ON s.ordercode = d.ordercode AND s.pricelevel = d.pricelevel "
            "WHERE s.ORDERCODE = 'OD''01'");
  // Both values are quoted and doubled on their own: 10'1 becomes '10''1'. The seat code is sent
  // as text here. The inner join makes the seat pick the section, so a seat without a matching
  // section yields no row.
  EXPECT_EQ(TCDReprintTicket::BackPictureStatement("OD'01", "10'1"),
            "SELECT s.BACKPIC FROM VKT_SECTION_SHOW AS s "
            "INNER JOIN VKT_SEAT_SHOW AS t ON s.NODECODE = t.NODECODE AND s.sectioncode = t.sectioncode "
            "WHERE t.ORDERCODE = 'OD''01' AND t.seatcode = '10''1'");
}

TEST(SeatTreeThemes, FollowBothPartsOfTheVersionOnTheirOwn) {
  struct Case {
    int major, minor;
    bool themes;
  };
  // Each part has its own limit, major at least 5 and minor at least 1, instead of a comparison of
  // the version as a whole. So 6.1 passes, while 6.0 and 10.0 fail on the minor part although they
  // are later than 5.1, and 4.9 fails on the major part.
  for (const Case& c : {Case{5, 1, true}, Case{6, 1, true}, Case{6, 4, true}, Case{5, 0, false}, Case{6, 0, false},
                        Case{4, 9, false}, Case{10, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(TCDReprintTicket::ThemesFor(c.major, c.minor), c.themes);
  }
}

TEST_F(ReprintModule, TheTreeShowsEveryPricedSeatOfTheOrderWithItsTexts) {
  ChooseOrder("OD000001");
  ASSERT_EQ(tree()->RootNodeCount(), 6);
  // The server's rows in its order; unchecked check boxes, the first row current.
  std::vector<std::string> seats;
  // The seat statement has no ORDER BY, so the rows stand in the order in which the server sends
  // them. For the demo order that is by seat number, and a change of that order on the server
  // would show here.
  for (int no = 1; no <= 6; ++no) seats.push_back(SeatOf("OD000001", no));
  EXPECT_EQ(TreeSeats(), seats);
  EXPECT_EQ(CheckedNodes(), 0);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(module()->cdsOrderSeats->RecNo(), 1);
  EXPECT_TRUE(tree()->CheckSupport());
  EXPECT_EQ(tree()->CheckImageKind(), TCheckImageKind::ckXP);
  int major = 0, minor = 0;
  // qVersion gives the version of the Qt library that is running, and the scan keeps its first two
  // parts: "6.4.2" gives 6 and 4. The expected value thus follows the machine, and the test passes
  // on versions with and without themes.
  std::sscanf(qVersion(), "%d.%d", &major, &minor);
  EXPECT_EQ(tree()->ThemeAware(), TCDReprintTicket::ThemesFor(major, minor));
  for (TVirtualNode* n = tree()->GetFirst(); n != nullptr; n = tree()->GetNext(n)) {
    // The tree is flat: each seat is a root node, which is why RootNodeCount equals the number of
    // seats elsewhere in these tests.
    EXPECT_EQ(n->Parent(), nullptr);
    EXPECT_EQ(tree()->CheckType(n), TCheckType::ctCheckBox);
  }

  // The expected texts by tree column. Column 0 has the check box and no text, and column n shows
  // Texts[n - 1] of the node's record, so column 8 is Texts[7], the reprint status.
  struct Row {
    int no;
    std::vector<std::string> columns;  // 0 .. 8
  };
  const Row rows[] = {
      {1, {"", "池座", "1楼", "1排", "1", "A", "380", "已出票", "允许"}},
      // No ticket: state A.
      {3, {"", "池座", "1楼", "1排", "3", "A", "380", "已记帐", "允许"}},
      // A gift seat has no state text; the last seat has no reprint status.
      {4, {"", "池座", "1楼", "1排", "4", "B", "180", "", "允许"}},
      {6, {"", "池座", "1楼", "1排", "6", "B", "180", "已出票", ""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("seat " + std::to_string(r.no));
    const std::string seat = SeatOf("OD000001", r.no);
    TVirtualNode* node = NodeOf(seat);
    ASSERT_NE(node, nullptr);
    for (int column = 0; column < 9; ++column) EXPECT_EQ(tree()->Text(node, column), r.columns[column]) << column;
    const auto* record = tree()->GetNodeData<TOrderNoderData>(node);
    // For seat 3 both sides are "": the database has a null ticket code, and the record stores an
    // empty field as an empty text.
    EXPECT_EQ(record->Texts[8], One(Database(), "SELECT TICKETCODE FROM VKT_SEAT WHERE SEATCODE = " + seat));
    EXPECT_EQ(record->Texts[9], "OD000001");
  }
  // The seat without a ticket has no ticket data at all.
  ASSERT_TRUE(module()->cdsOrderSeats->Locate("SEATCODE", Variant(SeatOf("OD000001", 3))));
  // The record's text alone cannot show whether the field is null or an empty string. Null here
  // confirms that the left join found no ticket for the seat.
  EXPECT_TRUE(module()->cdsOrderSeats->FieldByName("TICKETCODE")->IsNull());
  EXPECT_TRUE(module()->cdsOrderSeats->FieldByName("BARCODE")->IsNull());
  EXPECT_EQ(tree()->GetNodeData<TOrderNoderData>(NodeOf(SeatOf("OD000001", 3)))->Texts[8], "");
  // The background picture of the first seat's section.
  ASSERT_TRUE(module()->cdsSection->Active());
  EXPECT_EQ(module()->cdsSection->FieldByName("BACKPIC")->AsString(), "sec-stalls.png");
}

TEST_F(ReprintModule, AnOrderWithoutListableSeatsPromptsWhenChosenButNotOnRefresh) {
  ChooseOrder("OD000001");
  // The order chooser lists no order of seat count 0: OD000003 claims seats it has no rows for.
  RunSqlOn(Database(), "UPDATE VKT_ORDER SET SEATCOUNT = 2 WHERE ORDERCODE = 'OD000003'");
  // One seat of the order without price levels has a null level, the other an empty one.
  RunSqlOn(Database(), "UPDATE VKT_SEAT SET PRICELEVEL = NULL WHERE ORDERCODE = 'OD000004' AND SEATNO = 2");
  // Two ways to end up with an empty list: OD000003 has no seat rows at all, and OD000004 has rows
  // whose price level is null or empty. Both must look the same to the clerk.
  for (const char* order : {"OD000003", "OD000004"}) {
    SCOPED_TRACE(order);
    TVKTDialogHook hook;
    {
      ModalScript script;
      script.AcceptOrder(order);
      module()->actSelectOrder->Execute();
      ASSERT_TRUE(script.Done()) << script.Failures();
    }
    EXPECT_EQ(tree()->RootNodeCount(), 0);
    EXPECT_EQ(module()->cdsOrderSeats->RecordCount(), 0);
    // The size is asserted, not just expected, since the next lines read element 0 and must not
    // run on an empty vector.
    ASSERT_EQ(hook.Records().size(), 1u);
    EXPECT_EQ(hook.Records()[0].kind, TVKTDialogKind::Prompt);
    EXPECT_EQ(hook.Records()[0].message, "此订单没有座位信息");
    EXPECT_EQ(hook.Records()[0].caption, "操作提示");
    // The section picture stays the one of the order before.
    EXPECT_EQ(module()->cdsSection->FieldByName("BACKPIC")->AsString(), "sec-stalls.png");

    hook.Clear();
    // Refresh loads the same order again, but the prompt belongs to choosing an order. The records
    // were cleared just before, so a prompt from the refresh would be seen.
    EXPECT_TRUE(module()->actReLoad->Execute());
    EXPECT_EQ(tree()->RootNodeCount(), 0);
    EXPECT_TRUE(hook.Records().empty());
    EXPECT_TRUE(hook.OtherBoxes().empty());
    // "全选" finds nothing to select.
    form()->Button7->click();
    EXPECT_TRUE(Selected().empty());
  }
}

TEST_F(ReprintModule, BeforeAnyOrderRefreshAndSelectAllDoNothing) {
  TVKTDialogHook hook;
  Press(form()->Button5);    // "刷新"
  form()->Button7->click();  // "全选"
  // Neither set may have been opened: with no order chosen, refresh has no order code to ask seats
  // for and no performance to load faces for.
  EXPECT_FALSE(module()->cdsOrderSeats->Active());
  EXPECT_FALSE(module()->cdsFace->Active());
  EXPECT_EQ(tree()->RootNodeCount(), 0);
  EXPECT_TRUE(Selected().empty());
  EXPECT_TRUE(hook.Records().empty());
  EXPECT_TRUE(hook.OtherBoxes().empty());
}

TEST_F(ReprintModule, CheckedSeatsAreListedInCheckOrderAndTheLastCheckedIsCurrent) {
  ChooseOrder("OD000001");
  const std::string s1 = SeatOf("OD000001", 1), s3 = SeatOf("OD000001", 3), s5 = SeatOf("OD000001", 5);
  Click(s3, true);
  EXPECT_EQ(CurrentSeat(), s3);
  Click(s1, true);
  Click(s5, true);
  // The list follows the order of the clicks, here 3, 1, 5, not the order of the rows. The
  // application and the reprint run work through the seats in this order, so it decides which
  // ticket is printed first.
  EXPECT_EQ(Selected(), (std::vector<std::string>{s3, s1, s5}));
  EXPECT_EQ(CurrentSeat(), s5);
  // Unchecking takes out exactly that code and leaves the current row.
  Click(s1, false);
  EXPECT_EQ(Selected(), (std::vector<std::string>{s3, s5}));
  EXPECT_EQ(CurrentSeat(), s5);
  // A seat checked in code (no event) is not in the list: unchecking it changes nothing.
  const std::string s6 = SeatOf("OD000001", 6);
  // This brings the box and the list out of step: checked in the tree, absent from SelectedSeats.
  // The click that follows runs the uncheck path for a code that cannot be found in the list,
  // which must not remove another seat instead.
  tree()->SetCheckState(NodeOf(s6), TCheckState::csChecked);
  Click(s6, false);
  EXPECT_EQ(Selected(), (std::vector<std::string>{s3, s5}));
}

TEST_F(ReprintModule, SelectAllListsEverySeatInRowOrderAndKeepsTheFirstRowCurrent) {
  ChooseOrder("OD000001");
  const std::string s2 = SeatOf("OD000001", 2);
  Click(s2, true);
  form()->Button7->click();  // "全选"
  const std::vector<std::string> all = TreeSeats();
  // Seat 2 was already in the list. If its code were kept and all six added, the list would hold
  // seven entries and seat 2 would be handled twice in a run.
  EXPECT_EQ(Selected(), all);  // the earlier selection is not kept twice
  EXPECT_EQ(CheckedNodes(), 6);
  // A single click makes its seat current, but selecting all leaves the cursor on the first row.
  // This matters because the reprint button looks at the current row's status.
  EXPECT_EQ(module()->cdsOrderSeats->RecNo(), 1);
  Click(s2, false);
  std::vector<std::string> rest = all;
  // The second entry is seat 2, as the list now stands in row order. Unchecking takes out that
  // code and keeps the order of the others.
  rest.erase(rest.begin() + 1);
  EXPECT_EQ(Selected(), rest);
}

TEST_F(ReprintModule, RefreshReloadsTheSeatsUncheckedButNotThePicture) {
  ChooseOrder("OD000001");
  const std::string s6 = SeatOf("OD000001", 6);
  // Seat 6 is checked first so that the refresh has both a selection and a current row other than
  // the first to undo. The database is then changed behind the client's back, and what the tree
  // shows afterwards tells which parts were fetched again.
  Click(s6, true);
  form()->Button7->click();
  RunSqlOn(Database(), "INSERT INTO VKT_REPRINT_STATUS (SEATCODE, ORDERCODE, STATUS, TICKETCODE) VALUES (" + s6 +
                           ", 'OD000001', '申请', '')");
  RunSqlOn(Database(), "UPDATE VKT_SEAT SET FLOORNO = NULL, ROWNO = NULL WHERE SEATCODE = " + s6);
  RunSqlOn(Database(), "UPDATE VKT_SECTION SET BACKPIC = 'other.png' WHERE SECTIONCODE = 'S001A'");
  TVKTDialogHook hook;
  Press(form()->Button5);  // "刷新"
  EXPECT_TRUE(hook.Records().empty());
  EXPECT_TRUE(hook.OtherBoxes().empty());
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(CheckedNodes(), 0);
  EXPECT_EQ(module()->cdsOrderSeats->RecNo(), 1);
  TVirtualNode* node = NodeOf(s6);
  ASSERT_NE(node, nullptr);
  EXPECT_EQ(tree()->Text(node, 8), "申请");
  // An empty floor or row number counts as 0.
  EXPECT_EQ(tree()->Text(node, 2), "0楼");
  EXPECT_EQ(tree()->Text(node, 3), "0排");
  // The section picture is loaded when an order is chosen, not on refresh, so the client still has
  // the old name although the table now says other.png.
  EXPECT_EQ(module()->cdsSection->FieldByName("BACKPIC")->AsString(), "sec-stalls.png");
}

TEST_F(ReprintModule, AFailedLoadRaisesThroughTheButtonAndLeavesTheSelectionEmpty) {
  ChooseOrder("OD000001");
  Click(SeatOf("OD000001", 1), true);
  // The seats are already loaded and one is selected, so the refresh fails on the connection and
  // not for want of an order.
  server_.Stop();
  TVKTDialogHook hook;
  Press(form()->Button5);  // "刷新"
  // The failure passes uncaught through the action and ends in the application's error box, which
  // the hook keeps in OtherBoxes. Records holds the prompts and warnings that the program shows
  // itself.
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_NE(hook.OtherBoxes()[0].text.find("无法连接服务器"), std::string::npos) << hook.OtherBoxes()[0].text;
  // The selection is gone although no new seats arrived, and it is not put back. A selection that
  // survived could name seats of a list whose state is unknown.
  EXPECT_TRUE(Selected().empty());
  EXPECT_FALSE(tree()->Updating());
}

TEST_F(ReprintModule, TheTreeIsFilledWithItsUpdatesSuspendedAndResumedAlsoWhenFillingFails) {
  ChooseOrder("OD000001");
  QAbstractItemModel* model = tree()->model();
  // The spies watch the model that the view listens to. One modelReset and no row or data signals
  // mean that the whole fill ran while updates were suspended. Without the suspension the view
  // would be told about each of the six seats as it is removed and added.
  QSignalSpy resets(model, &QAbstractItemModel::modelReset);
  QSignalSpy inserted(model, &QAbstractItemModel::rowsInserted);
  QSignalSpy removed(model, &QAbstractItemModel::rowsRemoved);
  QSignalSpy changed(model, &QAbstractItemModel::dataChanged);
  module()->RefreshVST_Perform(tree(), module()->cdsOrderSeats, TCheckType::ctCheckBox);
  EXPECT_EQ(resets.count(), 1);
  EXPECT_EQ(inserted.count(), 0);
  EXPECT_EQ(removed.count(), 0);
  EXPECT_EQ(changed.count(), 0);
  EXPECT_EQ(tree()->RootNodeCount(), 6);

  // A data set without the seat fields: the fill fails, the tree is not left suspended.
  EXPECT_THROW(module()->RefreshVST_Perform(tree(), module()->cdsRePrint, TCheckType::ctCheckBox), EDatabaseError);
  // The exception left the fill halfway. A suspension that was not ended would remain in force,
  // and the tree would not show later changes.
  EXPECT_FALSE(tree()->Updating());
}

// ---------------------------------------------------------------------------
// Ticket faces and ticket data sets

// A field as the module must make it. size -1: not checked; label nullptr:
// none (the display label is the field name).
struct FieldSpec {
  // Position matters in the tables below: they list name, type, size, then the flags fixed,
  // required and calculated, then the label. A size of 0 or more is compared, so types without a
  // meaningful size carry -1.
  const char* name;
  TFieldType type;
  int size;
  bool fixed, required, calculated;
  const char* label;
};

void ExpectFields(const TDataSet* ds, const std::vector<FieldSpec>& specs) {
  SCOPED_TRACE(ds->Name());
  // The count is asserted first because the loop reads the data set's fields by index. Comparing
  // by index also fixes their order: two fields that change places fail even if both exist.
  ASSERT_EQ(ds->FieldCount(), static_cast<int>(specs.size()));
  for (size_t i = 0; i < specs.size(); ++i) {
    const FieldSpec& f = specs[i];
    SCOPED_TRACE(f.name);
    const TField* field = ds->Fields()[static_cast<int>(i)];
    EXPECT_EQ(field->FieldName(), f.name);
    EXPECT_EQ(field->DataType(), f.type);
    if (f.size >= 0) {
      EXPECT_EQ(field->Size(), f.size);
    }
    EXPECT_EQ(field->FixedChar(), f.fixed);
    EXPECT_EQ(field->Required(), f.required);
    EXPECT_EQ(field->Calculated(), f.calculated);
    // A null label stands for the default, where the display label is the field name itself.
    EXPECT_EQ(field->DisplayLabel(), f.label ? f.label : f.name);
  }
}

// The two ticket sets share one list of 32 fields, the last three of them calculated. With reissue
// set, NODECODE and TICKETCODE are left out, which gives 30. Those two are also the only required
// fields, so a row of the reissue set can be posted without any key.
std::vector<FieldSpec> TicketFields(bool reissue) {
  std::vector<FieldSpec> all = {
      {"NODECODE", ftString, 2, false, true, false, nullptr},
      {"BARCODE", ftString, 24, false, false, false, "条形码"},
      {"PARVALUE", ftFloat, -1, false, false, false, "票面价"},
      {"SECTIONNAME", ftString, 16, false, false, false, "分区名称(中文)"},
      {"SECTIONENAME", ftString, 16, false, false, false, "分区名称(英文)"},
      {"SECTIONDES", ftString, 64, false, false, false, "分区描述(中文)"},
      {"SECTIONEDES", ftString, 64, false, false, false, "分区描述(英文)"},
      {"FLOORNAME", ftString, 16, false, false, false, "楼层中文名称"},
      {"FLOORENAME", ftString, 32, false, false, false, "楼层英文名称"},
      {"ROWNAME", ftString, 16, false, false, false, "排的名称"},
      {"SEATNAME", ftString, 16, false, false, false, "座位名称"},
      {"SEATDESC", ftString, 64, false, false, false, "座位描述"},
      {"HAPPENTIME", ftTimeStamp, -1, false, false, false, "演出时间"},
      {"VIPMARK", ftString, 64, false, false, false, "VIP标志"},
      {"GIFTMARK", ftString, 16, false, false, false, "赠票标志"},
      {"DISCOUNTMARK", ftString, 16, false, false, false, "折扣标志"},
      {"TICKETMARK", ftString, 64, false, false, false, nullptr},
      {"ORDERNO", ftString, 8, false, false, false, "场次号"},
      {"CLIENTNAME", ftString, 20, false, false, false, "客户姓名"},
      {"IDTYPENAME", ftString, 64, false, false, false, "证件类型"},
      {"IDNUM", ftString, 20, false, false, false, "证件号码"},
      {"TICKETSERIAL", ftInteger, -1, false, false, false, "序列号"},
      {"SALETEL", ftString, 128, false, false, false, nullptr},
      {"ORDERHANDLERTIME", ftTimeStamp, -1, false, false, false, "订单处理时间"},
      {"PRINTTIME", ftTimeStamp, -1, false, false, false, "出票时间"},
      {"ORDERCODE", ftString, 8, false, false, false, "订单号"},
      {"PRICEMARK", ftString, 16, false, false, false, nullptr},
      {"MEMBERMARK", ftString, 16, false, false, false, nullptr},
      {"TICKETCODE", ftString, 8, false, true, false, nullptr},
      {"FULLSEATNAME", ftString, 100, false, false, true, "座位全名"},
      {"QRCODE", ftString, 100, false, false, true, nullptr},
      {"DAYOFWEEK", ftString, 10, false, false, true, "星期几"},
  };
  if (!reissue) return all;
  std::vector<FieldSpec> out;
  for (const FieldSpec& f : all)
    if (std::string(f.name) != "NODECODE" && std::string(f.name) != "TICKETCODE") out.push_back(f);
  return out;
}

TEST_F(ReprintModule, FaceElementAndTicketDataSetsHaveTheirFieldsAndTheTicketSetsStartOpenAndEmpty) {
  ExpectFields(module()->cdsFace, {
                                      {"NODECODE", ftString, 2, true, true, false, nullptr},
                                      {"PRODUCTCODE", ftString, 8, false, true, false, nullptr},
                                      {"TICKETSTYLE", ftString, 1, true, true, false, "票种"},
                                      {"STYLENAME", ftString, -1, false, false, true, "票种"},
                                      {"TICKETWIDTH", ftSmallint, -1, false, false, false, "票面宽度(0.01inch)"},
                                      {"TICKETHEIGHT", ftSmallint, -1, false, false, false, "票面高度(0.01inch)"},
                                      {"SUBQUANTITY", ftSmallint, -1, false, false, false, "附券数量"},
                                      {"SUBWIDTH", ftSmallint, -1, false, false, false, "附券宽度"},
                                      {"SUBATLEFT", ftString, 1, true, false, false, "附券在左边"},
                                      {"PRINTNAME", ftString, 16, false, false, false, "打印机名称"},
                                      {"PRINTORDER", ftString, 8, false, false, false, "出票次序"},
                                      {"BACKPIC", ftString, 16, false, false, false, "票面底图"},
                                      {"qryElement", ftDataSet, -1, false, false, false, nullptr},
                                  });
  ExpectFields(module()->cdsElement, {
                                         {"NODECODE", ftString, 2, true, true, false, nullptr},
                                         {"PRODUCTCODE", ftString, 8, false, true, false, nullptr},
                                         {"TICKETSTYLE", ftString, 1, true, true, false, nullptr},
                                         {"ELEMENTNO", ftSmallint, -1, false, true, false, nullptr},
                                         {"ELEMENTTYPE", ftString, 8, false, false, false, nullptr},
                                         {"CAPTION", ftString, 255, false, false, false, nullptr},
                                         {"FONTNAME", ftString, 16, false, false, false, nullptr},
                                         {"FONTHEIGHT", ftSmallint, -1, false, false, false, nullptr},
                                         {"FONTBOLD", ftString, 1, true, false, false, nullptr},
                                         {"FONTITALIC", ftString, 1, true, false, false, nullptr},
                                         {"FONTUNDERLINE", ftString, 1, true, false, false, nullptr},
                                         {"BORDER", ftSmallint, -1, false, false, false, nullptr},
                                         {"ELM_LEFT", ftSmallint, -1, false, false, false, nullptr},
                                         {"ELM_TOP", ftSmallint, -1, false, false, false, nullptr},
                                         {"ELM_WIDTH", ftSmallint, -1, false, false, false, nullptr},
                                         {"ELM_HEIGHT", ftSmallint, -1, false, false, false, nullptr},
                                         {"EXTRASTRING", ftString, 255, false, false, false, nullptr},
                                     });
  // The elements are a nested data set inside the face row. Through this link cdsElement shows the
  // elements of whichever face is current, so moving the cursor of cdsFace changes its rows
  // without a further request.
  EXPECT_EQ(module()->cdsElement->DataSetField(), module()->cdsFace->FieldByName("qryElement"));
  ExpectFields(module()->cdsTicket, TicketFields(false));
  ExpectFields(module()->cdsReTicket, TicketFields(true));
  for (TDataSet* ds : {static_cast<TDataSet*>(module()->cdsTicket), static_cast<TDataSet*>(module()->cdsReTicket)}) {
    SCOPED_TRACE(ds->Name());
    // The format pads the number to five digits for display: serial 42 shows as 00042. The stored
    // integer stays the same.
    EXPECT_EQ(ds->FieldByName("TICKETSERIAL")->DisplayFormat(), "00000");
    EXPECT_FALSE(ds->FieldByName("ORDERHANDLERTIME")->Visible());
    // The sets are open before any ticket was loaded, which lets the other tests append rows to
    // them directly. A failed reprint also has to bring cdsTicket back to an open state.
    EXPECT_TRUE(ds->Active());
    EXPECT_TRUE(ds->IsEmpty());
  }
  // The issued ticket's set is a plain client data set, the others the system's class.
  EXPECT_EQ(typeid(*module()->cdsReTicket), typeid(TClientDataSet));
  for (TDataSet* ds : {static_cast<TDataSet*>(module()->cdsFace), static_cast<TDataSet*>(module()->cdsElement),
                       static_cast<TDataSet*>(module()->cdsTicket)})
    EXPECT_EQ(typeid(*ds), typeid(TVKTClientDataSet)) << ds->Name();
}

// Appends a ticket row with the given texts and happen time to `ds` (either
// ticket data set; the key fields of cdsTicket are filled in).
void AppendTicket(TDataSet* ds, const std::vector<std::pair<const char*, std::string>>& texts, TDateTime happen) {
  ds->Append();
  // FindField answers nullptr for a field that is not there, so the same helper serves
  // cdsReTicket, which has neither key. In cdsTicket both are required and must be set before
  // Post.
  if (TField* f = ds->FindField("NODECODE")) f->SetAsString("01");
  // The number grows with the rows already in the set, so each appended row gets a ticket code of
  // its own.
  if (TField* f = ds->FindField("TICKETCODE")) f->SetAsString("T" + std::to_string(ds->RecordCount() + 1));
  for (const auto& [name, text] : texts) ds->FieldByName(name)->SetAsString(text);
  ds->FieldByName("HAPPENTIME")->SetAsDateTime(happen);
  // After Post the new row stays current. Callers read its calculated fields, or edit it again,
  // without searching for it.
  ds->Post();
}

TEST_F(ReprintModule, TicketRowsGetTheFullSeatNameTheQrCodeTextAndTheWeekday) {
  struct Case {
    const char *section, *floor, *row, *seat, *order_no, *barcode;
    int day;  // of June 2024: the 2nd is a Sunday
    const char *full_name, *qr, *weekday;
  };
  // The section name is trimmed, and the parts are joined by one space each whether or not they
  // are empty. An empty floor therefore leaves two spaces in a row, and four empty parts leave
  // three spaces before the suffix. The QR text is the trimmed order number, a plus sign and the
  // trimmed bar code: "A01 " and " 123" give "A01+123", and two empty values give "+". The days 2
  // to 8 run from Sunday to Saturday, so each weekday name is met once.
  const Case cases[] = {
      {"池座", "一楼前区", "1排", "5号", "A01 ", " 123", 2, "池座 一楼前区 1排 5号座", "A01+123", "星期日"},
      {" 池座 ", "", "1排", "5号", "A01", "123", 3, "池座  1排 5号座", "A01+123", "星期一"},
      {"", "", "", "", "", "", 4, "   座", "+", "星期二"},
      {"楼座", "二楼", "2排", "1号", " B7 ", "0100000001 ", 5, "楼座 二楼 2排 1号座", "B7+0100000001", "星期三"},
      {"a", "b", "c", "d", "", "", 6, "a b c d座", "+", "星期四"},
      {"a", "b", "c", "d", "", "", 7, "a b c d座", "+", "星期五"},
      {"a", "b", "c", "d", "", "", 8, "a b c d座", "+", "星期六"},
  };
  for (TDataSet* ds : {static_cast<TDataSet*>(module()->cdsTicket), static_cast<TDataSet*>(module()->cdsReTicket)}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(ds->Name()) + " June " + std::to_string(c.day));
      // The rows pile up in the set from case to case; the checks below read the row just
      // appended. The time of 19:30 is there to show that the time of day does not disturb the
      // weekday.
      AppendTicket(ds,
                   {{"SECTIONNAME", c.section},
                    {"FLOORNAME", c.floor},
                    {"ROWNAME", c.row},
                    {"SEATNAME", c.seat},
                    {"ORDERNO", c.order_no},
                    {"BARCODE", c.barcode}},
                   EncodeDate(2024, 6, c.day) + EncodeTime(19, 30, 0, 0));
      EXPECT_EQ(ds->FieldByName("FULLSEATNAME")->AsString(), c.full_name);
      EXPECT_EQ(ds->FieldByName("QRCODE")->AsString(), c.qr);
      EXPECT_EQ(ds->FieldByName("DAYOFWEEK")->AsString(), c.weekday);
    }
  }
}

TEST_F(ReprintModule, ALoadedTicketPacketHasItsFaceValuesRoundedToCentsAndItsLastRowCurrent) {
  for (TClientDataSet* ds : {static_cast<TClientDataSet*>(module()->cdsTicket), module()->cdsReTicket}) {
    SCOPED_TRACE(ds->Name());
    // 12.345 / 0.01 is 1234.5 exactly, and 0.125 / 0.01 is 12.5: both halves go to the even cent.
    const double values[] = {12.345, 12, 0.125, 0.375};
    // Halves go to the even cent: 1234.5 becomes 1234 and 12.5 becomes 12, but 37.5 becomes 38,
    // since 37 is odd. Rounding halves up would give 12.35 and 0.13, rounding them down would give
    // 0.37, so the three values together settle the rule. The 12 has no cents and must stay as it
    // is.
    const double rounded[] = {12.34, 12, 0.12, 0.38};
    for (double v : values) {
      AppendTicket(ds, {{"BARCODE", "B" + std::to_string(ds->RecordCount() + 1)}}, EncodeDate(2024, 6, 2));
      ds->Edit();
      ds->FieldByName("PARVALUE")->SetAsFloat(v);
      ds->Post();
    }
    // The appended rows are themselves changes. Merging them into the base data leaves the packet
    // with an empty change log, so that ChangeCount below counts the edits made while loading and
    // nothing else.
    ds->MergeChangeLog();
    const Variant packet = ds->Data();
    // Setting the packet opens the set again and so runs its after-open handler, which goes
    // through the rows and rounds the face values. Appending rows did not do this, which is why
    // the data takes the detour through Data.
    ds->SetData(packet);
    // The handler leaves the cursor on the last row it visited, not on the first. The check pins
    // this because later code reads the ticket's fields from the current row.
    EXPECT_EQ(ds->RecNo(), 4);
    EXPECT_EQ(ds->FieldByName("BARCODE")->AsString(), "B4");
    // Only the three rows with cents were edited.
    EXPECT_EQ(ds->ChangeCount(), 3);
    // The cursor is on row 4 after loading, so the comparison has to start by moving back.
    ds->First();
    for (double r : rounded) {
      // The comparison allows a few units in the last place, since a value made from a whole
      // number of cents need not equal the decimal literal bit for bit.
      EXPECT_DOUBLE_EQ(ds->FieldByName("PARVALUE")->AsFloat(), r);
      ds->Next();
    }
  }
}

TEST_F(ReprintModule, TheFacesOfTheProductAreLoadedWithStyleOneCurrentElseTheFirstFace) {
  // Faces of different widths, to see which one the control takes.
  RunSqlOn(Database(),
           "UPDATE VKT_TICKETFACE SET TICKETWIDTH = 400 + CAST(TICKETSTYLE AS INTEGER) * 10 "
           "WHERE PRODUCTCODE IN ('P0000001', 'P0000002')");
  // The performance code is set directly, without the choosers: loading the faces needs no order.
  // The widths set above come to 410 for style 1 and 420 for style 2, so the width of the control
  // tells which face was built.
  module()->ProductCode = "P0000001";
  module()->GetTicketFace();
  ASSERT_EQ(module()->cdsFace->RecordCount(), 2);
  EXPECT_EQ(module()->cdsFace->FieldByName("TICKETSTYLE")->AsString(), "1");
  // With style 1 current, the nested set holds that face's elements. The control must later report
  // the same 15.
  EXPECT_EQ(module()->cdsElement->RecordCount(), 15);
  // The rebuild finds style 1 again wherever the face cursor is.
  module()->cdsFace->Last();
  module()->GetTicketFaces();
  EXPECT_EQ(module()->cdsFace->FieldByName("TICKETSTYLE")->AsString(), "1");
  EXPECT_EQ(form()->tf->FaceWidth(), 410);
  EXPECT_EQ(form()->tf->ElementCount(), 15);

  // No face of style 1: the first face (style 2) stays current and is the one built.
  module()->ProductCode = "P0000002";
  // The search for style 1 finds nothing here and leaves the cursor where opening the set put it,
  // on the first face.
  module()->GetTicketFace();
  EXPECT_EQ(module()->cdsFace->FieldByName("TICKETSTYLE")->AsString(), "2");
  module()->GetTicketFaces();
  EXPECT_EQ(form()->tf->FaceWidth(), 420);
}

// The main form on the demo server, with the shell's settings pointing the
// ticket face at the demo pictures and at a folder for the printed tickets.
class ReprintPrinting : public ReprintModule {
 protected:
  void SetUp() override {
    // The folder and the settings are prepared before the base fixture is set up, so the form's
    // ticket face finds them when it starts. The printing test below confirms that the control
    // knows the folder without being told.
    tickets_ = tmp_.File("tickets");
    std::filesystem::create_directories(tickets_);
    settings_ = WriteFile(tmp_.File("vkt-shell.ini"),
                          "[PRINT]\nPicturesFolder=" + DemoPictures() + "\nTicketFolder=" + tickets_ + "\n");
    ReloadShellSettings(settings_);
    ReprintModule::SetUp();
  }
  void TearDown() override {
    ReprintModule::TearDown();
    // The settings outlive a single test. Loading the usual ones again keeps later tests from
    // printing into this test's temporary folder.
    ReloadShellSettings();
  }

  // The PDF files printed so far, by name.
  std::vector<std::string> Printed() const {
    std::vector<std::string> out;
    for (const auto& e : std::filesystem::directory_iterator(tickets_)) out.push_back(e.path().string());
    // A directory is listed in no particular order, so the names are sorted to make the result
    // repeatable.
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string tickets_;
  std::string settings_;
};

TEST_F(ReprintPrinting, ADemoTicketIsPrintedWithTheRebuiltFaceIntoAPdf) {
  for (const char* tool : {"pdftotext", "pdfimages"})
    if (QStandardPaths::findExecutable(QString::fromLatin1(tool)).isEmpty())
      GTEST_SKIP() << tool << " is not installed";
  // The face control has to have taken the folder from the settings. With an empty folder it would
  // go to the face's printer instead of writing a PDF.
  EXPECT_EQ(form()->tf->TicketFolder(), tickets_);
  module()->ProductCode = "P0000001";
  module()->GetTicketFace();
  const std::string ticket =
      One(Database(), "SELECT TICKETCODE FROM VKT_SEAT WHERE ORDERCODE = 'OD000001' AND SEATNO = 1");
  {
    TCADBPipe pipe;
    // The packet is fetched with the module's context and put into the ticket set by hand, which
    // leaves the reprint run out of this test. The statement names the 29 stored fields; the full
    // seat name, the QR text and the weekday are calculated on the client and so are not selected.
    module()->cdsTicket->SetData(pipe.GetData(
        module()->Context,
        "SELECT NODECODE, BARCODE, PARVALUE, SECTIONNAME, SECTIONENAME, SECTIONDES, SECTIONEDES, FLOORNAME, "
        "FLOORENAME, ROWNAME, SEATNAME, SEATDESC, HAPPENTIME, VIPMARK, GIFTMARK, DISCOUNTMARK, TICKETMARK, ORDERNO, "
        "CLIENTNAME, IDTYPENAME, IDNUM, TICKETSERIAL, SALETEL, ORDERHANDLERTIME, PRINTTIME, ORDERCODE, PRICEMARK, "
        "MEMBERMARK, TICKETCODE FROM VKT_TICKET_SHOW WHERE TICKETCODE = '" +
            ticket + "'"));
  }
  ASSERT_EQ(module()->cdsTicket->RecordCount(), 1);
  // The face is rebuilt before printing, because the control prints the elements it was last built
  // with.
  module()->GetTicketFaces();
  module()->PrintTickets();
  const std::vector<std::string> printed = Printed();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(form()->tf->LastTicketFile(), printed[0]);
  const std::string barcode = module()->cdsTicket->FieldByName("BARCODE")->AsString();
  // A search limited to position 0 tests for a prefix. The underscore belongs to it, so that a bar
  // code cannot match a file whose bar code merely begins with the same digits.
  EXPECT_EQ(std::filesystem::path(printed[0]).filename().string().rfind(barcode + "_", 0), 0u) << printed[0];
  const std::string text = PdfText(printed[0]);
  EXPECT_TRUE(Contains(text, "中心售票站 入场券")) << text;
  // The expected name is put together in SQL from the stored ticket, independently of the module's
  // calculation, so an error in the calculation cannot hide in both.
  const std::string full_name =
      One(Database(),
          "SELECT SECTIONNAME || ' ' || FLOORNAME || ' ' || ROWNAME || ' ' || SEATNAME || '座' "
          "FROM VKT_TICKET WHERE TICKETCODE = '" +
              ticket + "'");
  // Four empty parts would still give three spaces and the three-byte suffix, 6 bytes in all. A
  // length above 8 makes sure that the comparison below is about a real name.
  ASSERT_GT(full_name.size(), 8u);
  EXPECT_EQ(module()->cdsTicket->FieldByName("FULLSEATNAME")->AsString(), full_name);
  EXPECT_TRUE(Contains(text, full_name)) << text;
  EXPECT_TRUE(Contains(text, module()->cdsTicket->FieldByName("DAYOFWEEK")->AsString())) << text;
  EXPECT_TRUE(Contains(text, "OD000001")) << text;
  // The face's background (400 x 200) and its logo element (120 x 80).
  EXPECT_EQ(PictureSizes(printed[0]), (std::vector<std::string>{"120x80", "400x200"}));
}

// ---------------------------------------------------------------------------
// The reprint application

TEST_F(ReprintModule, ApplyingNeedsASelectionAndAnOrderOfTheLoginUser) {
  ChooseOrder("OD000001");
  struct Case {
    const char* name;
    bool select;
    int tag;
    bool enabled;
  };
  for (const Case& c : {Case{"no selection", false, 1, false}, Case{"another user's order", true, 0, false},
                        Case{"both", true, 1, true}}) {
    SCOPED_TRACE(c.name);
    module()->SelectedSeats->Clear();
    // The code goes directly into the list and no box is checked: the action depends on
    // SelectedSeats and on the module's Tag, not on the tree. Tag is 1 for an order of the login
    // user and 0 for one of another user.
    if (c.select) module()->SelectedSeats->Add(SeatOf("OD000001", 6));
    module()->SetTag(c.tag);
    UpdateActions();
    EXPECT_EQ(module()->actApplyRePrint->Enabled(), c.enabled);
    EXPECT_EQ(form()->Button4->isEnabled(), c.enabled);
  }
}

TEST_F(ReprintModule, ApplyingInsertsSeatsWithoutStatusRenewsDoneAndCancelledAndLeavesTheOthers) {
  // Index 0 is a filler, so that s[n] is the seat with number n.
  const std::string s[7] = {"",
                            SeatOf("OD000001", 1),
                            SeatOf("OD000001", 2),
                            SeatOf("OD000001", 3),
                            SeatOf("OD000001", 4),
                            SeatOf("OD000001", 5),
                            SeatOf("OD000001", 6)};
  // Seat 1 allowed and 5 applied (as the demo has them); 2 done, 4 cancelled;
  // 3 (no ticket) and 6 (a ticket) without status.
  RunSqlOn(Database(), "UPDATE VKT_REPRINT_STATUS SET STATUS = '完成' WHERE SEATCODE = " + s[2] +
                           "; UPDATE VKT_REPRINT_STATUS SET STATUS = '取消' WHERE SEATCODE = " + s[4] +
                           "; DELETE FROM VKT_REPRINT_STATUS WHERE SEATCODE = " + s[3]);
  ChooseOrder("OD000001");
  // The clicks mix seats to be inserted (6, 3), to be renewed (2, 4) and to be left alone (1, 5),
  // so neither kind is handled as one neat block.
  for (int no : {6, 2, 1, 3, 4, 5}) Click(s[no], true);
  TVKTDialogHook hook;
  Press(form()->Button4);  // "申请重打票"
  EXPECT_TRUE(hook.OtherBoxes().empty()) << hook.OtherBoxes()[0].text;
  // The action shows a wait cursor while it works. No override cursor may be left afterwards, here
  // and also where the server refuses.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);

  // An allowed seat keeps its status: setting it back to applied would take away a permission
  // already given.
  EXPECT_EQ(ReprintStatusOf(s[1]), "允许");
  for (int no : {2, 3, 4, 5, 6}) EXPECT_EQ(ReprintStatusOf(s[no]), "申请") << "seat " << no;
  // The order had four rows before, for seats 1, 2, 4 and 5, and gets two new ones for seats 3 and
  // 6. Six rows mean that seats 2 and 4 were updated in place and got no second row.
  EXPECT_EQ(One(Database(), "SELECT COUNT(*) FROM VKT_REPRINT_STATUS WHERE ORDERCODE = 'OD000001'"), "6");
  // The new rows name the order and the seat's ticket (none for seat 3).
  EXPECT_EQ(One(Database(), "SELECT TICKETCODE FROM VKT_REPRINT_STATUS WHERE SEATCODE = " + s[6]),
            One(Database(), "SELECT TICKETCODE FROM VKT_SEAT WHERE SEATCODE = " + s[6]));
  // COALESCE lets the new row hold either a null or an empty ticket code; both stand for a seat
  // without a ticket.
  EXPECT_EQ(One(Database(), "SELECT COALESCE(TICKETCODE, '') FROM VKT_REPRINT_STATUS WHERE SEATCODE = " + s[3]), "");
  EXPECT_EQ(One(Database(), "SELECT ORDERCODE FROM VKT_REPRINT_STATUS WHERE SEATCODE = " + s[3]), "OD000001");

  // The seats are reloaded: the new states show, nothing is checked, the action is off.
  for (int no : {2, 3, 4, 5, 6}) EXPECT_EQ(tree()->Text(NodeOf(s[no]), 8), "申请") << "seat " << no;
  EXPECT_EQ(tree()->Text(NodeOf(s[1]), 8), "允许");
  EXPECT_EQ(CheckedNodes(), 0);
  EXPECT_TRUE(Selected().empty());
  UpdateActions();
  // Applying twice in a row is not possible without a new selection: the reload emptied the list,
  // and the next update of the actions switches the button off.
  EXPECT_FALSE(form()->Button4->isEnabled());
}

TEST_F(ReprintModule, AnApplicationWithNothingNewStillSendsTheEmptySetAndReloads) {
  ChooseOrder("OD000001");
  const std::string allowed = SeatOf("OD000001", 1), applied = SeatOf("OD000001", 5);
  Click(allowed, true);
  Click(applied, true);
  // One seat is allowed and the other is already applied for, so there is nothing to update or
  // insert. The action still runs to its end and reloads the seats.
  Press(form()->Button4);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(CheckedNodes(), 0);
  EXPECT_EQ(ReprintStatusOf(allowed), "允许");
  EXPECT_EQ(ReprintStatusOf(applied), "申请");

  // The server refuses a set with a field the table lacks, with or without
  // rows: the refusal shows that the empty set reached it. The seat list
  // stays as it was.
  RunSqlOn(Database(), "ALTER TABLE VKT_REPRINT_STATUS RENAME COLUMN TICKETCODE TO OLDTICKET");
  // The reload after the first application unchecked everything, so the seat has to be clicked
  // again for the button to be enabled.
  Click(allowed, true);
  TVKTDialogHook hook;
  Press(form()->Button4);
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_TRUE(Contains(hook.OtherBoxes()[0].text, "TICKETCODE")) << hook.OtherBoxes()[0].text;
  // The reload comes after the rows are sent. A refusal stops before it, and the clerk's selection
  // is still there for another try.
  EXPECT_EQ(Selected(), (std::vector<std::string>{allowed}));
  EXPECT_EQ(CheckedNodes(), 1);
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

TEST_F(ReprintModule, AFailedStatusUpdateStopsTheApplicationWithTheEarlierUpdatesDone) {
  const std::string done1 = SeatOf("OD000002", 3), fresh = SeatOf("OD000002", 4), cancelled = SeatOf("OD000002", 2);
  // The trigger refuses an update of this one row and lets the others through, so the failure
  // comes in the middle of the work and not at its start.
  RunSqlOn(Database(), "CREATE TRIGGER refuse_update BEFORE UPDATE ON VKT_REPRINT_STATUS WHEN OLD.SEATCODE = " +
                           cancelled + " BEGIN SELECT RAISE(ABORT, 'status locked'); END");
  ChooseOrder("OD000002");
  // The order of the clicks decides the outcome. The first seat's update is sent at once, the
  // second seat is collected for an insert that goes out after the loop, and the third seat's
  // update fails before that. The first change therefore stays, and the collected row is lost.
  for (const std::string& seat : {done1, fresh, cancelled}) Click(seat, true);
  TVKTDialogHook hook;
  Press(form()->Button4);
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_TRUE(Contains(hook.OtherBoxes()[0].text, "status locked")) << hook.OtherBoxes()[0].text;
  EXPECT_EQ(ReprintStatusOf(done1), "申请");                                   // sent before the failure
  EXPECT_EQ(ReprintStatusOf(cancelled), "取消");                               // refused
  EXPECT_EQ(ReprintStatusOf(fresh), "");                                       // collected, never sent
  EXPECT_EQ(Selected(), (std::vector<std::string>{done1, fresh, cancelled}));  // not reloaded
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------
// The member sale report

class MemberReport : public ReprintModule {
 protected:
  void SetUp() override {
    ReprintModule::SetUp();
    // The base fixture may skip the test, for instance by GTEST_SKIP, which ends that SetUp but
    // not this one. Choosing an order without a form would then fail instead of being skipped.
    if (IsSkipped()) return;
    ChooseOrder("OD000001");
    // The order handler's context is another user's than the module's, to
    // tell the two apart.
    VKTUIOrderHandler::_odrHContext()->SetAsString(reprint_test::OperatorContext("G0101", "U0009"));
  }
  void TearDown() override {
    ReprintModule::TearDown();
    // The order handler's test replaces the shell settings with files of its own, so the usual
    // ones are loaded again for whatever runs next.
    ReloadShellSettings();
  }

  // Gives the order values texts of their own.
  void FillOrderValues() {
    // This overwrites what choosing the order has loaded. Distinct values make it visible when a
    // line or slot of the report takes its text from the wrong member.
    TCDReprintTicket& m = *module();
    m.MemberID = "10001";
    m.ProductCode = "P0000001";
    m.ProductName = "话剧《茶馆》";
    m.PRODUCTHAPPENTIME = EncodeDate(2026, 12, 25) + EncodeTime(19, 30, 0, 0);
    m.ORDERHANDLERTIME = EncodeDate(2026, 12, 20);  // midnight: the date alone
    m.PLACENAME = "国家大剧院";
    m.SaleClassName = "会员票";
    m.PayModeName = "银行卡";
    m.FetchWayText = "现场取票";
    m.FETCHADDRESS = "北京市东城区东长安街1号";
    m.CUSTOMERNAME = "刘德明";
    m.CUSTOMERCELLPHONE = "13800138001";
    m.ShippingComment = "请在演出前一小时取票";
    m.ProductOwnerGroup = "G0101";
    m.INVOICEHEAD = "刘德明";
    // Half a unit more than the discounted totals of the two levels, 1140 + 432 = 1572. A report
    // that added up its tickets instead of sending this value would be noticed, and the fraction
    // shows how decimals are written.
    m.Receivables = 1572.5;
  }
  void Select(const std::vector<int>& nos) {
    // This fills the list without clicks, so the tree and the current row stay as they were. The
    // report works from the list.
    module()->SelectedSeats->Clear();
    for (int no : nos) module()->SelectedSeats->Add(SeatOf("OD000001", no));
  }

  // A column of the last stored report.
  std::string Last(const std::string& column) const {
    // The newest report is the one with the highest REPORTID. The argument goes into the statement
    // as it stands, so it can be an expression as well as a column name; the member test passes
    // one that cuts out the first line of a text.
    return One(Database(), "SELECT " + column + " FROM VKT_MEMBER_SALE_INFO ORDER BY REPORTID DESC LIMIT 1");
  }
  std::string Reports() const { return One(Database(), "SELECT COUNT(*) FROM VKT_MEMBER_SALE_INFO"); }
  // The ticket records of the last report, "level price amount total" each.
  std::vector<std::string> LastTickets() const {
    // The records are read by LINENO, which keeps the order in which the report listed them. The
    // tests on price levels compare that order too.
    return QueryColumnOn(Database(),
                         "SELECT PRICELEVEL || ' ' || PRICE || ' ' || SEATAMOUNT || ' ' || TOTALPRICE "
                         "FROM VKT_MEMBER_SALE_TICKET WHERE REPORTID = "
                         "(SELECT MAX(REPORTID) FROM VKT_MEMBER_SALE_INFO) ORDER BY LINENO");
  }
};

TEST_F(MemberReport, OnlyTheConnectModeYSendsTheTextForm) {
  FillOrderValues();
  Select({1});
  struct Case {
    const char *mode, *form;
  };
  // The comparison is exact: a small y and an empty mode both lead to the record form, like any
  // value other than Y.
  for (const Case& c : {Case{"Y", "TEXT"}, Case{"y", "RECORD"}, Case{"N", "RECORD"}, Case{"", "RECORD"}}) {
    SCOPED_TRACE(std::string("mode '") + c.mode + "'");
    EXPECT_TRUE(module()->SaveMemberSaleInfo(true, c.mode));
    EXPECT_EQ(Last("FORM"), c.form);
    EXPECT_EQ(Last("ORDERCODE"), "OD000001");
    EXPECT_EQ(Last("PRINTNOTE"), "Y");
    // Both forms send the module's own context as the member unit's.
    EXPECT_EQ(Last("CONTEXT"), module()->VKTContext->AsString());
  }
}

TEST_F(MemberReport, TheTextFormHasItsFourteenLinesAlsoWhenValuesAreEmpty) {
  FillOrderValues();
  // No seat is selected. The text form describes the order and its member and has no ticket
  // records, so it needs none.
  ASSERT_TRUE(module()->SaveMemberSaleInfo_ByServer(false));
  EXPECT_EQ(Last("REPORTTEXT"),
            "MC_MemberID=10001\r\nMC_Creater=U0001\r\nMC_WareName=话剧《茶馆》\r\n"
            "MC_WareTime=2026-12-25 19:30:00\r\nMC_PlaceName=国家大剧院\r\nMC_OrderSource=O\r\n"
            "MC_SaleClassName=会员票\r\nMC_CostType=银行卡\r\nMC_bPost=现场取票\r\n"
            "MC_Address=北京市东城区东长安街1号\r\nMC_UserName=刘德明\r\nMC_PhoneNumber=13800138001\r\n"
            "MC_PostMemo=请在演出前一小时取票\r\nMC_ProductGroup=G0101\r\n");
  EXPECT_EQ(Last("ISMEMBER"), "Y");
  EXPECT_EQ(Last("PRINTNOTE"), "N");

  TCDReprintTicket& m = *module();
  // The ten texts are emptied, while the member and the order stay. An empty value must leave its
  // line with nothing after the equals sign. Leaving the line out would change the number of
  // lines.
  for (std::string* v :
       {&m.ProductName, &m.PLACENAME, &m.SaleClassName, &m.PayModeName, &m.FetchWayText, &m.FETCHADDRESS,
        &m.CUSTOMERNAME, &m.CUSTOMERCELLPHONE, &m.ShippingComment, &m.ProductOwnerGroup})
    v->clear();
  // A time of midnight is written as the date alone, 2026-12-25, whereas 19:30 appears in full in
  // the first report.
  m.PRODUCTHAPPENTIME = EncodeDate(2026, 12, 25);
  ASSERT_TRUE(module()->SaveMemberSaleInfo_ByServer(false));
  EXPECT_EQ(Last("REPORTTEXT"),
            "MC_MemberID=10001\r\nMC_Creater=U0001\r\nMC_WareName=\r\nMC_WareTime=2026-12-25\r\nMC_PlaceName=\r\n"
            "MC_OrderSource=O\r\nMC_SaleClassName=\r\nMC_CostType=\r\nMC_bPost=\r\nMC_Address=\r\n"
            "MC_UserName=\r\nMC_PhoneNumber=\r\nMC_PostMemo=\r\nMC_ProductGroup=\r\n");
}

TEST_F(MemberReport, TheRecordFormFillsItsSlotsFromTheOrderAndTheOrderHandlersContext) {
  FillOrderValues();
  // One seat of each price level. The levels count with all their seats in the order: 3 x 380 =
  // 1140 and 3 x 180 = 540, together 1680 in slot 1. Slot 5 takes the discount of the level added
  // last, 80 from seat 4.
  Select({1, 4});
  ASSERT_TRUE(module()->SaveMemberSaleInfo_BySoap(true));
  // The index is the slot number. Slot 11 has the user of the order handler's context, U0009,
  // where the text form names the module's own user, U0001. Slots 20 and 21 are sent empty;
  // leaving them out would move the last value from slot 22.
  const char* const expected[23] = {"2026-12-20",
                                    "1680",
                                    "1572.5",
                                    "银行卡",
                                    "10001",
                                    "80",
                                    "现场取票",
                                    "北京市东城区东长安街1号",
                                    "刘德明",
                                    "13800138001",
                                    "请在演出前一小时取票",
                                    "U0009",
                                    "P0000001",
                                    "话剧《茶馆》",
                                    "2026-12-25 19:30:00",
                                    "国家大剧院",
                                    "OD000001",
                                    "O",
                                    "会员票",
                                    "刘德明",
                                    "",
                                    "",
                                    "G0101"};
  for (int i = 0; i < 23; ++i) {
    char column[8];
    // The slot columns have two digits, SLOT00 to SLOT22. Six characters and the closing zero fit
    // into the buffer of 8.
    std::snprintf(column, sizeof column, "SLOT%02d", i);
    EXPECT_EQ(Last(column), expected[i]) << column;
  }
  EXPECT_EQ(Last("ISMEMBER"), "Y");
  EXPECT_EQ(Last("PRINTNOTE"), "Y");
}

TEST_F(MemberReport, TicketRecordsHoldEachSelectedPriceLevelOnceWithTheOrdersValues) {
  // OD000001: level A 3 seats at 380 (no discount), level B 3 seats at 180, 80 percent.
  struct Case {
    const char* name;
    std::vector<int> seats;
    std::vector<std::string> tickets;
    const char *total, *discount;
  };
  // A level is added at its first selected seat, with the amount of the whole order, and its later
  // seats add nothing. A ticket's own total is discounted, 540 x 80 / 100 = 432, but the sale
  // total is not: it takes 540. The discount is that of the last level added. For seats 4, 1, 5
  // this is A with 100, because seat 5 brings B a second time; for seats 1, 4 it is B with 80.
  const Case cases[] = {
      {"two seats of one level", {1, 2}, {"A 380 3 1140"}, "1140", "100"},
      {"one seat of a level", {5}, {"B 180 3 432"}, "540", "80"},
      {"B first, A added last", {4, 1, 5}, {"B 180 3 432", "A 380 3 1140"}, "1680", "100"},
      {"A first, B added last", {1, 4}, {"A 380 3 1140", "B 180 3 432"}, "1680", "80"},
      {"no seat", {}, {}, "0", "0"},
  };
  FillOrderValues();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Select(c.seats);
    ASSERT_TRUE(module()->SaveMemberSaleInfo_BySoap(false));
    EXPECT_EQ(LastTickets(), c.tickets);
    EXPECT_EQ(Last("SLOT01"), c.total);
    EXPECT_EQ(Last("SLOT05"), c.discount);
  }
  // Price levels whose seat amount is 0 or less, or missing, add nothing.
  for (const char* change : {"UPDATE VKT_ORDER_DISCOUNT SET SEATAMOUNT = 0 WHERE PRICELEVEL = 'A'",
                             "UPDATE VKT_ORDER_DISCOUNT SET SEATAMOUNT = -1 WHERE PRICELEVEL = 'A'",
                             "DELETE FROM VKT_ORDER_DISCOUNT WHERE PRICELEVEL = 'A'"}) {
    SCOPED_TRACE(change);
    // The order is appended to each change, so that other orders keep their discounts. The
    // deletion leaves the joined seat amount null, which the report must treat like 0.
    RunSqlOn(Database(), std::string(change) + " AND ORDERCODE = 'OD000001'");
    RunSqlOn(Database(),
             "UPDATE VKT_ORDER_DISCOUNT SET SEATAMOUNT = 0 WHERE PRICELEVEL = 'B' AND ORDERCODE = 'OD000001'");
    // The report reads the amounts from the loaded seat list, so the list has to be fetched again
    // after the change. The reload also empties the selection, which is why the seats are selected
    // after it and not before.
    module()->actReLoad->Execute();
    Select({1, 4, 6});
    ASSERT_TRUE(module()->SaveMemberSaleInfo_BySoap(false));
    // A report is stored even without any ticket record. The empty list belongs to this new report
    // and not to an earlier one, since the highest REPORTID is looked up again.
    EXPECT_TRUE(LastTickets().empty());
    EXPECT_EQ(Last("SLOT01"), "0");
    EXPECT_EQ(Last("SLOT05"), "0");
  }
}

TEST_F(MemberReport, AnEmptyOrMinusOneMemberIdIsNoMemberInBothForms) {
  FillOrderValues();
  Select({1});
  struct Case {
    const char *member, *is_member;
  };
  // Both forms must agree on who is a member. The id itself is sent unchanged in either case: "-1"
  // clears the member flag but still appears in the report.
  for (const Case& c : {Case{"", "N"}, Case{"-1", "N"}, Case{"10001", "Y"}}) {
    for (const char* mode : {"Y", "N"}) {
      SCOPED_TRACE(std::string("member '") + c.member + "', mode " + mode);
      module()->MemberID = c.member;
      ASSERT_TRUE(module()->SaveMemberSaleInfo(false, mode));
      EXPECT_EQ(Last("ISMEMBER"), c.is_member);
      if (std::string(mode) == "Y") {
        // The expression cuts the text before its first carriage return, which leaves the first
        // line, the one with the member id.
        EXPECT_EQ(Last("substr(REPORTTEXT, 1, instr(REPORTTEXT, char(13)) - 1)"),
                  std::string("MC_MemberID=") + c.member);
      } else {
        EXPECT_EQ(Last("SLOT04"), c.member);
      }
    }
  }
}

TEST_F(MemberReport, TheOrderHandlerIsAskedWithTheOrderFromCodeAndDecidesThePrintNoteAndTheReport) {
  struct Case {
    const char *order_from, *note_codes;
    bool note;
  };
  // Sources 2 and 3 are looked up under the codes 02 and 03, so a setting of "2" does not match
  // source 2. Source 1 gets no note even when 01 is listed. An empty source finds nothing in a
  // full list, and "02" as a source is not taken for its own code.
  const Case cases[] = {
      {"2", "02", true}, {"2", "2", false},       {"3", "03", true},   {"3", "3", false}, {"1", "01", false},
      {"1", "1", false}, {"", "01,02,03", false}, {"02", "02", false},  // only the one-letter sources have a code
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string("order from '") + c.order_from + "', codes " + c.note_codes);
    // The file is rewritten and loaded again for each case. The handler then answers from the new
    // settings, without a new form or module.
    ReloadShellSettings(
        WriteFile(tmp_.File("handler.ini"), std::string("[ORDERHANDLER]\nPrintNoteOrderFrom=") + c.note_codes + "\n"));
    module()->OrderFrom = c.order_from;
    EXPECT_EQ(module()->NeedPrintNote(), c.note);
  }
  for (const char* post : {"Y", "N"}) {
    ReloadShellSettings(
        WriteFile(tmp_.File("handler.ini"), std::string("[ORDERHANDLER]\nPostPurchaInfo=") + post + "\n"));
    // This answer comes from the setting alone and is a plain Y or N, independent of the order's
    // source, which the loop above left at "02".
    EXPECT_EQ(module()->NeedPostPurchaInfo(), std::string(post) == "Y") << post;
  }
}

// ---------------------------------------------------------------------------
// The reprint run

TEST(FitPic, PutsThePictureAfterTheLastBarOrLeavesThePrefix) {
  struct Case {
    const char *text, *picture, *result;
  };
  // Everything up to and including the last bar is kept, and the rest is replaced: "A|B|old.jpg"
  // with "sec.jpg" gives "A|B|sec.jpg". Without a bar there is nothing to keep. A picture of
  // nothing but white space counts as none and leaves the kept part alone, yet one with other
  // characters is added untrimmed, as " sec.jpg\t" shows.
  for (const Case& c :
       {Case{"A|B|old.jpg", "sec.jpg", "A|B|sec.jpg"}, Case{"A|B|old.jpg", " ", "A|B|"},
        Case{"A|B|old.jpg", "", "A|B|"}, Case{"old.jpg", "", ""}, Case{"old.jpg", "sec.jpg", "sec.jpg"},
        Case{"A|B|", " sec.jpg\t", "A|B| sec.jpg\t"}, Case{"", "sec.jpg", "sec.jpg"}, Case{"|", "\r\n", "|"}}) {
    SCOPED_TRACE(std::string(c.text) + " / " + c.picture);
    EXPECT_EQ(TCDReprintTicket::FitPIC(c.text, c.picture), c.result);
  }
}

TEST_F(ReprintModule, TheReprintButtonFollowsTheCurrentSeatRowTheOwnerFlagAndTheSelection) {
  // The seat list is still closed at this point. The update must deal with that before it reads
  // the status field of a current row.
  UpdateActions();  // before any order: off, and nothing raises
  EXPECT_FALSE(form()->Button6->isEnabled());
  ChooseOrder("OD000001");
  const std::string allowed = SeatOf("OD000001", 1), unapplied = SeatOf("OD000001", 6);
  struct Case {
    const char* name;
    // A reference to one of the two seat codes above, which outlive the table.
    const std::string& current;
    std::vector<std::string> selected;
    int tag;
    bool enabled;
  };
  // Three things are needed: an allowed status on the current row, an order of the login user and
  // a selection that is not empty. The status of the selected seats is not looked at, so the
  // button can be enabled for a selection with no allowed seat. The run then sorts these out seat
  // by seat.
  const Case cases[] = {
      {"current allowed, selection of another seat", allowed, {unapplied}, 1, true},
      {"current not allowed, allowed seat selected", unapplied, {allowed}, 1, false},
      {"another user's order", allowed, {allowed}, 0, false},
      {"no selection", allowed, {}, 1, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Moving the data set's cursor leaves the check boxes and the list untouched, so the current
    // seat and the selected seats can be set independently.
    ASSERT_TRUE(module()->cdsOrderSeats->Locate("SEATCODE", Variant(c.current)));
    module()->SelectedSeats->Clear();
    for (const std::string& seat : c.selected) module()->SelectedSeats->Add(seat);
    module()->SetTag(c.tag);
    UpdateActions();
    EXPECT_EQ(module()->actReprintTicket->Enabled(), c.enabled);
    EXPECT_EQ(form()->Button6->isEnabled(), c.enabled);
  }
}

// The run's fixture: printing into PDF files, the order handler's context
// loaded as the shell loads it, and the member reports the server stored.
class ReprintRun : public ReprintPrinting {
 protected:
  void SetUp() override {
    ReprintPrinting::SetUp();
    // The member step asks the order handler, which needs a loaded context. The record form also
    // takes the user for slot 11 from it.
    VKTUIOrderHandler::_odrHContext()->SetAsString(reprint_test::OperatorContext());
  }

  // Checks the seats (numbers of `order`) in order, then makes `current` the
  // current seat row without selecting it, as clicking it twice does.
  void Select(const std::string& order, const std::vector<int>& nos, int current) {
    for (int no : nos) Click(SeatOf(order, no), true);
    // The button needs an allowed current row, while a test may want to run seats that are not
    // allowed. Checking the seat makes it current and adds it to the list; unchecking takes it out
    // again but leaves the cursor there. If the seat is among the selected ones this is skipped,
    // as it would remove it from the list, and the seat clicked last stays current.
    if (std::find(nos.begin(), nos.end(), current) == nos.end()) {
      Click(SeatOf(order, current), true);
      Click(SeatOf(order, current), false);
    }
  }
  std::string MemberReports(const std::string& order) const {
    return One(Database(), "SELECT COUNT(*) FROM VKT_MEMBER_SALE_INFO WHERE ORDERCODE = '" + order + "'");
  }
  std::string TicketOf(const std::string& seat) const {
    return One(Database(), "SELECT TICKETCODE FROM VKT_SEAT WHERE SEATCODE = " + seat);
  }
  // As the column text goes into the statement unchanged, it may be an expression; FullSeatName
  // passes the joined name parts.
  std::string TicketValue(const std::string& ticket, const std::string& column) const {
    return One(Database(), "SELECT " + column + " FROM VKT_TICKET WHERE TICKETCODE = '" + ticket + "'");
  }
  std::string FullSeatName(const std::string& ticket) const {
    return TicketValue(ticket, "SECTIONNAME || ' ' || FLOORNAME || ' ' || ROWNAME || ' ' || SEATNAME || '座'");
  }
  // The printed file whose name starts with the bar code, or "".
  std::string PrintedFor(const std::string& barcode) const {
    for (const std::string& f : Printed())
      if (std::filesystem::path(f).filename().string().rfind(barcode + "_", 0) == 0) return f;
    return std::string();
  }
  // The hook exists as long as the fixture, so it also collects the dialogs that come up while an
  // order is chosen. A test that presses the button several times clears it in between.
  TVKTDialogHook hook_;
};

TEST_F(ReprintRun, ARunWithoutAllowedSeatsPrintsNothingButReportsReloadsAndSaysDone) {
  ChooseOrder("OD000001");
  const std::string applied = SeatOf("OD000001", 5), unapplied = SeatOf("OD000001", 6);
  // Seat 1 is allowed and current, which enables the button, but the selection is an applied seat
  // and one without a status. The run starts and passes over both.
  Select("OD000001", {5, 6}, 1);
  Press(form()->Button6);  // "重打票"
  EXPECT_TRUE(hook_.OtherBoxes().empty()) << hook_.OtherBoxes()[0].text;
  EXPECT_TRUE(Printed().empty());
  EXPECT_EQ(ReprintStatusOf(applied), "申请");
  EXPECT_EQ(ReprintStatusOf(unapplied), "");
  EXPECT_EQ(One(Database(), "SELECT COUNT(*) FROM VKT_REPRINT_STATUS WHERE STATUS = '完成' AND ORDERCODE = 'OD000001'"),
            "0");
  // The member step: node 01's connect mode, the sale reported as records.
  EXPECT_EQ(module()->ConnectMode, "N");
  // The report is sent once per run and does not depend on a ticket having been printed.
  EXPECT_EQ(MemberReports("OD000001"), "1");
  EXPECT_EQ(One(Database(), "SELECT FORM FROM VKT_MEMBER_SALE_INFO WHERE ORDERCODE = 'OD000001'"), "RECORD");
  // Reloaded, then the closing prompt.
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(CheckedNodes(), 0);
  ASSERT_EQ(hook_.Records().size(), 1u);
  EXPECT_EQ(hook_.Records()[0].kind, TVKTDialogKind::Prompt);
  EXPECT_EQ(hook_.Records()[0].message, "出票完毕");
  EXPECT_EQ(hook_.Records()[0].caption, "操作提示");
}

TEST_F(ReprintRun, ASelectedSeatThatIsNoLongerListedIsPassedOverNotTakenForAnother) {
  // The first seat row is allowed; a code the list does not hold must not
  // leave the run on it.
  ChooseOrder("OD000001");
  const std::string allowed = SeatOf("OD000001", 1);
  Select("OD000001", {5}, 1);
  // The code has no node and no row, so it can get into the list in this way alone. It goes in
  // front, where the cursor is still on the allowed seat 1 when the run looks it up. A failed
  // search leaves the cursor in place, and a run that ignored the failure would reprint seat 1.
  module()->SelectedSeats->Insert(0, "99999999");
  Press(form()->Button6);  // "重打票"
  EXPECT_TRUE(hook_.OtherBoxes().empty()) << hook_.OtherBoxes()[0].text;
  EXPECT_TRUE(Printed().empty());
  EXPECT_EQ(ReprintStatusOf(allowed), "允许");
}

TEST_F(ReprintRun, ASeatWithoutTicketGetsAnIssuedOneAndASeatWithATicketANewOneBothPrinted) {
  ChooseOrder("OD000001");
  const std::string bare = SeatOf("OD000001", 3), ticketed = SeatOf("OD000001", 1);
  const std::string old_ticket = TicketOf(ticketed);
  ASSERT_EQ(TicketOf(bare), "");
  // The two seats take different paths. Seat 3 has no ticket and gets an issued one through
  // cdsReTicket; seat 1 has one, which is replaced by a new one through cdsTicket. In this order
  // the ticket source of the face has to be switched to the first set and back again.
  Select("OD000001", {3, 1}, 1);
  Press(form()->Button6);
  EXPECT_TRUE(hook_.OtherBoxes().empty()) << hook_.OtherBoxes()[0].text;
  ASSERT_EQ(hook_.Records().size(), 1u);
  EXPECT_EQ(hook_.Records()[0].message, "出票完毕");

  EXPECT_EQ(ReprintStatusOf(bare), "完成");
  EXPECT_EQ(ReprintStatusOf(ticketed), "完成");
  // The issued ticket of the bare seat, and the new ticket replacing the old one.
  const std::string issued = TicketOf(bare), created = TicketOf(ticketed);
  ASSERT_FALSE(issued.empty());
  ASSERT_FALSE(created.empty());
  EXPECT_NE(created, old_ticket);
  // The old ticket is not deleted. It becomes invalid and names its successor, so the exchange can
  // still be followed in the database.
  EXPECT_EQ(TicketValue(old_ticket, "ISVALID"), "N");
  EXPECT_EQ(TicketValue(old_ticket, "REPLACEDBY"), created);

  ASSERT_EQ(Printed().size(), 2u);
  for (const std::string& ticket : {issued, created}) {
    SCOPED_TRACE("ticket " + ticket);
    const std::string pdf = PrintedFor(TicketValue(ticket, "BARCODE"));
    ASSERT_FALSE(pdf.empty());
    const std::string text = PdfText(pdf);
    EXPECT_TRUE(Contains(text, FullSeatName(ticket))) << text;
    EXPECT_TRUE(Contains(text, "OD000001")) << text;
    // The face's logo element shows the section's picture (160 x 100) over the background (400 x 200).
    EXPECT_EQ(PictureSizes(pdf), (std::vector<std::string>{"160x100", "400x200"}));
  }
  // The issued ticket was printed first, the face bound to the created one last.
  EXPECT_EQ(form()->tf->LastTicketFile(), PrintedFor(TicketValue(created, "BARCODE")));
  // The face is bound to the set of the ticket printed last. If the binding had stayed on
  // cdsReTicket, the second print would have repeated the data of seat 3.
  EXPECT_EQ(form()->dsTicket->DataSet(), module()->cdsTicket);
  // The picture edits went with the reload of the faces.
  EXPECT_EQ(module()->cdsElement->Lookup("ELEMENTTYPE", {Variant("TSImage")}, "EXTRASTRING").AsString(), "0|logo.png");
}

TEST_F(ReprintRun, AGiftSeatWithoutTicketIsIssuedAsAGift) {
  // The gift seat's ticket was taken back: the seat has none.
  const std::string gift = SeatOf("OD000001", 4), plain = SeatOf("OD000001", 3);
  RunSqlOn(Database(), "UPDATE VKT_SEAT SET TICKETCODE = NULL WHERE SEATCODE = " + gift);
  ChooseOrder("OD000001");
  // The gift seat goes first and the plain seat second. A gift mark carried over from one seat to
  // the next would show on the plain seat's ticket.
  Select("OD000001", {4, 3}, 1);
  Press(form()->Button6);
  ASSERT_TRUE(hook_.OtherBoxes().empty()) << hook_.OtherBoxes()[0].text;
  EXPECT_EQ(TicketValue(TicketOf(gift), "GIFTMARK"), "赠票");
  EXPECT_EQ(TicketValue(TicketOf(plain), "GIFTMARK"), "");
  EXPECT_EQ(Printed().size(), 2u);
}

TEST_F(ReprintRun, APrinterFailureAfterTheDoneStatusEndsTheRunWithAnErrorNamingTheSeat) {
  // An empty folder turns off the PDF output, and the control turns to the printer named by the
  // face. The missing printer makes the print fail after everything before it has succeeded.
  form()->tf->SetTicketFolder("");  // the face's printer TICKET1, which this machine lacks
  ChooseOrder("OD000001");
  const std::string first = SeatOf("OD000001", 1), second = SeatOf("OD000001", 2);
  Select("OD000001", {1, 2}, 1);
  Press(form()->Button6);
  ASSERT_EQ(hook_.OtherBoxes().size(), 1u);
  const std::string message = hook_.OtherBoxes()[0].text;
  EXPECT_TRUE(Contains(message, first)) << message;
  EXPECT_TRUE(Contains(message, "完成")) << message;
  EXPECT_TRUE(Contains(message, "TICKET1")) << message;
  // The done status is written before the ticket is printed, and a failed print does not take it
  // back. For this reason the message gives the seat and its status together with the printer. The
  // second seat was not reached and stays allowed.
  EXPECT_EQ(ReprintStatusOf(first), "完成");
  EXPECT_EQ(ReprintStatusOf(second), "允许");
  // No member step, no reload, no closing prompt; the ticket set stays open.
  EXPECT_EQ(MemberReports("OD000001"), "0");
  EXPECT_EQ(Selected(), (std::vector<std::string>{first, second}));
  EXPECT_TRUE(hook_.Records().empty());
  // The ticket was already loaded when printing failed, so the set still holds it.
  EXPECT_TRUE(module()->cdsTicket->Active());
}

TEST_F(ReprintRun, ATicketTheServerNoLongerKnowsEndsTheRunAfterTheDoneStatusAndReopensTheTicketSet) {
  ChooseOrder("OD000001");
  const std::string seat = SeatOf("OD000001", 1);
  // The ticket changed its bar code since the seats were loaded: the server finds no such ticket.
  RunSqlOn(Database(), "UPDATE VKT_TICKET SET BARCODE = BARCODE || 'X' WHERE TICKETCODE = '" + TicketOf(seat) + "'");
  // The client asks for the new ticket with the bar code from its loaded seat list, which no
  // longer matches the changed row. The seats must not be refreshed here, or the new bar code
  // would be found.
  Select("OD000001", {1}, 1);
  Press(form()->Button6);
  ASSERT_EQ(hook_.OtherBoxes().size(), 1u);
  EXPECT_TRUE(Contains(hook_.OtherBoxes()[0].text, seat)) << hook_.OtherBoxes()[0].text;
  EXPECT_EQ(ReprintStatusOf(seat), "完成");
  EXPECT_TRUE(Printed().empty());
  // The failed request had closed the set or left it without data. It is open and empty again, the
  // state in which the module starts, so another run can follow.
  EXPECT_TRUE(module()->cdsTicket->Active());
  EXPECT_TRUE(module()->cdsTicket->IsEmpty());
}

TEST_F(ReprintRun, AFailedMemberReportWarnsAndTheRunGoesOn) {
  // The trigger makes the server refuse the report alone; tickets and statuses are written as
  // usual, and the print succeeds.
  RunSqlOn(Database(),
           "CREATE TRIGGER refuse_report BEFORE INSERT ON VKT_MEMBER_SALE_INFO "
           "BEGIN SELECT RAISE(ABORT, 'member system down'); END");
  ChooseOrder("OD000001");
  Select("OD000001", {2}, 2);
  Press(form()->Button6);
  EXPECT_TRUE(hook_.OtherBoxes().empty()) << hook_.OtherBoxes()[0].text;
  EXPECT_EQ(Printed().size(), 1u);
  // The warning comes first and the closing prompt second. Unlike a failed print, a failed report
  // does not end the run: the tickets are out by then, and the reload still has to show their new
  // state.
  ASSERT_EQ(hook_.Records().size(), 2u);
  EXPECT_EQ(hook_.Records()[0].kind, TVKTDialogKind::Warning);
  EXPECT_EQ(hook_.Records()[0].message, "会员购票信息保存失败！");
  EXPECT_EQ(hook_.Records()[0].caption, "警告");
  EXPECT_EQ(hook_.Records()[1].message, "出票完毕");
  EXPECT_TRUE(Selected().empty());  // reloaded
}

TEST_F(ReprintRun, AnOrderWithoutMemberAsksTheOrderHandlerNothingAndReportsNothing) {
  ChooseOrder("OD000001");
  for (const char* member : {"", "-1"}) {
    SCOPED_TRACE(std::string("member id '") + member + "'");
    module()->MemberID = member;
    // A marker that no server would send as a mode. If it is still there afterwards, the run did
    // not even ask for the connect mode.
    module()->ConnectMode = "untouched";
    hook_.Clear();
    // Seat 6 has no status and is passed over, so the run can be repeated for the second member id
    // without using up an allowed seat.
    Select("OD000001", {6}, 1);
    Press(form()->Button6);
    ASSERT_EQ(hook_.Records().size(), 1u);
    EXPECT_EQ(hook_.Records()[0].message, "出票完毕");
    EXPECT_EQ(module()->ConnectMode, "untouched");
    EXPECT_EQ(MemberReports("OD000001"), "0");
  }
}

// ---------------------------------------------------------------------------
// One walk through it all, as the clerk and the release step go

// Renders the first page of `pdf` into `folder` and answers the codes zbarimg reads on it.
std::string Codes(const std::string& pdf, const std::string& folder) {
  // With -singlefile, pdftoppm writes the first page as page.png without a page number, so the
  // name is known in advance. 200 dots per inch gives the bars and QR cells enough pixels to be
  // read. A second call overwrites the picture of the first.
  const QString png = QString::fromStdString(folder + "/page");
  RunTool(QStringLiteral("pdftoppm"), {QStringLiteral("-r"), QStringLiteral("200"), QStringLiteral("-png"),
                                       QStringLiteral("-singlefile"), QString::fromStdString(pdf), png});
  return RunTool(QStringLiteral("zbarimg"), {QStringLiteral("-q"), png + QStringLiteral(".png")});
}

TEST_F(ReprintRun, AClerkAppliesTheReleaseAllowsAndTheClerkReprintsTheMembersSeats) {
  // Choose the performance and the order: showing the form opens both choosers.
  {
    ModalScript script;
    // The answers are queued before the form is shown, because Show opens the modal choosers
    // itself and returns after they are closed.
    script.AcceptProduct("P0000001").AcceptOrder("OD000001");
    form()->Show();
    ASSERT_TRUE(script.Done()) << script.Failures();
  }
  ASSERT_EQ(module()->ORDERCODE, "OD000001");
  EXPECT_NE(form()->lblProductName->Caption().find("话剧《茶馆》"), std::string::npos);
  const std::string applied = SeatOf("OD000001", 5), fresh = SeatOf("OD000001", 6);
  // The old ticket codes are noted now, since the run will replace them on the seats and they
  // could not be looked up by seat afterwards.
  const std::string old_tickets[2] = {TicketOf(applied), TicketOf(fresh)};

  // Apply for seat 6 (seat 5 is applied for already).
  Click(fresh, true);
  Press(form()->Button4);  // "申请重打票"
  ASSERT_TRUE(hook_.OtherBoxes().empty()) << hook_.OtherBoxes()[0].text;
  EXPECT_EQ(ReprintStatusOf(fresh), "申请");
  EXPECT_EQ(tree()->Text(NodeOf(fresh), 8), "申请");
  UpdateActions();
  // The application reloaded the seats and emptied the selection. The reprint button is off for
  // that reason, even though the first row, seat 1, is allowed and current.
  EXPECT_FALSE(form()->Button6->isEnabled());

  // The release step allows the order's applications on the server's database.
  QProcess release;
  release.start(QString::fromStdString(DemoServer::Binary()),
                {QStringLiteral("--db"), QString::fromStdString(Database()), QStringLiteral("--allow-reprint"),
                 QStringLiteral("OD000001")});
  // The exit code has a meaning only once the process has ended, so the wait is asserted first.
  // Its program works on the same database file while the demo server is running.
  ASSERT_TRUE(release.waitForFinished(30000));
  ASSERT_EQ(release.exitCode(), 0) << release.readAllStandardError().toStdString();
  EXPECT_EQ(ReprintStatusOf(applied), "允许");
  EXPECT_EQ(ReprintStatusOf(fresh), "允许");

  // Refresh, check both seats and reprint.
  Press(form()->Button5);  // "刷新"
  EXPECT_EQ(tree()->Text(NodeOf(applied), 8), "允许");
  EXPECT_EQ(tree()->Text(NodeOf(fresh), 8), "允许");
  Click(applied, true);
  // The seat clicked last becomes the current row. It is allowed by now, and with the two seats in
  // the list the button is enabled without any help from seat 1.
  Click(fresh, true);
  UpdateActions();
  ASSERT_TRUE(form()->Button6->isEnabled());
  Press(form()->Button6);  // "重打票"
  ASSERT_TRUE(hook_.OtherBoxes().empty()) << hook_.OtherBoxes()[0].text;
  ASSERT_EQ(hook_.Records().size(), 1u);
  EXPECT_EQ(hook_.Records()[0].message, "出票完毕");

  // Statuses, tickets and the tree.
  const std::string seats[2] = {applied, fresh};
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE("seat " + seats[i]);
    EXPECT_EQ(ReprintStatusOf(seats[i]), "完成");
    EXPECT_EQ(tree()->Text(NodeOf(seats[i]), 8), "完成");
    const std::string ticket = TicketOf(seats[i]);
    EXPECT_NE(ticket, old_tickets[i]);
    EXPECT_EQ(TicketValue(old_tickets[i], "ISVALID"), "N");
    EXPECT_EQ(TicketValue(ticket, "ISVALID"), "Y");
    // The new ticket points back to its seat, so the link holds in both directions.
    EXPECT_EQ(TicketValue(ticket, "SEATCODE"), seats[i]);
    // The printed ticket: its seat, and its QR code of the session number and the new bar code.
    const std::string pdf = PrintedFor(TicketValue(ticket, "BARCODE"));
    ASSERT_FALSE(pdf.empty());
    EXPECT_TRUE(Contains(PdfText(pdf), FullSeatName(ticket)));
    // Reading the codes needs an extra tool. Where it is missing, this part alone is left out and
    // the rest of the walk still counts.
    if (!QStandardPaths::findExecutable(QStringLiteral("zbarimg")).isEmpty()) {
      const std::string codes = Codes(pdf, tmp_.Path());
      // The QR code holds the trimmed order number, a plus sign and the trimmed bar code, the same
      // text as the calculated QRCODE field. As the bar code is read from the new ticket, a print
      // made with the old one would fail.
      EXPECT_TRUE(Contains(codes, "QR-Code:" + TicketValue(ticket, "TRIM(ORDERNO) || '+' || TRIM(BARCODE)"))) << codes;
      EXPECT_TRUE(Contains(codes, "CODE-128:" + TicketValue(ticket, "BARCODE"))) << codes;
    }
  }
  EXPECT_EQ(Printed().size(), 2u);

  // The member sale, reported as records (node 01's connect mode), for price level B.
  EXPECT_EQ(MemberReports("OD000001"), "1");
  const std::string report = One(Database(), "SELECT REPORTID FROM VKT_MEMBER_SALE_INFO WHERE ORDERCODE = 'OD000001'");
  // Both seats are of price level B. Slot 1 has the level's undiscounted total for all three of
  // its seats in the order, 3 x 180 = 540, although two were reprinted. Slot 11 has the user from
  // the order handler's context.
  EXPECT_EQ(One(Database(),
                "SELECT FORM || ' ' || ISMEMBER || ' ' || SLOT04 || ' ' || SLOT11 || ' ' || SLOT01 "
                "FROM VKT_MEMBER_SALE_INFO WHERE REPORTID = " +
                    report),
            "RECORD Y 10001 U0001 540");
  // One record for the two seats, as a level is listed once: 3 seats at 180 with 80 percent give
  // 432.
  EXPECT_EQ(QueryColumnOn(Database(),
                          "SELECT PRICELEVEL || ' ' || PRICE || ' ' || SEATAMOUNT || ' ' || TOTALPRICE "
                          "FROM VKT_MEMBER_SALE_TICKET WHERE REPORTID = " +
                              report),
            (std::vector<std::string>{"B 180 3 432"}));

  // Closing frees the form and its module.
  form()->Button2->click();  // "关闭"
  // The closed form is deleted later, by a posted event. A test has no running event loop at this
  // level to deliver it, so the pending deletions are carried out here.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  // The form no longer exists, and the fixture must not touch or delete it again when it is torn
  // down.
  form_ = nullptr;
  EXPECT_EQ(uUIReprintTicket::UIReprintTicket, nullptr);
  // The form owns the module, so deleting the form deletes the module too. Both package variables
  // have to be reset, since other code tests them for nullptr to see whether the form is open.
  EXPECT_EQ(uCDReprintTicket::CDReprintTicket, nullptr);
}

}  // namespace
