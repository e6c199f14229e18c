// Data packet codec: decoding and writing a 100,000-row packet of 8 fields
// (short codes, Chinese names, integers, doubles, time stamps).
#include <benchmark/benchmark.h>

#include <string>

#include "platform/db/DataPacket.h"
#include "platform/rtl/DateUtils.h"

namespace {

constexpr int kRows = 100000;

TDataPacket MakePacket() {
  static const char* const kSurnames[] = {"王", "李", "张", "刘", "陈", "杨", "赵", "黄", "周", "吴"};
  static const char* const kGiven[] = {"伟", "芳", "娜", "敏", "静", "丽", "强", "磊", "军", "洋", "勇", "艳"};
  TDataPacketBuilder b;
  const int code = b.AddString("SEATCODE", 10);
  const int name = b.AddString("CUSTNAME", 20);
  const int action = b.AddString("ACTIONCODE", 4);
  const int sort = b.AddInteger("SALESORT");
  const int qty = b.AddSmallInt("QTY");
  const int price = b.AddFloat("PRICE");
  const int amount = b.AddMoney("AMOUNT");
  const int at = b.AddDateTime("SOLDAT");
  const TDateTime start = EncodeDate(2026, 1, 1);
  for (int i = 0; i < kRows; ++i) {
    b.AppendRow();
    b.SetString(code, "S" + std::to_string(100000 + (i * 7919) % kRows));
    b.SetString(name, std::string(kSurnames[i % 10]) + kGiven[(i / 10) % 12] + kGiven[(i / 120) % 12]);
    b.SetString(action, "A" + std::to_string(i % 13));
    b.SetInteger(sort, (i * 31) % 97);
    b.SetInteger(qty, 1 + i % 4);
    b.SetFloat(price, 80.0 + (i % 50) * 10.5);
    b.SetFloat(amount, (1 + i % 4) * (80.0 + (i % 50) * 10.5));
    b.SetDateTime(at, start + i / 1440.0);
  }
  return b.TakePacket();
}

const std::string& PacketBytes() {
  static const std::string bytes = EncodeDataPacket(MakePacket());
  return bytes;
}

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
