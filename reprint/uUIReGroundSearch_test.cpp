// The performance chooser dialog, driven headless through its widgets while
// it is modal: against a real vkt-appserver on its demo data, and against a
// scripted server on loopback where the calls must be seen or a reply bent.
#include "reprint/uUIReGroundSearch.h"

#include <QApplication>
#include <QDate>
#include <QPointer>
#include <QTimer>
#include <QtTest/QTest>

#include <algorithm>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include <gtest/gtest.h>

#include "ORB/kxORBCore.h"
#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/forms/ActnList.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/DBCtrlsEh.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateUtils.h"
#include "reprint/uCDReGroundSearch.h"
#include "shell/VKTDialogCLX.h"
#include "testing/DemoServer.h"
#include "testing/LoopbackPeer.h"
#include "testing/TempDir.h"

namespace {

using uCDReGroundSearch::TCDReGroundSearch;
using uUIReGroundSearch::TUIReGroundSearch;

// The shell's 16-line context text of a clerk of node 01 in `group`.
std::string ContextText(const std::string& group) {
  // Only the group differs between callers, so two texts from here with different groups are two
  // distinct contexts of the same node, user and terminal.
  TVKTContext c;
  c.SetLoginNodeCode("01");
  c.SetLoginGroupCode(group);
  c.SetLoginUserCode("U0001");
  c.SetLoginUserLevel("N");
  c.SetWorkingNodeCode("01");
  c.SetTerminalCode("T0001");
  c.SetShellForm("", "");
  return c.AsString();
}

// Shows `form` modally and runs `step` on it once it is the active modal
// window, as found by QApplication::activeModalWidget(). Should the dialog
// not come up within five seconds (or `step` leave it open), it is closed,
// so that the test ends. Answers the modal result; a failure that leaves
// ShowModal goes to the error box (as it does from the caller's action),
// and the answer is then -1.
int ShowModalAndDo(TUIReGroundSearch& form, const std::function<void(QWidget* dialog)>& step) {
  // The timers below can still be queued when this function has returned, so the flag lives on the
  // heap and each timer holds a share of it. Cleared after the showing, it stops a guard left over
  // from one showing from closing the same form during the next.
  auto live = std::make_shared<bool>(true);
  // The poll is held in a shared object so that it can queue itself again. Its lambda captures
  // that very object, which makes a cycle; emptying the function at the end breaks it, and a timer
  // that fires later finds nothing to call.
  auto poll = std::make_shared<std::function<void(int)>>();
  QPointer<TUIReGroundSearch> target(&form);
  *poll = [live, poll, target, step](int tries) {
    if (!*live || !target) return;
    QWidget* dialog = QApplication::activeModalWidget();
    // Another modal window on top, such as a message box, does not count as the dialog, and the
    // poll goes on until the form itself is the active one.
    if (dialog == target) {
      step(dialog);
      // The guard is queued after `step` has returned, so the time the step takes does not count.
      // With the form as its context object, the timer is dropped if the form is destroyed first.
      QTimer::singleShot(5000, target, [live, target] {
        if (*live && target && target->isVisible()) target->close();
      });
      return;
    }
    if (tries > 1000) return;
    QTimer::singleShot(5, target, [poll, tries] {
      if (*poll) (*poll)(tries + 1);
    });
  };
  // ShowModal blocks until the dialog closes, so the first poll has to be queued before it and is
  // run by an event loop.
  QTimer::singleShot(0, &form, [poll] {
    if (*poll) (*poll)(0);
  });
  // If ShowModal throws, the assignment below is skipped and -1 stays; no modal result compared in
  // these tests is expected to be -1.
  int result = -1;
  RunHandler([&] { result = form.ShowModal(); });
  *live = false;
  *poll = nullptr;
  return result;
}

// Finds a control by its object name, so renaming a control in the form breaks these tests.
// findChild also accepts derived classes, which is why a TVKTDBLookupComboBox can be fetched as a
// TDBLookupComboBox.
template <class T>
T* Control(QWidget* dialog, const char* name) {
  T* w = dialog->findChild<T*>(QString::fromUtf8(name));
  EXPECT_NE(w, nullptr) << name;
  return w;
}

// The actions are brought up to date first, because a button's enabled state comes from its
// action's update handler. Without that, the click could meet a button still disabled from an
// earlier state and do nothing.
void Click(QWidget* dialog, const char* button) {
  UpdateActions();
  QTest::mouseClick(Control<TButton>(dialog, button), Qt::LeftButton);
}

// Refreshes the actions before reading, so the answer belongs to the list as it is now and not as
// it was at the last idle update.
bool OkEnabled(QWidget* dialog) {
  UpdateActions();
  return Control<TButton>(dialog, "btn_ProductActOk")->isEnabled();
}

// The grid's rows by PRODUCTCODE, in the order shown.
std::vector<std::string> GridProducts(QWidget* dialog) {
  auto* grid = Control<TDBGrid>(dialog, "dgrd_Product");
  std::vector<std::string> codes;
  TDataSet* ds = grid->DataSource() ? grid->DataSource()->DataSet() : nullptr;
  // A closed or missing data set gives an empty list, the same answer as a search without rows. A
  // test that must tell the two apart has to look further.
  if (!ds || !ds->Active()) return codes;
  const TField* code = ds->FieldByName("PRODUCTCODE");
  // Takes the grid's row number as the record number of the data set. Tests read the current
  // record after calling this, so the loop has to leave that record where it is.
  for (int row = 0; row < grid->Model()->rowCount(); ++row) codes.push_back(ds->ValueAt(row, code).AsString());
  return codes;
}

// The text the grid shows for `product` in the column titled `title`.
std::string GridText(QWidget* dialog, const std::string& product, const std::string& title) {
  auto* grid = Control<TDBGrid>(dialog, "dgrd_Product");
  const std::vector<std::string> codes = GridProducts(dialog);
  const auto at = std::find(codes.begin(), codes.end(), product);
  // A missing row or column answers a marker text instead of an empty string, because an empty
  // cell is a genuine expected value, as for the place name of P0000009.
  if (at == codes.end()) return "<no row " + product + ">";
  TDBGridModel* model = grid->Model();
  // The column is found by its heading, so reordering the grid's columns does not affect the
  // callers.
  for (int column = 0; column < model->columnCount(); ++column) {
    if (model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString() == title)
      return model->data(model->index(static_cast<int>(at - codes.begin()), column), Qt::DisplayRole)
          .toString()
          .toStdString();
  }
  return "<no column " + title + ">";
}

// Clicks the grid row of `product`, as the clerk picks it.
void ClickProduct(QWidget* dialog, const std::string& product) {
  auto* grid = Control<TDBGrid>(dialog, "dgrd_Product");
  const std::vector<std::string> codes = GridProducts(dialog);
  const auto at = std::find(codes.begin(), codes.end(), product);
  // A failed ASSERT leaves only this helper; the calling step runs on with the row that was
  // current before.
  ASSERT_NE(at, codes.end()) << product;
  const QModelIndex index = grid->Model()->index(static_cast<int>(at - codes.begin()), 0);
  // The row has to be scrolled into view first: visualRect of a row outside the view lies outside
  // the viewport, and the click would miss it.
  grid->scrollTo(index);
  QTest::mouseClick(grid->viewport(), Qt::LeftButton, {}, grid->visualRect(index).center());
}

// Takes a point of the viewport and not a product, so that a place without a row can be
// double-clicked too.
void DoubleClickGrid(QWidget* dialog, QPoint at) {
  auto* grid = Control<TDBGrid>(dialog, "dgrd_Product");
  QTest::mouseDClick(grid->viewport(), Qt::LeftButton, {}, at);
}

// Chooses the item whose text is `text` in a lookup combo box.
void Choose(QWidget* dialog, const char* box_name, const std::string& text) {
  auto* box = Control<TDBLookupComboBox>(dialog, box_name);
  for (int i = 0; i < box->ItemCount(); ++i) {
    // Compares the text of the item's first column. The first match is chosen and the function
    // returns at once, so the failure at the end is reached only when no item fits.
    if (box->ItemText(i, 0) == text) {
      box->ChooseItem(i);
      return;
    }
  }
  ADD_FAILURE() << box_name << " has no item " << text;
}

std::vector<std::string> Items(QWidget* dialog, const char* box_name) {
  auto* box = Control<TDBLookupComboBox>(dialog, box_name);
  std::vector<std::string> items;
  for (int i = 0; i < box->ItemCount(); ++i) items.push_back(box->ItemText(i, 0));
  // Sorted so that tests compare which items are listed and not their order. Expected lists
  // therefore have to be written in byte order, as 上海大剧院 before 保利剧院, 国家大剧院 and 广州大剧院.
  std::sort(items.begin(), items.end());
  return items;
}

// The expected performances lie a number of days from today, so their dates are computed when the
// test runs: DayText(3) is today plus three days.
std::string DayText(int days) { return DateToStr(IncDay(Date(), days)); }

// A fresh chooser in the package's variables, as the main data module
// keeps it; freeing it clears them.
class ChooserTest : public testing::Test {
 protected:
  void TearDown() override {
    // Freeing the form also frees its data module and clears both package variables, so the next
    // test starts with neither. The connection is dropped after that, and the next test can point
    // the ORB at another port.
    form_.reset();
    ORB()->SetConnected(false);
  }
  TUIReGroundSearch& MakeForm(const std::string& context) {
    // The form gets no owner, since form_ frees it. Its creator has to set UIReGroundSearch, which
    // is done next, and the context text is set before any showing, as the form requires.
    form_ = std::make_unique<TUIReGroundSearch>(nullptr);
    uUIReGroundSearch::UIReGroundSearch = form_.get();
    form_->SnapIn->SetContext(context);
    return *form_;
  }
  // Valid only between MakeForm and TearDown, because the module is created and freed with the
  // form.
  TCDReGroundSearch& Module() { return *uCDReGroundSearch::CDReGroundSearch; }

  // Declared before form_, so it is constructed earlier and destroyed later than the form.
  TVKTUnits units_;
  std::unique_ptr<TUIReGroundSearch> form_;
};

// ---------------------------------------------------------------------------
// Against the demo server.

class DemoChooserTest : public ChooserTest {
 protected:
  // One server and one database serve the whole suite. The outcome of the start is only kept here;
  // SetUp asserts it, so that each test fails with the server's own message.
  static void SetUpTestSuite() {
    dir_ = std::make_unique<TestTempDir>();
    server_ = std::make_unique<DemoServer>();
    started_ = server_->Start(dir_->File("demo.sqlite"));
  }
  static void TearDownTestSuite() {
    // The server goes before the directory, because its database file lies in that directory.
    server_.reset();
    dir_.reset();
  }
  void SetUp() override {
    ASSERT_TRUE(started_) << server_->Error();
    // Set again for each test, because the ORB is shared by the whole program and the scripted
    // tests point it at their own port.
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(server_->Port());
    ORB()->SetReadTimeout(10000);
  }

  static inline std::unique_ptr<TestTempDir> dir_;
  static inline std::unique_ptr<DemoServer> server_;
  static inline bool started_ = false;
};

TEST_F(DemoChooserTest, OkWritesTheChosenPerformanceAndALaterCloseKeepsIt) {
  TUIReGroundSearch& form = MakeForm(ContextText("G0101"));
  const int chosen = ShowModalAndDo(form, [](QWidget* dialog) {
    ClickProduct(dialog, "P0000001");
    EXPECT_TRUE(OkEnabled(dialog));
    Click(dialog, "btn_ProductActOk");
  });
  EXPECT_EQ(chosen, mrOk);
  EXPECT_EQ(form.ProductCode, "P0000001");
  EXPECT_EQ(form.PlaceCode, "TH001");
  EXPECT_EQ(form.ProductCName, "话剧《茶馆》");
  EXPECT_EQ(form.OwnerGroupCode, "G0101");
  EXPECT_EQ(form.PlaceGroupCode, "G0101");
  EXPECT_EQ(form.ProductOwnerGroup, "G0101");
  // The title is put together from place, start and name, and the date is three days from today.
  // This checks the joined text as well as the lookup of the place name behind TH001.
  EXPECT_EQ(form.ProductName, "国家大剧院 - " + DayText(3) + " 19:30 - 话剧《茶馆》");
  EXPECT_EQ(form.Context, ContextText("G0101"));

  // Shown again: the list and its current row as they were; "关闭" and the
  // window's close button answer 2 and write nothing.
  std::string current;
  EXPECT_EQ(ShowModalAndDo(form,
                           [&](QWidget* dialog) {
                             // Read before the click below, so it holds the row that was current
                             // when the dialog came up again.
                             current = Module().cdsProductPRODUCTCODE->AsString();
                             // Moves the current row away from the chosen one. If closing without
                             // OK wrote results, ProductCode would become P0000002 and the check
                             // after the showings would fail.
                             ClickProduct(dialog, "P0000002");
                             Click(dialog, "btn_ProductActCancel");
                           }),
            mrCancel);
  EXPECT_EQ(current, "P0000001");
  EXPECT_EQ(ShowModalAndDo(form, [](QWidget* dialog) { dialog->close(); }), mrCancel);
  EXPECT_EQ(form.ProductCode, "P0000001");
  EXPECT_EQ(form.ProductName, "国家大剧院 - " + DayText(3) + " 19:30 - 话剧《茶馆》");
}

TEST_F(DemoChooserTest, GridShowsLookupNamesAndWeekdays) {
  TUIReGroundSearch& form = MakeForm(ContextText("G0101"));
  ShowModalAndDo(form, [](QWidget* dialog) {
    TDBGridModel* model = Control<TDBGrid>(dialog, "dgrd_Product")->Model();
    std::vector<std::string> titles;
    for (int c = 0; c < model->columnCount(); ++c)
      titles.push_back(model->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
    EXPECT_EQ(titles, (std::vector<std::string>{"剧场名称", "上演时间", "星期", "名称(中文)", "演出类别"}));
    EXPECT_EQ(GridText(dialog, "P0000001", "剧场名称"), "国家大剧院");
    EXPECT_EQ(GridText(dialog, "P0000001", "演出类别"), "话剧");
    // The weekday is expected whatever day the test runs, so the demo data has to place P0000007
    // on a Sunday and P0000008 on a Saturday.
    EXPECT_EQ(GridText(dialog, "P0000007", "星期"), "星期天");
    EXPECT_EQ(GridText(dialog, "P0000008", "星期"), "星期六");
    // Its place is not valid, so not in the place list.
    EXPECT_EQ(GridText(dialog, "P0000009", "剧场名称"), "");
    ClickProduct(dialog, "P0000009");
    Click(dialog, "btn_ProductActOk");
  });
  EXPECT_EQ(form.ProductCode, "P0000009");
  // With no place name the title keeps its separator and starts with " - ". OK still accepts such
  // a row.
  EXPECT_EQ(form.ProductName, " - " + DayText(20) + " 19:30 - 钢琴独奏音乐会");
}

TEST_F(DemoChooserTest, ACityListsItsPlacesAndClearsThePlaceUntilAConfirmedReset) {
  TUIReGroundSearch& form = MakeForm(ContextText("G0101"));
  const std::vector<std::string> all_places = {"上海大剧院", "保利剧院", "国家大剧院", "广州大剧院"};
  // Answers the confirmation boxes from a script and records them, so the modal question of the
  // reset does not block the test.
  TVKTDialogHook hook;
  ShowModalAndDo(form, [&](QWidget* dialog) {
    TCDReGroundSearch& m = Module();
    EXPECT_EQ(Items(dialog, "DBComb_PlaceCode"), all_places);
    // A place is chosen first, so that its disappearance after the change of city can be seen.
    // TH001 is in Beijing and would not fit the filter for Shanghai.
    Choose(dialog, "DBComb_PlaceCode", "国家大剧院");
    EXPECT_EQ(m.cdsConditionPLACECODE->AsString(), "TH001");

    Choose(dialog, "DBComb_CityCode", "上海");
    EXPECT_EQ(Items(dialog, "DBComb_PlaceCode"), (std::vector<std::string>{"上海大剧院"}));
    // The text on screen and the field behind it are checked separately: either could keep the old
    // place while the other is cleared.
    EXPECT_EQ(Control<TDBLookupComboBox>(dialog, "DBComb_PlaceCode")->Text(), "");
    EXPECT_EQ(m.cdsConditionPLACECODE->AsString(), "");
    Choose(dialog, "DBComb_CityCode", "北京");
    EXPECT_EQ(Items(dialog, "DBComb_PlaceCode"), (std::vector<std::string>{"保利剧院", "国家大剧院"}));
    Choose(dialog, "DBComb_PlaceCode", "保利剧院");
    Choose(dialog, "dbox_ProductClass", "话剧");
    // Choosing conditions does not search, so these are still the rows of the first search; they
    // are kept to compare with after the refused reset.
    const std::vector<std::string> rows = GridProducts(dialog);

    // Not confirmed: nothing changes.
    hook.Script({mrNo});
    Click(dialog, "btn_ProductReset");
    EXPECT_EQ(m.cdsConditionCITYCODE->AsString(), "BJ");
    EXPECT_EQ(m.cdsConditionPLACECODE->AsString(), "TH002");
    EXPECT_EQ(m.cdsConditionPRODUCTCLASSCODE->AsString(), "01");
    EXPECT_EQ(Items(dialog, "DBComb_PlaceCode").size(), 2u);
    EXPECT_EQ(GridProducts(dialog), rows);
    EXPECT_TRUE(OkEnabled(dialog));

    // Confirmed: the default condition, every place, an empty grid.
    hook.Script({mrYes});
    Click(dialog, "btn_ProductReset");
    EXPECT_EQ(m.cdsConditionFROMDATE->AsDateTime(), Date());
    // The default range is 60 days from today. Both ends come from Date(), so they carry no time
    // of day.
    EXPECT_EQ(m.cdsConditionTODATE->AsDateTime(), IncDay(Date(), 60));
    EXPECT_EQ(m.cdsConditionCITYCODE->AsString(), "");
    EXPECT_EQ(m.cdsConditionPLACECODE->AsString(), "");
    EXPECT_EQ(m.cdsConditionPRODUCTCLASSCODE->AsString(), "");
    EXPECT_EQ(Items(dialog, "DBComb_PlaceCode"), all_places);
    EXPECT_EQ(Control<TDBLookupComboBox>(dialog, "DBComb_CityCode")->Text(), "");
    // The row count is read from the grid's own model, since GridProducts would answer an empty
    // list for a closed data set without looking at the grid.
    EXPECT_EQ(Control<TDBGrid>(dialog, "dgrd_Product")->Model()->rowCount(), 0);
    EXPECT_FALSE(OkEnabled(dialog));
    Click(dialog, "btn_ProductActCancel");
  });
  // One record for each click on the reset button, the refused one and the confirmed one; choosing
  // conditions and closing ask nothing.
  ASSERT_EQ(hook.Records().size(), 2u);
  for (const TVKTDialogRecord& r : hook.Records()) {
    EXPECT_EQ(r.kind, TVKTDialogKind::Confirm);
    EXPECT_EQ(r.message, "您确定要重新选择查询条件吗？");
    EXPECT_EQ(r.caption, "请确认");
  }

  // The next showing searches again with the default condition.
  ShowModalAndDo(form, [](QWidget* dialog) {
    // The confirmed reset left the performance list closed, and that is what makes this showing
    // search again. Only a minimum is checked, so the demo data may hold more performances.
    EXPECT_GE(GridProducts(dialog).size(), 8u);
    Click(dialog, "btn_ProductActCancel");
  });
}

TEST_F(DemoChooserTest, DoubleClickRunsOkOnlyWhenARowIsShown) {
  TUIReGroundSearch& form = MakeForm(ContextText("G0101"));
  const int result = ShowModalAndDo(form, [&](QWidget* dialog) {
    // A range this far ahead finds nothing.
    Control<TDBDateTimeEditEh>(dialog, "dbox_BTime")->setDate(QDate(2099, 1, 1));
    Control<TDBDateTimeEditEh>(dialog, "dbox_ETime")->setDate(QDate(2099, 1, 2));
    Click(dialog, "BitBtn1");
    EXPECT_EQ(GridProducts(dialog).size(), 0u);
    EXPECT_FALSE(OkEnabled(dialog));
    DoubleClickGrid(dialog, QPoint(40, 40));
    // No result and the same active window together show that the double click on an empty grid
    // did not run OK.
    EXPECT_EQ(form.ModalResult(), mrNone);
    EXPECT_EQ(QApplication::activeModalWidget(), dialog);

    // The range is now day 0 to day 5. It takes in P0000001 on day 3 and leaves out P0000010 on
    // day 60, which the default range would include.
    Control<TDBDateTimeEditEh>(dialog, "dbox_BTime")->setDate(QDate::currentDate());
    Control<TDBDateTimeEditEh>(dialog, "dbox_ETime")->setDate(QDate::currentDate().addDays(5));
    Click(dialog, "BitBtn1");
    const std::vector<std::string> rows = GridProducts(dialog);
    const auto p1 = std::find(rows.begin(), rows.end(), "P0000001");
    ASSERT_NE(p1, rows.end());
    EXPECT_EQ(rows.front(), "P0000013") << "this morning's comes first";
    EXPECT_EQ(std::count(rows.begin(), rows.end(), "P0000010"), 0) << "day 60 is outside the new range";
    auto* grid = Control<TDBGrid>(dialog, "dgrd_Product");
    // The row is not clicked beforehand, so the double click has to make it current as well as run
    // OK. The first row is P0000013, so an OK on the first row would give another code.
    DoubleClickGrid(dialog, grid->visualRect(grid->Model()->index(static_cast<int>(p1 - rows.begin()), 0)).center());
  });
  EXPECT_EQ(result, mrOk);
  EXPECT_EQ(form.ProductCode, "P0000001");
}

TEST_F(DemoChooserTest, AContextTextThatDoesNotParseShowsTheContextsMessage) {
  // Two lines instead of the sixteen of a full context text.
  const std::string text = "01\r\nG0101\r\n";
  TUIReGroundSearch& form = MakeForm(text);
  TVKTDialogHook hook;
  EXPECT_EQ(ShowModalAndDo(form, [](QWidget* dialog) { dialog->close(); }), -1);
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_EQ(hook.OtherBoxes()[0].text, TVKTContext::ContextErrorText(text));
  // The context is taken in before the lists are loaded, so its failure leaves even the first list
  // closed.
  EXPECT_FALSE(Module().cdsProductClassBrief->Active());
}

// ---------------------------------------------------------------------------
// Against a scripted server: it answers every call with small fixed packets,
// records what the chooser sent, and fails the calls it is told to.

// The calls of the chooser, by what they fetch.
const char kClasses[] = "classes";
const char kPlaces[] = "places";
const char kCities[] = "cities";
const char kSearch[] = "search";
const char kFlag[] = "flag";

// `name` and `context` are filled for every recorded call. The other fields belong to one kind of
// call each and keep their defaults in the rest.
struct TCall {
  std::string name;
  std::string context;
  std::string sql;        // the data pipe's statement
  bool valid = false;     // the places' Boolean
  std::string condition;  // the search's condition packet
};

// DecodeTime also yields seconds and milliseconds, but they are not carried over; the times built
// here are whole minutes such as 19:30.
TSQLTimeStamp Stamp(TDateTime t) {
  int y, m, d, h, n, s, ms;
  DecodeDate(t, y, m, d);
  DecodeTime(t, h, n, s, ms);
  TSQLTimeStamp ts;
  ts.Year = static_cast<int16_t>(y);
  ts.Month = static_cast<uint16_t>(m);
  ts.Day = static_cast<uint16_t>(d);
  ts.Hour = static_cast<uint16_t>(h);
  ts.Minute = static_cast<uint16_t>(n);
  return ts;
}

std::string ClassPacket() {
  TDataPacketBuilder b;
  // AddString answers the column's index, which the Set calls below use. The columns are declared
  // before the first AppendRow, and each AppendRow begins the row that the following Set calls
  // fill.
  const int code = b.AddString("PRODUCTCLASSCODE", 8), cname = b.AddString("CNAME", 64),
            ename = b.AddString("ENAME", 64);
  for (auto [c, n, e] : {std::tuple{"01", "话剧", "Drama"}, std::tuple{"02", "音乐会", "Concert"}}) {
    b.AppendRow();
    b.SetString(code, c);
    b.SetString(cname, n);
    b.SetString(ename, e);
  }
  return b.Encode();
}

// The codes have to agree with the other packets: TH001 and TH003 are the places of the two
// performances, BJ and SH the two cities.
std::string PlacePacket() {
  TDataPacketBuilder b;
  const int code = b.AddString("PLACECODE", 8), cname = b.AddString("CNAME", 64), ename = b.AddString("ENAME", 64),
            city = b.AddString("CITYCODE", 8);
  for (auto [c, n, e, y] :
       {std::tuple{"TH001", "国家大剧院", "NGT", "BJ"}, std::tuple{"TH003", "上海大剧院", "SGT", "SH"}}) {
    b.AppendRow();
    b.SetString(code, c);
    b.SetString(cname, n);
    b.SetString(ename, e);
    b.SetString(city, y);
  }
  return b.Encode();
}

std::string CityPacket() {
  TDataPacketBuilder b;
  const int node = b.AddString("NodeCode", 2), code = b.AddString("CityCode", 8), name = b.AddString("CName", 20);
  for (auto [c, n] : {std::pair{"BJ", "北京"}, std::pair{"SH", "上海"}}) {
    b.AppendRow();
    b.SetString(node, "01");
    b.SetString(code, c);
    b.SetString(name, n);
  }
  return b.Encode();
}

// Two performances of the login group; `without` names a column left out.
std::string ProductPacket(const std::string& without = std::string()) {
  static const char* const kColumns[] = {
      "PRODUCTCODE",         "PLACECODE",        "CNAME",      "ENAME",      "ISREGIE",      "PLACEGROUP",
      "CREATEGROUP",         "PRODUCTCLASSCODE", "CHINESEURL", "ENGLISHURL", "PRODUCTINTRO", "USERREGTYPE",
      "POINTEDENTREPRENEUR", "PRODUCTOWNERGROUP"};
  TDataPacketBuilder b;
  // Holds the index of each column that was really added. The loop over the values consults it, so
  // a column named in `without` is skipped and not looked up.
  std::map<std::string, int> at;
  for (const char* column : kColumns)
    if (without != column) at[column] = b.AddString(column, 128);
  const int happen = b.AddSQLTimeStamp("HAPPENTIME");
  struct Row {
    const char *code, *place, *cls, *name;
    int day;
  };
  // Days 3 and 5 from today both lie inside the default range of 60 days.
  for (const Row& r :
       {Row{"P0000001", "TH001", "01", "话剧《茶馆》", 3}, Row{"P0000002", "TH003", "02", "新年音乐会", 5}}) {
    b.AppendRow();
    // Columns absent from this map, such as ENAME and POINTEDENTREPRENEUR, are declared but get no
    // value.
    const std::map<std::string, std::string> values = {
        {"PRODUCTCODE", r.code}, {"PLACECODE", r.place},   {"CNAME", r.name},           {"ISREGIE", "N"},
        {"PLACEGROUP", "G0101"}, {"CREATEGROUP", "G0101"}, {"PRODUCTCLASSCODE", r.cls}, {"PRODUCTOWNERGROUP", "G0101"}};
    for (const auto& [column, value] : values)
      if (at.count(column)) b.SetString(at[column], value);
    // A TDateTime counts days, so date and time are simply added: 19:30 is 0.8125 of a day, and
    // the first row starts at today + 3.8125.
    b.SetSQLTimeStamp(happen, Stamp(IncDay(Date(), r.day) + EncodeTime(19, 30, 0, 0)));
  }
  return b.Encode();
}

// The same single row answers whichever group the statement asks about.
std::string FlagPacket() {
  TDataPacketBuilder b;
  const int type = b.AddString("OBJECTTYPE", 1), code = b.AddString("OBJECTCODE", 8),
            property = b.AddString("PROPERTYCODE", 2), value = b.AddString("ObjectProperty", 8),
            remark = b.AddString("REMARK", 40);
  b.AppendRow();
  b.SetString(type, "G");
  b.SetString(code, "G0101");
  b.SetString(property, "01");
  b.SetString(value, "1");
  b.SetString(remark, "");
  return b.Encode();
}

// The parts are written in the order in which the client reads them, so they cannot be rearranged.
// The length has to be that of the packet's bytes, which follow after one more integer.
std::string PacketReply(const std::string& packet) {
  return PeerBody()
      .Header(MsgReply)
      .Environment()
      .Integer(0x2011)
      .SmallInt(1)
      .SmallInt(0x0080)
      .LongWord(1)
      .LongWord(static_cast<uint32_t>(packet.size()))
      .Integer(0)
      .Bytes(packet)
      .Str();
}

std::string ExceptionReply(const std::string& text) {
  return PeerBody().Header(MsgException).String(ToWire(text)).Str();
}

class ScriptedServer {
 public:
  ScriptedServer() {
    // The handler is in place before the peer starts, and the port is asked for after the start. A
    // test creates this object before it shows the form, so the first call already goes here.
    peer_.Accept().Serve([this](const PeerFrame& frame) { return Answer(frame); });
    peer_.Start();
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(peer_.Port());
    ORB()->SetReadTimeout(10000);
  }
  ~ScriptedServer() {
    // The client's link is closed first so that the peer has nothing left to serve, then Wait lets
    // it finish. This has to happen in the destructor's body, because Answer uses the mutex and
    // the containers, which are destroyed before peer_.
    ORB()->SetConnected(false);
    peer_.Wait();
  }

  // The next call `name` is answered with `reply` instead.
  void FailNext(const std::string& name, const std::string& reply) {
    // One reply is kept per name: a second call before the first is used replaces it. An unused
    // one simply stays in the map.
    std::lock_guard<std::mutex> lock(mutex_);
    bent_[name] = reply;
  }
  std::vector<TCall> Calls() const {
    // Answers a copy taken under the lock, so the test can walk through it while the server may
    // still be recording.
    std::lock_guard<std::mutex> lock(mutex_);
    return calls_;
  }
  std::vector<std::string> CallNames() const {
    // Relies on Calls for the lock. Taking it here around that call would lock the same
    // non-recursive mutex twice.
    std::vector<std::string> names;
    for (const TCall& c : Calls()) names.push_back(c.name);
    return names;
  }
  void ClearCalls() {
    std::lock_guard<std::mutex> lock(mutex_);
    calls_.clear();
  }
  std::vector<std::string> Errors() const { return peer_.Errors(); }

 private:
  std::optional<std::string> Answer(const PeerFrame& frame) {
    // The announcement gets no reply and is not recorded, so call lists hold only the chooser's
    // requests.
    if (frame.Kind() == MsgAnnounce) return std::nullopt;
    const std::optional<PeerRequest> request = PeerRequest::Parse(frame.body);
    if (!request) return ExceptionReply("unreadable request");
    TkxDataBuffer args;
    args.Stream().Write(frame.body.data() + request->argumentsOffset, frame.body.size() - request->argumentsOffset);
    // Writing leaves the position at the end, so it is set back before the arguments are read.
    args.Stream().SetPosition(0);
    TCall call;
    // The context text is the first argument of every operation handled here. Arguments are read
    // in the order sent, so this has to come before the branches read theirs.
    call.context = args.ReadString();
    std::string packet;
    const std::string& op = request->operationName;
    if (op == "GetProductClassBrief") {
      call.name = kClasses;
      packet = ClassPacket();
    } else if (op == "GetValidPlaceBrief") {
      call.name = kPlaces;
      call.valid = args.ReadBoolean();
      packet = PlacePacket();
    } else if (op == "SearchProduct") {
      call.name = kSearch;
      Variant condition;
      args.ReadOleVariant(condition);
      // The condition arrives as a byte array in a variant; its raw bytes are kept so that a test
      // can load them into a data set.
      call.condition = std::string(VarArrayBytes(condition));
      packet = ProductPacket();
    } else if (op == "GetData") {
      call.sql = args.ReadString();
      // Both SQL statements arrive through GetData and are told apart by the table name. Any
      // statement without it counts as the flag query.
      const bool cities = call.sql.find("VKT_PLACE_CITY") != std::string::npos;
      call.name = cities ? kCities : kFlag;
      packet = cities ? CityPacket() : FlagPacket();
    } else {
      return ExceptionReply("unknown operation " + op);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // Recorded before the reply is chosen, so a call that is made to fail appears in the list too.
    calls_.push_back(call);
    const auto bent = bent_.find(call.name);
    if (bent != bent_.end()) {
      // Copied before the entry is erased, since erasing destroys the text. Erasing makes the bent
      // reply work once, so a retry gets the normal packet.
      std::string reply = bent->second;
      bent_.erase(bent);
      return reply;
    }
    return PacketReply(packet);
  }

  LoopbackPeer peer_;
  mutable std::mutex mutex_;
  std::vector<TCall> calls_;
  std::map<std::string, std::string> bent_;
};

using ScriptedChooserTest = ChooserTest;

TEST_F(ScriptedChooserTest, FirstShowingLoadsTheListsAndSearchesTheDefaultConditionASecondCallsNothing) {
  ScriptedServer server;
  const std::string context = ContextText("G0101");
  TUIReGroundSearch& form = MakeForm(context);
  ShowModalAndDo(form, [](QWidget* dialog) {
    EXPECT_EQ(GridProducts(dialog), (std::vector<std::string>{"P0000001", "P0000002"}));
    ClickProduct(dialog, "P0000002");
    Click(dialog, "btn_ProductActCancel");
  });
  EXPECT_TRUE(server.Errors().empty());
  const std::vector<TCall> calls = server.Calls();
  // The order is checked as well as the set: the three lists first, then the search, and the
  // group's property after it.
  ASSERT_EQ(server.CallNames(), (std::vector<std::string>{kClasses, kPlaces, kCities, kSearch, kFlag}));
  for (const TCall& c : calls) EXPECT_EQ(c.context, context) << c.name;
  EXPECT_TRUE(calls[1].valid);
  // The node and the group in the two statements are those of the context text, 01 and G0101.
  EXPECT_EQ(calls[2].sql, uCDReGroundSearch::CityStatement("01"));
  EXPECT_EQ(calls[4].sql, uCDReGroundSearch::ObjectPropertyStatement("G0101"));

  // The condition packet: one row, today to today + 60 days, no codes.
  TClientDataSet condition;
  // The recorded bytes are loaded into a data set of the test's own, independent of the chooser's
  // condition.
  condition.SetDataBytes(calls[3].condition);
  ASSERT_EQ(condition.RecordCount(), 1);
  std::vector<std::string> names;
  for (int i = 0; i < condition.FieldCount(); ++i) names.push_back(condition.Fields()[i]->FieldName());
  EXPECT_EQ(names,
            (std::vector<std::string>{"FROMDATE", "TODATE", "PLACECODE", "PRODUCTCLASSCODE", "TRADESHOW", "CITYCODE"}));
  EXPECT_EQ(condition.FieldByName("FROMDATE")->AsDateTime(), Date());
  EXPECT_EQ(condition.FieldByName("TODATE")->AsDateTime(), IncDay(Date(), 60));
  for (const char* code : {"PLACECODE", "PRODUCTCLASSCODE", "TRADESHOW", "CITYCODE"})
    EXPECT_EQ(condition.FieldByName(code)->AsString(), "") << code;
  EXPECT_EQ(condition.FieldByName("CITYCODE")->Size(), 20);

  // A second showing, with another context text: no call, the list and its
  // current row as they were.
  server.ClearCalls();
  // The group differs from the first showing. The new text has to reach both form and module, but
  // the list is still open, so no new search follows.
  form.SnapIn->SetContext(ContextText("G0102"));
  ShowModalAndDo(form, [](QWidget* dialog) {
    EXPECT_EQ(GridProducts(dialog), (std::vector<std::string>{"P0000001", "P0000002"}));
    EXPECT_EQ(uCDReGroundSearch::CDReGroundSearch->cdsProductPRODUCTCODE->AsString(), "P0000002");
    EXPECT_EQ(uCDReGroundSearch::CDReGroundSearch->cdsConditionFROMDATE->AsDateTime(), Date());
    Click(dialog, "btn_ProductActCancel");
  });
  EXPECT_TRUE(server.Calls().empty());
  EXPECT_EQ(form.Context, ContextText("G0102"));
  EXPECT_EQ(uCDReGroundSearch::CDReGroundSearch->Context, ContextText("G0102"));
}

struct FaultCase {
  const char* name;
  const char* call;                  // the call that fails once
  const char* server_text;           // its exception reply; nullptr: a product packet without ISREGIE
  const char* message;               // what the error box shows
  const char* last;                  // the last call made
  std::vector<std::string> retried;  // the calls of the next showing
};

// GoogleTest finds this function by its name and uses it to print a parameter, which then appears
// as the case's name.
void PrintTo(const FaultCase& c, std::ostream* os) { *os << c.name; }

class ChooserFault : public ChooserTest, public testing::WithParamInterface<FaultCase> {};

// A failure while the dialog comes up leaves ShowModal for the caller's
// error box; what failed stays closed and is fetched at the next showing.
TEST_P(ChooserFault, ReachesTheErrorBoxAndIsRetriedAtTheNextShowing) {
  const FaultCase& c = GetParam();
  ScriptedServer server;
  // Bent before the form is shown, because the loading happens during ShowModal.
  server.FailNext(c.call, c.server_text ? ExceptionReply(c.server_text) : PacketReply(ProductPacket("ISREGIE")));
  TUIReGroundSearch& form = MakeForm(ContextText("G0101"));
  TVKTDialogHook hook;
  // The step runs only if the dialog comes up after all; it then closes it, and the answer would
  // be mrCancel instead of -1.
  EXPECT_EQ(ShowModalAndDo(form, [](QWidget* dialog) { dialog->close(); }), -1);
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_EQ(hook.OtherBoxes()[0].text, c.message);
  EXPECT_EQ(server.CallNames().back(), c.last) << "nothing after the failure";
  // A wait cursor set for the loading must be taken off on the failure path too, or it would stay
  // on for the whole application.
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
  TCDReGroundSearch& m = Module();
  EXPECT_FALSE(m.cdsProduct->Active());
  // The class list is loaded first, so it is open after each fault except its own.
  EXPECT_EQ(m.cdsProductClassBrief->Active(), std::string(c.call) != kClasses);

  // Cleared so that the names compared at the end are those of the second showing alone.
  server.ClearCalls();
  hook.Clear();
  EXPECT_EQ(ShowModalAndDo(form,
                           [](QWidget* dialog) {
                             EXPECT_EQ(GridProducts(dialog).size(), 2u);
                             Click(dialog, "btn_ProductActCancel");
                           }),
            mrCancel);
  EXPECT_TRUE(hook.OtherBoxes().empty());
  EXPECT_EQ(server.CallNames(), c.retried);
}

// What the retry repeats follows from what is still closed. After a failed city call, classes and
// places are open, so it begins with the cities. After a failed flag call the search is repeated
// too, because the performances had not been opened. In the last case the search reply is bent,
// yet the flag call is the last one made: the missing field is noticed only after it.
INSTANTIATE_TEST_SUITE_P(
    Calls, ChooserFault,
    testing::Values(
        FaultCase{"ProductClassList",
                  kClasses,
                  "产品类别读取失败",
                  "产品类别读取失败",
                  kClasses,
                  {kClasses, kPlaces, kCities, kSearch, kFlag}},
        FaultCase{"CityList", kCities, "城市读取失败", "城市读取失败", kCities, {kCities, kSearch, kFlag}},
        FaultCase{"Search",
                  kSearch,
                  "演出查询条件缺少字段 FROMDATE",
                  "演出查询条件缺少字段 FROMDATE",
                  kSearch,
                  {kSearch, kFlag}},
        FaultCase{"GroupProperty", kFlag, "视图不存在", "视图不存在", kFlag, {kSearch, kFlag}},
        FaultCase{
            "AnswerLacksAField", kSearch, nullptr, "cdsProduct: Field 'ISREGIE' not found", kFlag, {kSearch, kFlag}}),
    [](const testing::TestParamInfo<FaultCase>& row) { return std::string(row.param.name); });

TEST_F(ScriptedChooserTest, AFailedSearchWhileShownKeepsTheListAndItsRow) {
  ScriptedServer server;
  TUIReGroundSearch& form = MakeForm(ContextText("G0101"));
  TVKTDialogHook hook;
  ShowModalAndDo(form, [&](QWidget* dialog) {
    // The second row is picked so that a list merely reopened at its first row would be noticed.
    ClickProduct(dialog, "P0000002");
    // The search itself succeeds here and the call after it fails. The rows shown must therefore
    // not be replaced until both replies have arrived.
    server.FailNext(kFlag, ExceptionReply("视图不存在"));
    Click(dialog, "BitBtn1");
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(GridProducts(dialog), (std::vector<std::string>{"P0000001", "P0000002"}));
    EXPECT_EQ(Module().cdsProductPRODUCTCODE->AsString(), "P0000002");
    Click(dialog, "btn_ProductActOk");
  });
  ASSERT_EQ(hook.OtherBoxes().size(), 1u);
  EXPECT_EQ(hook.OtherBoxes()[0].text, "视图不存在");
  EXPECT_EQ(form.ProductCode, "P0000002");
}

TEST(ChooserLifetime, FreeingTheFormFreesItsModuleAndClearsBothVariables) {
  // Made with plain new because the owner frees the form; a smart pointer on the form would free
  // it a second time.
  auto* owner = new TComponent(nullptr);
  auto* form = new TUIReGroundSearch(owner);
  uUIReGroundSearch::UIReGroundSearch = form;
  ASSERT_NE(uCDReGroundSearch::CDReGroundSearch, nullptr);
  EXPECT_EQ(uCDReGroundSearch::CDReGroundSearch->Owner(), form);
  // The button runs an action that lives in the module, so the module has to exist once the form's
  // constructor has returned.
  EXPECT_EQ(form->BitBtn1->Action(), uCDReGroundSearch::CDReGroundSearch->actRetrieve);
  delete owner;  // frees the form it owns
  EXPECT_EQ(uCDReGroundSearch::CDReGroundSearch, nullptr);
  EXPECT_EQ(uUIReGroundSearch::UIReGroundSearch, nullptr);
}

}  // namespace
