// The report form's declared parts, the quantity's rounding at its edges,
// and the export's message boxes and sheet name with both dates empty.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <QHeaderView>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/VKTNodeSettings.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/MessageBoxWatcher.h"
#include "platform/forms/StdCtrls.h"
#include "report/scExcelExport.h"
#include "report/uReport.h"
#include "testing/TempDir.h"

namespace {

// The node settings file beside the test program, pointing at a port where
// nothing listens; held under the lock the folder's report tests share.
class UnreachableSettings {
 public:
  // The lock comes before the write, and flock waits until another holder lets go, so two programs
  // taking this lock cannot overwrite each other's settings.
  UnreachableSettings() {
    const std::string lock = TVKTNodeSettings::ExecutableFolder() + "VKTCLIENT.LIC.lock";
    fd_ = ::open(lock.c_str(), O_RDWR | O_CREAT, 0644);
    if (fd_ >= 0) ::flock(fd_, LOCK_EX);
    std::ofstream out(TVKTNodeSettings::SettingsFileName(), std::ios::binary | std::ios::trunc);
    out << "[NODE]\r\nCODE=09\r\nSERVER=127.0.0.1\r\nPORT=1\r\n";
  }
  ~UnreachableSettings() {
    // The file goes while the lock is still held; after the unlock the next holder may already
    // have written its own, and a late remove would delete that one.
    std::remove(TVKTNodeSettings::SettingsFileName().c_str());
    if (fd_ >= 0) {
      ::flock(fd_, LOCK_UN);
      ::close(fd_);
    }
  }

 private:
  int fd_ = -1;
};

// A reply of the statistics query with the given rows.
Variant Reply(const std::vector<std::vector<Variant>>& rows) {
  // The field definitions must stand before CreateDataSet, and each row gives its values in this
  // same order.
  TClientDataSet src;
  src.FieldDefs().Add("ACTIONCODE", ftString, 8);
  src.FieldDefs().Add("ACTIONNAME", ftString, 64);
  src.FieldDefs().Add("SALESORT", ftString, 2);
  src.FieldDefs().Add("SORTNAME", ftString, 64);
  // The rounding test needs all eight decimals: rounded to seven, 12.49999999 and 12.50000001
  // would both be 12.5 and show the same integer.
  src.FieldDefs().Add("AMOUNT", ftFMTBcd, 8).SetPrecision(18);
  src.CreateDataSet();
  for (const auto& r : rows) src.AppendRecord(r);
  return src.Data();
}

// One TVKTUnits serves the whole suite, while each test gets its own form. Because settings_ is
// declared first, the settings file is in place before SetUp builds the form and is removed after
// the other members are gone.
class ReportReviewTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { units_ = new TVKTUnits(); }
  static void TearDownTestSuite() {
    delete units_;
    units_ = nullptr;
  }
  void SetUp() override {
    form_ = std::make_unique<TForm1>(tmp_.File("none.ini"));
    form_->scExcelExport1->OutputFolder = tmp_.Path();
    // Recording the path and answering true makes ExportDataset take the workbook as opened
    // without starting a desktop program.
    form_->scExcelExport1->Opener = [this](const std::string& path) {
      opened_.push_back(path);
      return true;
    };
    form_->show();
  }
  void TearDown() override {
    // The form is destroyed before the ORB is disconnected, and both happen before
    // TearDownTestSuite deletes the units.
    form_.reset();
    ORB()->SetConnected(false);
  }

  static TVKTUnits* units_;
  UnreachableSettings settings_;
  TestTempDir tmp_;
  std::unique_ptr<TForm1> form_;
  std::vector<std::string> opened_;
};
TVKTUnits* ReportReviewTest::units_ = nullptr;

TEST_F(ReportReviewTest, FieldsIndexAndGridAreAsDeclared) {
  TForm1& f = *form_;
  struct Case {
    TField* field;
    const char* name;
    TFieldType type;
    // 0: not checked, as for the integer AMOUNT1.
    int size;
    const char* label;
    int width;  // 0: not checked (the field's default)
    bool visible;
    bool calculated;
  };
  // AMOUNT and AMOUNT1 carry the same label, but only the calculated AMOUNT1 is visible. The
  // export takes visible fields, so its columns are ACTIONNAME, SALESORT, SORTNAME and AMOUNT1.
  const Case cases[] = {
      {f.ClientDataSet1ACTIONCODE, "ACTIONCODE", ftString, 8, "ACTIONCODE", 0, false, false},
      {f.ClientDataSet1ACTIONNAME, "ACTIONNAME", ftString, 64, "操作", 10, true, false},
      {f.ClientDataSet1SALESORT, "SALESORT", ftString, 2, "类别代码", 0, true, false},
      {f.ClientDataSet1SORTNAME, "SORTNAME", ftString, 64, "售票类别", 16, true, false},
      {f.ClientDataSet1AMOUNT, "AMOUNT", ftFMTBcd, 8, "数量", 0, false, false},
      {f.ClientDataSet1AMOUNT1, "AMOUNT1", ftInteger, 0, "数量", 0, true, true},
  };
  const TFields& fields = f.ClientDataSet1->Fields();
  // A wrong count ends the test here, which keeps fields[i] below within range.
  ASSERT_EQ(fields.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fields[i], c.field);  // declared in this order
    EXPECT_EQ(c.field->FieldName(), c.name);
    EXPECT_EQ(c.field->DataType(), c.type);
    if (c.size) {
      EXPECT_EQ(c.field->Size(), c.size);
    }
    EXPECT_EQ(c.field->DisplayLabel(), c.label);
    if (c.width) {
      EXPECT_EQ(c.field->DisplayWidth(), c.width);
    }
    EXPECT_EQ(c.field->Visible(), c.visible);
    EXPECT_EQ(c.field->FieldKind() == fkCalculated, c.calculated);
  }
  EXPECT_EQ(f.ClientDataSet1->IndexName(), "ClientDataSet1Index1");
  const TIndexDef* index = f.ClientDataSet1->IndexDefs().Find("ClientDataSet1Index1");
  ASSERT_NE(index, nullptr);
  EXPECT_EQ(index->Fields(), "ACTIONCODE;SALESORT;");
  EXPECT_EQ(f.cdsConditionFromDate->DataType(), ftTimeStamp);
  EXPECT_EQ(f.cdsConditionToDate->DataType(), ftTimeStamp);

  // The grid: read-only, whole rows, titles and row indicator, its fonts.
  EXPECT_EQ(f.DBGrid2->editTriggers(), QAbstractItemView::NoEditTriggers);
  EXPECT_EQ(f.DBGrid2->selectionBehavior(), QAbstractItemView::SelectRows);
  EXPECT_FALSE(f.DBGrid2->horizontalHeader()->isHidden());
  EXPECT_FALSE(f.DBGrid2->verticalHeader()->isHidden());
  EXPECT_EQ(f.DBGrid2->font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(f.DBGrid2->font().pixelSize(), 16);
  EXPECT_EQ(f.DBGrid2->horizontalHeader()->font().pixelSize(), 15);
  EXPECT_EQ(f.Label3->font().pixelSize(), 17);
  EXPECT_EQ(f.DBEdit2->font().pixelSize(), 16);
  EXPECT_EQ(f.DBEdit2->font().family(), QStringLiteral("宋体"));
}

TEST_F(ReportReviewTest, QuantityRoundsHalvesToEvenAndRefusesWhatNoIntegerHolds) {
  // Ascending codes under one action code keep the rows in input order under the
  // ACTIONCODE;SALESORT index, so the results can be compared position by position.
  const char* sorts[] = {"01", "02", "03", "04", "05", "06", "07"};
  // Exact halves go to the even neighbour: 0.5 gives 0, 1.5 gives 2, and -1.5 and -2.5 both give
  // -2. The two values just off 12.5 go to the nearest integer, 12 and 13. The last is the largest
  // 32-bit integer.
  const double amounts[] = {0.5, 1.5, -1.5, -2.5, 12.49999999, 12.50000001, 2147483647.0};
  const char* shown[] = {"0", "2", "-2", "-2", "12", "13", "2147483647"};
  std::vector<std::vector<Variant>> rows;
  for (int i = 0; i < 7; ++i)
    rows.push_back({Variant("01"), Variant("售票"), Variant(sorts[i]), Variant("散客"), Variant(amounts[i])});
  form_->ClientDataSet1->SetData(Reply(rows));
  std::vector<std::string> got;
  for (form_->ClientDataSet1->First(); !form_->ClientDataSet1->Eof(); form_->ClientDataSet1->Next())
    got.push_back(form_->ClientDataSet1AMOUNT1->AsString());
  EXPECT_EQ(got, std::vector<std::string>(std::begin(shown), std::end(shown)));

  // A sum beyond the integer's range is a clear failure naming the quantity,
  // and the rows of the last query stay.
  try {
    // 3e9 exceeds 2147483647, so SetData itself must throw; the line after it runs only if the
    // value was accepted.
    form_->ClientDataSet1->SetData(
        Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(3e9)}}));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("数量"), std::string::npos) << e.what();
  }
  EXPECT_EQ(form_->ClientDataSet1->RecordCount(), 7);
  form_->ClientDataSet1->Last();
  EXPECT_EQ(form_->ClientDataSet1AMOUNT1->AsString(), "2147483647");
}

TEST_F(ReportReviewTest, ExportMessagesAndTheSheetOfTwoEmptyDates) {
  TMessageBoxWatcher boxes;
  form_->btnExport->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  // A plain message box: the text, an OK button and no icon.
  EXPECT_EQ(boxes.Boxes()[0].text, "请先查询数据！");
  EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::NoIcon);
  EXPECT_TRUE(opened_.empty());

  form_->ClientDataSet1->SetData(
      Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(3.0)}}));
  for (TDBEdit* edit : {form_->DBEdit1, form_->DBEdit2}) {
    edit->setText(QString());
    // Qt emits textEdited for typing but not for setText, so the test sends it and then
    // editingFinished, as if a user had cleared the box and left it.
    emit edit->textEdited(edit->text());
    emit edit->editingFinished();
  }
  form_->btnExport->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u) << boxes.Boxes().back().text;
  ASSERT_EQ(opened_.size(), 1u);
  // With both dates empty only the separator remains, and ValidWorksheetName leaves it unchanged:
  // three characters, none forbidden, no apostrophe at either end.
  EXPECT_EQ(form_->scExcelExport1->SheetName(), " ~ ");
}

}  // namespace
