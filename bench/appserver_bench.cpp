// The application server under load on loopback:
//  - calls per second of a one-row GetData from 1, 8 and 32 clients at once
//    (each client thread with its own connection);
//  - a GetData of 100,000 rows: SQLite's run of the statement and the
//    server's build of the packet, each iteration timing both on the same
//    rows (build_over_query is the goal's ratio, at most 1);
//  - the same GetData measured on the client over a raw socket: from the
//    request written to the reply's first byte and to its last byte read;
//  - the whole call through the broker's proxy (the reply read into a
//    variant as the programs read it).
// Large sizes run a fixed number of iterations in five repetitions, so that
// their medians are reported.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>

#include "ORB/kxORBClient.h"
#include "ORB/kxORBCore.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServer.h"
#include "appserver/ResultPacket.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"
#include "platform/net/TcpClient.h"

namespace {

const char* const kBigSql = "SELECT ID, CODE, NAME, QTY, PRICE, T FROM BIG";
const char* const kSmallSql = "SELECT CODE, NAME, QTY FROM BIG WHERE ID = 7";

using Clock = std::chrono::steady_clock;

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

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

// The GetData request frame, as the client's transport sends it.
std::string GetDataFrame(const std::string& sql) {
  TkxDataBuffer b;
  b.WriteSmallInt(ORBVersion);
  b.WriteSmallInt(MsgRequest);
  for (int i = 0; i < 7; ++i) b.WriteRawString("");
  b.WriteInteger(999);
  b.WriteString("ITPDBPipe");
  b.WriteString("GetData");
  b.WriteString("");
  b.WriteString(sql);
  const std::string body(reinterpret_cast<const char*>(b.Stream().Memory()), b.Stream().Size());
  std::string packed(compressBound(body.size()), '\0');
  uLongf n = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(), 1);
  packed.resize(n);
  std::string f = "KXTP";
  for (uint32_t v : {0u, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(body.size())})
    for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  return f + packed;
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

// SQLite's run of the statement and the build of its packet, on the same
// rows in each iteration; the time reported is the build's.
void BM_BigGetData_BuildOverQuery(benchmark::State& state) {
  TAppDatabase db(Server().db);
  double query = 0, build = 0;
  size_t bytes = 0;
  for (auto _ : state) {
    const auto t0 = Clock::now();
    const TSqlResult r = db.Query(kBigSql);
    const auto t1 = Clock::now();
    const std::string p = BuildResultPacket(r);
    const auto t2 = Clock::now();
    bytes = p.size();
    query += Ms(t1 - t0);
    build += Ms(t2 - t1);
    state.SetIterationTime(std::chrono::duration<double>(t2 - t1).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["query_ms"] = query / n;
  state.counters["build_ms"] = build / n;
  state.counters["build_over_query"] = build / query;
  state.counters["packet_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_BigGetData_BuildOverQuery)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

// Measured on the client: the request frame is written, then the reply
// frame is read whole; time to its first byte and to its last.
void BM_BigGetData_Transfer(benchmark::State& state) {
  const std::string request = GetDataFrame(kBigSql);
  TIdTCPClient c;
  c.Port = Server().server->Port();
  c.Connect();
  c.SetReadTimeout(120000);
  std::string payload;
  double first = 0, last = 0;
  uint64_t wire = 0;
  for (auto _ : state) {
    uint8_t header[16];
    const auto t0 = Clock::now();
    c.Write(request.data(), request.size());
    c.ReadExact(header, 1);
    const auto t1 = Clock::now();
    c.ReadExact(header + 1, 15);
    const uint32_t packed = header[8] | header[9] << 8 | header[10] << 16 | static_cast<uint32_t>(header[11]) << 24;
    payload.resize(packed);
    c.ReadExact(payload.data(), packed);
    const auto t2 = Clock::now();
    first += Ms(t1 - t0);
    last += Ms(t2 - t0);
    wire = 16 + packed;
    state.SetIterationTime(std::chrono::duration<double>(t2 - t0).count());
  }
  const double n = static_cast<double>(state.iterations());
  state.counters["to_first_byte_ms"] = first / n;
  state.counters["to_last_byte_ms"] = last / n;
  state.counters["wire_bytes"] = static_cast<double>(wire);
}
BENCHMARK(BM_BigGetData_Transfer)
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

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
BENCHMARK(BM_BigGetData_WholeCall)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(10)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

}  // namespace

BENCHMARK_MAIN();
