// The report's two heavy paths, each with 100,000 rows:
//  - the export of a data set of 4 visible columns (Chinese texts and
//    numbers) to a workbook through the export component, without opening
//    it, against libxlsxwriter writing the same cells directly;
//  - a reply of 100,000 rows arriving at the report form: the packet loaded
//    into the result data set (index and calculated field included) until
//    the grid has painted its first screen.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QDir>
#include <QPixmap>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include <xlsxwriter.h>

#include "client/VKTStartup.h"
#include "platform/db/DBClient.h"
#include "platform/forms/DBCtrls.h"
#include "report/scExcelExport.h"
#include "report/uReport.h"

namespace {

// Row count for the cells, the export and the reply alike. Raising it past about 271,000 would
// overflow the int product i * 7919 used below.
constexpr int kRows = 100000;

// Both lists are indexed modulo 6 in TheCells, so a change in length needs the same change there.
const char* const kActions[] = {"售票", "退票", "换票", "重打票", "赠票", "预订出票"};
const char* const kSorts[] = {"散客售票", "团体售票", "会员售票", "电话预订", "网络售票", "工作票"};

struct Cells {
  std::vector<std::string> action, sort, sort_name;
  std::vector<int> amount;
};

// Built once, on the first call, and shared by both export paths and the reply, so they handle the
// same texts. Row 100, for example, gets "赠票3" (100 % 6 = 4, 100 % 97 = 3), code "40", "网络售票100"
// and amount 791900 % 100000 = 91900.
const Cells& TheCells() {
  static const Cells cells = [] {
    Cells c;
    for (int i = 0; i < kRows; ++i) {
      c.action.push_back(std::string(kActions[i % 6]) + std::to_string(i % 97));
      char code[8];
      std::snprintf(code, sizeof code, "%02d", i % 60);
      c.sort.push_back(code);
      c.sort_name.push_back(std::string(kSorts[(i / 6) % 6]) + std::to_string(i));
      c.amount.push_back((i * 7919) % 100000);
    }
    return c;
  }();
  return cells;
}

// The data set the export reads: four visible fields, in index order.
struct ExportData {
  // Declared before ds, so it is destroyed after it.
  TComponent owner;
  TClientDataSet ds;
  ExportData() {
    const char* names[] = {"ACTIONNAME", "SALESORT", "SORTNAME"};
    const int sizes[] = {64, 2, 64};
    for (int i = 0; i < 3; ++i) {
      // The fields are made before CreateDataSet, and their order here is the order of the values
      // given to AppendRecord.
      auto* f = new TStringField(&owner);
      f->SetFieldName(names[i]);
      f->SetSize(sizes[i]);
      f->SetDataSet(&ds);
    }
    auto* n = new TIntegerField(&owner);
    n->SetFieldName("AMOUNT1");
    n->SetDataSet(&ds);
    ds.CreateDataSet();
    const Cells& c = TheCells();
    ds.DisableControls();
    for (int i = 0; i < kRows; ++i) {
      ds.AppendRecord(
          {Variant(c.action[static_cast<size_t>(i)].c_str()), Variant(c.sort[static_cast<size_t>(i)].c_str()),
           Variant(c.sort_name[static_cast<size_t>(i)].c_str()), Variant(c.amount[static_cast<size_t>(i)])});
    }
    ds.EnableControls();
    ds.First();
  }
};

std::string OutFile(const char* name) { return QDir::tempPath().toStdString() + "/" + name; }

void BM_ExportThroughComponent(benchmark::State& state) {
  // Static because the benchmark library may call this function several times while it settles the
  // iteration count; the filling stays outside the timed loop.
  static ExportData data;
  TscExcelExport exporter;
  exporter.Dataset = &data.ds;
  exporter.WorksheetName = "2024-05-01 ~ 2024-05-31";
  exporter.ExcelVisible = false;
  exporter.OutputFolder = QDir::tempPath().toStdString();
  for (auto _ : state) {
    exporter.ExportDataset();
    // Deleting the exported workbook is kept out of the measured time.
    state.PauseTiming();
    std::remove(exporter.FileName().c_str());
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ExportThroughComponent)->Unit(benchmark::kMillisecond)->MinTime(3);

void BM_ExportDirectLibxlsxwriter(benchmark::State& state) {
  const Cells& c = TheCells();
  const std::string path = OutFile("report-bench-direct.xlsx");
  const char* titles[] = {"操作", "类别代码", "售票类别", "数量"};
  for (auto _ : state) {
    lxw_workbook* wb = workbook_new(path.c_str());
    lxw_worksheet* ws = workbook_add_worksheet(wb, "2024-05-01 ~ 2024-05-31");
    lxw_format* format = workbook_add_format(wb);
    format_set_font_name(format, "MS Sans Serif");
    for (lxw_col_t col = 0; col < 4; ++col) worksheet_write_string(ws, 0, col, titles[col], format);
    for (int i = 0; i < kRows; ++i) {
      // Row 0 holds the titles, so cell i goes to row i + 1.
      const auto row = static_cast<lxw_row_t>(i + 1);
      const auto at = static_cast<size_t>(i);
      worksheet_write_string(ws, row, 0, c.action[at].c_str(), format);
      worksheet_write_string(ws, row, 1, c.sort[at].c_str(), format);
      worksheet_write_string(ws, row, 2, c.sort_name[at].c_str(), format);
      worksheet_write_number(ws, row, 3, c.amount[at], format);
    }
    // Closing assembles and writes the file and frees the workbook with its sheet and format, so
    // it belongs in the timed loop and each pass starts from workbook_new.
    if (workbook_close(wb) != LXW_NO_ERROR) state.SkipWithError("workbook_close failed");
  }
  std::remove(path.c_str());
  state.SetItemsProcessed(state.iterations() * kRows);
}
BENCHMARK(BM_ExportDirectLibxlsxwriter)->Unit(benchmark::kMillisecond)->MinTime(3);

// A reply as the server sends it: the statement's five columns.
Variant ReplyPacket() {
  TClientDataSet src;
  src.FieldDefs().Add("ACTIONCODE", ftString, 8);
  src.FieldDefs().Add("ACTIONNAME", ftString, 64);
  src.FieldDefs().Add("SALESORT", ftString, 2);
  src.FieldDefs().Add("SORTNAME", ftString, 64);
  src.FieldDefs().Add("AMOUNT", ftFMTBcd, 8).SetPrecision(18);
  src.CreateDataSet();
  const Cells& c = TheCells();
  for (int i = 0; i < kRows; ++i) {
    // Counting down from cell 99999 makes the sort codes arrive as 39, 38, ... 00, 59, ..., which
    // leaves real work for the index.
    const auto at = static_cast<size_t>(kRows - 1 - i);  // not in index order
    // Gives distinct six-digit codes from 100000 to 199999, as 7919 shares no factor with 100000;
    // i = 1 gives 107919.
    const std::string code = std::to_string(100000 + (i * 7919) % kRows);
    src.AppendRecord({Variant(code.c_str()), Variant(c.action[at].c_str()), Variant(c.sort[at].c_str()),
                      Variant(c.sort_name[at].c_str()), Variant(c.amount[at] + 0.5)});
  }
  // Folds the appended rows into the base data, so that the packet doesn't carry them as pending
  // inserts.
  src.MergeChangeLog();
  return src.Data();
}

void BM_ReplyToGridReady(benchmark::State& state) {
  static const Variant packet = ReplyPacket();
  TForm1 form(QDir::tempPath().toStdString() + "/no-identity.ini");
  form.resize(760, 480);
  form.show();
  // Lets the first show and layout finish before timing starts.
  QApplication::processEvents();
  for (auto _ : state) {
    form.ClientDataSet1->SetData(packet);
    QApplication::processEvents();
    // grab() renders the grid synchronously, so the painting is counted even on the offscreen
    // platform.
    const QPixmap shown = form.DBGrid2->grab();
    benchmark::DoNotOptimize(shown.width());
    state.PauseTiming();
    if (form.DBGrid2->Model()->rowCount() != kRows) state.SkipWithError("grid does not show every row");
    // Closing, and handling the events that follow, happens untimed, so every pass loads into a
    // closed data set.
    form.ClientDataSet1->Close();
    QApplication::processEvents();
    state.ResumeTiming();
  }
}
BENCHMARK(BM_ReplyToGridReady)->Unit(benchmark::kMillisecond)->MinTime(3);

}  // namespace

int main(int argc, char** argv) {
  // Must come before QApplication, which picks its platform plugin on construction; a value
  // already set in the environment wins.
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  // Constructed before the application object and so destroyed after it.
  TVKTUnits units;
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
