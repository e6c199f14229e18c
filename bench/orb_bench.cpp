// Broker call cost against what the protocol itself must spend.
//
// CallOverFloor/<bytes>: one GetData-shaped call (two short strings in, a
//   byte-array variant of <bytes> data-packet-like bytes out) through the
//   real client, transport and server loop (the server on its own thread
//   over 127.0.0.1, answering from a prepared packet), timed alternately
//   with its floor: one thread's zlib level-1 deflate plus inflate of the
//   same bytes into buffers made beforehand. The figures are the medians of
//   the iterations and their ratio, call / floor.
// CallOverBare: blocks of 1 KiB calls and of bare round trips in turn; a
//   bare round trip writes a request frame and a reply frame of the call's
//   sizes on a plain socket, each frame in one write (one segment, as the
//   transport sends a frame), without compression or encoding. The figures
//   are the medians of the blocks and their ratio, call / bare.
// ConcurrentFetch/<parallel>: 8 clients each fetching 16 MiB at once, with
//   the transport's parallel compression on (1) or off (0); the figure is
//   the total throughput, and the summary gives on / off.
// GetDataCall, ZlibFloor, BareRoundTrip: the same operations, each on its
//   own.
// After the run the program prints every ratio with its goal.
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ORB/kxORBClient.h"
#include "ORB/kxORBServer.h"
#include "platform/net/TcpClient.h"
#include "platform/rtl/CodePage.h"

namespace {

constexpr int64_t kSizes[] = {1 << 10, 1 << 20, 16 << 20, 64 << 20};

// Bytes shaped like a data packet: rows of a short code, a Chinese name (in
// the wire code page), integers, a price, a time stamp and a status.
std::string PacketLikeBytes(size_t size) {
  static const char* const names[] = {
      "成人票",   "儿童票",       "学生票",         "团体票",           "贵宾票",     "老年票",
      "工作票",   "赠票",         "北京保利剧院",   "上海大剧院",       "国家大剧院", "天桥剧场",
      "人民剧场", "话剧《茶馆》", "歌剧《图兰朵》", "芭蕾舞《天鹅湖》", "音乐会",     "京剧《霸王别姬》"};
  std::vector<std::string> wire;
  for (const char* n : names) wire.push_back(ToWire(n));
  std::mt19937 rng(20261219);
  std::string out;
  out.reserve(size + 256);
  auto put = [&out](const void* p, size_t n) { out.append(static_cast<const char*>(p), n); };
  // A header of field descriptions, as a packet has.
  out += std::string("\x96\x19\xE0\xBD\x01\x00\x00\x00", 8);
  for (uint32_t row = 0; out.size() < size; ++row) {
    char code[16];
    std::snprintf(code, sizeof code, "%05u", static_cast<unsigned>(rng() % 3000));
    const uint8_t codeLen = 5;
    put(&codeLen, 1);
    put(code, codeLen);
    const std::string& name = wire[rng() % wire.size()];
    const uint16_t nameLen = static_cast<uint16_t>(name.size());
    put(&nameLen, 2);
    put(name.data(), name.size());
    const int32_t seat = static_cast<int32_t>(row % 2000);
    const int32_t qty = static_cast<int32_t>(rng() % 10);
    put(&seat, 4);
    put(&qty, 4);
    const double price = 80.0 + 20.0 * static_cast<double>(rng() % 40);
    put(&price, 8);
    const double stamp = 46000.0 + row * 0.00071 + (rng() % 1000) * 1e-7;
    put(&stamp, 8);
    const uint8_t status = static_cast<uint8_t>(rng() % 4);
    put(&status, 1);
  }
  out.resize(size);
  return out;
}

// The prepared results, by the size asked for in the SQL text.
std::map<int64_t, Variant>& Packets() {
  static std::map<int64_t, Variant> packets;
  return packets;
}
const Variant& Packet(int64_t size) {
  static std::mutex m;
  std::lock_guard<std::mutex> lock(m);
  auto& p = Packets();
  auto it = p.find(size);
  if (it == p.end()) it = p.emplace(size, Variant::FromByteString(PacketLikeBytes(static_cast<size_t>(size)))).first;
  return it->second;
}

// The benchmark's service: the servant hands out a prepared packet.
class BenchPipe_serv : public TkxORBServant {
 public:
  const Variant& GetData(const std::string&, const std::string& sql) { return Packet(std::stoll(sql)); }
};

class BenchPipe_stub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override {
    if (operationName != "GetData") return TkxORBStub::Execute(interfaceName, operationName);
    auto servant = CreateServant<BenchPipe_serv>();
    const std::string context = RequestBuffer().ReadString();
    const std::string sql = RequestBuffer().ReadString();
    EndRequest();
    const Variant& result = servant->GetData(context, sql);
    BeginReply().WriteOleVariant(result);
    SendReply();
  }
};

// A broker server on 127.0.0.1, one thread per connection.
class Server {
 public:
  Server() {
    registry_.Register("ITPDBPipe", TkxORBStubClassOf<BenchPipe_stub>());
    listener_.Listen("127.0.0.1", 0);
    acceptor_ = std::thread([this] {
      while (auto conn = listener_.Accept()) {
        std::shared_ptr<TIdTCPServerConnection> c(std::move(conn));
        std::lock_guard<std::mutex> lock(mutex_);
        workers_.emplace_back([this, c] {
          ServeConnection(
              *c, [](const std::string&) { return TkxORBServantClassOf<BenchPipe_serv>(); }, registry_);
        });
      }
    });
  }
  ~Server() {
    listener_.Close();
    acceptor_.join();
    for (auto& w : workers_) w.join();
  }
  uint16_t Port() const { return listener_.Port(); }

 private:
  TkxORBMetaList registry_;
  TIdTCPListener listener_;
  std::thread acceptor_;
  std::mutex mutex_;
  std::vector<std::thread> workers_;
};

Server& TheServer() {
  static Server s;
  return s;
}

size_t CallOnce(TkxORBClient& client, int64_t size) {
  TkxORBProxy proxy(&client);
  TkxDataBuffer& b = proxy.BeginCall("ITPDBPipe", "GetData");
  b.WriteString("CONTEXT-01\r\n0001\r\n");
  b.WriteString(std::to_string(size));
  proxy.Invoke();
  Variant result;
  proxy.GetReply().ReadOleVariant(result);
  proxy.EndCall();
  return VarArrayBytes(result).size();
}

// The size of `bytes` deflated at level 1, as the transport sends them.
size_t DeflatedSize(std::string_view bytes) {
  z_stream d{};
  deflateInit2(&d, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  std::vector<uint8_t> out(deflateBound(&d, static_cast<uLong>(bytes.size())));
  d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(bytes.data()));
  d.avail_in = static_cast<uInt>(bytes.size());
  d.next_out = out.data();
  d.avail_out = static_cast<uInt>(out.size());
  deflate(&d, Z_FINISH);
  const size_t n = d.total_out;
  deflateEnd(&d);
  return n;
}

// Frame sizes of the 1 KiB call as they go on the wire.
uint32_t requestFrame1K = 0;
uint32_t replyFrame1K = 0;

void MeasureFrames1K() {
  if (requestFrame1K != 0) return;
  TkxORBClient client;
  client.SetPort(TheServer().Port());
  CallOnce(client, 1024);
  replyFrame1K = 16 + client.Transport().Header().PackedSize;
  TkxORBProxy proxy(&client);
  TkxDataBuffer& b = proxy.BeginCall("ITPDBPipe", "GetData");
  b.WriteString("CONTEXT-01\r\n0001\r\n");
  b.WriteString("1024");
  requestFrame1K = 16 + static_cast<uint32_t>(DeflatedSize(b.Stream().View()));
  client.Transport().SetReading(false);
}

void GetDataCall(benchmark::State& state) {
  const int64_t size = state.range(0);
  Packet(size);
  TkxORBClient client;
  client.SetPort(TheServer().Port());
  CallOnce(client, size);  // connects and announces outside the timing
  for (auto _ : state) {
    const size_t got = CallOnce(client, size);
    if (got != static_cast<size_t>(size)) state.SkipWithError("short result");
  }
  state.SetBytesProcessed(state.iterations() * size);
}

// Level-1 deflate plus inflate of `data` into buffers made beforehand;
// answers the compressed size.
struct FloorBuffers {
  explicit FloorBuffers(size_t n) : packed(compressBound(static_cast<uLong>(n))), plain(n) {}
  std::vector<uint8_t> packed;
  std::vector<uint8_t> plain;
};

size_t FloorOnce(const std::string& data, FloorBuffers& f) {
  std::vector<uint8_t>& packed = f.packed;
  std::vector<uint8_t>& plain = f.plain;
  size_t packedSize = 0;
  {
    z_stream d{};
    deflateInit2(&d, 1, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
    d.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
    d.avail_in = static_cast<uInt>(data.size());
    d.next_out = packed.data();
    d.avail_out = static_cast<uInt>(packed.size());
    deflate(&d, Z_FINISH);
    packedSize = d.total_out;
    deflateEnd(&d);
    z_stream i{};
    inflateInit2(&i, 15);
    i.next_in = packed.data();
    i.avail_in = static_cast<uInt>(packedSize);
    i.next_out = plain.data();
    i.avail_out = static_cast<uInt>(plain.size());
    inflate(&i, Z_FINISH);
    inflateEnd(&i);
    benchmark::DoNotOptimize(plain.data());
  }
  return packedSize;
}

void ZlibFloor(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::string data(VarArrayBytes(Packet(size)));
  FloorBuffers buffers(data.size());
  size_t packedSize = 0;
  for (auto _ : state) packedSize = FloorOnce(data, buffers);
  state.counters["ratio"] = static_cast<double>(data.size()) / static_cast<double>(packedSize);
  state.SetBytesProcessed(state.iterations() * size);
}

// A plain-socket echo of frames of fixed sizes, without compression; each
// frame goes out in one write, as the transport sends a frame.
class BareEcho {
 public:
  BareEcho(uint32_t request, uint32_t reply) : req_(request), rep_(reply), out_(request, 'q'), in_(reply) {
    listener_.Listen("127.0.0.1", 0);
    thread_ = std::thread([this] {
      auto c = listener_.Accept(5000);
      if (!c) return;
      std::vector<char> in(req_), out(rep_, 'r');
      try {
        for (;;) {
          c->ReadExact(in.data(), 16);
          c->ReadExact(in.data() + 16, req_ - 16);
          c->Write(out.data(), rep_);
        }
      } catch (const EIdException&) {
      }
    });
    client_.Port = listener_.Port();
    client_.Connect();
  }
  ~BareEcho() {
    client_.Disconnect();
    thread_.join();
  }
  void RoundTrip() {
    client_.Write(out_.data(), req_);
    client_.ReadExact(in_.data(), 16);
    client_.ReadExact(in_.data() + 16, rep_ - 16);
  }

 private:
  uint32_t req_, rep_;
  std::vector<char> out_, in_;
  TIdTCPListener listener_;
  std::thread thread_;
  TIdTCPClient client_;
};

void BareRoundTrip(benchmark::State& state) {
  MeasureFrames1K();
  BareEcho echo(requestFrame1K, replyFrame1K);
  for (auto _ : state) echo.RoundTrip();
  state.counters["request_bytes"] = requestFrame1K;
  state.counters["reply_bytes"] = replyFrame1K;
}

using Seconds = std::chrono::duration<double>;

double Median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The call and its floor measured alternately in the same loop, so that a
// change in the machine's load affects both alike.
void CallOverFloor(benchmark::State& state) {
  const int64_t size = state.range(0);
  const std::string data(VarArrayBytes(Packet(size)));
  FloorBuffers buffers(data.size());
  TkxORBClient client;
  client.SetPort(TheServer().Port());
  CallOnce(client, size);
  std::vector<double> call, floor;
  bool callFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      if (callFirst == (k == 0)) {
        CallOnce(client, size);
        call.push_back(Seconds(std::chrono::steady_clock::now() - t0).count());
      } else {
        FloorOnce(data, buffers);
        floor.push_back(Seconds(std::chrono::steady_clock::now() - t0).count());
      }
    }
    callFirst = !callFirst;
  }
  state.counters["call_ms"] = 1e3 * Median(call);
  state.counters["floor_ms"] = 1e3 * Median(floor);
  state.counters["ratio"] = Median(call) / Median(floor);
}

// Blocks of calls and of bare round trips in turn: alternating single
// operations would let each side's threads fall asleep while the other runs.
void CallOverBare(benchmark::State& state) {
  constexpr int kBlock = 200;
  const int64_t size = 1024;
  MeasureFrames1K();
  TkxORBClient client;
  client.SetPort(TheServer().Port());
  CallOnce(client, size);
  BareEcho echo(requestFrame1K, replyFrame1K);
  std::vector<double> call, bare;
  bool callFirst = true;
  for (auto _ : state) {
    for (int k = 0; k < 2; ++k) {
      const auto t0 = std::chrono::steady_clock::now();
      if (callFirst == (k == 0)) {
        for (int i = 0; i < kBlock; ++i) CallOnce(client, size);
        call.push_back(Seconds(std::chrono::steady_clock::now() - t0).count() / kBlock);
      } else {
        for (int i = 0; i < kBlock; ++i) echo.RoundTrip();
        bare.push_back(Seconds(std::chrono::steady_clock::now() - t0).count() / kBlock);
      }
    }
    callFirst = !callFirst;
  }
  state.counters["call_us"] = 1e6 * Median(call);
  state.counters["bare_us"] = 1e6 * Median(bare);
  state.counters["ratio"] = Median(call) / Median(bare);
  state.counters["request_bytes"] = requestFrame1K;
  state.counters["reply_bytes"] = replyFrame1K;
}

// Eight clients, each on its own connection and thread, fetch 16 MiB at
// the same moment; one iteration ends when the last has its reply.
void ConcurrentFetch(benchmark::State& state) {
  constexpr int kClients = 8;
  constexpr int64_t kSize = 16 << 20;
  TkxTransport::SetParallelDeflate(state.range(0) != 0);
  Packet(kSize);
  std::vector<std::unique_ptr<TkxORBClient>> clients;
  for (int i = 0; i < kClients; ++i) {
    clients.push_back(std::make_unique<TkxORBClient>());
    clients.back()->SetPort(TheServer().Port());
    CallOnce(*clients.back(), 1024);  // connected and announced beforehand
  }
  std::vector<double> rounds;
  for (auto _ : state) {
    std::atomic<int> ready{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int i = 0; i < kClients; ++i)
      threads.emplace_back([&, i] {
        ++ready;
        while (!go.load()) std::this_thread::yield();
        if (CallOnce(*clients[static_cast<size_t>(i)], kSize) != static_cast<size_t>(kSize)) std::abort();
      });
    while (ready.load() < kClients) std::this_thread::yield();
    const auto t0 = std::chrono::steady_clock::now();
    go.store(true);
    for (auto& t : threads) t.join();
    rounds.push_back(Seconds(std::chrono::steady_clock::now() - t0).count());
  }
  TkxTransport::SetParallelDeflate(true);
  state.counters["round_ms"] = 1e3 * Median(rounds);
  state.counters["MiB_per_s"] = kClients * 16.0 / Median(rounds);
}

BENCHMARK(GetDataCall)
    ->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2], kSizes[3]}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(ZlibFloor)
    ->ArgsProduct({{kSizes[0], kSizes[1], kSizes[2], kSizes[3]}})
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BareRoundTrip)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(CallOverFloor)->Arg(kSizes[0])->Arg(kSizes[1])->Unit(benchmark::kMillisecond)->UseRealTime();
// Large sizes: enough iterations for a median.
BENCHMARK(CallOverFloor)->Arg(kSizes[2])->Iterations(15)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CallOverFloor)->Arg(kSizes[3])->Iterations(9)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(CallOverBare)->Iterations(25)->Unit(benchmark::kMicrosecond)->UseRealTime();
BENCHMARK(ConcurrentFetch)->Arg(1)->Arg(0)->Iterations(7)->Unit(benchmark::kMillisecond)->UseRealTime();

// Keeps the counters of every run, to print the ratios at the end.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  RatioReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_Defaults : OO_Tabular) {}
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const Run& r : runs)
      if (r.run_type == Run::RT_Iteration && !r.error_occurred && r.iterations > 0)
        for (const auto& [name, counter] : r.counters) counters_[r.benchmark_name() + ":" + name] = counter.value;
    ConsoleReporter::ReportRuns(runs);
  }
  double Counter(const std::string& key) const {
    const auto it = counters_.find(key);
    return it == counters_.end() ? 0 : it->second;
  }
  void PrintRatios() const {
    std::printf("\nMedians, call and reference timed alternately:\n");
    std::printf("%-12s %14s %14s %8s\n", "bytes", "call (ms)", "floor (ms)", "ratio");
    for (int64_t s : kSizes) {
      std::string k = "CallOverFloor/" + std::to_string(s);
      if (s >= (16 << 20)) k += "/iterations:" + std::to_string(s == kSizes[2] ? 15 : 9);
      k += "/real_time:";
      if (Counter(k + "ratio") == 0) continue;
      std::printf("%-12lld %14.3f %14.3f %8.3f%s\n", static_cast<long long>(s), Counter(k + "call_ms"),
                  Counter(k + "floor_ms"), Counter(k + "ratio"), s >= (16 << 20) ? "   (goal <= 0.5)" : "");
    }
    const std::string cb = "CallOverBare/iterations:25/real_time:";
    if (Counter(cb + "ratio") != 0)
      std::printf("1 KiB call %.1f us / bare round trip %.1f us = %.3f   (goal <= 2)\n", Counter(cb + "call_us"),
                  Counter(cb + "bare_us"), Counter(cb + "ratio"));
    const double on = Counter("ConcurrentFetch/1/iterations:7/real_time:MiB_per_s");
    const double off = Counter("ConcurrentFetch/0/iterations:7/real_time:MiB_per_s");
    if (on != 0 && off != 0)
      std::printf("8 clients x 16 MiB: %.0f MiB/s with parallel compression, %.0f without = %.3f   (goal >= 1)\n", on,
                  off, on / off);
  }

 private:
  std::map<std::string, double> counters_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
