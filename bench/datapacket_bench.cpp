// Data packet codec: decoding and writing packets of 10,000 and 100,000
// rows of 8 fields (short codes, Chinese names, integers, doubles, time
// stamps), in repetitions reported as mean, median and spread.
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchRows.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace {

// Measures the codec in both directions on the same prepared packets. Each benchmark obtains its
// input before the timed loop, so building the rows is not counted, and passes its result to
// DoNotOptimize so that the work is not removed. Throughput in both is based on the encoded size.
constexpr int kRepetitions = 7;

void BM_DataPacketDecode(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  const std::string& bytes = bench_rows::PacketBytes(rows);
  for (auto _ : state) {
    // The packet is destroyed within the iteration, so freeing its rows is timed along with
    // decoding.
    TDataPacket p = DecodeDataPacket(bytes);
    benchmark::DoNotOptimize(p.Rows.data());
  }
  state.counters["rows"] = rows;
  state.counters["packet_bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DataPacketDecode)
    ->ArgNames({"rows"})
    ->Arg(10000)
    ->Arg(bench_rows::kRows)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

void BM_DataPacketEncode(benchmark::State& state) {
  const int rows = static_cast<int>(state.range(0));
  // Decoded once outside the timing; each iteration encodes this same model.
  const TDataPacket p = DecodeDataPacket(bench_rows::PacketBytes(rows));
  size_t size = 0;
  for (auto _ : state) {
    std::string out = EncodeDataPacket(p);
    // Kept for the counters after the loop, since the output string ends with its iteration.
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["packet_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_DataPacketEncode)
    ->ArgNames({"rows"})
    ->Arg(10000)
    ->Arg(bench_rows::kRows)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true)
    ->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
