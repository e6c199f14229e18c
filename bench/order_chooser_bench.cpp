// The order chooser on a database of 100,000 orders of one performance
// (AddSyntheticOrders), served by an application server in this process
// over loopback:
//  - a search answering 20,000 of them, from the reply packet to the grid
//    ready to paint (cdsOrder with its descending index, the two lookup
//    fields, the calculated product column and the order filter; the grid's
//    model told and the first screen of cells read), against loading the
//    same packet into a plain client data set;
//  - OK's order-detail statement with its eight joins, against a one-row
//    select of an order by its primary key, both through the data pipe.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <QApplication>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "appserver/AppDatabase.h"
#include "appserver/AppServer.h"
#include "appserver/ChooserServices.h"
#include "appserver/DemoDatabase.h"
#include "appserver/TicketServices.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"
#include "client/VKTClientDataSet.h"
#include "client/VKTContext.h"
#include "client/uCADBPipe.h"
#include "client/uCAKernel.h"
#include "platform/db/DBClient.h"
#include "platform/forms/DBCtrls.h"
#include "platform/rtl/DateUtils.h"
#include "platform/rtl/Variants.h"
#include "reprint/uCDReGroundOrderSearch.h"
#include "reprint/uUIReGroundOrderSearch.h"
#include "shell/VKTClientCLX.h"
#include "shell/uCABackGroundReclaim.h"

namespace {

using uCDReGroundOrderSearch::CDReGroundOrderSearch;
using uCDReGroundOrderSearch::TCDReGroundOrderSearch;

constexpr int kOrders = 100000;
const char kProduct[] = "P0000001";
const char kDetailOrder[] = "S0012345";

std::string OperatorContext() {
  TVKTContext c;
  c.SetLoginNodeCode("01");
  c.SetLoginGroupCode("G0101");
  c.SetLoginUserCode("U0001");
  c.SetLoginUserLevel("N");
  c.SetWorkingNodeCode("01");
  c.SetTerminalCode("T0001");
  c.SetShellForm("KWTF", "DEMO");
  return c.AsString();
}

// The database, the server on it and a chooser whose lists are loaded.
struct TBench {
  std::string dir;
  std::string db;
  std::unique_ptr<TAppServer> server;
  std::thread loop;
  std::string context = OperatorContext();
  std::unique_ptr<uUIReGroundOrderSearch::TUIReGroundOrderSearch> form;
  Variant reply;  // the search's answer: about 20,000 orders
  int answered = 0;

  TBench() {
    char tmpl[] = "/tmp/vkt-order-chooser-bench.XXXXXX";
    dir = mkdtemp(tmpl);
    db = dir + "/orders.sqlite";
    {
      TAppDatabase d(db, true);
      EnsureServerSchema(d);
      EnsureDemoData(d);
      AddSyntheticOrders(d, kOrders);
      // Every table of the order-detail statement is to be searched by an index, never scanned.
      const TSqlResult plan =
          d.Query("EXPLAIN QUERY PLAN " + TCDReGroundOrderSearch::OrderDetailStatement(kDetailOrder));
      std::printf("order-detail plan:\n");
      for (size_t r = 0; r < plan.RowCount; ++r)
        std::printf("  %s\n", std::string(plan.TextOf(plan.At(r, plan.Columns.size() - 1))).c_str());
    }
    Initialize_TPSecurity();
    Initialize_TPDBPipe();
    Initialize_ChooserServices();
    Initialize_TicketServices();
    TAppServerOptions o;
    o.Port = 0;
    o.Database = db;
    server = std::make_unique<TAppServer>(o);
    server->Start();
    loop = std::thread([this] { server->Run(); });
    ORB()->SetHost("127.0.0.1");
    ORB()->SetPort(server->Port());

    form = std::make_unique<uUIReGroundOrderSearch::TUIReGroundOrderSearch>(nullptr);
    uUIReGroundOrderSearch::UIReGroundOrderSearch = form.get();
    form->SnapIn->SetContext(context);
    TCDReGroundOrderSearch& m = *CDReGroundOrderSearch;
    m.ProductCode = kProduct;
    m.ProductTitle = "话剧《茶馆》";
    m.GetGroupBrief();
    m.ResetConditionByOrder();  // loads the lists of the empty group and sets the order filter
    // The synthetic orders spread evenly over the week up to today: from
    // yesterday 14:24 on, 1.4 days of it, a fifth of them.
    m.cdsConditionByOrder->Edit();
    m.cdsConditionByOrderBHAPPENTIME->SetAsDateTime(IncDay(Date(), -1) + 0.6);
    m.cdsConditionByOrder->Post();
    TCABackGroundReclaim reclaim;
    reply = reclaim.GetOrderBySaleInfo(context, m.cdsConditionByOrder->Data());
    m.cdsOrder->SetData(reply);
    TClientDataSet plain;
    plain.SetData(reply);
    answered = plain.RecordCount();
    std::printf("search answer: %d orders in %zu bytes, %d shown after the order filter\n", answered,
                VarArrayBytes(reply).size(), m.cdsOrder->RecordCount());
  }

  ~TBench() {
    form.reset();
    uUIReGroundOrderSearch::UIReGroundOrderSearch = nullptr;
    ORB()->SetConnected(false);
    server->Stop();
    loop.join();
    server.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    rmdir(dir.c_str());
  }
};

// Made in main, while the application object exists, and freed before it.
TBench* g_bench = nullptr;
TBench& Bench() { return *g_bench; }

// Reads the cells of the first screen, as painting does.
void ReadFirstScreen(const TDBGridModel& model) {
  const int rows = std::min(model.rowCount(), 25);
  for (int r = 0; r < rows; ++r)
    for (int c = 0; c < model.columnCount(); ++c)
      benchmark::DoNotOptimize(model.data(model.index(r, c), Qt::DisplayRole));
}

void BM_SearchAnswerToGrid(benchmark::State& state) {
  TBench& b = Bench();
  TCDReGroundOrderSearch& m = *CDReGroundOrderSearch;
  const TDBGridModel& model = *b.form->VKTDBGrid1->Model();
  for (auto _ : state) {
    m.cdsOrder->SetData(b.reply);
    ReadFirstScreen(model);
  }
  state.counters["answered"] = b.answered;
  state.counters["shown"] = m.cdsOrder->RecordCount();
  state.SetItemsProcessed(state.iterations() * b.answered);
}

void BM_SearchAnswerToPlainDataSet(benchmark::State& state) {
  TBench& b = Bench();
  TClientDataSet plain;
  for (auto _ : state) {
    plain.SetData(b.reply);
    benchmark::DoNotOptimize(plain.RecordCount());
  }
  state.counters["rows"] = plain.RecordCount();
  state.SetItemsProcessed(state.iterations() * b.answered);
}

void BM_OrderDetailStatement(benchmark::State& state) {
  TBench& b = Bench();
  const std::string sql = TCDReGroundOrderSearch::OrderDetailStatement(kDetailOrder);
  TClientDataSet detail;
  for (auto _ : state) {
    TCADBPipe pipe;
    detail.SetData(pipe.GetData(b.context, sql));
  }
  if (detail.RecordCount() != 1) state.SkipWithError("the order-detail statement gave no row");
}

void BM_OneRowByPrimaryKey(benchmark::State& state) {
  TBench& b = Bench();
  const std::string sql =
      std::string("SELECT * FROM VKT_ORDER WHERE NODECODE = '01' AND ORDERCODE = '") + kDetailOrder + "'";
  TClientDataSet row;
  for (auto _ : state) {
    TCADBPipe pipe;
    row.SetData(pipe.GetData(b.context, sql));
  }
  if (row.RecordCount() != 1) state.SkipWithError("the select gave no row");
}

BENCHMARK(BM_SearchAnswerToGrid)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_SearchAnswerToPlainDataSet)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_OrderDetailStatement)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_OneRowByPrimaryKey)->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto bench = std::make_unique<TBench>();
  g_bench = bench.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  g_bench = nullptr;
  bench.reset();
  return 0;
}
