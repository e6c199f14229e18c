// The order chooser shown modally and driven through its widgets, against
// vkt-appserver on its demo data (each test on a fresh copy of the demo
// database): showings on either tab, the condition changes, resets, the
// filters, OK with the order's details, the owner flag and the section,
// failures part-way, cancel, and the double click.
#include "reprint/uUIReGroundOrderSearch.h"

#include <QApplication>
#include <QFile>
#include <QTest>
#include <QTimer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/ComCtrls.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/DBCtrlsEh.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/DateUtils.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTDialogCLX.h"
#include "testing/DemoServer.h"
#include "testing/TempDir.h"

namespace {

using uCDReGroundOrderSearch::CDReGroundOrderSearch;
using uCDReGroundOrderSearch::TCDReGroundOrderSearch;
using uUIReGroundOrderSearch::TUIReGroundOrderSearch;

// Demo performances: 话剧《茶馆》 with sections 池座 (two floors), 楼座 (one)
// and 包厢 (none); 新年交响音乐会 with the one section 音乐厅 (one floor).
const char kTeahouse[] = "P0000001";
const char kTeahouseTitle[] = "话剧《茶馆》";
const char kConcert[] = "P0000002";
const char kConcertTitle[] = "新年交响音乐会";

// The demo operator's context in the shell's 16-line form, for `user` of
// `level`.
std::string ContextText(const std::string& user = "U0001", const std::string& level = "N") {
  TVKTContext c;
  c.SetLoginNodeCode("01");
  c.SetLoginGroupCode("G0101");
  c.SetLoginUserCode(user);
  // The level decides how the user list is filtered: "N" limits it to the login user, which is why
  // many expectations below contain U0001 alone.
  c.SetLoginUserLevel(level);
  c.SetLoginOwnerCode("KWTF");
  c.SetWorkingNodeCode("01");
  c.SetWorkingDomainCode("KWTF");
  c.SetTerminalCode("T0001");
  c.SetShellForm("KWTF", "DEMO");
  return c.AsString();
}

// The visible rows' texts of `field`, in view order.
std::vector<std::string> Column(TDataSet& ds, const char* field) {
  // Counts and reads rows through the view, so both the active filter and the sort order show up
  // in what a test compares.
  std::vector<std::string> out;
  for (int i = 0; i < ds.RecordCount(); ++i) out.push_back(ds.TextAt(i, ds.FieldByName(field)));
  return out;
}

using Codes = std::vector<std::string>;

// Chooses the item of `key` in a lookup combo box as the clerk does.
void Choose(TDBLookupComboBox* box, const std::string& key) {
  // Keys are compared as text, so numeric keys such as floor "2" can be passed as strings.
  // Choosing goes through the box itself, which makes the form's data change handlers run as they
  // do for a clerk.
  for (int i = 0; i < box->ItemCount(); ++i) {
    if (box->ItemKey(i).AsString() == key) {
      box->ChooseItem(i);
      return;
    }
  }
  // Reports without throwing, so the calling step goes on and its later expectations may fail as a
  // consequence.
  ADD_FAILURE() << box->objectName().toStdString() << " offers no item " << key;
}

// Clicks a button once the actions have been updated, as after idle time.
void Click(QAbstractButton* button) {
  // A button's enabled state follows its action only after an update, and a click on a disabled
  // button is ignored. Without this call a click right after a search could meet a stale state.
  UpdateActions();
  QTest::mouseClick(button, Qt::LeftButton);
}

// The owner flag hook is a plain function pointer and cannot capture the fixture, so the component
// it answers is kept in a global.
TComponent* g_main_module = nullptr;
TComponent* MainModule() { return g_main_module; }

// A copy of the demo database is made once; every test serves its own copy.
class OrderChooserTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new TestTempDir;
    // The server is local, so it is gone before a test copies the file it created. If it fails to
    // start, template_ stays empty and SetUp reports that.
    DemoServer server;
    if (server.Start(dir_->File("template.sqlite"))) template_ = server.Database();
  }
  static void TearDownTestSuite() {
    delete dir_;
    dir_ = nullptr;
  }

  void SetUp() override {
    ASSERT_FALSE(template_.empty()) << "the demo server did not start";
    // Naming the file after the running test keeps a table dropped or an order inserted by one
    // test out of the others.
    const std::string db =
        dir_->File(testing::UnitTest::GetInstance()->current_test_info()->name() + std::string(".sqlite"));
    // QFile::copy refuses to overwrite, so a leftover file of the same name has to go first.
    QFile::remove(QString::fromStdString(db));
    ASSERT_TRUE(QFile::copy(QString::fromStdString(template_), QString::fromStdString(db)));
    ASSERT_TRUE(server_.Start(db)) << server_.Error();
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(server_.Port());
    main_ = std::make_unique<TComponent>();
    // OK sets the tag to 0 or 1, so 7 reveals whether the flag was touched at all.
    main_->SetTag(7);
    g_main_module = main_.get();
    uUIReGroundOrderSearch::OwnerFlagModule = &MainModule;
    NewForm();
  }

  void TearDown() override {
    // Freeing the owner runs the chooser's destructor, and the two expectations below check that
    // it cleared the global form and module pointers. The hook stays installed and answers nullptr
    // from then on.
    main_.reset();  // frees the chooser it owns
    g_main_module = nullptr;
    EXPECT_EQ(uUIReGroundOrderSearch::UIReGroundOrderSearch, nullptr);
    EXPECT_EQ(CDReGroundOrderSearch, nullptr);
    // Ends the client's connection to this test's server, since the next test starts its own.
    ORB()->SetConnected(false);
  }

  // A fresh chooser in place of the current one, as the main module makes it.
  void NewForm() {
    // The old form has to go before the new one is made. Both use the same global module pointer,
    // so deleting the old form afterwards would destroy the new form's module. Deleting the
    // initial nullptr does nothing.
    delete form_;
    form_ = new TUIReGroundOrderSearch(main_.get());
    uUIReGroundOrderSearch::UIReGroundOrderSearch = form_;
  }

  // Shows the chooser for `product` as the main module does. `step` runs
  // once it is the active modal window; a dialog that `step` leaves open
  // is closed then. Answers the modal result.
  int Show(const std::function<void()>& step = {}, const std::string& product = kTeahouse,
           const std::string& title = kTeahouseTitle, const std::string& context = ContextText()) {
    // ShowModal blocks in its own event loop, so the step cannot simply follow it; it is started
    // by a timer that fires inside that loop. Product and title are set first because the show
    // handler copies them into the module.
    form_->ProductCode = product;
    form_->ProductTitle = title;
    form_->SnapIn->SetContext(context);
    TUIReGroundOrderSearch* form = form_;
    // The pending timer holds the poll; the poll itself holds it weakly, so
    // that it goes with the last timer.
    auto poll = std::make_shared<std::function<void(int)>>();
    std::weak_ptr<std::function<void(int)>> weak = poll;
    *poll = [form, step, weak](int tries) {
      if (QApplication::activeModalWidget() != form) {
        // Tries 0 to 1000 each wait 5 ms, so the test gives up after roughly 5 seconds. Closing
        // the form then lets ShowModal return instead of hanging the run.
        if (tries > 1000) {
          ADD_FAILURE() << "the chooser never became modal";
          form->Close();
          return;
        }
        // The lock succeeds because the timer callback now running still holds the poll. With
        // `form` as context object, a pending timer is dropped if the form is destroyed.
        QTimer::singleShot(5, form, [next = weak.lock(), tries] { (*next)(tries + 1); });
        return;
      }
      if (step) {
        try {
          // An exception must not travel through Qt's event loop, so a failing step is turned into
          // a test failure here.
          step();
        } catch (const std::exception& e) {
          ADD_FAILURE() << "the step raised: " << e.what();
        }
      }
      // A step that pressed OK or the close button has already set a result, which is kept;
      // otherwise closing here makes the answer mrCancel.
      if (form->ModalResult() == mrNone) form->Close();
    };
    QTimer::singleShot(0, form, [poll] { (*poll)(0); });
    return form_->ShowModal();
  }

  // Looks the global up at each call and so follows NewForm. A reference kept from before NewForm
  // refers to a deleted module.
  TCDReGroundOrderSearch& M() { return *CDReGroundOrderSearch; }

  // Changes the running server's database directly, behind the chooser's back. The assertion ends
  // this helper, not the test that calls it.
  void Sql(const std::string& sql) { ASSERT_NO_THROW(RunSqlOn(server_.Database(), sql)) << sql; }
  std::string Value(const std::string& sql) {
    // An empty result gives "", so a query without rows shows up as a failed comparison rather
    // than an access past the end.
    const auto rows = QueryColumnOn(server_.Database(), sql);
    return rows.empty() ? std::string() : rows[0];
  }

  // Clicks the grid row of order `code`.
  void ClickOrder(const std::string& code) {
    TVKTDBGrid* grid = form_->VKTDBGrid1;
    // The grid shows cdsOrder in view order, so a position in this list is also the grid row to
    // click.
    const Codes codes = Column(*M().cdsOrder, "ORDERCODE");
    for (size_t row = 0; row < codes.size(); ++row) {
      if (codes[row] != code) continue;
      const QRect cell = grid->visualRect(grid->model()->index(static_cast<int>(row), 0));
      QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, cell.center());
      // Confirms that the click moved the data set's current record, because that record, not the
      // grid's highlight, is what OK reads.
      ASSERT_EQ(M().cdsOrderORDERCODE->AsString(), code);
      return;
    }
    FAIL() << "the grid shows no order " << code;
  }

  // Chooses order `code` in the grid and presses OK.
  void ChooseOrder(const std::string& code) {
    ClickOrder(code);
    Click(form_->btn_OrderActOk);
  }

  // Called before Show it makes the first showing reset the seat condition; called within a step
  // it merely switches the page.
  void ShowSeatTab() { form_->PageControl1->SetActivePage(form_->TabSheet2); }

  static TestTempDir* dir_;
  static std::string template_;
  DemoServer server_;
  std::unique_ptr<TComponent> main_;
  // Owned by main_, which frees it in TearDown; NewForm is the one place that deletes it directly.
  TUIReGroundOrderSearch* form_ = nullptr;
  TVKTDialogHook hook_;  // answers every box; confirm boxes as scripted
};

TestTempDir* OrderChooserTest::dir_ = nullptr;
std::string OrderChooserTest::template_;

// ---------------------------------------------------------------------------

TEST(OrderChooserForm, IsBuiltWithItsTabsBoxesAndActions) {
  // Works without the fixture and its server, so building the form and binding the module must not
  // depend on a connection.
  TComponent owner;
  auto* f = new TUIReGroundOrderSearch(&owner);
  EXPECT_EQ(f->Caption(), "重打票-选择订单");
  EXPECT_EQ(f->width(), 870);
  EXPECT_EQ(f->height(), 665);
  EXPECT_EQ(f->Position(), poScreenCenter);
  EXPECT_EQ(f->font().pixelSize(), 15);
  EXPECT_EQ(f->TabSheet1->Caption(), "按照订单信息查询");
  EXPECT_EQ(f->TabSheet2->Caption(), "按照座位信息查询");
  EXPECT_EQ(f->PageControl1->ActivePage(), f->TabSheet1);
  EXPECT_EQ(f->box_BTime->EditFormat(), "YYYY/MM/DD HH:NN");
  EXPECT_EQ(f->box_Eime->EditFormat(), "YYYY/MM/DD HH:NN");
  EXPECT_EQ(f->dbox_Group->DropDownWidth(), 300);
  EXPECT_EQ(f->dbox_Handlers->DropDownWidth(), 150);
  EXPECT_EQ(f->dbox_TerminalNum->ListField(), "CODE;CNAME");
  EXPECT_EQ(f->dbox_TerminalNum->ListFieldIndex(), 1);
  EXPECT_FALSE(f->DBCombo_Floor->isEnabled());
  EXPECT_FALSE(f->DBCombo_Row->isEnabled());
  // The action pointers are null until BindDataModule runs, so these two checks cover the binding
  // as well as the buttons.
  EXPECT_EQ(f->btnOrderRetrive->Action(), CDReGroundOrderSearch->actRetrive);
  EXPECT_EQ(f->btnSeatReset->Action(), CDReGroundOrderSearch->actReset);
  EXPECT_EQ(f->btnOrderRetrive->Caption(), "查询");
  EXPECT_EQ(f->btnOrderReset->Caption(), "重置");
  EXPECT_EQ(f->btn_OrderActOk->Caption(), "确定(&O)");
  EXPECT_EQ(f->Button1->Caption(), "关闭");
  EXPECT_EQ(f->dsOrder->DataSet(), CDReGroundOrderSearch->cdsOrder);
  // Deletes the form while its owner is still alive, to check that the destructor alone takes the
  // module with it and clears the pointer.
  delete f;
  EXPECT_EQ(CDReGroundOrderSearch, nullptr);
}

TEST(OrderChooserForm, FetchWayNamesOnlyTheThreeKnownCodes) {
  // The last two cases, "01" and " 1", show that a code is neither read as a number nor trimmed.
  const std::pair<const char*, const char*> cases[] = {
      {"1", "现场取票"}, {"2", "送票上门"}, {"3", "配送至网点"}, {"4", ""}, {"", ""}, {"01", ""}, {" 1", ""}};
  for (const auto& [code, text] : cases) EXPECT_EQ(TUIReGroundOrderSearch::FetchWayName(code), text) << code;
}

// ---------------------------------------------------------------------------
// Showings

TEST_F(OrderChooserTest, FirstShowingOnTheSaleTabResetsFiltersAndSearches) {
  // Whether the filter was on during the load cannot be seen afterwards, so it is recorded at the
  // moment the list opens.
  bool filtered_at_load = false;
  M().cdsOrder->AfterOpen = [&](TDataSet* ds) { filtered_at_load = ds->Filtered(); };
  bool ok_enabled = false;
  EXPECT_EQ(Show([&] {
              // Read inside the step, while the dialog is up and after an update, because that is
              // the state the clerk gets.
              UpdateActions();
              ok_enabled = form_->btn_OrderActOk->isEnabled();
            }),
            mrCancel);
  TCDReGroundOrderSearch& m = M();

  // The sale condition: the week up to tomorrow, the product, nothing else.
  ASSERT_EQ(m.cdsConditionByOrder->RecordCount(), 1);
  // Date() is midnight, so on the 10th the range runs from 00:00 on the 3rd to 00:00 on the 11th
  // and takes in the whole of today.
  EXPECT_EQ(m.cdsConditionByOrderBHAPPENTIME->AsDateTime(), IncDay(Date(), -7));
  EXPECT_EQ(m.cdsConditionByOrderEHAPPENTIME->AsDateTime(), IncDay(Date(), 1));
  EXPECT_EQ(m.cdsConditionByOrderPRODUCTCODE->AsString(), kTeahouse);
  EXPECT_TRUE(m.cdsConditionByOrderSEATCOUNT->IsNull());
  EXPECT_TRUE(m.cdsConditionByOrderGROUPCODE->IsNull());
  EXPECT_TRUE(m.cdsConditionByOrderUSERCODE->IsNull());
  EXPECT_TRUE(m.cdsConditionByOrderTERMINALCODE->IsNull());
  // The reset follows the active tab, so the seat condition has not received its single record
  // yet.
  EXPECT_EQ(m.cdsConditionBySeat->RecordCount(), 0);

  // The lists of the empty group were loaded, so the order filter held at the search.
  EXPECT_TRUE(m.cdsUserBrief->Active());
  EXPECT_TRUE(m.cdsTerminalBrief->Active());
  EXPECT_TRUE(filtered_at_load);
  EXPECT_EQ(m.cdsOrder->Filter(), TCDReGroundOrderSearch::OrderListFilter("U0001"));
  // Only the operator's live orders with seats, in the range, newest code first.
  EXPECT_EQ(Column(*m.cdsOrder, "ORDERCODE"), (Codes{"OD000004", "OD000002", "OD000001"}));
  EXPECT_EQ(Column(*m.cdsOrder, "PRODUCTNAME"), Codes(3, kTeahouseTitle));
  EXPECT_EQ(Column(*m.cdsOrder, "GROUPNAME"), Codes(3, "中心售票处"));
  EXPECT_EQ(form_->VKTDBGrid1->Model()->ColumnCount(), 11);

  // Level "N": the user list shows the login user only.
  EXPECT_TRUE(m.cdsUserBrief->Filtered());
  EXPECT_EQ(m.cdsUserBrief->Filter(), TCDReGroundOrderSearch::UserListFilter("U0001"));
  EXPECT_EQ(Column(*m.cdsGroupBrief, "GROUPCODE").size(), 5u);
  EXPECT_EQ(Column(*m.cdsSectionBrief, "SECTIONCODE").size(), 3u);

  EXPECT_TRUE(form_->dbox_Group->isEnabled());
  // Both boxes are off although their lists were loaded, because FormShow disables them after the
  // reset and the search.
  EXPECT_FALSE(form_->dbox_Handlers->isEnabled());
  EXPECT_FALSE(form_->dbox_TerminalNum->isEnabled());
  EXPECT_TRUE(ok_enabled);
  EXPECT_TRUE(hook_.OtherBoxes().empty());
}

TEST_F(OrderChooserTest, GroupChoiceLoadsItsListsKeepsTheChosenCodesAndTheLevelDecidesTheUserFilter) {
  Show([&] {
    Choose(form_->dbox_Group, "G0101");
    EXPECT_TRUE(form_->dbox_Handlers->isEnabled());
    EXPECT_TRUE(form_->dbox_TerminalNum->isEnabled());
    EXPECT_EQ(Column(*M().cdsTerminalBrief, "CODE"), (Codes{"T0001", "T0002"}));
    EXPECT_EQ(Column(*M().cdsUserBrief, "CODE"), (Codes{"U0001"}));  // level N
    Choose(form_->dbox_Handlers, "U0001");
    Choose(form_->dbox_TerminalNum, "T0002");
    // Follows from list field index 1 on "CODE;CNAME".
    EXPECT_EQ(form_->dbox_TerminalNum->Text(), "二号窗口");  // the terminal's name, not its code
    Choose(form_->dbox_Group, "G0102");
    EXPECT_EQ(Column(*M().cdsTerminalBrief, "CODE"), (Codes{"T0003"}));
  });
  // A new group replaces the offered lists but not the codes already chosen: T0002 is missing from
  // G0102's list and still stands in the condition. Reading after the dialog closed also shows
  // that the condition outlives a showing.
  EXPECT_EQ(M().cdsConditionByOrderGROUPCODE->AsString(), "G0102");
  EXPECT_EQ(M().cdsConditionByOrderUSERCODE->AsString(), "U0001");
  EXPECT_EQ(M().cdsConditionByOrderTERMINALCODE->AsString(), "T0002");

  // Lower-case "n" is no "N": after the next search the list is unfiltered.
  Show([&] { Choose(form_->dbox_Group, "G0101"); }, kTeahouse, kTeahouseTitle, ContextText("U0001", "n"));
  // The same form had its user list filtered in the showing before, so this proves that the filter
  // is taken off, not merely that it was not set.
  EXPECT_FALSE(M().cdsUserBrief->Filtered());
  EXPECT_EQ(Column(*M().cdsUserBrief, "CODE"), (Codes{"U0001", "U0002", "U0003"}));  // by name
}

TEST_F(OrderChooserTest, FirstShowingOnTheSeatTabTakesTheFirstSectionByNameAndSearchesBySeat) {
  // `floors` tells whether the first section has floors and so whether the floor box ends enabled;
  // `orders` is the expected result, newest code first.
  struct Case {
    const char *product, *title, *section;
    bool floors;
    Codes orders;
  } cases[] = {
      {kConcert, kConcertTitle, "S002A", true, {"OD000012", "OD000011"}},  // no order filter yet
      {kTeahouse, kTeahouseTitle, "S001C", false, {}},                     // 包厢: no floors, no seats sold
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.product);
    // A fresh form has a closed order list, which is what sends FormShow into the reset branch for
    // the second product too.
    NewForm();
    ShowSeatTab();
    Show({}, c.product, c.title);
    TCDReGroundOrderSearch& m = M();
    ASSERT_EQ(m.cdsConditionBySeat->RecordCount(), 1);
    EXPECT_EQ(m.cdsConditionBySeatSECTIONCODE->AsString(), c.section);
    // Ties the condition to the loaded list: FormShow takes the list's current record, which is
    // the first one by name.
    EXPECT_EQ(m.cdsConditionBySeatSECTIONCODE->AsString(), Column(*m.cdsSectionBrief, "SECTIONCODE").at(0));
    EXPECT_EQ(m.cdsConditionBySeatProductCode->AsString(), c.product);
    EXPECT_TRUE(m.cdsConditionBySeatFLOORNO->IsNull());
    EXPECT_EQ(form_->DBCombo_Section->Text(), Column(*m.cdsSectionBrief, "CNAME").at(0));
    EXPECT_EQ(m.cdsSectionSECTIONCODE->AsString(), c.section);
    EXPECT_EQ(form_->DBCombo_Floor->isEnabled(), c.floors);
    EXPECT_EQ(m.cdsFloor->RecordCount() > 0, c.floors);
    // Nobody has chosen a floor, so the row box is off even for a section that has floors.
    EXPECT_FALSE(form_->DBCombo_Row->isEnabled());
    EXPECT_FALSE(m.cdsOrder->Filtered());
    EXPECT_EQ(Column(*m.cdsOrder, "ORDERCODE"), c.orders);
    EXPECT_EQ(m.cdsConditionByOrder->RecordCount(), 0);  // the other tab's condition is left alone
  }
}

TEST_F(OrderChooserTest, ShowingAgainKeepsTheConditionAndReloadsTheListsAndTheOrders) {
  Show([&] { Choose(form_->dbox_Group, "G0101"); });
  ASSERT_EQ(Column(*M().cdsOrder, "ORDERCODE"), (Codes{"OD000004", "OD000002", "OD000001"}));
  // Kept as a number so that the second showing can be compared with it exactly.
  const double from = M().cdsConditionByOrderBHAPPENTIME->AsDateTime();

  // Adds a group, a section and an order while the form still holds its lists. The order has two
  // seats, user U0001 and the current time, so it passes the filter and falls into the kept date
  // range.
  Sql("INSERT INTO VKT_GROUP (NODECODE, GROUPCODE, CNAME, ENAME) VALUES ('01', 'G0106', '新售票点', 'New');"
      "INSERT INTO VKT_SECTION (NODECODE, PRODUCTCODE, SECTIONCODE, CNAME) VALUES ('01', 'P0000001', 'S001D', '新区');"
      "INSERT INTO VKT_ORDER (NODECODE, ORDERCODE, PRODUCTCODE, SECTIONCODE, ORDERSTATUS, SEATCOUNT, CREATEGROUP, "
      "CREATEUSER, CREATETIME) VALUES ('01', 'OD000099', 'P0000001', 'S001A', 'A', 2, 'G0101', 'U0001', '" +
      FormatDateTime("yyyy-mm-dd hh:nn:ss", Now()) + "');");
  // The order list is still open from the first showing, so the condition is not reset, but the
  // lists and the search run again.
  Show();
  TCDReGroundOrderSearch& m = M();
  EXPECT_EQ(m.cdsConditionByOrderGROUPCODE->AsString(), "G0101");
  EXPECT_EQ(m.cdsConditionByOrderBHAPPENTIME->AsDateTime(), from);
  // One inserted row each: groups go from 5 to 6 and sections from 3 to 4.
  EXPECT_EQ(Column(*m.cdsGroupBrief, "GROUPCODE").size(), 6u);
  EXPECT_EQ(Column(*m.cdsSectionBrief, "SECTIONCODE").size(), 4u);
  EXPECT_EQ(Column(*m.cdsOrder, "ORDERCODE"), (Codes{"OD000099", "OD000004", "OD000002", "OD000001"}));
  // Group G0101 is still in the condition, yet both boxes are off again until the clerk changes
  // the group.
  EXPECT_FALSE(form_->dbox_Handlers->isEnabled());
  EXPECT_FALSE(form_->dbox_TerminalNum->isEnabled());
}

TEST_F(OrderChooserTest, ANewProductWhileTheSeatTabIsActiveResetsOnlyTheSeatCondition) {
  Show();
  ShowSeatTab();
  // Without this the list would count as open, the condition would be kept and the seat condition
  // would stay empty.
  M().cdsOrder->Close();  // the main module's part when a new product was chosen
  Show({}, kConcert, kConcertTitle);
  EXPECT_EQ(M().cdsConditionBySeatProductCode->AsString(), kConcert);
  // The sale condition still names the old product, because the seat tab was active when the
  // condition was reset.
  EXPECT_EQ(M().cdsConditionByOrderPRODUCTCODE->AsString(), kTeahouse);
  // The unfiltered first showing of this product also lists OD000012. Here it drops out because
  // the filter on the login user, set during the sale tab showing, is still on.
  EXPECT_EQ(Column(*M().cdsOrder, "ORDERCODE"), (Codes{"OD000011"}));  // by seat, still filtered
}

TEST_F(OrderChooserTest, UnparsableContextFailsTheShowingWithTheContextsOwnMessage) {
  try {
    Show({}, kTeahouse, kTeahouseTitle, "not a context");
    // Reached when no exception comes out of Show; without it the test would pass silently.
    ADD_FAILURE() << "the showing did not fail";
  } catch (const std::exception& e) {
    // Comparing with the context class's own text proves that the message arrives unwrapped.
    EXPECT_EQ(std::string(e.what()), TVKTContext::ContextErrorText("not a context"));
  }
  EXPECT_FALSE(form_->isVisible());
}

TEST_F(OrderChooserTest, AFailingSearchShowsTheServersMessageKeepsTheListAndRestoresTheCursor) {
  Show([&] {
    // Renamed within the step, after the opening search has succeeded, so the button's search is
    // the one that fails and there is an earlier list to keep.
    Sql("ALTER TABLE VKT_ORDER RENAME TO VKT_ORDER_OLD");
    Click(form_->btnOrderRetrive);
    // No override cursor may remain after the failure, or the busy pointer would stay over the
    // dialog.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::activeModalWidget(), form_);
  });
  ASSERT_EQ(hook_.OtherBoxes().size(), 1u);
  EXPECT_NE(hook_.OtherBoxes()[0].text.find("VKT_ORDER"), std::string::npos) << hook_.OtherBoxes()[0].text;
  // The three rows of the opening search survive, since a failed search does not replace the list.
  EXPECT_EQ(Column(*M().cdsOrder, "ORDERCODE"), (Codes{"OD000004", "OD000002", "OD000001"}));
}

// ---------------------------------------------------------------------------
// Seat condition, resets, the grid

TEST_F(OrderChooserTest, SectionAndFloorChoicesEnableTheFloorAndRowBoxes) {
  ShowSeatTab();
  Show([&] {
    TCDReGroundOrderSearch& m = M();
    // Switching sections reloads the floor list, and the box opens because 池座 has two floors.
    Choose(form_->DBCombo_Section, "S001A");
    EXPECT_EQ(m.cdsSectionCNAME->AsString(), "池座");
    EXPECT_TRUE(form_->DBCombo_Floor->isEnabled());
    EXPECT_EQ(Column(*m.cdsFloor, "NAME"), (Codes{"一楼前区", "一楼后区"}));
    EXPECT_FALSE(form_->DBCombo_Row->isEnabled());

    // The row list follows the floor box: floor 2 has rows 1 and 2, and floor 1 below has rows 1
    // to 3.
    Choose(form_->DBCombo_Floor, "2");
    EXPECT_TRUE(form_->DBCombo_Row->isEnabled());
    EXPECT_EQ(Column(*m.cdsRow, "ROWNO"), (Codes{"1", "2"}));
    Choose(form_->DBCombo_Floor, "1");
    EXPECT_EQ(Column(*m.cdsRow, "ROWNO"), (Codes{"1", "2", "3"}));
    Choose(form_->DBCombo_Row, "3");
    EXPECT_EQ(form_->DBCombo_Row->Text(), "3排");

    // Clears the field rather than the box, yet the same change handler runs. The emptied floor
    // box has no text, and that alone is enough to switch the row box off.
    m.cdsConditionBySeatFLOORNO->Clear();  // the floor cleared
    EXPECT_FALSE(form_->DBCombo_Row->isEnabled());

    Choose(form_->DBCombo_Section, "S001C");  // 包厢: no floors
    EXPECT_EQ(m.cdsFloor->RecordCount(), 0);
    EXPECT_FALSE(form_->DBCombo_Floor->isEnabled());

    Choose(form_->DBCombo_Section, "S001A");
    Choose(form_->DBCombo_Floor, "2");
    Choose(form_->DBCombo_Row, "1");
    Click(form_->btnSeatRetrive);
    // OD000006 was created by another user than U0001. It is visible because a first showing by
    // seat leaves the order list unfiltered.
    EXPECT_EQ(Column(*m.cdsOrder, "ORDERCODE"), (Codes{"OD000006"}));
  });
  EXPECT_TRUE(hook_.OtherBoxes().empty());
}

TEST_F(OrderChooserTest, ResetAnsweredNoChangesNothing) {
  // The hook gives the scripted answer to the confirm box, which would otherwise block the step.
  hook_.Script({mrNo});
  Show([&] {
    Choose(form_->dbox_Group, "G0101");
    Click(form_->btnOrderReset);
    UpdateActions();
    // The list is still open with rows in it, so OK stays available after the update.
    EXPECT_TRUE(form_->btn_OrderActOk->isEnabled());
  });
  ASSERT_EQ(hook_.Records().size(), 1u);
  EXPECT_EQ(hook_.Records()[0].kind, TVKTDialogKind::Confirm);
  EXPECT_EQ(hook_.Records()[0].message, "您确定要重新选择查询条件吗？");
  EXPECT_EQ(hook_.Records()[0].caption, "请确认");
  EXPECT_EQ(M().cdsConditionByOrderGROUPCODE->AsString(), "G0101");
  EXPECT_TRUE(M().cdsOrder->Active());
}

TEST_F(OrderChooserTest, ConfirmedResetResetsOnlyTheActiveTabAndClosesTheOrderList) {
  // On the sale tab: the group is cleared, so the lists of the empty group
  // load and both boxes end enabled.
  hook_.Script({mrYes});
  Show([&] {
    Choose(form_->dbox_Group, "G0101");
    Choose(form_->dbox_Handlers, "U0001");
    // Switched off by hand after the group choice had enabled them, so finding them enabled at the
    // end proves that the reset's change of GROUPCODE ran through dsConditionDataChange.
    form_->dbox_Handlers->setEnabled(false);
    form_->dbox_TerminalNum->setEnabled(false);
    Click(form_->btnOrderReset);
    UpdateActions();
    // The reset closed the order list, and actOkUpdate turns OK off for a closed list.
    EXPECT_FALSE(form_->btn_OrderActOk->isEnabled());
  });
  TCDReGroundOrderSearch& m = M();
  EXPECT_FALSE(m.cdsOrder->Active());
  EXPECT_TRUE(m.cdsConditionByOrderGROUPCODE->IsNull());
  EXPECT_TRUE(m.cdsConditionByOrderUSERCODE->IsNull());
  // The empty group has no users, so its list is loaded but has no rows.
  EXPECT_EQ(m.cdsUserBrief->RecordCount(), 0);
  EXPECT_TRUE(form_->dbox_Handlers->isEnabled());
  EXPECT_TRUE(form_->dbox_TerminalNum->isEnabled());
  EXPECT_EQ(m.cdsConditionBySeat->RecordCount(), 0);

  // On the seat tab: only the seat condition; the section stays the chosen one.
  NewForm();
  ShowSeatTab();
  hook_.Script({mrYes});
  Show([&] {
    Choose(form_->DBCombo_Section, "S001A");
    Choose(form_->DBCombo_Floor, "1");
    // Written to the field directly, to give the reset one more value to clear besides the floor.
    M().cdsConditionBySeatSEATNO->SetAsString("3");
    Click(form_->btnSeatReset);
  });
  TCDReGroundOrderSearch& s = M();
  EXPECT_FALSE(s.cdsOrder->Active());
  // The first showing began with S001C, so S001A here is the clerk's own choice surviving the
  // reset.
  EXPECT_EQ(s.cdsConditionBySeatSECTIONCODE->AsString(), "S001A");
  EXPECT_TRUE(s.cdsConditionBySeatFLOORNO->IsNull());
  EXPECT_TRUE(s.cdsConditionBySeatSEATNO->IsNull());
  EXPECT_EQ(s.cdsConditionByOrder->RecordCount(), 0);
  EXPECT_TRUE(form_->DBCombo_Floor->isEnabled());
  // Choosing floor 1 had enabled this box; clearing FLOORNO during the reset switched it off
  // again.
  EXPECT_FALSE(form_->DBCombo_Row->isEnabled());
}

TEST_F(OrderChooserTest, DoubleClickOnAGridWithoutOrdersDoesNothing) {
  struct Case {
    const char* name;
    std::function<void()> empty_the_grid;
  } cases[] = {
      {"list closed", [&] { M().cdsOrder->Close(); }},
      {"no visible order",
       [&] {
         // No visible order belongs to U9999, so refiltering for that user leaves the list open
         // with zero rows, the other way for OK to become unavailable.
         M().SetContext(ContextText("U9999"));
         M().FilterUser();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewForm();
    int shown_after = -1;
    Show([&] {
      c.empty_the_grid();
      UpdateActions();
      EXPECT_FALSE(form_->btn_OrderActOk->isEnabled());
      // An empty grid has no cell to aim at, so a fixed point inside the viewport is used.
      QTest::mouseDClick(form_->VKTDBGrid1->viewport(), Qt::LeftButton, {}, QPoint(40, 40));
      // Taken before the step ends, because Show then closes the dialog and the result would read
      // mrCancel.
      shown_after = form_->ModalResult();
    });
    EXPECT_EQ(shown_after, mrNone);
    // cdsMember is opened by the detail query, so its being closed shows that OK did not start.
    EXPECT_FALSE(M().cdsMember->Active());
    EXPECT_EQ(form_->ORDERCODE, "");
    EXPECT_EQ(main_->Tag(), 7);
    EXPECT_TRUE(hook_.OtherBoxes().empty());
  }
}

// ---------------------------------------------------------------------------
// OK

TEST_F(OrderChooserTest, OkReadsTheOrderSetsTheOwnerFlagAndLoadsItsSection) {
  const int result = Show([&] {
    ClickOrder("OD000001");
    // Newest code first gives OD000004, OD000002, OD000001, so row 2, counted from zero, is the
    // order selected above.
    const QRect cell = form_->VKTDBGrid1->visualRect(form_->VKTDBGrid1->model()->index(2, 1));
    QTest::mouseDClick(form_->VKTDBGrid1->viewport(), Qt::LeftButton, {}, cell.center());
  });
  ASSERT_EQ(result, mrOk) << (hook_.OtherBoxes().empty() ? "" : hook_.OtherBoxes()[0].text);
  const TUIReGroundOrderSearch& f = *form_;
  EXPECT_EQ(f.ORDERCODE, "OD000001");
  EXPECT_EQ(f.ProductCode, kTeahouse);
  EXPECT_EQ(f.SaleClassCode, "03");
  EXPECT_EQ(f.PayModeCode, "2");
  EXPECT_EQ(f.MemberID, "10001");
  EXPECT_EQ(f.OrderFrom, "售票窗口");
  EXPECT_EQ(f.PLACENAME, "国家大剧院");
  EXPECT_EQ(f.SaleClassName, "会员票");
  EXPECT_EQ(f.PayModeName, "银行卡");
  // The expected time is read from the database, so the test does not depend on particular demo
  // dates; ORDERHANDLERTIME is checked the same way.
  EXPECT_EQ(f.PRODUCTHAPPENTIME,
            StrToDateTime(Value("SELECT HAPPENTIME FROM VKT_PRODUCT WHERE PRODUCTCODE = 'P0000001'")));
  EXPECT_EQ(f.FetchWayText, "现场取票");
  EXPECT_EQ(f.FETCHADDRESS, "北京市东城区东长安街1号");
  EXPECT_EQ(f.CUSTOMERNAME, "刘德明");
  EXPECT_EQ(f.CUSTOMERCELLPHONE, "13800138001");
  EXPECT_EQ(f.ShippingComment, "请在演出前一小时取票");
  EXPECT_EQ(f.ProductOwnerGroup, "G0101");
  EXPECT_EQ(f.ORDERHANDLERTIME,
            StrToDateTime(Value("SELECT ORDERHANDLERTIME FROM VKT_ORDER WHERE ORDERCODE = 'OD000001'")));
  EXPECT_DOUBLE_EQ(f.Receivables, 1572);
  EXPECT_EQ(f.INVOICEHEAD, "刘德明");
  EXPECT_EQ(f.ProductName, kTeahouseTitle);
  // U0001 is both the login user and the creator of the order, so the tag goes from 7 to 1.
  EXPECT_EQ(main_->Tag(), 1);
  EXPECT_EQ(M().cdsMember->RecordCount(), 1);
  EXPECT_EQ(M().cdsMember->FieldCount(), 42);
  // The section comes from the order itself; the sale tab was active, so no section had been
  // chosen by hand.
  EXPECT_EQ(M().cdsSectionSECTIONCODE->AsString(), "S001A");
  EXPECT_EQ(M().cdsSectionCNAME->AsString(), "池座");
}

TEST_F(OrderChooserTest, EachOkReplacesTheFetchWayTextAndTheMember) {
  struct Case {
    const char *order, *fetch_way, *member;
  } cases[] = {{"OD000001", "现场取票", "10001"}, {"OD000002", "送票上门", ""}, {"OD000004", "", ""}};
  // The same form serves the three orders in turn, so a value left over from the order before
  // would be caught. OD000004 expects both texts empty after orders that filled them.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.order);
    ASSERT_EQ(Show([&] { ChooseOrder(c.order); }), mrOk);
    EXPECT_EQ(form_->FetchWayText, c.fetch_way);
    EXPECT_EQ(form_->MemberID, c.member);
  }
}

TEST_F(OrderChooserTest, OwnerFlagComparesTheCreatingUserExactly) {
  // Searched by seat on a first showing, the order list is not yet
  // filtered to the login user, so other users' orders can be chosen.
  struct Case {
    const char *user, *order;
    // The third case logs in as "u0001", the exact creator of OD000006; the second shows that
    // "U0001", which differs only in case, does not match.
    int flag;
  } cases[] = {{"U0001", "OD000001", 1}, {"U0001", "OD000006", 0}, {"u0001", "OD000006", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.user) + " " + c.order);
    NewForm();
    ShowSeatTab();
    // Put back before each case so that a flag left by the previous one cannot pass for a new
    // result.
    main_->SetTag(7);
    const int result = Show(
        [&] {
          // The first section by name, S001C, has no seats sold, so a section with orders has to
          // be chosen and searched first.
          Choose(form_->DBCombo_Section, "S001A");
          Click(form_->btnSeatRetrive);
          ChooseOrder(c.order);
        },
        kTeahouse, kTeahouseTitle, ContextText(c.user));
    ASSERT_EQ(result, mrOk);
    EXPECT_EQ(main_->Tag(), c.flag);
  }
}

TEST_F(OrderChooserTest, OkFailingPartWayKeepsTheDialogOpenAndTheFlagUntilItIsSet) {
  struct Case {
    const char* name;
    // The first statement breaks the detail query, which comes before the flag; the second breaks
    // loading the section, which comes after it. Hence the flag stays 7 in one case and becomes 1
    // in the other.
    const char* break_sql;
    int flag;                // the owner flag afterwards
    const char* order_from;  // OrderFrom afterwards
  } cases[] = {
      {"order detail fails", "DROP VIEW VKT_ORDER_CLIENT_SHOW", 7, ""},
      {"section fails", "DROP TABLE VKT_ROW", 1, "售票窗口"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    NewForm();
    main_->SetTag(7);
    // Forgets the previous case's error box, so the count of one below applies to this case alone.
    hook_.Clear();
    int result_in_dialog = -1;
    bool still_modal = false;
    Show([&] {
      Sql(c.break_sql);
      ChooseOrder("OD000001");
      // Both values are taken inside the step, since Show closes the open dialog right after it.
      result_in_dialog = form_->ModalResult();
      still_modal = QApplication::activeModalWidget() == form_;
    });
    EXPECT_EQ(result_in_dialog, mrNone);
    EXPECT_TRUE(still_modal);
    ASSERT_EQ(hook_.OtherBoxes().size(), 1u);  // the error box
    EXPECT_EQ(hook_.OtherBoxes()[0].icon, QMessageBox::Critical);
    EXPECT_EQ(main_->Tag(), c.flag);
    // The order code is copied from the grid row before the first server call, so it is set in
    // both cases, while OrderFrom is filled only once the detail has arrived.
    EXPECT_EQ(form_->ORDERCODE, "OD000001");  // stored before the failure
    EXPECT_EQ(form_->OrderFrom, c.order_from);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // Restores the view dropped by the first case so that the second gets past the detail query.
    // After the second case the view still exists, and IF NOT EXISTS turns the statement into a
    // no-op.
    Sql("CREATE VIEW IF NOT EXISTS VKT_ORDER_CLIENT_SHOW AS SELECT NODECODE, ORDERCODE, CNAME, CELLPHONE, COMMENT, "
        "TEL, CADDRESS, IDENTTYPEID, IDENTCODE FROM VKT_ORDER_CLIENT");
  }
}

TEST_F(OrderChooserTest, ClosingAfterAnOkAnswersCancelAndKeepsTheResults) {
  ASSERT_EQ(Show([&] { ChooseOrder("OD000002"); }), mrOk);
  // A value that OK cannot produce, so a flag written by the cancelled showing would be noticed.
  main_->SetTag(5);
  EXPECT_EQ(Show([&] {
              ClickOrder("OD000001");
              Click(form_->Button1);
            }),
            mrCancel);
  // Clicking OD000001 moved the grid's current row, but the result fields are copied by OK alone
  // and so still describe OD000002.
  EXPECT_EQ(form_->ORDERCODE, "OD000002");
  EXPECT_EQ(form_->FetchWayText, "送票上门");
  EXPECT_EQ(main_->Tag(), 5);
}

}  // namespace
