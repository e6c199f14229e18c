// Client data set: loading a packet of 8 fields (short codes, Chinese
// names, integers, doubles, time stamps) into a data set with a two-field
// index, against the same rows inserted into an in-memory SQLite table and
// read back with ORDER BY on the same two fields; and writing the loaded
// rows back into a packet. Sizes of 10,000 and 100,000 rows.
//
// Heap. A counting allocator (global operator new and delete, by the
// blocks' usable sizes) measures each load: peak_bytes is the most the
// heap held above what it held before the load, retained_bytes what it
// still holds for the loaded rows after it; both also as multiples of the
// packet's size. A cold load starts after the freed memory of the one
// before went back to the system (malloc_trim), so its pages are fresh; a
// warm one reuses it.
//
// Each benchmark runs in repetitions, reported as mean, median and spread.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "bench/BenchRows.h"
#include "platform/db/DBClient.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace {

std::atomic<size_t> g_heap{0};
std::atomic<size_t> g_peak{0};

void* Counted(void* p) {
  if (!p) throw std::bad_alloc();
  const size_t now = g_heap.fetch_add(malloc_usable_size(p), std::memory_order_relaxed) + malloc_usable_size(p);
  size_t peak = g_peak.load(std::memory_order_relaxed);
  while (now > peak && !g_peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
  }
  return p;
}

void Uncounted(void* p) {
  if (!p) return;
  g_heap.fetch_sub(malloc_usable_size(p), std::memory_order_relaxed);
  std::free(p);
}

// The heap during one measured stretch.
struct THeapWatch {
  size_t before = g_heap.load();
  THeapWatch() { g_peak.store(before); }
  double Peak() const { return static_cast<double>(g_peak.load() - before); }
  double Held() const { return static_cast<double>(g_heap.load() - before); }
};

void AddHeapCounters(benchmark::State& state, double peak, double retained, size_t packet) {
  state.counters["packet_bytes"] = static_cast<double>(packet);
  state.counters["peak_bytes"] = peak;
  state.counters["retained_bytes"] = retained;
  state.counters["peak_x_packet"] = peak / static_cast<double>(packet);
  state.counters["retained_x_packet"] = retained / static_cast<double>(packet);
}

constexpr int kRepetitions = 7;

// Arguments: rows, and 1 for a cold heap, 0 for a warm one.
void BM_DataSetLoadWithIndex(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const bool cold = state.range(1) != 0;
  const std::string& bytes = bench_rows::PacketBytes(rows);
  double peak = 0, retained = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* ds = new TClientDataSet;
    ds->SetIndexFieldNames("ACTIONCODE;SALESORT");
    if (cold) malloc_trim(0);
    THeapWatch heap;
    state.ResumeTiming();
    ds->SetDataBytes(bytes);
    benchmark::DoNotOptimize(ds->RecordCount());
    state.PauseTiming();
    peak = std::max(peak, heap.Peak());
    retained = heap.Held();
    if (ds->RecordCount() != rows) state.SkipWithError("row count");
    delete ds;
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  AddHeapCounters(state, peak, retained, bytes.size());
}
BENCHMARK(BM_DataSetLoadWithIndex)
    ->ArgNames({"rows", "cold"})
    ->ArgsProduct({{10000, bench_rows::kRows}, {1, 0}})
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

// The same load through the packet model: decoded first, then made rows.
void BM_DataSetLoadThroughModel(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& bytes = bench_rows::PacketBytes(rows);
  double peak = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* ds = new TClientDataSet;
    ds->SetIndexFieldNames("ACTIONCODE;SALESORT");
    THeapWatch heap;
    state.ResumeTiming();
    ds->SetDataPacket(DecodeDataPacket(bytes));
    benchmark::DoNotOptimize(ds->RecordCount());
    state.PauseTiming();
    peak = std::max(peak, heap.Peak());
    delete ds;
    state.ResumeTiming();
  }
  state.counters["rows"] = rows;
  state.counters["peak_x_packet"] = peak / static_cast<double>(bytes.size());
}
BENCHMARK(BM_DataSetLoadThroughModel)
    ->ArgNames({"rows"})
    ->Arg(bench_rows::kRows)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_SQLiteInsertOrderBy(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const TDataPacket p = DecodeDataPacket(bench_rows::PacketBytes(rows));
  for (auto _ : state) {
    sqlite3* db = nullptr;
    sqlite3_open(":memory:", &db);
    Check(sqlite3_exec(db,
                       "CREATE TABLE t (SEATCODE TEXT, CUSTNAME TEXT, ACTIONCODE TEXT, SALESORT INTEGER, "
                       "QTY INTEGER, PRICE REAL, AMOUNT REAL, SOLDAT REAL)",
                       nullptr, nullptr, nullptr),
          db);
    Check(sqlite3_exec(db, "BEGIN", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* ins = nullptr;
    Check(sqlite3_prepare_v2(db, "INSERT INTO t VALUES (?,?,?,?,?,?,?,?)", -1, &ins, nullptr), db);
    for (const auto& row : p.Rows) {
      const auto& v = row.Values;
      sqlite3_bind_text(ins, 1, v[0].Str.data(), static_cast<int>(v[0].Str.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 2, v[1].Str.data(), static_cast<int>(v[1].Str.size()), SQLITE_STATIC);
      sqlite3_bind_text(ins, 3, v[2].Str.data(), static_cast<int>(v[2].Str.size()), SQLITE_STATIC);
      sqlite3_bind_int64(ins, 4, v[3].Int);
      sqlite3_bind_int64(ins, 5, v[4].Int);
      sqlite3_bind_double(ins, 6, v[5].Float);
      sqlite3_bind_double(ins, 7, v[6].Float);
      sqlite3_bind_double(ins, 8, v[7].Float);
      Check(sqlite3_step(ins), db);
      sqlite3_reset(ins);
    }
    sqlite3_finalize(ins);
    Check(sqlite3_exec(db, "COMMIT", nullptr, nullptr, nullptr), db);
    sqlite3_stmt* sel = nullptr;
    Check(sqlite3_prepare_v2(db, "SELECT * FROM t ORDER BY ACTIONCODE, SALESORT", -1, &sel, nullptr), db);
    int64_t sum = 0;
    while (sqlite3_step(sel) == SQLITE_ROW) {
      for (int c = 0; c < 3; ++c) sum += sqlite3_column_bytes(sel, c), (void)sqlite3_column_text(sel, c);
      sum += sqlite3_column_int64(sel, 3) + sqlite3_column_int64(sel, 4);
      sum += static_cast<int64_t>(sqlite3_column_double(sel, 5) + sqlite3_column_double(sel, 6) +
                                  sqlite3_column_double(sel, 7));
    }
    benchmark::DoNotOptimize(sum);
    sqlite3_finalize(sel);
    sqlite3_close(db);
  }
  state.counters["rows"] = rows;
}
BENCHMARK(BM_SQLiteInsertOrderBy)
    ->ArgNames({"rows"})
    ->Arg(10000)
    ->Arg(bench_rows::kRows)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_DataSetWritePacket(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  TClientDataSet ds;
  ds.SetIndexFieldNames("ACTIONCODE;SALESORT");
  ds.SetDataBytes(bench_rows::PacketBytes(rows));
  size_t size = 0;
  for (auto _ : state) {
    Variant v = ds.Data();
    size = VarArrayBytes(v).size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["packet_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DataSetWritePacket)
    ->ArgNames({"rows"})
    ->Arg(bench_rows::kRows)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

// Every allocation of the program goes through the counter (the nothrow
// forms of the library call these).
void* operator new(size_t n) { return Counted(std::malloc(n ? n : 1)); }
void* operator new[](size_t n) { return Counted(std::malloc(n ? n : 1)); }
void operator delete(void* p) noexcept { Uncounted(p); }
void operator delete[](void* p) noexcept { Uncounted(p); }
void operator delete(void* p, size_t) noexcept { Uncounted(p); }
void operator delete[](void* p, size_t) noexcept { Uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { Uncounted(p); }

BENCHMARK_MAIN();
