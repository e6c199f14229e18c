// The main form and its data module as the client shell drives them: the
// context hand-over, the product and order choice through the two
// choosers, and the lifetime of the form, the module and the choosers.
#include "reprint/uUIReprintTicket.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QPointer>

#include <string>

#include <gtest/gtest.h>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/StdCtrls.h"
#include "platform/forms/VirtualTrees.h"
#include "reprint/ReprintTestSupport.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "reprint/uCDReGroundSearch.h"
#include "reprint/uCDReprintTicket.h"
#include "reprint/uUIReGroundOrderSearch.h"
#include "reprint/uUIReGroundSearch.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "shell/VKTDomainCLX.h"

namespace {

using reprint_test::ModalScript;
using reprint_test::OperatorContext;
using uCDReGroundOrderSearch::CDReGroundOrderSearch;
using uUIReGroundOrderSearch::UIReGroundOrderSearch;
using uUIReGroundSearch::UIReGroundSearch;

// Fixture around one form and its data module, reached through form() and module(). The choosers
// open modally inside Execute or Show, so a test queues its answers in a ModalScript before making
// the call.
class MainForm : public reprint_test::ReprintOnDemo {
 protected:
  // Chooses the demo operator's performance and order through both choosers.
  void ChooseDemoOrder(const std::string& order = "OD000001") {
    ModalScript script;
    script.AcceptProduct("P0000001").AcceptOrder(order);
    module()->actSelectProduct->Execute();
    // In a helper, ASSERT_TRUE only leaves the helper, so a failed choice is recorded but the
    // calling test still runs on.
    ASSERT_TRUE(script.Done()) << script.Failures();
  }
  // The sale condition's seat count in the order chooser.
  TField* SeatCountCondition() const { return CDReGroundOrderSearch->cdsConditionByOrder->FieldByName("SEATCOUNT"); }
};

TEST_F(MainForm, HasTheLayoutAndActionsTheClerkWorksWith) {
  EXPECT_EQ(form()->Caption(), "申请重打票");
  EXPECT_EQ(form()->Button1->text().toStdString(), "选择演出");
  EXPECT_EQ(form()->Button3->text().toStdString(), "选择订单");
  EXPECT_EQ(form()->Button4->text().toStdString(), "申请重打票");
  EXPECT_EQ(form()->Button5->text().toStdString(), "刷新");
  EXPECT_EQ(form()->Button7->text().toStdString(), "全选");
  EXPECT_EQ(form()->Button6->text().toStdString(), "重打票");
  EXPECT_EQ(form()->Button2->text().toStdString(), "关闭");
  EXPECT_FALSE(form()->tf->isVisible());
  const char* const headers[] = {"勾选",     "分区名称", "楼层",     "排号",      "座位",
                                 "票价等级", " 票价",    "座位状态", "重打票状态"};
  TTreeColumns& columns = form()->vstOrder->Header().Columns();
  ASSERT_EQ(columns.Count(), 9);
  for (int i = 0; i < 9; ++i) {
    EXPECT_EQ(columns.Items(i)->Text(), headers[i]);
    // Column 0 is the narrower check box column, 50 wide, so only columns 1 to 8 are held to 100.
    if (i > 0) EXPECT_EQ(columns.Items(i)->Width(), 100);
  }
  EXPECT_EQ(form()->vstOrder->Header().Height(), 20);
  // The face prints the ticket data set the form binds when it is made.
  EXPECT_EQ(form()->dsTicket->DataSet(), module()->cdsTicket);
  // Tag and KeepOrders start as 0 and false; accepting an order later turns them into 1 and true.
  EXPECT_EQ(module()->Tag(), 0);
  EXPECT_FALSE(module()->KeepOrders);
  for (TAction* a : {module()->actSelectProduct, module()->actSelectOrder, module()->actReLoad}) {
    // Update comes first so that Enabled reflects the present state, in which no performance or
    // order is chosen.
    a->Update();
    EXPECT_TRUE(a->Enabled()) << a->Name();
  }
}

// The context travels from SnapIn through the form to the module within SetContext, so the module
// can be checked right after the call.
TEST_F(MainForm, TheContextReachesTheModuleAndABadTextShowsItsMessageAndLeavesTheFormUsable) {
  EXPECT_EQ(form()->Context, OperatorContext());
  EXPECT_EQ(module()->Context, OperatorContext());
  EXPECT_EQ(module()->VKTContext->LoginGroupCode(), "G0101");

  // Caught by hand instead of with EXPECT_THROW so that the message can be compared; it must
  // arrive unchanged through the snap-in and form handlers.
  try {
    form()->SnapIn->SetContext("only\r\ntwo lines");
    ADD_FAILURE() << "a text that does not parse was taken";
  } catch (const std::exception& e) {
    EXPECT_EQ(std::string(e.what()), TVKTContext::ContextErrorText("only\r\ntwo lines"));
  }
  const std::string other = OperatorContext("G0102", "U0002");
  // A valid text after the failed one shows that the form and the module still accept a new login.
  form()->SnapIn->SetContext(other);
  EXPECT_EQ(module()->Context, other);
  EXPECT_EQ(module()->VKTContext->LoginUserCode(), "U0002");
}

TEST_F(MainForm, ShowingMaximisesAndOpensThePerformanceChooserEveryTime) {
  ModalScript script;
  // Queued before Show, since FormShow runs the chooser before Show returns.
  script.Cancel("UIReGroundSearch");
  form()->Show();
  EXPECT_TRUE(script.Done()) << script.Failures();
  EXPECT_EQ(form()->WindowState(), wsMaximized);
  ASSERT_NE(UIReGroundSearch, nullptr);
  // Hidden first so that the second Show makes the form visible anew and runs FormShow again.
  form()->Hide();
  script.Cancel("UIReGroundSearch");
  form()->Show();
  EXPECT_TRUE(script.Done()) << script.Failures();
}

TEST_F(MainForm, CancellingThePerformanceChooserChangesNothingAndOpensNoOrderChooser) {
  // A marker entry: if cancelling cleared or refilled ProductInfo, the text compared below would
  // differ.
  module()->ProductInfo->Add("ProductCode=kept");
  ModalScript script;
  script.Cancel("UIReGroundSearch");
  // Execute answers true although the chooser is cancelled, so its result does not tell whether a
  // performance was chosen.
  EXPECT_TRUE(module()->actSelectProduct->Execute());
  EXPECT_TRUE(script.Done()) << script.Failures();
  EXPECT_EQ(module()->ProductInfo->Text(), "ProductCode=kept\r\n");
  // The variable stays null until the order chooser is first needed, so null shows that it was not
  // opened.
  EXPECT_EQ(UIReGroundOrderSearch, nullptr);
  EXPECT_FALSE(module()->KeepOrders);
}

TEST_F(MainForm, ChoosingAPerformanceAndAnOrderKeepsTheOrdersValuesAndShowsItsSeats) {
  ChooseDemoOrder();
  const TStringList& info = *module()->ProductInfo;
  // ASSERT stops the test on a wrong count, before the loop below reads entries 0 to 6.
  ASSERT_EQ(info.Count(), 7);
  const char* const names[] = {"ProductCode",    "PlaceCode",      "ProductName",      "ProductCName",
                               "PlaceGroupCode", "OwnerGroupCode", "ProductOwnerGroup"};
  for (int i = 0; i < 7; ++i) EXPECT_EQ(info.Names(i), names[i]);
  EXPECT_EQ(info.Values("ProductCode"), "P0000001");
  EXPECT_EQ(module()->ProductTitle, info.Values("ProductName"));
  EXPECT_EQ(form()->lblProductName->Caption(), module()->ProductTitle);
  EXPECT_NE(module()->ProductTitle.find(" - 话剧《茶馆》"), std::string::npos) << module()->ProductTitle;

  EXPECT_EQ(module()->ORDERCODE, "OD000001");
  EXPECT_EQ(module()->ProductCode, "P0000001");
  EXPECT_EQ(module()->MemberID, "10001");
  EXPECT_EQ(module()->FetchWayText, "现场取票");
  EXPECT_FALSE(module()->ProductName.empty());
  EXPECT_GT(module()->PRODUCTHAPPENTIME, 0);
  EXPECT_EQ(module()->Tag(), 1);
  EXPECT_TRUE(module()->KeepOrders);
  // The tree has one root node for each row of cdsOrderSeats; the next check rules out that both
  // are simply empty.
  EXPECT_EQ(form()->vstOrder->RootNodeCount(), module()->cdsOrderSeats->RecordCount());
  EXPECT_GT(form()->vstOrder->RootNodeCount(), 0);
  // Loading an order checks no seat, so nothing is selected until a box is ticked.
  EXPECT_EQ(module()->SelectedSeats->Count(), 0);
}

TEST_F(MainForm, ThePerformanceChosenAgainGivesAFreshOrderListAndTheOrderButtonKeepsIt) {
  ChooseDemoOrder();
  // A condition the clerk changed in the order chooser ...
  CDReGroundOrderSearch->cdsConditionByOrder->Edit();
  // The field belongs to the order chooser's module, which exists here only because
  // ChooseDemoOrder has opened that chooser. The 6 serves as a marker that a rebuilt condition
  // would lose.
  SeatCountCondition()->SetAsInteger(6);
  CDReGroundOrderSearch->cdsConditionByOrder->Post();
  {
    // ... stays when "选择订单" is pressed again (the list is kept) ...
    ModalScript script;
    // The callback looks at the condition while the chooser is open; finding 6 means the edited
    // row was kept.
    script.Inspect("UIReGroundOrderSearch", [this](QWidget*) { EXPECT_EQ(SeatCountCondition()->AsInteger(), 6); });
    module()->actSelectOrder->Execute();
    EXPECT_TRUE(script.Done()) << script.Failures();
  }
  {
    // ... and is reset when the same performance is chosen again.
    ModalScript script;
    script.AcceptProduct("P0000001").Inspect("UIReGroundOrderSearch", [this](QWidget*) {
      // Null means the condition was reset, although the performance code is the same as before.
      EXPECT_TRUE(SeatCountCondition()->IsNull());
    });
    module()->actSelectProduct->Execute();
    EXPECT_TRUE(script.Done()) << script.Failures();
  }
  // The order chooser was cancelled: the order stays.
  EXPECT_EQ(module()->ORDERCODE, "OD000001");
}

// The order action can be run without a performance, so the chooser has to open with empty product
// fields instead of failing.
TEST_F(MainForm, TheOrderChooserBeforeAnyPerformanceHasNoProduct) {
  ModalScript script;
  script.Inspect("UIReGroundOrderSearch", [](QWidget*) {
    EXPECT_EQ(UIReGroundOrderSearch->ProductCode, "");
    EXPECT_EQ(UIReGroundOrderSearch->ProductTitle, "");
  });
  module()->actSelectOrder->Execute();
  EXPECT_TRUE(script.Done()) << script.Failures();
  EXPECT_TRUE(module()->ORDERCODE.empty());
}

TEST_F(MainForm, CancellingTheOrderChooserKeepsTitleValuesOwnerFlagAndSeats) {
  ChooseDemoOrder();
  const std::string title = form()->lblProductName->Caption();
  const int seats = form()->vstOrder->RootNodeCount();
  ModalScript script;
  script.Cancel("UIReGroundOrderSearch");
  module()->actSelectOrder->Execute();
  EXPECT_TRUE(script.Done()) << script.Failures();
  EXPECT_EQ(form()->lblProductName->Caption(), title);
  EXPECT_EQ(module()->ORDERCODE, "OD000001");
  EXPECT_EQ(module()->Tag(), 1);
  EXPECT_EQ(form()->vstOrder->RootNodeCount(), seats);
}

TEST_F(MainForm, ClosingFreesTheFormTheModuleAndBothChoosersAndClearsTheVariables) {
  ChooseDemoOrder();
  ASSERT_NE(UIReGroundSearch, nullptr);
  ASSERT_NE(UIReGroundOrderSearch, nullptr);
  // A QPointer becomes null when its object is destroyed, so the freed form can be tested without
  // touching it.
  QPointer<QWidget> watched(form());
  {
    ModalScript script;
    script.Cancel("UIReGroundSearch");  // showing opens the performance chooser again
    form()->Show();
    EXPECT_TRUE(script.Done()) << script.Failures();
  }
  form()->Button2->click();  // "关闭"
  // Closing deletes the form through a deferred-delete event. No event loop runs in this test, so
  // the event is delivered by hand.
  QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
  EXPECT_TRUE(watched.isNull());
  form_ = nullptr;  // freed by itself
  EXPECT_EQ(uUIReprintTicket::UIReprintTicket, nullptr);
  // FormDestroy deletes the module and the order chooser; the performance chooser and the data
  // modules of both choosers must be gone as well.
  EXPECT_EQ(uCDReprintTicket::CDReprintTicket, nullptr);
  EXPECT_EQ(UIReGroundSearch, nullptr);
  EXPECT_EQ(uCDReGroundSearch::CDReGroundSearch, nullptr);
  EXPECT_EQ(UIReGroundOrderSearch, nullptr);
  EXPECT_EQ(CDReGroundOrderSearch, nullptr);
}

}  // namespace
