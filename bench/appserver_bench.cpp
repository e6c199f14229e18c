// The application server under load on loopback:
//  - calls per second of a one-row GetData from 1, 8 and 32 clients at once
//    (each client thread with its own connection);
//  - a GetData of 100,000 rows, in its parts: running the SQL on SQLite,
//    building the data packet, and the whole call through the broker (the
//    transfer being the whole call less the other two).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ORB/kxORBClient.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServer.h"
#include "appserver/ResultPacket.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"

namespace {

const char* const kBigSql = "SELECT ID, CODE, NAME, QTY, PRICE, T FROM BIG";
const char* const kSmallSql = "SELECT CODE, NAME, QTY FROM BIG WHERE ID = 7";

struct TBenchServer {
  std::string dir;
  std::string db;
  std::unique_ptr<TAppServer> server;
  std::thread loop;

  TBenchServer() {
    char tmpl[] = "/tmp/vkt-appserver-bench.XXXXXX";
    dir = mkdtemp(tmpl);
    db = dir + "/bench.sqlite";
    {
      TAppDatabase d(db, true);
      d.Exec(
          "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, CODE VARCHAR(12), NAME VARCHAR(40), QTY INTEGER, "
          "PRICE NUMERIC(10,2), T TIMESTAMP);"
          "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
          "INSERT INTO BIG SELECT x, 'C' || x, '座位' || x || '号', x % 17, x * 1.25, "
          "'2024-06-' || printf('%02d', 1 + x % 28) || ' 10:00:00' FROM c;");
    }
    Initialize_TPSecurity();
    Initialize_TPDBPipe();
    TAppServerOptions o;
    o.Port = 0;
    o.Database = db;
    server = std::make_unique<TAppServer>(o);
    server->Start();
    loop = std::thread([this] { server->Run(); });
  }
  ~TBenchServer() {
    server->Stop();
    loop.join();
    server.reset();
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
    rmdir(dir.c_str());
  }
};

TBenchServer& Server() {
  static TBenchServer s;
  return s;
}

void BM_SmallGetData(benchmark::State& state) {
  const uint16_t port = Server().server->Port();
  TkxORBClient client;
  client.SetPort(port);
  for (auto _ : state) {
    TTPDBPipe proxy(&client);
    Variant v = proxy.GetData("", kSmallSql);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_SmallGetData)->Threads(1)->Threads(8)->Threads(32)->UseRealTime()->MinTime(2.0);

void BM_BigGetData_SQLite(benchmark::State& state) {
  TAppDatabase db(Server().db);
  for (auto _ : state) {
    TSqlResult r = db.Query(kBigSql);
    benchmark::DoNotOptimize(r.RowCount);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BigGetData_SQLite)->Unit(benchmark::kMillisecond);

void BM_BigGetData_BuildPacket(benchmark::State& state) {
  TAppDatabase db(Server().db);
  const TSqlResult r = db.Query(kBigSql);
  size_t bytes = 0;
  for (auto _ : state) {
    std::string p = BuildResultPacket(r);
    bytes = p.size();
    benchmark::DoNotOptimize(p);
  }
  state.counters["packet_bytes"] = static_cast<double>(bytes);
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BigGetData_BuildPacket)->Unit(benchmark::kMillisecond);

void BM_BigGetData_WholeCall(benchmark::State& state) {
  TkxORBClient client;
  client.SetPort(Server().server->Port());
  client.SetReadTimeout(120000);
  for (auto _ : state) {
    TTPDBPipe proxy(&client);
    Variant v = proxy.GetData("", kBigSql);
    benchmark::DoNotOptimize(v);
  }
  state.SetItemsProcessed(state.iterations() * 100000);
}
BENCHMARK(BM_BigGetData_WholeCall)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
