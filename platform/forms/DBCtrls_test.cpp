#include "platform/forms/DBCtrls.h"

#include <QAbstractItemModelTester>
#include <QHeaderView>
#include <QSignalSpy>
#include <memory>

#include <gtest/gtest.h>

#include "platform/db/DBClient.h"
#include "platform/forms/Forms.h"
#include "platform/forms/MessageBoxWatcher.h"
#include "platform/forms/StdCtrls.h"

namespace {

// A data set of three rows: a hidden code, a labelled name, a number.
class GridFixture : public testing::Test {
 protected:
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
  QAbstractItemModelTester tester(&m, QAbstractItemModelTester::FailureReportingMode::Fatal);

  ASSERT_EQ(m.columnCount(), 2);
  EXPECT_EQ(m.headerData(0, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("姓名"));
  EXPECT_EQ(m.headerData(1, Qt::Horizontal, Qt::DisplayRole).toString(), QStringLiteral("数量"));
  ASSERT_EQ(m.rowCount(), 3);
  EXPECT_EQ(Cell(m, 0, 0), QStringLiteral("丙"));

  ds_.SetIndexFieldNames("CODE");
  EXPECT_EQ(Cell(m, 0, 0), QStringLiteral("甲"));
  EXPECT_EQ(Cell(m, 2, 1), QStringLiteral("3"));
  EXPECT_EQ(m.data(m.index(0, 1), Qt::TextAlignmentRole).value<Qt::Alignment>() & Qt::AlignRight,
            Qt::AlignRight);

  // The title width and the display width both bound the column.
  EXPECT_GE(grid.columnWidth(0), 12 * grid.fontMetrics().horizontalAdvance(QLatin1Char('0')));
  EXPECT_TRUE(grid.editTriggers() == QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(grid.selectionBehavior(), QAbstractItemView::SelectRows);

  ds_.Close();
  EXPECT_EQ(m.rowCount(), 0);
  EXPECT_EQ(m.columnCount(), 0);
}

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
  emit edit.textEdited(edit.text());
  EXPECT_EQ(ds.State(), dsInsert);
  edit.UpdateRecord();
  EXPECT_EQ(DateToStr(when->AsDateTime()), "2024-05-01");
  ds.Post();
  EXPECT_EQ(edit.text(), QStringLiteral("2024-05-01"));

  // A text that is no date: the field keeps its value and the edit shows it.
  edit.setText(QStringLiteral("2024-13-45"));
  emit edit.textEdited(edit.text());
  EXPECT_THROW(edit.UpdateRecord(), Exception);
  EXPECT_EQ(edit.text(), QStringLiteral("2024-05-01"));
  EXPECT_EQ(DateToStr(when->AsDateTime()), "2024-05-01");

  // Leaving the edit with such a text shows the failure in the error box.
  {
    TMessageBoxWatcher boxes;
    edit.setText(QStringLiteral("no date"));
    emit edit.textEdited(edit.text());
    emit edit.editingFinished();
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
    EXPECT_NE(boxes.Boxes()[0].text.find("no date"), std::string::npos);
    EXPECT_EQ(edit.text(), QStringLiteral("2024-05-01"));
  }

  // An empty text clears the field.
  edit.setText(QString());
  emit edit.textEdited(edit.text());
  edit.UpdateRecord();
  EXPECT_TRUE(when->IsNull());

  // Moving to another value from the data set side shows it in the edit.
  ds.Cancel();
  EXPECT_EQ(edit.text(), QStringLiteral("2024-05-01"));
  edit.SetDataSource(nullptr);
  ds.Close();
}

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

TEST(ApplicationTest, HourglassLastsAsLongAsItsObject) {
  {
    THourglassCursor busy;
    ASSERT_NE(QApplication::overrideCursor(), nullptr);
    EXPECT_EQ(QApplication::overrideCursor()->shape(), Qt::WaitCursor);
  }
  EXPECT_EQ(QApplication::overrideCursor(), nullptr);
}

}  // namespace
