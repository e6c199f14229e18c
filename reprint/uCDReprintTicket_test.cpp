// The main data module on a vkt-appserver with its demo data, driven through
// the main form's widgets as the clerk drives them: the seat list and its
// tree, the ticket faces and ticket data sets, the reprint application, the
// member sale report and the reprint run, and one walk through all of it.
#include "reprint/uCDReprintTicket.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QSignalSpy>

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/VirtualTrees.h"
#include "reprint/ReprintTestSupport.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "reprint/uUIReprintTicket.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "shell/VKTDomainCLX.h"

namespace {

using reprint_test::ModalScript;
using uCDReprintTicket::TCDReprintTicket;
using uCDReprintTicket::TOrderNoderData;

// The value of `sql`'s first row and column ("" for none or a null).
std::string One(const std::string& db, const std::string& sql) {
  const std::vector<std::string> rows = QueryColumnOn(db, sql);
  return rows.empty() ? std::string() : rows.front();
}

class ReprintModule : public reprint_test::ReprintOnDemo {
 protected:
  TVirtualStringTree* tree() const { return form()->vstOrder; }

  // Chooses the demo performance and `order` through both choosers, as the
  // clerk does; the order chooser's section then names the seats.
  void ChooseOrder(const std::string& order, const std::string& product = "P0000001") {
    ModalScript script;
    script.AcceptProduct(product).AcceptOrder(order);
    module()->actSelectProduct->Execute();
    ASSERT_TRUE(script.Done()) << script.Failures();
    ASSERT_EQ(module()->ORDERCODE, order);
  }

  // The seat code of seat number `no` of `order`.
  std::string SeatOf(const std::string& order, int no) const {
    return One(Database(), "SELECT SEATCODE FROM VKT_SEAT WHERE ORDERCODE = '" + order +
                               "' AND SEATNO = " + std::to_string(no));
  }
  std::string ReprintStatusOf(const std::string& seat) const {
    return One(Database(), "SELECT STATUS FROM VKT_REPRINT_STATUS WHERE SEATCODE = " + seat);
  }

  // The node of the seat `seat`, or nullptr.
  TVirtualNode* NodeOf(const std::string& seat) const {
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
    ASSERT_TRUE(tree()->model()->setData(tree()->IndexOf(node, 0), checked ? Qt::Checked : Qt::Unchecked,
                                         Qt::CheckStateRole));
  }
  std::vector<std::string> Selected() const { return module()->SelectedSeats->Items(); }
  std::string CurrentSeat() const { return module()->cdsOrderSeats->FieldByName("SEATCODE")->AsString(); }
  // The seat codes of the tree's nodes, in order.
  std::vector<std::string> TreeSeats() const {
    std::vector<std::string> out;
    for (TVirtualNode* n = tree()->GetFirst(); n != nullptr; n = tree()->GetNext(n))
      out.push_back(tree()->GetNodeData<TOrderNoderData>(n)->Texts[10]);
    return out;
  }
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
  EXPECT_EQ(TCDReprintTicket::SeatStatement("OD'01"),
            "SELECT '0' AS selected, s.NODECODE, s.SEATCODE, s.FLOORNO, s.ROWNO, s.SEATNO, s.PRICELEVEL, "
            "s.ORDERCODE, s.STATUS, s.ISADDITION, t.TICKETCODE, t.BARCODE, d.Price, d.Discount, d.TOTALPRICE, "
            "d.SeatAmount, r.STATUS AS ISREPRINT "
            "FROM VKT_SEAT_SHOW AS s "
            "LEFT JOIN VKT_TICKET_SHOW AS t ON s.ticketcode = t.ticketcode "
            "LEFT JOIN VKT_REPRINT_STATUS AS r ON r.seatcode = s.seatcode "
            "LEFT JOIN VKT_ORDER_DISCOUNT_SHOW AS d ON s.ordercode = d.ordercode AND s.pricelevel = d.pricelevel "
            "WHERE s.ORDERCODE = 'OD''01'");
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
  for (const Case& c : {Case{5, 1, true}, Case{6, 1, true}, Case{6, 4, true}, Case{5, 0, false},
                        Case{6, 0, false}, Case{4, 9, false}, Case{10, 0, false}}) {
    SCOPED_TRACE(std::to_string(c.major) + "." + std::to_string(c.minor));
    EXPECT_EQ(TCDReprintTicket::ThemesFor(c.major, c.minor), c.themes);
  }
}

TEST_F(ReprintModule, TheTreeShowsEveryPricedSeatOfTheOrderWithItsTexts) {
  ChooseOrder("OD000001");
  ASSERT_EQ(tree()->RootNodeCount(), 6);
  // The server's rows in its order; unchecked check boxes, the first row current.
  std::vector<std::string> seats;
  for (int no = 1; no <= 6; ++no) seats.push_back(SeatOf("OD000001", no));
  EXPECT_EQ(TreeSeats(), seats);
  EXPECT_EQ(CheckedNodes(), 0);
  EXPECT_TRUE(Selected().empty());
  EXPECT_EQ(module()->cdsOrderSeats->RecNo(), 1);
  EXPECT_TRUE(tree()->CheckSupport());
  EXPECT_EQ(tree()->CheckImageKind(), TCheckImageKind::ckXP);
  int major = 0, minor = 0;
  std::sscanf(qVersion(), "%d.%d", &major, &minor);
  EXPECT_EQ(tree()->ThemeAware(), TCDReprintTicket::ThemesFor(major, minor));
  for (TVirtualNode* n = tree()->GetFirst(); n != nullptr; n = tree()->GetNext(n)) {
    EXPECT_EQ(n->Parent(), nullptr);
    EXPECT_EQ(tree()->CheckType(n), TCheckType::ctCheckBox);
  }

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
    EXPECT_EQ(record->Texts[8], One(Database(), "SELECT TICKETCODE FROM VKT_SEAT WHERE SEATCODE = " + seat));
    EXPECT_EQ(record->Texts[9], "OD000001");
  }
  // The seat without a ticket has no ticket data at all.
  ASSERT_TRUE(module()->cdsOrderSeats->Locate("SEATCODE", Variant(SeatOf("OD000001", 3))));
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
    ASSERT_EQ(hook.Records().size(), 1u);
    EXPECT_EQ(hook.Records()[0].kind, TVKTDialogKind::Prompt);
    EXPECT_EQ(hook.Records()[0].message, "此订单没有座位信息");
    EXPECT_EQ(hook.Records()[0].caption, "操作提示");
    // The section picture stays the one of the order before.
    EXPECT_EQ(module()->cdsSection->FieldByName("BACKPIC")->AsString(), "sec-stalls.png");

    hook.Clear();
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
  form()->Button5->click();  // "刷新"
  form()->Button7->click();  // "全选"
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
  EXPECT_EQ(Selected(), (std::vector<std::string>{s3, s1, s5}));
  EXPECT_EQ(CurrentSeat(), s5);
  // Unchecking takes out exactly that code and leaves the current row.
  Click(s1, false);
  EXPECT_EQ(Selected(), (std::vector<std::string>{s3, s5}));
  EXPECT_EQ(CurrentSeat(), s5);
  // A seat checked in code (no event) is not in the list: unchecking it changes nothing.
  const std::string s6 = SeatOf("OD000001", 6);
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
  EXPECT_EQ(Selected(), all);  // the earlier selection is not kept twice
  EXPECT_EQ(CheckedNodes(), 6);
  EXPECT_EQ(module()->cdsOrderSeats->RecNo(), 1);
  Click(s2, false);
  std::vector<std::string> rest = all;
  rest.erase(rest.begin() + 1);
  EXPECT_EQ(Selected(), rest);
}

TEST_F(ReprintModule, RefreshReloadsTheSeatsUncheckedButNotThePicture) {
  ChooseOrder("OD000001");
  const std::string s6 = SeatOf("OD000001", 6);
  Click(s6, true);
  form()->Button7->click();
  RunSqlOn(Database(), "INSERT INTO VKT_REPRINT_STATUS (SEATCODE, ORDERCODE, STATUS, TICKETCODE) VALUES (" + s6 +
                           ", 'OD000001', '申请', '')");
  RunSqlOn(Database(), "UPDATE VKT_SEAT SET FLOORNO = NULL, ROWNO = NULL WHERE SEATCODE = " + s6);
  RunSqlOn(Database(), "UPDATE VKT_SECTION SET BACKPIC = 'other.png' WHERE SECTIONCODE = 'S001A'");
  TVKTDialogHook hook;
  form()->Button5->click();  // "刷新"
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
  EXPECT_EQ(module()->cdsSection->FieldByName("BACKPIC")->AsString(), "sec-stalls.png");
}

TEST_F(ReprintModule, AFailedLoadRaisesThroughTheButtonAndLeavesTheSelectionEmpty) {
  ChooseOrder("OD000001");
  Click(SeatOf("OD000001", 1), true);
  server_.Stop();
  TVKTDialogHook hook;
  form()->Button5->click();  // "刷新"
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_NE(hook.OtherBoxes()[0].text.find("无法连接服务器"), std::string::npos) << hook.OtherBoxes()[0].text;
  EXPECT_TRUE(Selected().empty());
  EXPECT_FALSE(tree()->Updating());
}

TEST_F(ReprintModule, TheTreeIsFilledWithItsUpdatesSuspendedAndResumedAlsoWhenFillingFails) {
  ChooseOrder("OD000001");
  QAbstractItemModel* model = tree()->model();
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
  EXPECT_FALSE(tree()->Updating());
}

}  // namespace
