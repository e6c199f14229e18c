// Client data set: loading a 100,000-row packet of 8 fields (short codes,
// Chinese names, integers, doubles, time stamps) into a data set with a
// two-field index, against the same rows inserted into an in-memory SQLite
// table and read back with ORDER BY on the same two fields; and writing the
// loaded rows back into a packet.
#include <benchmark/benchmark.h>
#include <malloc.h>
#include <sqlite3.h>

#include <string>

#include "platform/db/DBClient.h"
#include "bench/BenchRows.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace {

using bench_rows::kRows;
using bench_rows::MakePacket;
using bench_rows::PacketBytes;

// Bytes in use from the heap, large blocks mapped on their own included.
size_t HeapInUse() {
  struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

void BM_DataSetLoadWithIndex(benchmark::State& state) {
  const std::string& bytes = PacketBytes();
  double retained = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto* ds = new TClientDataSet;
    ds->SetIndexFieldNames("ACTIONCODE;SALESORT");
    malloc_trim(0);
    size_t before = HeapInUse();
    state.ResumeTiming();
    ds->SetDataBytes(bytes);
    benchmark::DoNotOptimize(ds->RecordCount());
    state.PauseTiming();
    retained = static_cast<double>(HeapInUse() - before);
    if (ds->RecordCount() != kRows) state.SkipWithError("row count");
    delete ds;
    state.ResumeTiming();
  }
  state.counters["rows"] = kRows;
  state.counters["packet_bytes"] = static_cast<double>(bytes.size());
  state.counters["retained_bytes"] = retained;
  state.counters["memory_x_packet"] = retained / static_cast<double>(bytes.size());
}
BENCHMARK(BM_DataSetLoadWithIndex)->Unit(benchmark::kMillisecond);

void Check(int rc, sqlite3* db) {
  if (rc != SQLITE_OK && rc != SQLITE_DONE && rc != SQLITE_ROW) throw std::runtime_error(sqlite3_errmsg(db));
}

void BM_SQLiteInsertOrderBy(benchmark::State& state) {
  const TDataPacket p = DecodeDataPacket(PacketBytes());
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
  state.counters["rows"] = kRows;
}
BENCHMARK(BM_SQLiteInsertOrderBy)->Unit(benchmark::kMillisecond);

void BM_DataSetWritePacket(benchmark::State& state) {
  TClientDataSet ds;
  ds.SetIndexFieldNames("ACTIONCODE;SALESORT");
  ds.SetDataBytes(PacketBytes());
  size_t size = 0;
  for (auto _ : state) {
    Variant v = ds.Data();
    size = VarArrayBytes(v).size();
    benchmark::DoNotOptimize(size);
  }
  state.counters["packet_bytes"] = static_cast<double>(size);
}
BENCHMARK(BM_DataSetWritePacket)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
