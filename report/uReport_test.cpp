#include "report/uReport.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QXmlStreamReader>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <unistd.h>
#include <zlib.h>

#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "client/VKTClientRuntime.h"
#include "client/VKTContext.h"
#include "client/VKTNodeSettings.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/forms/DBCtrls.h"
#include "platform/forms/MessageBoxWatcher.h"
#include "platform/forms/StdCtrls.h"
#include "platform/rtl/DateUtils.h"
#include "report/scExcelExport.h"
#include "report/uReportIdentity.h"
#include "testing/DemoServer.h"
#include "testing/ExecutableFolderFile.h"
#include "testing/TempDir.h"

namespace {

// Runs SQL on the server's database file, beside the server.
void RunSql(const std::string& db, const std::string& sql) { ASSERT_NO_THROW(RunSqlOn(db, sql)); }

std::string DayText(int days_from_today) { return DateToStr(IncDay(Date(), days_from_today)); }

// Node "09": rows whose sums test the rounding and the date bounds.
//   (01,01) 12.5 yesterday          -> 12
//   (01,02) 13.5 yesterday          -> 14
//   (02,01) 6.0 + 0.5 in the range  -> 6
//   (02,02) 7 forty days ago        (before the default range)
//   (03,01) 1 in five days          (after it)
void AddNode09(const std::string& db) {
  std::string sql =
      "INSERT INTO VKT_PRODUCT_ACTION (NODECODE, ACTIONCODE, CNAME, ISVALID) VALUES "
      "('09','02','退票',1), ('09','01','售票',1), ('09','03','换票',1);"
      "INSERT INTO VKT_SALE_SORT (NODECODE, SORTCODE, CNAME) VALUES "
      "('09','02','团体售票'), ('09','01','散客售票');";
  auto row = [&](const char* action, const char* sort, int day, const char* amount) {
    sql += std::string("INSERT INTO VKT_REPORT (NODECODE, ACCOUNTTIME, ACTIONKIND, SALESORT, AMOUNT) "
                       "VALUES ('09','") +
           DayText(day) + " 10:00:00','" + action + "','" + sort + "'," + amount + ");";
  };
  row("02", "01", -2, "6.0");
  row("01", "02", -1, "13.5");
  row("01", "01", -1, "12.5");
  row("02", "01", -3, "0.5");
  row("02", "02", -40, "7");
  row("03", "01", 5, "1");
  RunSql(db, sql);
}

// The node settings file beside the test program, held under a lock while
// a test uses it.
class SettingsFile {
 public:
  SettingsFile() : file_(TVKTNodeSettings::SettingsFileName()) {}
  void Write(const std::string& code, int port) {
    file_.Write("[NODE]\r\nCODE=" + code + "\r\nSERVER=127.0.0.1\r\nPORT=" + std::to_string(port) + "\r\n");
  }

 private:
  ExecutableFolderFile file_;
};

// ---------------------------------------------------------------------------
// Reading a workbook back: the entries of the zip file, then the sheet.

std::map<std::string, std::string> ReadZip(const std::string& path) {
  std::map<std::string, std::string> entries;
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return entries;
  const QByteArray all = f.readAll();
  const auto* p = reinterpret_cast<const unsigned char*>(all.constData());
  const size_t n = static_cast<size_t>(all.size());
  auto u16 = [&](size_t o) { return static_cast<uint32_t>(p[o] | (p[o + 1] << 8)); };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  size_t eocd = std::string::npos;
  for (size_t i = n >= 22 ? n - 22 : 0; i + 4 <= n; --i) {
    if (u32(i) == 0x06054b50) {
      eocd = i;
      break;
    }
    if (i == 0) break;
  }
  if (eocd == std::string::npos) return entries;
  const uint32_t count = u16(eocd + 10);
  size_t at = u32(eocd + 16);
  for (uint32_t e = 0; e < count && at + 46 <= n && u32(at) == 0x02014b50; ++e) {
    const uint32_t method = u16(at + 10), packed = u32(at + 20), size = u32(at + 24);
    const uint32_t name_len = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
    const size_t local = u32(at + 42);
    const std::string name(reinterpret_cast<const char*>(p + at + 46), name_len);
    const size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    std::string out(size, '\0');
    if (method == 0) {
      std::memcpy(out.data(), p + data, size);
    } else {
      z_stream z{};
      inflateInit2(&z, -15);
      z.next_in = const_cast<Bytef*>(p + data);
      z.avail_in = packed;
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = size;
      inflate(&z, Z_FINISH);
      inflateEnd(&z);
    }
    entries[name] = out;
    at += 46 + name_len + extra + comment;
  }
  return entries;
}

struct Workbook {
  std::vector<std::string> sheet_names;
  // Cells by row, each row as its cell texts in column order ("" for none).
  std::vector<std::vector<std::string>> rows;
  std::vector<std::vector<bool>> numeric;
};

Workbook ReadWorkbook(const std::string& path) {
  Workbook wb;
  auto zip = ReadZip(path);
  QXmlStreamReader book(QByteArray::fromStdString(zip["xl/workbook.xml"]));
  while (!book.atEnd()) {
    if (book.readNext() == QXmlStreamReader::StartElement && book.name() == QStringLiteral("sheet")) {
      wb.sheet_names.push_back(book.attributes().value(QStringLiteral("name")).toString().toStdString());
    }
  }
  std::vector<std::string> shared;
  QXmlStreamReader sst(QByteArray::fromStdString(zip["xl/sharedStrings.xml"]));
  while (!sst.atEnd()) {
    sst.readNext();
    if (sst.isStartElement() && sst.name() == QStringLiteral("si")) shared.emplace_back();
    if (sst.isStartElement() && sst.name() == QStringLiteral("t")) shared.back() += sst.readElementText().toStdString();
  }
  QXmlStreamReader sheet(QByteArray::fromStdString(zip["xl/worksheets/sheet1.xml"]));
  std::string type;
  int col = 0;
  while (!sheet.atEnd()) {
    sheet.readNext();
    if (!sheet.isStartElement()) continue;
    if (sheet.name() == QStringLiteral("row")) {
      wb.rows.emplace_back();
      wb.numeric.emplace_back();
    } else if (sheet.name() == QStringLiteral("c")) {
      type = sheet.attributes().value(QStringLiteral("t")).toString().toStdString();
      const QString ref = sheet.attributes().value(QStringLiteral("r")).toString();
      col = ref.at(0).unicode() - 'A';
    } else if (sheet.name() == QStringLiteral("v")) {
      const std::string v = sheet.readElementText().toStdString();
      auto& row = wb.rows.back();
      auto& num = wb.numeric.back();
      if (row.size() <= static_cast<size_t>(col)) {
        row.resize(static_cast<size_t>(col) + 1);
        num.resize(static_cast<size_t>(col) + 1);
      }
      row[static_cast<size_t>(col)] = type == "s" ? shared.at(std::stoul(v)) : v;
      num[static_cast<size_t>(col)] = type.empty() || type == "n";
    }
  }
  return wb;
}

// ---------------------------------------------------------------------------

class ReportTest : public testing::Test {
 protected:
  static void SetUpTestSuite() { units_ = new TVKTUnits(); }
  static void TearDownTestSuite() {
    delete units_;
    units_ = nullptr;
  }

  void SetUp() override {
    if (DemoServer::Binary().empty()) GTEST_SKIP() << "vkt-appserver is not built";
    ASSERT_TRUE(server_.Start(tmp_.File("demo.sqlite"), true)) << server_.Error();
    AddNode09(server_.Database());
  }
  void TearDown() override { ORB()->SetConnected(false); }

  // A form for node `code` on the demo server (or on `port`), shown.
  std::unique_ptr<TForm1> OpenForm(const std::string& code = "09", int port = 0) {
    settings_.Write(code, port ? port : server_.Port());
    auto form = std::make_unique<TForm1>(tmp_.File("none.ini"));
    form->scExcelExport1->OutputFolder = tmp_.Path();
    form->scExcelExport1->Opener = [this](const std::string& path) {
      opened_.push_back(path);
      return true;
    };
    form->show();
    return form;
  }

  static void TypeInto(TDBEdit* edit, const std::string& text) {
    edit->setText(QString::fromStdString(text));
    emit edit->textEdited(edit->text());
    emit edit->editingFinished();
  }

  // The rows of ClientDataSet1 in order: ACTIONCODE, SALESORT, AMOUNT1.
  static std::vector<std::string> Rows(TForm1& form) {
    std::vector<std::string> out;
    TClientDataSet* ds = form.ClientDataSet1;
    if (!ds->Active()) return out;
    for (ds->First(); !ds->Eof(); ds->Next()) {
      out.push_back(form.ClientDataSet1ACTIONCODE->AsString() + "/" + form.ClientDataSet1SALESORT->AsString() +
                    "=" + form.ClientDataSet1AMOUNT1->AsString());
    }
    ds->First();
    return out;
  }

  static TVKTUnits* units_;
  TestTempDir tmp_;
  DemoServer server_;
  SettingsFile settings_;
  std::vector<std::string> opened_;
};

TVKTUnits* ReportTest::units_ = nullptr;

TEST(SettlementStatementTest, WritesTheBoundsThatHaveTextAndQuotesEveryValue) {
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

TEST(ValidWorksheetNameTest, RepairsOnlyWhatAWorkbookCannotHold) {
  struct Case {
    const char* given;
    const char* used;
  };
  const Case cases[] = {
      {"2024-05-01 ~ 2024-05-31", "2024-05-01 ~ 2024-05-31"},
      {" ~ ", " ~ "},
      {"2024-05-01 10:30:00 ~ 2024-05-31", "2024-05-01 10_30_00 ~ 2024-05-3"},
      {"a/b\\c?d*e[f]g:h", "a_b_c_d_e_f_g_h"},
      {"'quoted'", "_quoted_"},
      {"it's", "it's"},
      {"", "Sheet1"},
      {"一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一二", "一二三四五六七八九十一二三四五六七八九十一二三四五六七八九十一"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    EXPECT_EQ(ValidWorksheetName(c.given), c.used);
  }
}

TEST(ReportIdentityTest, ReadsEveryValueAndRefusesBadNumbers) {
  TestTempDir tmp;
  const std::string path = tmp.File("Tallyrun.ini");
  {
    std::ofstream out(path, std::ios::binary);
    out << "[context]\n"
           "LoginNodeCode=01\nLoginGroupCode=G1\nLoginUserCode=U7\nLoginUserLevel=3\n"
           "LoginOwnerCode=KWTF\nInDelegateModel=true\nWorkingNodeCode=02\nWorkingDomainCode=D\n"
           "TerminalCode=00001\nTerminalIdentify=T-1\nLoginUserName=张三\nLoginGroupName=财务组\n"
           "loginuserid=42\nLoginTerminal=-5\n";
  }
  TVKTContext ctx;
  LoadReportIdentity(ctx, path);
  EXPECT_EQ(ctx.AsString(),
            "01\r\nG1\r\nU7\r\n3\r\nKWTF\r\n-1\r\n02\r\nD\r\n00001\r\nT-1\r\n张三\r\n财务组\r\n42\r\n-5\r\n");

  // Without a file nothing is filled in, also what was there before.
  LoadReportIdentity(ctx, tmp.File("missing.ini"));
  EXPECT_EQ(ctx.AsString(), TVKTContext().AsString());

  struct Case {
    const char* line;
    const char* key;
  };
  const Case bad[] = {{"LoginUserId=4x", "LoginUserId"},
                      {"LoginTerminal=99999999999", "LoginTerminal"},
                      {"InDelegateModel=yes", "InDelegateModel"}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.line);
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << "[CONTEXT]\nLoginNodeCode=05\n" << c.line << "\n";
    }
    TVKTContext keep;
    keep.SetLoginNodeCode("kept");
    try {
      LoadReportIdentity(keep, path);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
    }
    EXPECT_EQ(keep.LoginNodeCode(), "kept");
  }
}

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
  EXPECT_EQ(form->cdsCondition->State(), dsBrowse);
  EXPECT_EQ(ConditionDateText(form->cdsConditionFromDate), DayText(-30));
  EXPECT_FALSE(form->ClientDataSet1->Active());
  EXPECT_EQ(form->VKTContext1->AsString(), TVKTContext().AsString());
}

TEST_F(ReportTest, QueryShowsTheSumsInIndexOrderRounded) {
  auto form = OpenForm();
  form->Button2->click();
  EXPECT_EQ(form->LastNodeCode(), "09");
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"01/01=12", "01/02=14", "02/01=6"}));

  TDBGridModel* m = form->DBGrid2->Model();
  ASSERT_EQ(m->columnCount(), 4);
  const char* titles[] = {"操作", "类别代码", "售票类别", "数量"};
  for (int c = 0; c < 4; ++c) EXPECT_EQ(m->headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString(), titles[c]);
  ASSERT_EQ(m->rowCount(), 3);
  EXPECT_EQ(m->data(m->index(1, 0), Qt::DisplayRole).toString(), QStringLiteral("售票"));
  EXPECT_EQ(m->data(m->index(1, 2), Qt::DisplayRole).toString(), QStringLiteral("团体售票"));
  EXPECT_EQ(m->data(m->index(1, 3), Qt::DisplayRole).toString(), QStringLiteral("14"));
}

TEST_F(ReportTest, EmptyDateTextsDropTheirBounds) {
  auto form = OpenForm();
  TypeInto(form->DBEdit2, "");
  form->Button2->click();
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"01/01=12", "01/02=14", "02/01=6", "03/01=1"}));

  TypeInto(form->DBEdit1, "");
  form->Button2->click();
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"01/01=12", "01/02=14", "02/01=6", "02/02=7", "03/01=1"}));

  TypeInto(form->DBEdit2, DayText(0));
  form->Button2->click();
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"01/01=12", "01/02=14", "02/01=6", "02/02=7"}));
}

TEST_F(ReportTest, ADateTextThatIsNoDateIsRefusedAndTheOldValueKept) {
  auto form = OpenForm();
  TMessageBoxWatcher boxes;
  TypeInto(form->DBEdit1, "2024-02-30");
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_NE(boxes.Boxes()[0].text.find("2024-02-30"), std::string::npos) << boxes.Boxes()[0].text;
  EXPECT_EQ(form->DBEdit1->text().toStdString(), DayText(-30));
  EXPECT_EQ(ConditionDateText(form->cdsConditionFromDate), DayText(-30));
  form->Button2->click();
  EXPECT_EQ(Rows(*form).size(), 3u);
}

TEST_F(ReportTest, ANodeCodeWithAQuoteIsSentAsOneLiteral) {
  auto form = OpenForm("0'9");
  TMessageBoxWatcher boxes;
  form->Button2->click();
  EXPECT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
  EXPECT_EQ(form->LastNodeCode(), "0'9");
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
  EXPECT_EQ(form->DBEdit1->text().toStdString(), DayText(-30));

  TMessageBoxWatcher boxes;
  form->Button2->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(boxes.Boxes()[0].icon, QMessageBox::Critical);
  EXPECT_EQ(boxes.Boxes()[0].text, "无法连接服务器!");
  EXPECT_FALSE(form->ClientDataSet1->Active());

  // The connect button reads the settings again.
  settings_.Write("09", server_.Port());
  form->Button1->click();
  EXPECT_EQ(form->Label1->Caption(), "连接成功！");
  form->Button2->click();
  EXPECT_EQ(Rows(*form).size(), 3u);
  EXPECT_EQ(boxes.Boxes().size(), 1u);
}

TEST_F(ReportTest, AQueryTheServerRefusesShowsItsTextAndKeepsTheRows) {
  auto form = OpenForm();
  form->Button2->click();
  ASSERT_EQ(Rows(*form).size(), 3u);
  RunSql(server_.Database(), "ALTER TABLE VKT_SALE_SORT RENAME TO VKT_SALE_SORT_GONE");

  TMessageBoxWatcher boxes;
  form->Button2->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_NE(boxes.Boxes()[0].text.find("VKT_SALE_SORT"), std::string::npos) << boxes.Boxes()[0].text;
  EXPECT_EQ(Rows(*form).size(), 3u);

  // The connection stays usable.
  RunSql(server_.Database(), "ALTER TABLE VKT_SALE_SORT_GONE RENAME TO VKT_SALE_SORT");
  form->Button2->click();
  EXPECT_EQ(boxes.Boxes().size(), 1u);
  EXPECT_EQ(Rows(*form).size(), 3u);
}

// A reply built here: rows in any order, amounts of any value.
Variant Reply(const std::vector<std::vector<Variant>>& rows, TFieldType amount_type = ftFMTBcd) {
  TClientDataSet src;
  src.FieldDefs().Add("ACTIONCODE", ftString, 8);
  src.FieldDefs().Add("ACTIONNAME", ftString, 64);
  src.FieldDefs().Add("SALESORT", ftString, 2);
  src.FieldDefs().Add("SORTNAME", ftString, 64);
  TFieldDef& amount = src.FieldDefs().Add("AMOUNT", amount_type, amount_type == ftString ? 10 : 8);
  if (amount_type == ftFMTBcd) amount.SetPrecision(18);
  src.CreateDataSet();
  for (const auto& r : rows) src.AppendRecord(r);
  return src.Data();
}

TEST_F(ReportTest, ResultRowsStandInIndexOrderWhateverOrderTheyCameIn) {
  auto form = OpenForm();
  form->ClientDataSet1->SetData(Reply({
      {Variant("02"), Variant("退票"), Variant("01"), Variant("散客"), Variant(2.5)},
      {Variant("01"), Variant("售票"), Variant("02"), Variant("团体"), Variant(13.5)},
      {Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant(12.5)},
      {Variant("00"), Variant("其他"), Variant("09"), Variant("其他"), Variant()},
      {Variant("01"), Variant("售票"), Variant("03"), Variant("会员"), Variant(-0.5)},
  }));
  EXPECT_EQ(Rows(*form),
            (std::vector<std::string>{"00/09=0", "01/01=12", "01/02=14", "01/03=0", "02/01=2"}));
}

TEST_F(ReportTest, APacketThatDoesNotFitTheFieldsNamesTheField) {
  auto form = OpenForm();
  form->Button2->click();
  ASSERT_EQ(Rows(*form).size(), 3u);
  try {
    form->ClientDataSet1->SetData(
        Reply({{Variant("01"), Variant("售票"), Variant("01"), Variant("散客"), Variant("many")}}, ftString));
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_NE(std::string(e.what()).find("AMOUNT"), std::string::npos) << e.what();
  }
  // The rows of the last query stay.
  EXPECT_EQ(Rows(*form), (std::vector<std::string>{"01/01=12", "01/02=14", "02/01=6"}));
}

TEST_F(ReportTest, ExportWritesTheVisibleFieldsUnderTheDateRange) {
  auto form = OpenForm();
  TMessageBoxWatcher boxes;
  form->btnExport->click();
  EXPECT_EQ(boxes.Texts(), std::vector<std::string>{"请先查询数据！"});
  EXPECT_TRUE(opened_.empty());
  boxes.Clear();

  form->Button2->click();
  // Dates edited after the query name the sheet; the rows stay those of the query.
  TypeInto(form->DBEdit2, DayText(1));
  form->btnExport->click();
  ASSERT_TRUE(boxes.Boxes().empty()) << boxes.Boxes()[0].text;
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], form->scExcelExport1->FileName());

  const Workbook wb = ReadWorkbook(opened_[0]);
  EXPECT_EQ(wb.sheet_names, std::vector<std::string>{DayText(-30) + " ~ " + DayText(1)});
  ASSERT_EQ(wb.rows.size(), 4u);
  EXPECT_EQ(wb.rows[0], (std::vector<std::string>{"操作", "类别代码", "售票类别", "数量"}));
  EXPECT_EQ(wb.rows[1], (std::vector<std::string>{"售票", "01", "散客售票", "12"}));
  EXPECT_EQ(wb.rows[2], (std::vector<std::string>{"售票", "02", "团体售票", "14"}));
  EXPECT_EQ(wb.rows[3], (std::vector<std::string>{"退票", "01", "散客售票", "6"}));
  EXPECT_EQ(wb.numeric[1], (std::vector<bool>{false, false, false, true}));

  // A time of day in a date puts a ':' in the name, which a sheet cannot hold.
  TypeInto(form->DBEdit1, DayText(-30) + " 08:15:00");
  form->btnExport->click();
  ASSERT_EQ(opened_.size(), 2u);
  const std::string wanted = ValidWorksheetName(DayText(-30) + " 08:15:00 ~ " + DayText(1));
  EXPECT_EQ(ReadWorkbook(opened_[1]).sheet_names, std::vector<std::string>{wanted});
  EXPECT_EQ(wanted.size(), 31u);
}

TEST_F(ReportTest, WhenNothingOpensTheWorkbookTheMessageSaysWhereItIs) {
  auto form = OpenForm();
  form->Button2->click();
  form->scExcelExport1->Opener = [](const std::string&) { return false; };
  TMessageBoxWatcher boxes;
  form->btnExport->click();
  ASSERT_EQ(boxes.Boxes().size(), 1u);
  const std::string path = form->scExcelExport1->FileName();
  ASSERT_FALSE(path.empty());
  EXPECT_NE(boxes.Boxes()[0].text.find(path), std::string::npos) << boxes.Boxes()[0].text;
  EXPECT_EQ(ReadWorkbook(path).rows.size(), 4u);

  // A folder that cannot take the file: the failure reaches the error box too.
  form->scExcelExport1->OutputFolder = tmp_.File("no/such/folder");
  form->btnExport->click();
  ASSERT_EQ(boxes.Boxes().size(), 2u);
  EXPECT_NE(boxes.Boxes()[1].text.find("no/such/folder"), std::string::npos) << boxes.Boxes()[1].text;
}

}  // namespace
