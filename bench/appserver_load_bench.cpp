// A soak of the real vkt-appserver on loopback: 32 clients for
// VKT_LOAD_SECONDS (default 60; the closing measurement runs 300) with a
// mix of small GetData calls (one row, its values checked), large ones
// (20,000 rows, counted), SetData of 200 rows (the answer checked), and
// disconnects of five kinds in the middle of a request: right after
// connecting, inside the frame header, inside the payload, after the whole
// request before the reply, and while a large reply is being read.
//
// Reported: calls made and failed, the server's largest resident memory,
// threads, descriptors and write-ahead log, sampled every 100 ms, and the
// small call's p50 and p99 latency over the first and the last 30 seconds.
#include <benchmark/benchmark.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <zlib.h>

#include <dirent.h>
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "ORB/kxORBClient.h"
#include "ORB/kxORBCore.h"
#include "appserver/AppDatabase.h"
#include "client/TPDBPipe.h"
#include "platform/db/DataPacket.h"
#include "platform/net/TcpClient.h"

namespace {

using Clock = std::chrono::steady_clock;

// Builds a scratch SQLite database, starts the server on it as a child process, and drives it from
// client threads while a sampler thread reads the child's figures from /proc. StartServer must
// come after the database is filled, and its answer gives the port that both the broker clients
// and the raw sockets connect to. Frame and GetDataBody build requests by hand, because a raw
// socket has to stop at a chosen byte. Clients keep latencies to themselves and merge them under a
// mutex when they finish; the counters are read after all threads have been joined.
constexpr int kClients = 32;
constexpr int kBigRows = 20000;

// The header is 16 bytes: the four-byte tag, then a zero, the packed size and the plain size, each
// as four bytes with the lowest first, so a size of 300 (0x12C) goes out as 2C 01 00 00. The
// deflated body follows.
std::string Frame(const std::string& body) {
  std::string packed(compressBound(body.size()), '\0');
  // n goes in as the room available and comes back as the bytes written; the string is then cut to
  // it, so the size in the header matches the payload.
  uLongf n = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(), 1);
  packed.resize(n);
  std::string f = "KXTP";
  for (uint32_t v : {0u, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(body.size())})
    for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  return f + packed;
}

// The fields must stay in the order the server reads them. The last two strings are GetData's own
// arguments, the same empty first one and SQL text that the proxy calls pass.
std::string GetDataBody(const std::string& sql) {
  TkxDataBuffer b;
  b.WriteSmallInt(ORBVersion);
  b.WriteSmallInt(MsgRequest);
  for (int i = 0; i < 7; ++i) b.WriteRawString("");
  b.WriteInteger(999);
  b.WriteString("ITPDBPipe");
  b.WriteString("GetData");
  b.WriteString("");
  b.WriteString(sql);
  return std::string(reinterpret_cast<const char*>(b.Stream().Memory()), b.Stream().Size());
}

struct TProcess {
  pid_t pid = -1;
  uint16_t port = 0;
};

// Answers port 0 when the server ends or closes its output before naming a port; the caller tests
// for that.
TProcess StartServer(const std::string& db) {
  int out[2];
  if (pipe(out) != 0) std::abort();
  TProcess p;
  p.pid = fork();
  if (p.pid == 0) {
    dup2(out[1], 1);
    close(out[0]);
    const std::string path = VKT_APPSERVER_PATH;
    // Port 0 leaves the choice of port to the system, so the real one has to be read from the
    // server's output. execl returns only on failure, and _exit then ends the child without
    // running the exit handlers or flushing the stdio buffers copied from the parent.
    execl(path.c_str(), path.c_str(), "--port", "0", "--db", db.c_str(), static_cast<char*>(nullptr));
    _exit(127);
  }
  // While the parent held this write end open, read would never report end of file, and a server
  // that died at startup would hang the loop below.
  close(out[1]);
  std::string text;
  char buf[512];
  // The announcement may arrive in pieces, so text is gathered until the part after the port is
  // there; by then the port's digits are complete.
  while (text.find(", database") == std::string::npos) {
    const ssize_t n = read(out[0], buf, sizeof buf);
    if (n <= 0) break;
    text.append(buf, static_cast<size_t>(n));
  }
  const size_t at = text.find("listening on ");
  // Skips the 13 characters of "listening on " and takes the number after the next colon; atoi
  // stops at the comma.
  if (at != std::string::npos) p.port = static_cast<uint16_t>(std::atoi(text.c_str() + text.find(':', at + 13) + 1));
  close(out[0]);
  return p;
}

// The key with its colon must open the line. stoull skips the blanks before the number and stops
// at a unit such as "kB". An unreadable file or absent field gives 0, which cannot raise a
// maximum.
uint64_t StatusField(pid_t pid, const char* name) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  const std::string key = std::string(name) + ":";
  while (std::getline(f, line))
    if (line.rfind(key, 0) == 0) return std::stoull(line.substr(key.size()));
  return 0;
}

int Descriptors(pid_t pid) {
  int n = 0;
  if (DIR* d = opendir(("/proc/" + std::to_string(pid) + "/fd").c_str())) {
    while (readdir(d)) ++n;
    closedir(d);
  }
  // Takes off the "." and ".." entries. If the directory cannot be opened the result is -2, which
  // the sampler's maximum, starting at 0, ignores.
  return n - 2;
}

// Takes a copy because it sorts. The rank is rounded down without interpolation: for 200 values
// and q = 0.99, 0.99 * 199 = 197.01 picks index 197.
double Percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<size_t>(q * static_cast<double>(v.size() - 1))];
}

void BM_MixedLoad(benchmark::State& state) {
  const char* env = std::getenv("VKT_LOAD_SECONDS");
  // Values under 10, and text that atoi reads as 0, become 10 seconds.
  const int seconds = env ? std::max(10, std::atoi(env)) : 60;
  // mkdtemp writes the chosen name over the X's, so this must be a writable array.
  char tmpl[] = "/tmp/vkt-appserver-load.XXXXXX";
  const std::string dir = mkdtemp(tmpl);
  const std::string db = dir + "/load.sqlite";
  {
    // The block closes this connection before the server opens the file.
    TAppDatabase d(db, true);
    // WAL mode is stored in the database file, so it still holds for the server's connections. The
    // values follow from the ID, which lets a client work out the expected row: ID 20 has CODE C20
    // and QTY 20 % 17 = 3.
    d.Exec(
        "PRAGMA journal_mode=WAL;"
        "CREATE TABLE BIG (ID INTEGER PRIMARY KEY, CODE VARCHAR(12), NAME VARCHAR(40), QTY INTEGER, "
        "PRICE NUMERIC(10,2), T TIMESTAMP);"
        "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < 100000) "
        "INSERT INTO BIG SELECT x, 'C' || x, '座位' || x || '号', x % 17, x * 1.25, "
        "'2024-06-' || printf('%02d', 1 + x % 28) || ' 10:00:00' FROM c;"
        "CREATE TABLE SINK (CLIENT INTEGER, N INTEGER, NAME VARCHAR(20));");
  }
  const TProcess server = StartServer(db);
  if (server.port == 0) {
    state.SkipWithError("the server did not start");
    return;
  }
  std::string sink;
  {
    TDataPacketBuilder b;
    b.AddInteger("CLIENT");
    b.AddInteger("N");
    b.AddString("NAME", 20);
    for (int i = 0; i < 200; ++i) {
      b.AppendRow();
      b.SetInteger(0, 0);
      b.SetInteger(1, i);
      b.SetString(2, "售出" + std::to_string(i));
    }
    // Encoded once; the client threads share these bytes and only read them.
    sink = b.Encode();
  }
  const std::string bigFrame =
      Frame(GetDataBody("SELECT ID, CODE, NAME, QTY, PRICE, T FROM BIG WHERE ID <= " + std::to_string(kBigRows)));

  for (auto _ : state) {
    std::atomic<bool> stop{false};
    std::atomic<uint64_t> calls{0}, failures{0}, disconnects{0};
    std::mutex mutex;
    std::vector<double> startLatency, endLatency;
    std::string firstFailure;
    const auto begin = Clock::now();
    const auto end = begin + std::chrono::seconds(seconds);
    // At most a third of the run, so the two windows cannot overlap: 60 seconds gives 20, 300
    // gives 30.
    const auto window = std::chrono::seconds(std::min(30, seconds / 3));

    // Plain variables suffice: only the sampler writes them, and they are read after it is joined.
    uint64_t maxRss = 0, maxThreads = 0, maxWal = 0;
    int maxFds = 0;
    std::thread sampler([&] {
      while (!stop.load()) {
        maxRss = std::max(maxRss, StatusField(server.pid, "VmRSS"));
        maxThreads = std::max(maxThreads, StatusField(server.pid, "Threads"));
        maxFds = std::max(maxFds, Descriptors(server.pid));
        struct stat st {};
        if (stat((db + "-wal").c_str(), &st) == 0) maxWal = std::max<uint64_t>(maxWal, st.st_size);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
      }
    });

    std::vector<std::thread> clients;
    for (int t = 0; t < kClients; ++t) {
      clients.emplace_back([&, t] {
        // A fixed seed for each thread repeats its sequence of choices from run to run.
        std::mt19937 rng(static_cast<unsigned>(t) * 7919u + 1);
        TkxORBClient client;
        client.SetPort(server.port);
        client.SetReadTimeout(60000);
        std::vector<double> early, late;
        // Counts every failure but keeps the text of the first. It takes the mutex, so it must not
        // be called with that lock held.
        auto fail = [&](const std::string& what) {
          ++failures;
          std::lock_guard<std::mutex> lock(mutex);
          if (firstFailure.empty()) firstFailure = what;
        };
        while (Clock::now() < end) {
          const int pick = static_cast<int>(rng() % 100);
          const char* kind = pick < 80   ? "small GetData"
                             : pick < 85 ? "large GetData"
                             : pick < 95 ? "SetData"
                                         : "disconnect";
          try {
            if (pick < 80) {  // small call, values checked
              const int id = 1 + static_cast<int>(rng() % 100000);
              const auto t0 = Clock::now();
              TTPDBPipe proxy(&client);
              const TDataPacket p = DecodeDataPacket(
                  VarArrayBytes(proxy.GetData("", "SELECT CODE, NAME, QTY FROM BIG WHERE ID = " + std::to_string(id))));
              const double ms = std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
              std::string code = "C", name = "座位";
              code += std::to_string(id);
              name += std::to_string(id);
              name += "号";
              if (p.Rows.size() != 1 || p.Rows[0].Values[0].Str != code || p.Rows[0].Values[1].Str != name ||
                  p.Rows[0].Values[2].Int != id % 17)
                fail("small call " + std::to_string(id) + " answered wrong values");
              // Sorted by the time the call started: in a 60-second run, starts before second 20
              // are early and those after second 40 are late. The time covers decoding too.
              if (t0 - begin < window) early.push_back(ms);
              if (end - t0 < window) late.push_back(ms);
            } else if (pick < 85) {  // large call
              TTPDBPipe proxy(&client);
              const TDataPacket p = DecodeDataPacket(VarArrayBytes(proxy.GetData(
                  "", "SELECT ID, CODE, NAME, QTY, PRICE, T FROM BIG WHERE ID <= " + std::to_string(kBigRows))));
              if (p.Rows.size() != static_cast<size_t>(kBigRows)) fail("large call answered a wrong row count");
            } else if (pick < 95) {  // SetData, then the sink is kept small
              TTPDBPipe proxy(&client);
              if (proxy.SetData("SINK", Variant::FromBytes(sink.data(), sink.size())).AsInteger() != 200)
                fail("SetData answered a wrong count");
              if (rng() % 8 == 0) TTPDBPipe(&client).GetData("", "DELETE FROM SINK WHERE rowid % 2 = 0");
            } else {  // a disconnect in the middle of a request
              // Uses a connection of its own, so the cut does not break the client's.
              TIdTCPClient raw;
              raw.Port = server.port;
              raw.Connect();
              const std::string small = Frame(GetDataBody("SELECT 1"));
              switch (rng() % 5) {
                case 0:
                  break;
                case 1:
                  // Seven bytes end inside the header: the tag and three bytes of the first
                  // number.
                  raw.Write(small.data(), 7);
                  break;
                case 2:
                  raw.Write(bigFrame.data(), bigFrame.size() / 2);
                  // Half the frame holds the whole header, so the server knows a size that never
                  // fully arrives.
                  break;
                case 3:
                  raw.Write(small.data(), small.size());
                  break;
                case 4: {
                  raw.Write(bigFrame.data(), bigFrame.size());
                  char part[4096];
                  raw.SetReadTimeout(10000);
                  // Waits until the reply has begun, then leaves the rest unread.
                  raw.ReadExact(part, sizeof part);
                  break;
                }
              }
              raw.Disconnect();
              ++disconnects;
            }
            // A wrong answer counts as a call and as a failure; a call that throws is counted only
            // as a failure.
            ++calls;
          } catch (const std::exception& e) {
            fail(std::string(kind) + ": " + e.what());
          }
        }
        std::lock_guard<std::mutex> lock(mutex);
        startLatency.insert(startLatency.end(), early.begin(), early.end());
        endLatency.insert(endLatency.end(), late.begin(), late.end());
      });
    }
    // The clients are joined first so that sampling covers the load to its end.
    for (auto& c : clients) c.join();
    stop.store(true);
    sampler.join();

    state.counters["calls"] = static_cast<double>(calls.load());
    state.counters["failures"] = static_cast<double>(failures.load());
    state.counters["disconnects"] = static_cast<double>(disconnects.load());
    // VmRSS is in KiB, the log's size in bytes, hence the different divisors.
    state.counters["max_rss_mib"] = static_cast<double>(maxRss) / 1024.0;
    state.counters["max_threads"] = static_cast<double>(maxThreads);
    state.counters["max_fds"] = maxFds;
    state.counters["max_wal_mib"] = static_cast<double>(maxWal) / 1048576.0;
    state.counters["small_p50_start_ms"] = Percentile(startLatency, 0.50);
    state.counters["small_p99_start_ms"] = Percentile(startLatency, 0.99);
    state.counters["small_p50_end_ms"] = Percentile(endLatency, 0.50);
    state.counters["small_p99_end_ms"] = Percentile(endLatency, 0.99);
    if (!firstFailure.empty()) std::fprintf(stderr, "first failure: %s\n", firstFailure.c_str());
  }
  kill(server.pid, SIGTERM);
  // Waits for the server to exit before its files are removed; rmdir needs the directory empty.
  waitpid(server.pid, nullptr, 0);
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((db + suffix).c_str());
  rmdir(dir.c_str());
}
// One iteration is the whole soak. Real time is used because this thread mostly waits in join and
// spends little CPU time.
BENCHMARK(BM_MixedLoad)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
