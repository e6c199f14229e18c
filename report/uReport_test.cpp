// The report's main form: its declared parts, the quantity, the date edits,
// the query through the data pipe against a real vkt-appserver (started once
// for its suite), the request as a peer on loopback receives it, and the
// export read back from the workbook.
#include "report/uReport.h"

#include <QApplication>
#include <QHeaderView>
#include <QTest>

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ORB/kxORBCore.h"
#include "client/VKTClientRuntime.h"
#include "client/VKTContext.h"
#include "client/VKTNodeSettings.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/MessageBoxWatcher.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateUtils.h"
#include "report/scExcelExport.h"
#include "testing/DemoServer.h"
#include "testing/ExecutableFolderFile.h"
#include "testing/HexBytes.h"
#include "testing/LoopbackPeer.h"
#include "testing/TempDir.h"
#include "testing/WorkbookReader.h"

namespace {

// Test dates are counted from today, because the form's default range is too; fixed dates would
// drift out of it.
std::string DayText(int days_from_today) { return DateToStr(IncDay(Date(), days_from_today)); }

// Node "09": rows whose sums test the rounding and the date bounds.
//   (01,01) 12.5 yesterday          -> 12
//   (01,02) 13.5 yesterday          -> 14
//   (02,01) 6.0 + 0.5 in the range  -> 6
//   (02,02) 7 forty days ago        (before the default range)
//   (03,01) 1 in five days          (after it)
void AddNode09(const std::string& db) {
  // The operations, categories and report rows are inserted out of key order, so a sorted result
  // cannot come from the order of insertion.
  std::string sql =
      "INSERT INTO VKT_PRODUCT_ACTION (NODECODE, ACTIONCODE, CNAME, ISVALID) VALUES "
      "('09','02','退票',1), ('09','01','售票',1), ('09','03','换票',1);"
      "INSERT INTO VKT_SALE_SORT (NODECODE, SORTCODE, CNAME) VALUES "
      "('09','02','团体售票'), ('09','01','散客售票');";
  // Collects one INSERT per call. The amount goes in without quotes, as a number, and the time of
  // day is the same for each row.
  auto row = [&](const char* action, const char* sort, int day, const char* amount) {
    sql += std::string(
               "INSERT INTO VKT_REPORT (NODECODE, ACCOUNTTIME, ACTIONKIND, SALESORT, AMOUNT) "
               "VALUES ('09','") +
           DayText(day) + " 10:00:00','" + action + "','" + sort + "'," + amount + ");";
  };
  row("02", "01", -2, "6.0");
  row("01", "02", -1, "13.5");
  row("01", "01", -1, "12.5");
  // Together with the 6.0 above this sums to 6.5, which shows as 6; rounding halves up would give
  // 7.
  row("02", "01", -3, "0.5");
  row("02", "02", -40, "7");
  row("03", "01", 5, "1");
  RunSqlOn(db, sql);
}

// The node settings file beside the test program, held under its lock while
// a test uses it.
class SettingsFile {
 public:
  // Taking the file belongs to construction, so a fixture that has this class as a member holds
  // the file for as long as the test object lives.
  SettingsFile() : file_(TVKTNodeSettings::SettingsFileName()) {}
  void Write(const std::string& code, int port) {
    file_.Write("[NODE]\r\nCODE=" + code + "\r\nSERVER=127.0.0.1\r\nPORT=" + std::to_string(port) + "\r\n");
  }

 private:
  ExecutableFolderFile file_;
};

// A reply of the statistics query: rows in any order, amounts of any value.
Variant Reply(const std::vector<std::vector<Variant>>& rows, TFieldType amount_type = ftFMTBcd) {
  TClientDataSet src;
  src.FieldDefs().Add("ACTIONCODE", ftString, 8);
  src.FieldDefs().Add("ACTIONNAME", ftString, 64);
  src.FieldDefs().Add("SALESORT", ftString, 2);
  src.FieldDefs().Add("SORTNAME", ftString, 64);
  // A test can ask for a text amount here, which gives a packet whose AMOUNT does not match the
  // form's field.
  TFieldDef& amount = src.FieldDefs().Add("AMOUNT", amount_type, amount_type == ftString ? 10 : 8);
  // With 8 of the 18 digits after the point, 10 are left before it, enough for amounts such as
  // 3000000000 that exceed a 32-bit integer.
  if (amount_type == ftFMTBcd) amount.SetPrecision(18);
  src.CreateDataSet();
  for (const auto& r : rows) src.AppendRecord(r);
  return src.Data();
}

// Types `text` into the edit and leaves it, as far as the edit can tell.
void TypeInto(TDBEdit* edit, const std::string& text) {
  // Setting the text from code sends neither textEdited nor editingFinished, so both are sent by
  // hand, in the order in which typing and leaving would send them.
  edit->setText(QString::fromStdString(text));
  emit edit->textEdited(edit->text());
  emit edit->editingFinished();
}

// The rows of ClientDataSet1 in order: ACTIONCODE, SALESORT, AMOUNT1.
std::vector<std::string> Rows(TForm1& form) {
  std::vector<std::string> out;
  TClientDataSet* ds = form.ClientDataSet1;
  // Before the first query the data set is closed, and the answer is an empty list instead of an
  // error.
  if (!ds->Active()) return out;
  for (ds->First(); !ds->Eof(); ds->Next()) {
    out.push_back(form.ClientDataSet1ACTIONCODE->AsString() + "/" + form.ClientDataSet1SALESORT->AsString() + "=" +
                  form.ClientDataSet1AMOUNT1->AsString());
  }
  // The walk moves the data set's cursor, which the grid shares, so it is put back on the first
  // row.
  ds->First();
  return out;
}

// What the forms of every suite share: the units for the suite, the
// settings file, a temporary folder for identity files and workbooks, and
// the workbooks the export opened.
class FormFixture : public testing::Test {
 protected:
  static void SetUpTestSuite() { units_ = new TVKTUnits(); }
  static void TearDownTestSuite() {
    delete units_;
    units_ = nullptr;
  }
  // The connection is shared by the whole process. Dropping it here makes the form of the next
  // test connect to the port in its own settings.
  void TearDown() override { ORB()->SetConnected(false); }

  // A form for node `code` whose settings point at `port`, shown.
  std::unique_ptr<TForm1> OpenForm(const std::string& code, int port, const std::string& identity = std::string()) {
    // The settings must be on disk before the form is made, because its constructor already reads
    // them and connects.
    settings_.Write(code, port);
    // Without an identity the form gets the path of a file that does not exist, which leaves its
    // context empty.
    auto form = std::make_unique<TForm1>(identity.empty() ? tmp_.File("none.ini") : identity);
    form->scExcelExport1->OutputFolder = tmp_.Path();
    // The opener only records the path, so no outside program is started. It captures the fixture,
    // so the form must not outlive it.
    form->scExcelExport1->Opener = [this](const std::string& path) {
      opened_.push_back(path);
      return true;
    };
    // Showing the form runs FormShow, which fills in the default dates.
    form->show();
    return form;
  }

  static TVKTUnits* units_;
  TestTempDir tmp_;
  SettingsFile settings_;
  std::vector<std::string> opened_;
};

TVKTUnits* FormFixture::units_ = nullptr;

// ---------------------------------------------------------------------------
// The form without a server (its settings name a port where nothing
// listens): what it declares, the quantity, the export of rows set here.

class ReportFormTest : public FormFixture {
 protected:
  // Port 1 makes the constructor's connection attempt fail, which the form must survive; these
  // tests set their rows directly.
  void SetUp() override { form_ = OpenForm("09", 1); }
  void TearDown() override {
    // The form goes first, while the connection and the fixture members its opener refers to are
    // still there.
    form_.reset();
    FormFixture::TearDown();
  }
  std::unique_ptr<TForm1> form_;
};

TEST(SettlementStatementTest, WritesTheBoundsThatHaveTextAndQuotesEveryValue) {
  // The whole statement is compared, so a change to a column, a join or even a space has to be
  // repeated here.
  const std::string head =
      "SELECT a.ACTIONCODE, a.CNAME AS ACTIONNAME, r.SALESORT, s.CNAME AS SORTNAME, SUM(r.AMOUNT) AS AMOUNT "
      "FROM VKT_REPORT_SHOW r "
      "INNER JOIN VKT_PRODUCT_ACTION_SHOW a ON r.NODECODE = a.NODECODE AND r.ACTIONKIND = a.ACTIONCODE "
      "INNER JOIN VKT_SALE_SORT s ON r.NODECODE = s.NODECODE AND r.SALESORT = s.SORTCODE WHERE ";
  const std::string tail = " GROUP BY a.ACTIONCODE, a.CNAME, r.SALESORT, s.CNAME";
  struct Case {
    const char* node;
    const char* from;
    const char* to;
    const char* where;
  };
  // The last two cases cover the quoting: a quote inside a value is doubled, and an empty node
  // code still gives a condition instead of dropping it.
  const Case cases[] = {
      {"01", "2024-05-01", "2024-05-31",
       "r.NODECODE = '01' AND r.ACCOUNTTIME >= '2024-05-01' AND r.ACCOUNTTIME <= '2024-05-31'"},
      {"01", "2024-05-01", "", "r.NODECODE = '01' AND r.ACCOUNTTIME >= '2024-05-01'"},
      {"01", "", "2024-05-31 18:30:00", "r.NODECODE = '01' AND r.ACCOUNTTIME <= '2024-05-31 18:30:00'"},
      {"01", "", "", "r.NODECODE = '01'"},
      {"0'1", "a'b", "", "r.NODECODE = '0''1' AND r.ACCOUNTTIME >= 'a''b'"},
      {"", "", "", "r.NODECODE = ''"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.where);
    EXPECT_EQ(SettlementStatement(c.node, c.from, c.to), head + c.where + tail);
  }
}

TEST_F(ReportFormTest, FieldsIndexAndGridAreAsDeclared) {
  TForm1& f = *form_;
  struct Case {
    TField* field;
    const char* name;
    TFieldType type;
    int size;
    const char* label;
    int width;  // 0: not checked (the field's default)
    bool visible;
    bool calculated;
  };
  // The order of the cases counts too: entry i must be the same object as field i of the data set.
  const Case cases[] = {
      {f.ClientDataSet1ACTIONCODE, "ACTIONCODE", ftString, 8, "ACTIONCODE", 0, false, false},
      {f.ClientDataSet1ACTIONNAME, "ACTIONNAME", ftString, 64, "操作", 10, true, false},
      {f.ClientDataSet1SALESORT, "SALESORT", ftString, 2, "类别代码", 0, true, false},
      {f.ClientDataSet1SORTNAME, "SORTNAME", ftString, 64, "售票类别", 16, true, false},
      {f.ClientDataSet1AMOUNT, "AMOUNT", ftFMTBcd, 8, "数量", 0, false, false},
      {f.ClientDataSet1AMOUNT1, "AMOUNT1", ftInteger, 0, "数量", 0, true, true},
  };
  const TFields& fields = f.ClientDataSet1->Fields();
  ASSERT_EQ(fields.Count(), 6);
  for (int i = 0; i < 6; ++i) {
    const Case& c = cases[i];
    SCOPED_TRACE(c.name);
    EXPECT_EQ(fields[i], c.field);  // declared in this order
    EXPECT_EQ(c.field->FieldName(), c.name);
    EXPECT_EQ(c.field->DataType(), c.type);
    // Size 0 stands for the integer field, whose size is not checked.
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
  // The definition is looked up by name as well, since an index name alone would not show which
  // fields it sorts by.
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

TEST_F(ReportFormTest, QuantityRoundsHalvesToEvenAndRefusesWhatNoIntegerHolds) {
  struct Case {
    Variant amount;
    const char* shown;
  };
  // The two amounts around 12.5 differ from it only in the eighth decimal, the last one the field
  // holds. Losing it would make both look like exact halves, and the second would show 12 instead
  // of 13.
  const Case cases[] = {{Variant(12.5), "12"},
                        {Variant(13.5), "14"},
                        {Variant(), "0"},
                        {Variant(0.5), "0"},
                        {Variant(1.5), "2"},
                        {Variant(-0.5), "0"},
                        {Variant(-1.5), "-2"},
                        {Variant(-2.5), "-2"},
                        {Variant(12.49999999), "12"},
                        {Variant(12.50000001), "13"},
                        {Variant(2147483647.0), "2147483647"}};
  std::vector<std::vector<Variant>> rows;
  std::vector<std::string> shown;
  for (size_t i = 0; i < std::size(cases); ++i) {
    // Each row gets its own category code, padded to two digits. The index sorts these as text, so
    // "10" comes after "09" and the results stay in the order of the cases.
    const std::string sort = (i < 10 ? "0" : "") + std::to_string(i);
    rows.push_back({Variant("01"), Variant("售票"), Variant(sort), Variant("散客"), cases[i].amount});
    shown.push_back(cases[i].shown);
  }
  form_->ClientDataSet1->SetData(Reply(rows));
  std::vector<std::string> got;
  for (form_->ClientDataSet1->First(); !form_->ClientDataSet1->Eof(); form_->ClientDataSet1->Next())
    got.push_back(form_->ClientDataSet1AMOUNT1->AsString());
  EXPECT_EQ(got, shown);

  // A sum beyond the integer's range is a clear failure naming the quantity,
  // and the rows of the last query stay.
  try {
    // 3e9 fits the amount field but is above 2147483647, so it is the calculation that refuses it.
    form_->ClientDataSet1->SetData(
        Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(3e9)}}));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("数量"), std::string::npos) << e.what();
  }
  // The count and the last value together show that the failed load replaced nothing: the eleventh
  // case, with code "10", still ends the list.
  EXPECT_EQ(form_->ClientDataSet1->RecordCount(), static_cast<int>(std::size(cases)));
  form_->ClientDataSet1->Last();
  EXPECT_EQ(form_->ClientDataSet1AMOUNT1->AsString(), "2147483647");
}

TEST_F(ReportFormTest, ResultRowsStandInIndexOrderWhateverOrderTheyCameIn) {
  // The rows come unsorted, and one has no amount. That one shows as 0, and -0.5 also shows as a
  // plain 0 without a sign.
  form_->ClientDataSet1->SetData(Reply({
      {Variant("02"), Variant("退票"), Variant("01"), Variant("散客"), Variant(2.5)},
      {Variant("01"), Variant("售票"), Variant("02"), Variant("团体"), Variant(13.5)},
      {Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(12.5)},
      {Variant("00"), Variant("其他"), Variant("09"), Variant("其他"), Variant()},
      {Variant("01"), Variant("售票"), Variant("03"), Variant("会员"), Variant(-0.5)},
  }));
  EXPECT_EQ(Rows(*form_), (std::vector<std::string>{"00/09=0", "01/01=12", "01/02=14", "01/03=0", "02/01=2"}));
}

TEST_F(ReportFormTest, APacketThatDoesNotFitTheFieldsNamesTheField) {
  // A good packet is loaded first, so that there are rows which the refused one could have
  // destroyed.
  form_->ClientDataSet1->SetData(
      Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(12.5)}}));
  try {
    // The amount arrives as a text column, while the form declares a decimal field under that
    // name.
    form_->ClientDataSet1->SetData(
        Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant("many")}}, ftString));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("AMOUNT"), std::string::npos) << e.what();
  }
  // The rows of the last query stay.
  EXPECT_EQ(Rows(*form_), std::vector<std::string>{"01/01=12"});
}

TEST_F(ReportFormTest, ExportWithoutRowsSaysSoInAPlainBox) {
  TMessageBoxWatcher boxes;
  form_->btnExport->click();  // before any query
  // A reply without rows opens the data set, so the second click reaches the emptiness check,
  // while the first was stopped by the closed data set.
  form_->ClientDataSet1->SetData(Reply({}));
  form_->btnExport->click();  // after a query without rows
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  for (const TMessageBoxWatcher::Box& box : boxes.Boxes()) {
    // A plain message box: the text, an OK button and no icon.
    EXPECT_EQ(box.text, "请先查询数据！");
    EXPECT_EQ(box.icon, QMessageBox::NoIcon);
  }
  EXPECT_TRUE(opened_.empty());
}

// The worksheet of an export is named after the two date texts; a name that
// does not fit loses the times of day first, so both dates stay whole.
struct SheetCase {
  const char* name;
  const char* from;  // typed into the edits
  const char* to;
  const char* sheet;
};
// GoogleTest finds this function by its name and prints the case with it, instead of the raw bytes
// of the structure.
void PrintTo(const SheetCase& c, std::ostream* os) { *os << c.name << " \"" << c.from << "\" \"" << c.to << "\""; }

// Adds the parameter to the existing fixture, so each case gets a fresh form and its own list of
// opened workbooks.
class ExportSheetNameTest : public ReportFormTest, public testing::WithParamInterface<SheetCase> {};

TEST_P(ExportSheetNameTest, NamesTheSheetAfterTheDates) {
  const SheetCase& c = GetParam();
  // One row is enough, but needed: without rows the export stops at its message box and names no
  // sheet.
  form_->ClientDataSet1->SetData(
      Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(3.0)}}));
  TMessageBoxWatcher boxes;
  // Typed through the edits rather than set in the fields, so the conversion from text to date is
  // part of the test.
  TypeInto(form_->DBEdit1, c.from);
  TypeInto(form_->DBEdit2, c.to);
  form_->btnExport->click();
  ASSERT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
  EXPECT_EQ(form_->scExcelExport1->SheetName(), c.sheet);
  ASSERT_EQ(opened_.size(), 1u);
  // The name is read back from the file as well, since the exporter's own report would not show
  // what was really written.
  EXPECT_EQ(ReadWorkbook(opened_[0]).sheet_names, std::vector<std::string>{c.sheet});
}

// With a time on both sides the full name would have 19 + 3 + 19 = 41 characters; without the
// times it has 23. The generator at the end uses the name of each case as the test's suffix, so
// the names must be unique and free of spaces and signs.
INSTANTIATE_TEST_SUITE_P(
    All, ExportSheetNameTest,
    testing::Values(SheetCase{"TwoDates", "2026-11-01", "2026-11-30", "2026-11-01 ~ 2026-11-30"},
                    SheetCase{"BothEmpty", "", "", " ~ "}, SheetCase{"FirstEmpty", "", "2026-11-30", " ~ 2026-11-30"},
                    SheetCase{"MidnightIsNoTime", "2026-11-01 00:00:00", "2026-11-30", "2026-11-01 ~ 2026-11-30"},
                    SheetCase{"TimeOnTheFirst", "2026-11-01 08:15:00", "2026-11-30", "2026-11-01 ~ 2026-11-30"},
                    SheetCase{"TimeOnTheLast", "2026-11-01", "2026-11-30 18:00:00", "2026-11-01 ~ 2026-11-30"},
                    SheetCase{"TimesOnBoth", "2026-11-01 08:15:00", "2026-11-30 18:00:00", "2026-11-01 ~ 2026-11-30"},
                    // Short enough with its time: kept, the colons repaired.
                    SheetCase{"TimeAndAnEmptyDate", "2026-11-01 08:15:00", "", "2026-11-01 08_15_00 ~ "}),
    [](const testing::TestParamInfo<SheetCase>& i) { return std::string(i.param.name); });

// The request of a query as a peer on loopback receives it.
class ReportRequestTest : public FormFixture {};

// The report sends its own operation identity (Tallyrun.ini) with the query,
// not the runtime's context, while the node condition is the settings' CODE.
TEST_F(ReportRequestTest, CarriesTheIdentityFilesContextAndTheSettingsNode) {
  // The file gives node 01 while the settings below give 09, so a mix-up of the two sources would
  // show in the request.
  const std::string identity = tmp_.File("Tallyrun.ini");
  std::ofstream(identity, std::ios::binary)
      << "[CONTEXT]\nLoginNodeCode=01\nLoginGroupCode=G01\nLoginUserCode=U07\nLoginUserLevel=3\n"
         "LoginOwnerCode=KWTF\nInDelegateModel=True\nWorkingNodeCode=02\nWorkingDomainCode=D1\n"
         "TerminalCode=T9\nTerminalIdentify=TID-9\nLoginUserName=张三\nLoginGroupName=财务组\n"
         "LoginUserId=42\nLoginTerminal=-5\n";
  // The expected context in the form it travels in, with the flag True as -1 and the numbers as
  // text.
  const std::string expected =
      "01\r\nG01\r\nU07\r\n3\r\nKWTF\r\n-1\r\n02\r\nD1\r\nT9\r\nTID-9\r\n张三\r\n财务组\r\n42\r\n-5\r\n";
  const Variant reply = Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(4.0)}});
  const std::string packet(VarArrayBytes(reply));

  LoopbackPeer peer;
  // The announcement is taken without an answer. The other request gets the prepared packet,
  // wrapped as a normal reply with an empty-handed environment part before the data.
  peer.Accept().Serve([&](const PeerFrame& f) -> std::optional<std::string> {
    if (f.Kind() == MsgAnnounce) return std::nullopt;
    return PeerBody().Header(MsgReply).Environment().ByteArray(packet).Str();
  });
  peer.Start();
  // The peer has to be serving before this line, because the form connects while it is being
  // constructed.
  auto form = OpenForm("09", peer.Port(), identity);
  ASSERT_EQ(form->Label1->Caption(), "连接成功！");
  EXPECT_EQ(form->VKTContext1->AsString(), expected);
  TMessageBoxWatcher boxes;
  form->Button2->click();
  ASSERT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
  EXPECT_EQ(Rows(*form), std::vector<std::string>{"01/01=4"});
  // The client side closes the connection before the test waits for the peer, and the recorded
  // frames are read only after that wait.
  ORB()->SetConnected(false);
  ASSERT_TRUE(peer.Wait());
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];

  const std::vector<PeerFrame> frames = peer.Frames();
  // Exactly two frames: the announcement and one request. The query must not cause a second call.
  ASSERT_EQ(frames.size(), 2u);
  const auto request = PeerRequest::Parse(frames[1].body);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->interfaceName, "ITPDBPipe");
  EXPECT_EQ(request->operationName, "GetData");
  // The two string arguments as they travel: an int32 count, then the bytes
  // in the wire code page.
  const std::string& body = frames[1].body;
  size_t at = request->argumentsOffset;
  // Reads one argument and moves on to the next. A short or damaged body gives a marker text that
  // fails the comparison below, instead of a read past the end.
  auto next_string = [&]() -> std::string {
    int32_t n = -1;
    if (at + 4 > body.size()) return "<missing>";
    // Copied byte by byte, since the count may lie at an address that is not aligned for an
    // integer.
    std::memcpy(&n, body.data() + at, 4);
    at += 4;
    if (n < 0 || at + static_cast<size_t>(n) > body.size()) return "<bad count>";
    at += static_cast<size_t>(n);
    return body.substr(at - static_cast<size_t>(n), static_cast<size_t>(n));
  };
  const std::string context = next_string();
  const std::string sql = next_string();
  // Compared as hex because the bytes are in the wire code page and would not print readably as
  // text.
  EXPECT_EQ(ToHex(context), ToHex(ToWire(expected)));
  // Guards the case where both contexts happen to be equal, in which the comparison above would
  // prove nothing about the source.
  EXPECT_NE(context, ToWire(ClientRuntime()->Context()->AsString()));
  EXPECT_NE(FromWire(sql).find("r.NODECODE = '09'"), std::string::npos) << FromWire(sql);
  EXPECT_EQ(at, body.size()) << "nothing after the two arguments";
}

// ---------------------------------------------------------------------------
// The form against the demo server, one server for the suite.

class ReportTest : public FormFixture {
 protected:
  static void SetUpTestSuite() {
    FormFixture::SetUpTestSuite();
    // Without the server program server_ stays null, and SetUp takes that as the sign to skip the
    // tests.
    if (DemoServer::Binary().empty()) return;
    dir_ = new TestTempDir();
    server_ = new DemoServer();
    if (!server_->Start(dir_->File("demo.sqlite"), true)) {
      // The failure is only stored here. SetUp asserts on it, so each test of the suite reports
      // the reason instead of running against a broken server.
      error_ = server_->Error();
      return;
    }
    try {
      AddNode09(server_->Database());
    } catch (const std::exception& e) {
      error_ = e.what();
    }
  }
  static void TearDownTestSuite() {
    // The server goes before the folder, because its database file lies in there.
    delete server_;
    server_ = nullptr;
    delete dir_;
    dir_ = nullptr;
    error_.clear();
    FormFixture::TearDownTestSuite();
  }
  void SetUp() override {
    if (server_ == nullptr) GTEST_SKIP() << "vkt-appserver is not built";
    ASSERT_TRUE(error_.empty()) << error_;
  }

  std::unique_ptr<TForm1> OpenForm(const std::string& code = "09", int port = 0) {
    // Port 0 stands for the demo server's port. No identity is passed on, so the forms of this
    // suite send an empty context.
    return FormFixture::OpenForm(code, port ? port : server_->Port());
  }
  // A failed assertion leaves only this function, not the test that called it; the caller runs on
  // with the failure recorded.
  static void RunSql(const std::string& sql) { ASSERT_NO_THROW(RunSqlOn(server_->Database(), sql)); }

  static TestTempDir* dir_;
  static DemoServer* server_;
  static std::string error_;
};

TestTempDir* ReportTest::dir_ = nullptr;
DemoServer* ReportTest::server_ = nullptr;
std::string ReportTest::error_;

TEST_F(ReportTest, StartsWithTheComponentsAndTheDefaultRange) {
  auto form = OpenForm();
  EXPECT_EQ(form->windowTitle(), QStringLiteral("Form1"));
  EXPECT_EQ(form->Label1->Caption(), "连接成功！");
  EXPECT_EQ(form->Panel1->height(), 53);
  EXPECT_FALSE(form->Button3->isVisible());
  EXPECT_EQ(form->Button3->Caption(), "连接");
  EXPECT_EQ(form->Label3->Caption(), "财务日期：");
  EXPECT_EQ(form->Label4->Caption(), "~");
  EXPECT_EQ(form->Button2->Caption(), "查询");
  EXPECT_EQ(form->btnExport->Caption(), "导出Excel");
  EXPECT_EQ(form->Label1->font().family(), QStringLiteral("宋体"));
  EXPECT_EQ(form->Label1->font().pixelSize(), 17);
  EXPECT_EQ(form->Label4->font().pixelSize(), 21);
  EXPECT_EQ(form->DBEdit1->font().pixelSize(), 16);
  // Button1 lies under the grid.
  EXPECT_TRUE(form->DBGrid2->geometry().contains(form->Button1->geometry()));

  EXPECT_EQ(form->DBEdit1->text().toStdString(), DayText(-30));
  EXPECT_EQ(form->DBEdit2->text().toStdString(), DayText(0));
  EXPECT_EQ(form->cdsCondition->RecordCount(), 1);
  // Browse state means that the default dates were posted and the record is not left in editing.
  EXPECT_EQ(form->cdsCondition->State(), dsBrowse);
  EXPECT_EQ(ConditionDateText(form->cdsConditionFromDate), DayText(-30));
  // Opening the window sends no query; the result stays closed until the button is clicked.
  EXPECT_FALSE(form->ClientDataSet1->Active());
  EXPECT_EQ(form->VKTContext1->AsString(), TVKTContext().AsString());
}

TEST_F(ReportTest, QueryShowsTheSumsInIndexOrderRounded) {
  auto form = OpenForm();
  form->Button2->click();
  EXPECT_EQ(form->LastNodeCode(), "09");
  // The rows 02/02 and 03/01 are missing because they lie forty days back and five days ahead,
  // outside the default range.
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"01/01=12", "01/02=14", "02/01=6"}));

  TDBGridModel* m = form->DBGrid2->Model();
  // Four of the six fields are visible: the operation code and the unrounded amount have no
  // column.
  ASSERT_EQ(m->columnCount(), 4);
  const char* titles[] = {"操作", "类别代码", "售票类别", "数量"};
  for (int c = 0; c < 4; ++c)
    EXPECT_EQ(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), titles[c]);
  ASSERT_EQ(m->rowCount(), 3);
  // Row 1 is 01/02, the second in index order, which ties names and quantity to the right keys.
  EXPECT_EQ(m->data(m->index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("售票"));
  EXPECT_EQ(m->data(m->index(1, 2), Qt::DisplayRole).toString(), QStringLiteral("团体售票"));
  EXPECT_EQ(m->data(m->index(1, 3), Qt::DisplayRole).toString(), QStringLiteral("14"));
}

TEST_F(ReportTest, EmptyDateTextsDropTheirBounds) {
  auto form = OpenForm();
  struct Case {
    std::string from;
    std::string to;
    std::vector<std::string> rows;
  };
  // The open end decides which outlier appears: without an upper bound 03/01 comes in, without a
  // lower one 02/02, and without both the two of them.
  const Case cases[] = {
      {DayText(-30), "", {"01/01=12", "01/02=14", "02/01=6", "03/01=1"}},
      {"", "", {"01/01=12", "01/02=14", "02/01=6", "02/02=7", "03/01=1"}},
      {"", DayText(0), {"01/01=12", "01/02=14", "02/01=6", "02/02=7"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.from + "\" ~ \"" + c.to + "\"");
    TypeInto(form->DBEdit1, c.from);
    TypeInto(form->DBEdit2, c.to);
    form->Button2->click();
    EXPECT_EQ(Rows(*form), c.rows);
  }
}

TEST_F(ReportTest, ADateTextThatIsNoDateStaysInTheEditToBeCorrected) {
  auto form = OpenForm();
  // One text that is nothing like a date, one with an impossible month and day, and one that looks
  // right but names a day February does not have even in a leap year.
  for (const char* typed : {"abc", "2026-13-45", "2024-02-30"}) {
    SCOPED_TRACE(typed);
    TMessageBoxWatcher boxes;
    form->activateWindow();
    // Focus moves only within an active window, and activation takes effect through the event
    // loop, so the test waits for it before using setFocus.
    ASSERT_TRUE(QTest::qWaitForWindowActive(form.get()));
    form->DBEdit1->setFocus();
    ASSERT_TRUE(QTest::qWaitFor([&] { return form->DBEdit1->hasFocus(); }, 2000));
    form->DBEdit1->setText(QString::fromUtf8(typed));
    emit form->DBEdit1->textEdited(form->DBEdit1->text());
    form->DBEdit2->setFocus();  // leaving the edit
    // Waits until the message has appeared and is closed again. Going on while it is still open
    // would check the focus against the wrong window.
    ASSERT_TRUE(QTest::qWaitFor([&] { return !boxes.Boxes().empty() && !QApplication::activeModalWidget(); }, 3000));
    ASSERT_EQ(boxes.Boxes().size(), 1u);
    EXPECT_NE(boxes.Boxes()[0].text.find(typed), std::string::npos) << boxes.Boxes()[0].text;
    EXPECT_EQ(form->focusWidget(), form->DBEdit1) << "the focus goes back to the edit";
    EXPECT_EQ(form->DBEdit1->text().toStdString(), typed);
    // The whole text is selected, so the next key typed replaces it.
    EXPECT_EQ(form->DBEdit1->selectedText().toStdString(), typed);
    EXPECT_EQ(ConditionDateText(form->cdsConditionFromDate), DayText(-30)) << "the field keeps its date";

    // The query refuses the text as well, and nothing is asked.
    form->Button2->click();
    // The click moves the edit's text to the field again, which raises the same message before the
    // request is built.
    ASSERT_EQ(boxes.Boxes().size(), 2u);
    EXPECT_EQ(boxes.Boxes()[1].text, boxes.Boxes()[0].text);
    EXPECT_FALSE(form->ClientDataSet1->Active());
    EXPECT_EQ(form->DBEdit1->text().toStdString(), typed);

    // Corrected, the text is taken.
    TypeInto(form->DBEdit1, DayText(-30));
    EXPECT_EQ(boxes.Boxes().size(), 2u);
  }
  form->Button2->click();
  // After the three refusals a normal query still works and gives the rows of the default range.
  EXPECT_EQ(Rows(*form).size(), 3u);
}

TEST_F(ReportTest, ANodeCodeWithAQuoteIsSentAsOneLiteral) {
  // Pasted in without doubling, the quote would end the literal early and the server would refuse
  // the statement. Sent as one literal it is simply a node without rows.
  auto form = OpenForm("0'9");
  TMessageBoxWatcher boxes;
  form->Button2->click();
  EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
  EXPECT_EQ(form->LastNodeCode(), "0'9");
  // Open with no rows is a different state from never queried, and the export must refuse both.
  EXPECT_TRUE(form->ClientDataSet1->Active());
  EXPECT_EQ(form->ClientDataSet1->RecordCount(), 0);

  // After an empty result there is nothing to export.
  form->btnExport->click();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"请先查询数据！"});
  EXPECT_TRUE(opened_.empty());
}

TEST_F(ReportTest, AnUnreachableServerLeavesTheWindowWorking) {
  auto form = OpenForm("09", 1);
  EXPECT_EQ(form->Label1->Caption(), "无法连接到服务器！");
  // The dates are filled in on showing the form, which does not depend on the connection.
  EXPECT_EQ(form->DBEdit1->text().toStdString(), DayText(-30));

  TMessageBoxWatcher boxes;
  form->Button2->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.Boxes()[0].text, "无法连接服务器!");
  // The failed request never reached the loading of a packet, so the result is still closed.
  EXPECT_FALSE(form->ClientDataSet1->Active());

  // The connect button reads the settings again.
  settings_.Write("09", server_->Port());
  form->Button1->click();
  EXPECT_EQ(form->Label1->Caption(), "连接成功！");
  form->Button2->click();
  EXPECT_EQ(Rows(*form).size(), 3u);
  // The count is still the one box from the failed query, so neither the reconnect nor the second
  // query raised another.
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(ReportTest, AQueryTheServerRefusesShowsItsTextAndKeepsTheRows) {
  auto form = OpenForm();
  form->Button2->click();
  ASSERT_EQ(Rows(*form).size(), 3u);
  // The statement joins this table, so with it renamed the server cannot run the query and answers
  // with an error.
  RunSql("ALTER TABLE VKT_SALE_SORT RENAME TO VKT_SALE_SORT_GONE");
  // The suite's other cases need the table back, also when this one fails.
  struct Restore {
    // The exception is caught here because one that leaves a destructor would end the whole test
    // program.
    ~Restore() {
      try {
        RunSqlOn(server_->Database(), "ALTER TABLE VKT_SALE_SORT_GONE RENAME TO VKT_SALE_SORT");
      } catch (const std::exception& e) {
        ADD_FAILURE() << e.what();
      }
    }
  };
  // Built in place, since a temporary passed in would run its destructor at once and rename the
  // table back too early. The optional allows the early reset below, and still restores the table
  // when an assertion leaves the test.
  std::optional<Restore> restore(std::in_place);

  TMessageBoxWatcher boxes;
  form->Button2->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_NE(boxes.Boxes()[0].text.find("VKT_SALE_SORT"), std::string::npos) << boxes.Boxes()[0].text;
  // The error comes out of the request, before the new packet would have replaced the rows.
  EXPECT_EQ(Rows(*form).size(), 3u);

  // The connection stays usable.
  restore.reset();
  form->Button2->click();
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(Rows(*form).size(), 3u);
}

TEST_F(ReportTest, ExportWritesTheVisibleFieldsUnderTheDateRange) {
  auto form = OpenForm();
  TMessageBoxWatcher boxes;
  form->btnExport->click();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"请先查询数据！"});
  EXPECT_TRUE(opened_.empty());
  // Emptied so that the check after the next export covers only boxes shown from here on.
  boxes.Clear();

  form->Button2->click();
  // Dates edited after the query name the sheet; the rows stay those of the query.
  TypeInto(form->DBEdit2, DayText(1));
  form->btnExport->click();
  ASSERT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], form->scExcelExport1->FileName());

  const WorkbookContent wb = ReadWorkbook(opened_[0]);
  // The sheet name carries the upper date typed after the query, which shows that the export takes
  // the dates over itself.
  EXPECT_EQ(wb.sheet_names, std::vector<std::string>{DayText(-30) + " ~ " + DayText(1)});
  // One title row and the three rows of the query.
  ASSERT_EQ(wb.rows.size(), 4u);
  EXPECT_EQ(wb.rows[0], (std::vector<std::string>{"操作", "类别代码", "售票类别", "数量"}));
  EXPECT_EQ(wb.rows[1], (std::vector<std::string>{"售票", "01", "散客售票", "12"}));
  EXPECT_EQ(wb.rows[2], (std::vector<std::string>{"售票", "02", "团体售票", "14"}));
  EXPECT_EQ(wb.rows[3], (std::vector<std::string>{"退票", "01", "散客售票", "6"}));
  // Only the quantity is written as a number. The category code stays text, so "01" keeps its
  // leading zero.
  EXPECT_EQ(wb.numeric[1], (std::vector<bool>{false, false, false, true}));
}

TEST_F(ReportTest, WhenNothingOpensTheWorkbookTheMessageSaysWhereItIs) {
  auto form = OpenForm();
  form->Button2->click();
  // Returning false stands for a system where no program takes the file; the workbook itself has
  // been written by then.
  form->scExcelExport1->Opener = [](const std::string&) { return false; };
  TMessageBoxWatcher boxes;
  form->btnExport->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  const std::string path = form->scExcelExport1->FileName();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(boxes.Boxes()[0].text.find(path), std::string::npos) << boxes.Boxes()[0].text;
  // The message is not a failed export: the file it names holds the titles and all three rows.
  EXPECT_EQ(ReadWorkbook(path).rows.size(), 4u);

  // A folder that cannot take the file: the failure reaches the error box too.
  form->scExcelExport1->OutputFolder = tmp_.File("no/such/folder");
  form->btnExport->click();
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_NE(boxes.Boxes()[1].text.find("no/such/folder"), std::string::npos) << boxes.Boxes()[1].text;
}

}  // namespace
