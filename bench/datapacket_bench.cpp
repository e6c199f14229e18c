// Data packet codec: decoding and writing a 100,000-row packet of 8 fields
// (short codes, Chinese names, integers, doubles, time stamps).
#include <benchmark/benchmark.h>

#include <string>

#include "bench/BenchRows.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace {

using bench_rows::kRows;
using bench_rows::MakePacket;
using bench_rows::PacketBytes;

void BM_DataPacketDecode(benchmark::State& state) {
  const std::string& bytes = PacketBytes();
  for (auto _ : state) {
    TDataPacket p = DecodeDataPacket(bytes);
    benchmark::DoNotOptimize(p.Rows.data());
  }
  state.counters["rows"] = kRows;
  state.counters["packet_bytes"] = static_cast<double>(bytes.size());
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(bytes.size()));
}
BENCHMARK(BM_DataPacketDecode)->Unit(benchmark::kMillisecond);

void BM_DataPacketEncode(benchmark::State& state) {
  const TDataPacket p = DecodeDataPacket(PacketBytes());
  size_t size = 0;
  for (auto _ : state) {
    std::string out = EncodeDataPacket(p);
    size = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["packet_bytes"] = static_cast<double>(size);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(size));
}
BENCHMARK(BM_DataPacketEncode)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
