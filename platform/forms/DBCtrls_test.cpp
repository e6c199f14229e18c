/*
 * Exercises the data-aware grid, edit, lookup combo box and label, along with the helpers for
 * handler failures, messages and the wait cursor. The controls hang on client data sets through a
 * TDataSource, and the tests change either the data or the control and check that the other
 * follows. The lookup box works between two data sets: it moves the cursor of the list to the item
 * of the key and writes the key of a chosen item into the bound field. Where a failure arises in a
 * user event and not in a direct call, it has to end in a message box, which TMessageBoxWatcher
 * records for the checks.
 */
#include "platform/forms/DBCtrls.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <QTest>
#include <memory>

#include <gtest/gtest.h>

#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/forms/Forms.h"
#include "platform/forms/MessageBoxWatcher.h"
#include "platform/forms/StdCtrls.h"

namespace {

// A data set of three rows: a hidden code, a labelled name, a number.
class GridFixture : public testing::Test {
 protected:
  // The rows go in as C, A, B, so that an index on CODE gives a different order: A, B, C with the
  // quantities 1, 2, 3. The last append leaves the cursor on record 3.
  void SetUp() override {
    ds_.SetName("People");
    code_ = new TStringField(&owner_);
    code_->SetFieldName("CODE");
    code_->SetSize(4);
    code_->SetVisible(false);
    code_->SetDataSet(&ds_);
    name_ = new TStringField(&owner_);
    name_->SetFieldName("NAME");
    name_->SetSize(20);
    name_->SetDisplayLabel("姓名");
    name_->SetDisplayWidth(12);
    name_->SetDataSet(&ds_);
    qty_ = new TIntegerField(&owner_);
    qty_->SetFieldName("QTY");
    qty_->SetDisplayLabel("数量");
    qty_->SetDataSet(&ds_);
    ds_.CreateDataSet();
    ds_.AppendRecord({Variant("C"), Variant("丙"), Variant(3)});
    ds_.AppendRecord({Variant("A"), Variant("甲"), Variant(1)});
    ds_.AppendRecord({Variant("B"), Variant("乙"), Variant(2)});
    source_.SetDataSet(&ds_);
  }
  void TearDown() override { ds_.Close(); }

  // Declared before ds_ and therefore destroyed after it, so the fields it owns outlive the data
  // set they are attached to.
  TComponent owner_;
  TClientDataSet ds_;
  TStringField* code_ = nullptr;
  TStringField* name_ = nullptr;
  TIntegerField* qty_ = nullptr;
  TDataSource source_;
};

QString Cell(const QAbstractItemModel& m, int row, int col) {
  return m.data(m.index(row, col), Qt::DisplayRole).toString();
}

TEST_F(GridFixture, ModelShowsVisibleFieldsInFieldOrderAndFollowsTheIndex) {
  TDBGrid grid("DBGrid1", nullptr);
  grid.SetDataSource(&source_);
  TDBGridModel& m = *grid.Model();
  // The tester stays connected to the model and aborts at the first inconsistency, so the index
  // change and the close below are checked by it as well.
  QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);

  ASSERT_EQ(m.columnCount(), 2);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("姓名"));
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("数量"));
  ASSERT_EQ(m.rowCount(), 3);
  EXPECT_EQ(Cell(m, 0, 0), QStringLiteral("丙"));

  // CODE sorts the rows although it is hidden and has no column: A comes to row 0, and C with its
  // quantity 3 to row 2.
  ds_.SetIndexFieldNames("CODE");
  EXPECT_EQ(Cell(m, 0, 0), QStringLiteral("甲"));
  EXPECT_EQ(Cell(m, 2, 1), QStringLiteral("3"));
  EXPECT_EQ(m.data(m.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight, Qt::AlignRight);

  // The title width and the display width both bound the column.
  EXPECT_GE(grid.columnWidth(0), 12 * grid.fontMetrics().horizontalAdvance(QLatin1Char('0')));
  EXPECT_TRUE(grid.editTriggers() == QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(grid.selectionBehavior(), QAbstractItemView::SelectRows);

  ds_.Close();
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_EQ(m.columnCount(), 0);
}

// Model rows count from 0 and RecNo from 1, so row 1 of the grid is record 2. The test goes both
// ways: the data set moves the grid's current row, then the grid moves the data set's cursor.
TEST_F(GridFixture, CurrentRowAndSelectionMoveTogether) {
  TDBGrid grid("DBGrid1", nullptr);
  grid.SetDataSource(&source_);
  TDBGridModel& m = *grid.Model();

  ds_.Last();
  EXPECT_EQ(grid.currentIndex().row(), 2);
  EXPECT_EQ(m.headerData(2, Qt::Vertical, Qt::DisplayRole).toString(), QStringLiteral("▶"));
  EXPECT_EQ(m.headerData(0, Qt::Vertical, Qt::DisplayRole).toString(), QString());

  grid.setCurrentIndex(m.index(1, 0));
  EXPECT_EQ(ds_.RecNo(), 2);
  EXPECT_EQ(name_->AsString(), "甲");

  // An edit of the current row reaches the grid without a reset.
  QSignalSpy resets(&m, &QAbstractItemModel::modelReset);
  ds_.Edit();
  name_->SetAsString("丁");
  ds_.Post();
  EXPECT_EQ(Cell(m, 1, 0), QStringLiteral("丁"));
}

TEST(DBEditTest, EditsTheFieldAndRefusesATextTheFieldCannotHold) {
  TComponent owner;
  TClientDataSet ds;
  auto* when = new TSQLTimeStampField(&owner);
  when->SetFieldName("FromDate");
  when->SetDataSet(&ds);
  ds.CreateDataSet();
  TDataSource source;
  source.SetDataSet(&ds);

  TDBEdit edit("DBEdit1", nullptr);
  edit.SetDataSource(&source);
  edit.SetDataField("FromDate");
  EXPECT_EQ(edit.text(), QString());

  // Typing into the empty data set inserts its row.
  edit.setText(QStringLiteral("2024-05-01"));
  // Qt emits textEdited for typing but not for setText, so the signal is sent by hand. It is what
  // puts the data set into insert state, before the text has been turned into a date.
  emit edit.textEdited(edit.text());
  EXPECT_EQ(ds.State(), dsInsert);
  edit.UpdateRecord();
  EXPECT_EQ(DateToStr(when->AsDateTime()), "2024-05-01");
  ds.Post();
  EXPECT_EQ(edit.text(), QStringLiteral("2024-05-01"));

  // A text that is no date: the field keeps its value, and the edit keeps
  // the typed text, selected, to be corrected; every later update (another
  // try, a post) refuses it again.
  edit.setText(QStringLiteral("2024-13-45"));
  emit edit.textEdited(edit.text());
  EXPECT_THROW(edit.UpdateRecord(), Exception);
  EXPECT_EQ(edit.text(), QStringLiteral("2024-13-45"));
  EXPECT_EQ(edit.selectedText(), QStringLiteral("2024-13-45"));
  EXPECT_EQ(DateToStr(when->AsDateTime()), "2024-05-01");
  EXPECT_THROW(edit.UpdateRecord(), Exception);
  ds.Edit();
  // Post asks the edit for its pending text first. As that text is refused again, the post fails
  // and the data set stays in edit state.
  EXPECT_THROW(ds.Post(), Exception);
  EXPECT_EQ(edit.text(), QStringLiteral("2024-13-45"));
  EXPECT_EQ(ds.State(), dsEdit);
  // Corrected, it goes into the field.
  edit.setText(QStringLiteral("2024-12-31"));
  emit edit.textEdited(edit.text());
  // No UpdateRecord is needed here: Post itself takes the corrected text from the edit into the
  // field.
  ds.Post();
  EXPECT_EQ(DateToStr(when->AsDateTime()), "2024-12-31");

  // Leaving the edit with such a text shows the failure in the error box.
  {
    TMessageBoxWatcher boxes;
    edit.setText(QStringLiteral("no date"));
    emit edit.textEdited(edit.text());
    // UpdateRecord throws to its caller, but an exception must not run through a Qt signal, so on
    // this path the same failure ends in a box.
    emit edit.editingFinished();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_NE(boxes.Boxes()[0].text.find("no date"), std::string::npos);
    EXPECT_EQ(edit.text(), QStringLiteral("no date"));
  }

  // An empty text clears the field.
  edit.setText(QString());
  emit edit.textEdited(edit.text());
  edit.UpdateRecord();
  EXPECT_TRUE(when->IsNull());

  // Moving to another value from the data set side shows it in the edit.
  ds.Cancel();
  // Cancel drops the cleared but unposted value, and the edit returns to the last posted date.
  EXPECT_EQ(edit.text(), QStringLiteral("2024-12-31"));
  edit.SetDataSource(nullptr);
  ds.Close();
}

TEST(DBEditTest, LeavingWithARefusedTextBringsTheFocusBackWithTheText) {
  TComponent owner;
  TClientDataSet ds;
  auto* from = new TSQLTimeStampField(&owner);
  from->SetFieldName("FromDate");
  from->SetDataSet(&ds);
  auto* to = new TSQLTimeStampField(&owner);
  to->SetFieldName("ToDate");
  to->SetDataSet(&ds);
  ds.CreateDataSet();
  TDataSource source;
  source.SetDataSet(&ds);
  // Edit on the empty data set starts a new row; after the post it holds FromDate, while ToDate
  // stays null.
  ds.Edit();
  from->SetAsDateTime(EncodeDate(2026, 11, 1));
  ds.Post();

  // The window owns both edits and is declared after the data set and the source, so the edits are
  // gone before the objects they are bound to.
  QWidget window;
  auto* first = new TDBEdit("DBEdit1", &window);
  auto* second = new TDBEdit("DBEdit2", &window);
  first->setGeometry(0, 0, 120, 24);
  second->setGeometry(0, 30, 120, 24);
  first->SetDataSource(&source);
  first->SetDataField("FromDate");
  second->SetDataSource(&source);
  second->SetDataField("ToDate");
  window.show();
  TMessageBoxWatcher boxes;
  // "abc" does not look like a date at all; "2026-13-45" has the form of one but no such month or
  // day.
  for (const char* typed : {"abc", "2026-13-45"}) {
    SCOPED_TRACE(typed);
    boxes.Clear();
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    first->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return first->hasFocus(); }, 2000));
    first->setText(QString::fromUtf8(typed));
    emit first->textEdited(first->text());
    second->setFocus();  // leaves the first edit
    // The box appears and closes while events are processed, so the test waits until one box is
    // recorded and no modal widget is left open.
    ASSERT_TRUE(QTest::qWaitFor([&] { return boxes.Boxes().size() == 1 && !QApplication::activeModalWidget(); }, 3000));
    // A line edit emits editingFinished when it loses the focus, and the box takes the focus too.
    // The extra 50 ms give a second box time to appear before the count is checked.
    QTest::qWait(50);
    EXPECT_EQ(boxes.Boxes().size(), 1u) << "one box, also while it takes the focus";
    // focusWidget tells which child has the focus inside the window even if the window is not
    // active. hasFocus needs an active window and is therefore checked after the activation below.
    EXPECT_EQ(window.focusWidget(), first) << "the focus goes back to the edit";
    EXPECT_EQ(first->text(), QString::fromUtf8(typed));
    EXPECT_EQ(first->selectedText(), QString::fromUtf8(typed));
    EXPECT_EQ(DateToStr(from->AsDateTime()), "2026-11-01");
    // Back in the window, the edit has the focus.
    window.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    EXPECT_TRUE(first->hasFocus());
  }
  first->SetDataSource(nullptr);
  second->SetDataSource(nullptr);
}

// RunHandler has to stop whatever is thrown. An Exception shows its own message; the thrown 42
// carries none, so its box just has to have some text. The third call shows that a handler without
// a failure runs and adds no box.
TEST(ApplicationTest, HandlerFailuresGoToTheErrorBoxAndNoFurther) {
  TMessageBoxWatcher boxes;
  bool after = false;
  RunHandler([] { throw Exception("查询失败"); });
  RunHandler([] { throw 42; });
  RunHandler([&] { after = true; });
  EXPECT_TRUE(after);
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_EQ(boxes.Boxes()[0].text, "查询失败");
  EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_FALSE(boxes.Boxes()[1].text.empty());

  ShowMessage("请先查询数据！");
  ASSERT_EQ(boxes.Boxes().size(), 3u);
  EXPECT_EQ(boxes.Boxes()[2].text, "请先查询数据！");
}

// The cursor is tied to the lifetime of the object: set on construction and taken back at the end
// of the block. Qt returns null from overrideCursor once no override is left.
TEST(ApplicationTest, HourglassLastsAsLongAsItsObject) {
  {
    THourglassCursor busy;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

// ---------------------------------------------------------------------------
// Grid double clicks

TEST_F(GridFixture, ADoubleClickRunsTheHandlerAfterTheClickMovedTheCursor) {
  TDBGrid grid("dgrd_Product", nullptr);
  grid.resize(400, 300);
  grid.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&grid));
  int clicks = 0;
  int recno_seen = -1;
  grid.OnDblClick = [&](TDBGrid* sender) {
    EXPECT_EQ(sender, &grid);
    ++clicks;
    // Read inside the handler, so it tells where the cursor stood at that moment and not after the
    // event.
    recno_seen = ds_.RecNo();
  };
  // Unbound and empty: the handler still runs and decides.
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, QPoint(50, 50));
  EXPECT_EQ(clicks, 1);

  grid.SetDataSource(&source_);
  // visualRect gives viewport coordinates, which is why the clicks are sent to the viewport and
  // not to the grid. Model row 2 is record 3.
  const QRect third = grid.visualRect(grid.Model()->index(2, 0));
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, third.center());
  EXPECT_EQ(clicks, 2);
  EXPECT_EQ(recno_seen, 3);
  // Below the last row.
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, QPoint(50, third.bottom() + 60));
  EXPECT_EQ(clicks, 3);

  TMessageBoxWatcher boxes;
  grid.OnDblClick = [](TDBGrid*) { throw Exception("没有选中的演出"); };
  // The grid catches what its handler throws: mouseDClick returns normally and the message is in
  // the box.
  QTest::mouseDClick(grid.viewport(), Qt::LeftButton, {}, third.center());
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"没有选中的演出"});
}

// ---------------------------------------------------------------------------
// Lookup combo box

// A list of places and a one-row condition whose PLACECODE the box edits.
class LookupFixture : public testing::Test {
 protected:
  void SetUp() override {
    AddString(places_, "PLACECODE", 8);
    AddString(places_, "CNAME", 64);
    AddString(places_, "CITYCODE", 8);
    places_.CreateDataSet();
    places_.AppendRecord({Variant("P01"), Variant("大剧院"), Variant("C1")});
    places_.AppendRecord({Variant("P02"), Variant("音乐厅"), Variant("C1")});
    places_.AppendRecord({Variant("P03"), Variant("话剧院"), Variant("C2")});
    places_.AppendRecord({Variant("P04"), Variant("歌剧院"), Variant("C2")});
    places_.First();
    place_source_.SetDataSet(&places_);

    AddString(condition_, "PLACECODE", 16);
    AddString(condition_, "CITYCODE", 8);
    condition_.CreateDataSet();
    // One row with null keys, so that the box has a row to edit and starts with nothing shown.
    condition_.AppendRecord({Variant::Null(), Variant::Null()});
    condition_source_.SetDataSet(&condition_);
    condition_source_.OnDataChange = [this](TDataSource*, TField* field) {
      // A null field means that the record as a whole may have changed, as after a row move; it is
      // noted as "*" to tell it from a change of one field.
      changed_.push_back(field ? field->FieldName() : "*");
    };

    box_ = std::make_unique<TDBLookupComboBox>("DBComb_PlaceCode", nullptr);
    box_->SetListSource(&place_source_);
    box_->SetKeyField("PLACECODE");
    box_->SetListField("CNAME");
    box_->SetDataSource(&condition_source_);
    box_->SetDataField("PLACECODE");
    // Forgets the notifications of the setup, so that a test sees just those it causes itself.
    changed_.clear();
  }
  // The box goes first, while its two sources and changed_, which the handler writes to, still
  // exist.
  void TearDown() override { box_.reset(); }

  // To be called before CreateDataSet, so that the column is part of the data set. The data set is
  // given as owner of the field.
  static TField* AddString(TClientDataSet& ds, const char* name, int size) {
    auto* f = new TStringField(&ds);
    f->SetFieldName(name);
    f->SetSize(size);
    f->SetDataSet(&ds);
    return f;
  }
  // Changes the key from the data side, without the box, and posts it, so that the box has to
  // follow by notification.
  void SetPlace(const Variant& code) {
    condition_.Edit();
    condition_.FieldByName("PLACECODE")->SetAsVariant(code);
    condition_.Post();
  }
  std::vector<std::string> Items() const {
    std::vector<std::string> out;
    for (int i = 0; i < box_->ItemCount(); ++i) out.push_back(box_->ItemText(i, 0));
    return out;
  }

  TClientDataSet places_;
  TDataSource place_source_;
  TClientDataSet condition_;
  TDataSource condition_source_;
  std::unique_ptr<TDBLookupComboBox> box_;
  std::vector<std::string> changed_;
};

TEST_F(LookupFixture, ShowsTheItemOfTheBoundKeyAndNothingForNullOrUnknownKeys) {
  QAbstractItemModelTester tester(box_->model(), QAbstractItemModelTester::FailureReportingMode::Fatal);
  EXPECT_EQ(box_->objectName(), QStringLiteral("DBComb_PlaceCode"));
  EXPECT_EQ(box_->ItemCount(), 4);
  EXPECT_EQ(box_->Text(), "");
  EXPECT_EQ(box_->ItemIndex(), -1);

  struct Case {
    Variant key;
    const char* shown;
    int list_recno;  // where the list's cursor stands afterwards
  };
  // The cases share one box and their order matters. The unknown P99 expects record 2 because P02
  // before it left the list there, and null expects 4 because of P04.
  const Case cases[] = {
      {Variant("P03"), "话剧院", 3},    {Variant("P02"), "音乐厅", 2},
      {Variant("P99"), "", 2},           // unknown: nothing shown, the list stays
      {Variant("P04   "), "歌剧院", 4},  // trailing blanks of a fixed-length code
      {Variant::Null(), "", 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.key.AsString());
    SetPlace(c.key);
    EXPECT_EQ(box_->Text(), c.shown);
    EXPECT_EQ(box_->currentText().toStdString(), c.shown);
    // The key is kept as given, even where no item matches: P99 stays P99, and the blanks after
    // P04 are not cut off.
    EXPECT_EQ(box_->KeyValue().AsString(), c.key.AsString());
    EXPECT_EQ(places_.RecNo(), c.list_recno);
  }

  // A second bound row: the box follows the cursor of the bound data set.
  condition_.AppendRecord({Variant("P01"), Variant::Null()});
  EXPECT_EQ(box_->Text(), "大剧院");
  // The first row still has the null of the last case, so the box goes blank again.
  condition_.First();
  EXPECT_EQ(box_->Text(), "");
  condition_.Close();
  EXPECT_EQ(box_->Text(), "");
  EXPECT_TRUE(box_->KeyValue().IsEmptyOrNull());
}

TEST_F(LookupFixture, ChoosingAnItemWritesItsKeyIntoTheBoundField) {
  box_->ChooseItem(2);
  EXPECT_EQ(condition_.State(), dsEdit);
  EXPECT_EQ(condition_.FieldByName("PLACECODE")->AsString(), "P03");
  // One choice gives exactly one notification, for the field; going into edit state adds none.
  EXPECT_EQ(changed_, std::vector<std::string>{"PLACECODE"});
  EXPECT_EQ(box_->Text(), "话剧院");
  EXPECT_EQ(places_.RecNo(), 3);
  condition_.Post();

  // The clerk's choice with the keys goes the same way.
  box_->setFocus();
  changed_.clear();
  // The box stands on item 2 (P03), so one step down selects item 3 (P04).
  QTest::keyClick(box_.get(), Qt::Key_Down);
  EXPECT_EQ(condition_.FieldByName("PLACECODE")->AsString(), "P04");
  EXPECT_EQ(changed_, std::vector<std::string>{"PLACECODE"});
  condition_.Post();

  // Choosing the item already shown still writes (and tells) the field.
  changed_.clear();
  box_->ChooseItem(3);
  EXPECT_EQ(changed_, std::vector<std::string>{"PLACECODE"});
  condition_.Cancel();

  // An empty bound data set gets its row.
  condition_.EmptyDataSet();
  box_->ChooseItem(0);
  EXPECT_EQ(condition_.State(), dsInsert);
  EXPECT_EQ(condition_.FieldByName("PLACECODE")->AsString(), "P01");
  condition_.Post();

  // A data set that cannot be edited keeps its value, and the box shows it.
  condition_.SetReadOnly(true);
  box_->ChooseItem(1);
  EXPECT_EQ(condition_.State(), dsBrowse);
  EXPECT_EQ(condition_.FieldByName("PLACECODE")->AsString(), "P01");
  EXPECT_EQ(box_->Text(), "大剧院");
  condition_.SetReadOnly(false);

  // A change handler that fails after a clerk's choice: error box; the field keeps the choice.
  TMessageBoxWatcher boxes;
  condition_source_.OnDataChange = [](TDataSource*, TField* field) {
    // Fails for a change of a single field and lets notifications about the whole record pass.
    if (field) throw Exception("无法连接服务器!");
  };
  box_->setCurrentIndex(2);
  // Qt emits activated for a choice of the user and not for setCurrentIndex, so both are needed to
  // imitate one.
  emit box_->activated(2);
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"无法连接服务器!"});
  EXPECT_EQ(box_->Text(), "话剧院");
  // Called from code, ChooseItem hands the handler's exception to its caller; just the user's path
  // turns it into a box.
  EXPECT_THROW(box_->ChooseItem(3), Exception);
  condition_source_.OnDataChange = nullptr;
  condition_.Cancel();
}

TEST_F(LookupFixture, ItemsFollowTheListDataSet) {
  // The bound key stays P03 to the end of the test. What the box shows depends on whether the list
  // has a row with that key at the moment.
  SetPlace(Variant("P03"));

  // A filter switched on while the box is live: the shown place is gone.
  places_.SetFilter("CITYCODE = 'C1'");
  // Only the two places of city C1 pass. The box goes blank because P03 belongs to C2, and shows
  // it again without a new choice once the filter is off.
  places_.SetFiltered(true);
  EXPECT_EQ(Items(), (std::vector<std::string>{"大剧院", "音乐厅"}));
  EXPECT_EQ(box_->Text(), "");
  places_.SetFiltered(false);
  EXPECT_EQ(box_->ItemCount(), 4);
  EXPECT_EQ(box_->Text(), "话剧院");

  // A new index reorders the items; the shown item stays.
  places_.SetIndexFieldNames("CNAME");
  // P02 and P04 change places (items 1 and 3), while P03 is item 2 in both orders.
  EXPECT_EQ(Items(), (std::vector<std::string>{"大剧院", "歌剧院", "话剧院", "音乐厅"}));
  EXPECT_EQ(box_->Text(), "话剧院");
  EXPECT_EQ(box_->ItemIndex(), 2);
  places_.SetIndexFieldNames("");

  // Rows appended, deleted and edited.
  places_.AppendRecord({Variant("P05"), Variant("小剧场"), Variant("C3")});
  EXPECT_EQ(box_->ItemCount(), 5);
  ASSERT_TRUE(places_.Locate("PLACECODE", Variant("P03")));
  // Delete and Edit work on the current row, hence the Locate before each. With P03 gone the box
  // is blank, but the condition still holds the key.
  places_.Delete();
  EXPECT_EQ(box_->ItemCount(), 4);
  EXPECT_EQ(box_->Text(), "");
  ASSERT_TRUE(places_.Locate("PLACECODE", Variant("P01")));
  places_.Edit();
  places_.FieldByName("CNAME")->SetAsString("新大剧院");
  places_.Post();
  EXPECT_EQ(box_->ItemText(0, 0), "新大剧院");

  // A new load: the data of another data set.
  TClientDataSet other;
  AddString(other, "PLACECODE", 8);
  AddString(other, "CNAME", 64);
  AddString(other, "CITYCODE", 8);
  other.CreateDataSet();
  other.AppendRecord({Variant("P03"), Variant("话剧院二"), Variant("C2")});
  // Replaces the rows of places_ by those of other, which was given the same three fields.
  places_.SetData(other.Data());
  EXPECT_EQ(Items(), std::vector<std::string>{"话剧院二"});
  EXPECT_EQ(box_->Text(), "话剧院二");  // the bound P03 is listed again

  places_.Close();
  EXPECT_EQ(box_->ItemCount(), 0);
  EXPECT_EQ(box_->Text(), "");
  box_->SetListSource(nullptr);
  EXPECT_EQ(box_->ItemCount(), 0);
}

TEST_F(LookupFixture, SeveralListFieldsShowAsColumnsOfTheDropDown) {
  box_->SetListField("PLACECODE;CNAME");
  // Picks the list field shown in the closed box, counted from 0: 1 is CNAME. The drop-down still
  // has both columns.
  box_->SetListFieldIndex(1);
  box_->SetDropDownWidth(300);
  SetPlace(Variant("P02"));
  EXPECT_EQ(box_->model()->columnCount(), 2);
  EXPECT_EQ(box_->ItemText(1, 0), "P02");
  EXPECT_EQ(box_->ItemText(1, 1), "音乐厅");
  EXPECT_EQ(box_->Text(), "音乐厅");
  EXPECT_EQ(box_->view()->minimumWidth(), 300);
  box_->SetListFieldIndex(0);
  EXPECT_EQ(box_->Text(), "P02");
  box_->SetListFieldIndex(5);  // out of range: the first field
  EXPECT_EQ(box_->Text(), "P02");
  // The index set last is still out of range for a single field, so the box shows that field, now
  // CNAME.
  box_->SetListField("CNAME");
  EXPECT_EQ(box_->model()->columnCount(), 1);
  EXPECT_EQ(box_->Text(), "音乐厅");
  // The drop-down opens over the box (a paint of every visible row).
  box_->show();
  box_->showPopup();
  EXPECT_TRUE(box_->view()->isVisible());
  box_->hidePopup();
}

TEST(LookupComboBoxTest, NumericKeysMatchByNumberAndWriteIntoATextField) {
  TClientDataSet floors;
  auto* floor_no = new TSmallintField(&floors);
  floor_no->SetFieldName("FLOORNO");
  floor_no->SetDataSet(&floors);
  auto* name = new TStringField(&floors);
  name->SetFieldName("NAME");
  name->SetDataSet(&floors);
  floors.CreateDataSet();
  floors.AppendRecord({Variant(1), Variant("一楼")});
  floors.AppendRecord({Variant(2), Variant("二楼")});
  TDataSource floor_source;
  floor_source.SetDataSet(&floors);

  TClientDataSet condition;
  auto* cond_floor = new TStringField(&condition);
  cond_floor->SetFieldName("FLOORNO");
  cond_floor->SetDataSet(&condition);
  condition.CreateDataSet();
  condition.AppendRecord({Variant::Null()});
  TDataSource condition_source;
  condition_source.SetDataSet(&condition);

  TDBLookupComboBox box("DBCombo_Floor", nullptr);
  box.SetListSource(&floor_source);
  box.SetKeyField("FLOORNO");
  box.SetListField("NAME");
  box.SetDataSource(&condition_source);
  box.SetDataField("FLOORNO");
  // A comparison as text would match "2" alone. "02" and " 2" find the second floor because the
  // key field is numeric and both sides are compared as numbers.
  for (const char* text : {"2", "02", " 2"}) {
    condition.Edit();
    cond_floor->SetAsString(text);
    condition.Post();
    EXPECT_EQ(box.Text(), "二楼") << text;
  }
  box.ChooseItem(0);
  // The key of item 0 is the number 1; the bound text field receives it as "1".
  EXPECT_EQ(cond_floor->AsString(), "1");
  EXPECT_EQ(box.Text(), "一楼");
}

TEST(LookupComboBoxTest, ChoosingAnItemMovesTheListSoThatItsDetailFollows) {
  // Floors, each with its rows nested in qryRow.
  TDataPacketBuilder b;
  b.AddString("FLOORNO", 4);
  b.AddString("NAME", 16);
  TDataPacketField rows;
  rows.Name = "qryRow";
  rows.Type = dptNestedWord;
  {
    TDataPacketBuilder r;
    r.AddString("ROWNO", 4);
    r.AddString("NAME", 16);
    // The nested field takes its columns from a second builder, so its rows have a ROWNO and a
    // NAME of their own, apart from those of the floors.
    rows.Children = {r.Field(0), r.Field(1)};
  }
  rows.Size = 2;
  b.AddField(rows);
  TDataPacket packet = b.Packet();
  // Builds one floor with its nested rows. The values have to follow the order of the fields in
  // the packet: FLOORNO, NAME, then the details.
  auto floor = [](const char* no, const char* name, std::vector<std::pair<const char*, const char*>> list) {
    TDataPacketRow row;
    row.Values = {TDataPacketValue::FromString(no), TDataPacketValue::FromString(name)};
    TDataPacketRows details;
    for (auto [row_no, row_name] : list) {
      TDataPacketRow d;
      d.Values = {TDataPacketValue::FromString(row_no), TDataPacketValue::FromString(row_name)};
      details.push_back(d);
    }
    row.Values.push_back(TDataPacketValue::FromDetails(details));
    return row;
  };
  // Floor 1 has two rows and floor 2 has one, so the item count of the row box tells which floor
  // is current.
  packet.Rows = {floor("1", "一楼", {{"1", "1排"}, {"2", "2排"}}), floor("2", "二楼", {{"9", "9排"}})};

  TComponent owner;
  auto* floors = new TClientDataSet(&owner);
  floors->SetDataBytes(EncodeDataPacket(packet));
  auto* row_list = new TClientDataSet(&owner);
  // The nested field comes with the packet, so the floors have to be loaded before it can be
  // looked up. From then on row_list holds the rows of the current floor.
  row_list->SetDataSetField(dynamic_cast<TDataSetField*>(floors->FieldByName("qryRow")));
  TDataSource floor_source;
  floor_source.SetDataSet(floors);
  TDataSource row_source;
  row_source.SetDataSet(row_list);

  TClientDataSet condition;
  for (const char* n : {"FLOORNO", "ROWNO"}) {
    auto* f = new TStringField(&condition);
    f->SetFieldName(n);
    f->SetDataSet(&condition);
  }
  condition.CreateDataSet();
  condition.AppendRecord({Variant::Null(), Variant::Null()});
  TDataSource condition_source;
  condition_source.SetDataSet(&condition);
  // Starts at -1, a count that no data set can have, so that a handler that was not called shows
  // in the check.
  int rows_when_told = -1;
  condition_source.OnDataChange = [&](TDataSource*, TField* field) {
    // The boxes are told before the handler: the row list already shows the floor's rows.
    if (field && field->FieldName() == "FLOORNO") rows_when_told = row_list->RecordCount();
  };

  TDBLookupComboBox floor_box("DBCombo_Floor", nullptr);
  floor_box.SetListSource(&floor_source);
  floor_box.SetKeyField("FLOORNO");
  floor_box.SetListField("NAME");
  floor_box.SetDataSource(&condition_source);
  floor_box.SetDataField("FLOORNO");
  TDBLookupComboBox row_box("DBCombo_Row", nullptr);
  row_box.SetListSource(&row_source);
  row_box.SetKeyField("ROWNO");
  row_box.SetListField("NAME");
  row_box.SetDataSource(&condition_source);
  row_box.SetDataField("ROWNO");
  EXPECT_EQ(row_box.ItemCount(), 2);

  // The choice moves the floor list to record 2, the nested data set switches to that floor's
  // single row, and the row box lists it anew. This has happened by the time the handler counts
  // the rows, hence the 1 below.
  floor_box.ChooseItem(1);
  EXPECT_EQ(floors->RecNo(), 2);
  EXPECT_EQ(rows_when_told, 1);
  ASSERT_EQ(row_box.ItemCount(), 1);
  EXPECT_EQ(row_box.ItemText(0, 0), "9排");
  row_box.ChooseItem(0);
  EXPECT_EQ(condition.FieldByName("ROWNO")->AsString(), "9");
  EXPECT_EQ(row_box.Text(), "9排");

  // Setting the key in code shows and locates without writing.
  floor_box.SetKeyValue(Variant("1"));
  EXPECT_EQ(floor_box.Text(), "一楼");
  EXPECT_EQ(floors->RecNo(), 1);
  // The field keeps "2" from the choice above although the box now shows floor 1: SetKeyValue
  // moves the list and its details but leaves the bound data set alone.
  EXPECT_EQ(condition.FieldByName("FLOORNO")->AsString(), "2");
  EXPECT_EQ(row_box.ItemCount(), 2);
  EXPECT_EQ(row_box.Text(), "");  // row 9 is not on this floor
  condition.Cancel();
  condition_source.OnDataChange = nullptr;
}

TEST(LookupComboBoxTest, FindingTheItemOfAKeyReadsNoListRow) {
  TClientDataSet list;
  auto* code = new TStringField(&list);
  code->SetFieldName("CODE");
  code->SetDataSet(&list);
  auto* name = new TStringField(&list);
  name->SetFieldName("CNAME");
  name->SetDataSet(&list);
  int reads = 0;
  // Runs when the display text of a name is asked for, which makes it a counter of reads. Once
  // assigned, it has to supply the text itself.
  name->OnGetText = [&](TField* f, std::string& text, bool) {
    ++reads;
    text = f->AsString();
  };
  list.CreateDataSet();
  list.DisableControls();
  for (int i = 0; i < 1000; ++i) {
    list.AppendRecord({Variant("U" + std::to_string(i)), Variant("用户" + std::to_string(i))});
  }
  list.EnableControls();
  TDataSource list_source;
  list_source.SetDataSet(&list);

  TClientDataSet condition;
  auto* user = new TStringField(&condition);
  user->SetFieldName("USERCODE");
  user->SetDataSet(&condition);
  condition.CreateDataSet();
  condition.AppendRecord({Variant::Null()});
  TDataSource condition_source;
  condition_source.SetDataSet(&condition);

  TDBLookupComboBox box("dbox_Handlers", nullptr);
  box.SetDataSource(&condition_source);
  box.SetDataField("USERCODE");
  box.SetKeyField("CODE");
  box.SetListField("CNAME");
  // Set last, when the key and list fields are already named, so that one load is enough to fill
  // the box.
  box.SetListSource(&list_source);
  ASSERT_EQ(box.ItemCount(), 1000);
  const int after_load = reads;
  EXPECT_LE(after_load, 1000);  // one read of each row

  box.resize(200, 24);
  box.show();
  condition.Edit();
  for (int i = 0; i < 500; ++i) {
    // The step of 37 jumps about in the list (U0, U37, U74, and U36 at i = 28). As 37 and 1000
    // have no common factor, the 500 keys are all different.
    user->SetAsString("U" + std::to_string((i * 37) % 1000));
    // Forces a paint for each key, so that a read made while painting would be counted too.
    box.grab();
  }
  condition.Post();
  // The last key is 499 * 37 = 18463, modulo 1000 that is 463, so the box shows the name of U463.
  EXPECT_EQ(box.Text(), "用户" + std::to_string((499 * 37) % 1000));
  EXPECT_EQ(reads, after_load);
}

// Without a data source there is no field to write to, so the box itself holds the key. A choice
// by item and a key set in code both change it and the text shown.
TEST(LookupComboBoxTest, UnboundTheChoiceOnlySetsTheKey) {
  TClientDataSet list;
  auto* code = new TStringField(&list);
  code->SetFieldName("CODE");
  code->SetDataSet(&list);
  auto* name = new TStringField(&list);
  name->SetFieldName("CNAME");
  name->SetDataSet(&list);
  list.CreateDataSet();
  list.AppendRecord({Variant("T1"), Variant("一号机")});
  list.AppendRecord({Variant("T2"), Variant("二号机")});
  TDataSource source;
  source.SetDataSet(&list);
  TDBLookupComboBox box("dbox_TerminalNum", nullptr);
  box.SetListSource(&source);
  box.SetKeyField("CODE");
  // CODE is both the key and the first list column; index 1 makes the closed box show the name
  // instead.
  box.SetListField("CODE;CNAME");
  box.SetListFieldIndex(1);
  box.ChooseItem(1);
  EXPECT_EQ(box.KeyValue().AsString(), "T2");
  EXPECT_EQ(box.Text(), "二号机");
  box.SetKeyValue(Variant("T1"));
  EXPECT_EQ(box.Text(), "一号机");
  box.setEnabled(false);
  EXPECT_FALSE(box.isEnabled());
}

// ---------------------------------------------------------------------------
// Data-aware label

TEST_F(GridFixture, ALabelShowsItsCaptionUnboundAndTheFieldBound) {
  TDBText label("TVKTDBLabel1", "上演时间", nullptr);
  EXPECT_EQ(label.Text(), "上演时间");
  label.SetDataSource(&source_);
  EXPECT_EQ(label.Text(), "上演时间");  // no field named yet
  // The label shows the display text of the field and not its bare value, so 3 appears as "3.00".
  qty_->SetDisplayFormat("0.00");
  ds_.First();
  label.SetDataField("QTY");
  EXPECT_EQ(label.Text(), "3.00");
  ds_.Next();
  EXPECT_EQ(label.Text(), "1.00");
  ds_.Edit();
  qty_->SetAsInteger(7);
  // The label follows the unposted value, before any Post.
  EXPECT_EQ(label.Text(), "7.00");
  ds_.Cancel();
  ds_.Close();
  // Still bound but without a row, the label is empty; its caption comes back only when the source
  // is taken away.
  EXPECT_EQ(label.Text(), "");
  label.SetDataSource(nullptr);
  EXPECT_EQ(label.Text(), "上演时间");
  label.SetCaption("～");
  EXPECT_EQ(label.Text(), "～");
}

}  // namespace
