// Frame transport against a scripted peer on 127.0.0.1.
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <random>
#include <thread>

#include "ORB/kxORBCore.h"
#include "platform/net/TcpClient.h"
#include "testing/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;

// A real client socket that also records the size of every write and read.
class RecordingClient : public TIdTCPClient {
 public:
  std::vector<size_t> writes;
  std::vector<size_t> reads;
  void Write(const void* b, size_t n, bool more) override {
    writes.push_back(n);
    TIdTCPClient::Write(b, n, more);
  }
  void ReadExact(void* b, size_t n) override {
    reads.push_back(n);
    TIdTCPClient::ReadExact(b, n);
  }
};

std::string RandomBytes(size_t n, uint32_t seed = 1) {
  std::mt19937 g(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(g());
  return s;
}

// Random bytes whose level-1 zlib stream is exactly `packed` bytes long.
std::string BodyPackingTo(size_t packed) {
  const std::string pool = RandomBytes(packed + 64, 7);
  for (size_t n = packed; n > packed - 64; --n) {
    std::string body = pool.substr(0, n);
    if (LoopbackPeer::Deflate(body).size() == packed) return body;
  }
  ADD_FAILURE() << "no body packs to " << packed;
  return std::string();
}

class TransportTest : public ::testing::Test {
 protected:
  void Connect() {
    peer.Start();
    client.Host = "127.0.0.1";
    client.Port = peer.Port();
    client.SetReadTimeout(5000);
    client.Connect();
    transport.SetConnection(&client);
  }
  void WriteBody(const std::string& body) { transport.Buffer().WriteRaw(body.data(), body.size()); }
  std::string BufferBytes() { return std::string(transport.Buffer().Stream().View()); }

  LoopbackPeer peer;
  RecordingClient client;
  TkxTransport transport;
};

TEST_F(TransportTest, EmptyBodyIsTheHeaderAlone) {
  peer.Accept().ReceiveFrame();
  Connect();
  transport.Flush();
  ASSERT_TRUE(peer.Wait());
  EXPECT_EQ(peer.Received(0), std::string("KXTP") + std::string(12, '\0'));
  EXPECT_EQ(client.writes, std::vector<size_t>{16});
}

// Compressible text of `n` bytes: words of a small vocabulary in a
// pseudo-random order, as rows of a data packet repeat their values.
std::string Words(size_t n, uint32_t seed = 5) {
  static const char* const words[] = {"seat ", "row 12 ", "成人票 ", "0001 ", "price=180.00 ", "北京 ", "status A\r\n"};
  std::mt19937 g(seed);
  std::string s;
  while (s.size() < n) s += words[g() % std::size(words)];
  s.resize(n);
  return s;
}

TEST_F(TransportTest, BodyTravelsAsOneZlibStreamAndBufferEmpties) {
  peer.Accept().ReceiveFrame();
  Connect();
  const std::string body = Words(20000);
  WriteBody(body);
  transport.Flush();
  EXPECT_EQ(transport.Buffer().Stream().Size(), 0u);
  EXPECT_FALSE(transport.Reading());
  ASSERT_TRUE(peer.Wait());
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_TRUE(frames[0].MagicOk());
  EXPECT_EQ(frames[0].reserved, 0u);
  EXPECT_EQ(frames[0].dataSize, body.size());
  EXPECT_EQ(peer.Received(0).size(), 16 + frames[0].packedSize);
  EXPECT_TRUE(frames[0].inflated);
  EXPECT_EQ(frames[0].body, body);
  EXPECT_EQ(transport.Header().PackedSize, frames[0].packedSize);
  // The payload is zlib's level 1 (window 15, memory level 8, default
  // strategy) byte for byte.
  EXPECT_TRUE(frames[0].payload == LoopbackPeer::Deflate(body, 1));
}

TEST_F(TransportTest, PayloadGoesOutAndComesInPiecesOf32768) {
  struct Case {
    size_t packed;
    std::vector<size_t> pieces;
  };
  const Case cases[] = {{32768, {16, 32768}}, {32769, {16, 32768, 1}}, {2 * 32768 + 1, {16, 32768, 32768, 1}}};
  for (const auto& c : cases) {
    LoopbackPeer echo;
    echo.Accept().Serve([](const PeerFrame& f) { return std::optional<std::string>(f.body); }, 1);
    echo.Start();
    RecordingClient conn;
    conn.Port = echo.Port();
    conn.SetReadTimeout(5000);
    conn.Connect();
    TkxTransport t;
    t.SetConnection(&conn);
    const std::string body = BodyPackingTo(c.packed);
    t.Buffer().WriteRaw(body.data(), body.size());
    t.Flush();
    EXPECT_EQ(conn.writes, c.pieces) << c.packed;
    t.SetReading(true);
    EXPECT_EQ(conn.reads, c.pieces) << c.packed;
    EXPECT_EQ(t.Header().PackedSize, c.packed);
    EXPECT_EQ(std::string(t.Buffer().Stream().View()), body);
    EXPECT_TRUE(echo.Wait());
  }
}

TEST_F(TransportTest, ReceivedFramesOddButValid) {
  const std::string body = "abcdefgh";
  const std::string packed = LoopbackPeer::Deflate(body);
  peer.Accept()
      // Reserved word not 0: accepted.
      .SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0xFFFFFFFF, uint32_t(packed.size()), uint32_t(body.size())) +
                 packed)
      // PackedSize 0 with a DataSize: an empty body.
      .SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, 0, 77))
      // DataSize smaller than the stream gives: only its first bytes.
      .SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, uint32_t(packed.size()), 3) + packed)
      .Silent(2000ms);
  Connect();
  transport.SetReading(true);
  EXPECT_EQ(BufferBytes(), body);
  EXPECT_EQ(transport.Buffer().Stream().Position(), 0u);
  transport.SetReading(true);
  EXPECT_EQ(BufferBytes(), "");
  transport.SetReading(true);
  EXPECT_EQ(BufferBytes(), "abc");
  EXPECT_TRUE(client.Connected());
}

TEST_F(TransportTest, ReadingModeFlushSendsNothingAndEachAssignmentReceives) {
  peer.Accept().SendFrame("one").SendFrame("two").WaitForClose();
  Connect();
  transport.SetReading(true);
  EXPECT_EQ(BufferBytes(), "one");
  transport.Flush();
  EXPECT_EQ(transport.Buffer().Stream().Size(), 0u);
  EXPECT_TRUE(transport.Reading());
  transport.SetReading(true);
  EXPECT_EQ(BufferBytes(), "two");
  transport.SetReading(false);
  EXPECT_EQ(transport.Buffer().Stream().Size(), 0u);
  EXPECT_EQ(client.writes.size(), 0u);
  client.Disconnect();
  ASSERT_TRUE(peer.Wait());
  EXPECT_EQ(peer.Received(0), "");
}

// Each failing receive: what the caller gets and whether the connection closed.
enum class Raised { Broker, Plain };

struct FailCase {
  const char* name;
  std::function<void(LoopbackPeer&)> script;
  Raised raised;
  const char* text;  // nullptr: any text
};

TEST(TransportFailures, ReceiveFailuresCloseTheConnection) {
  const std::string good = LoopbackPeer::Deflate("some body bytes");
  const FailCase cases[] = {
      {"wrong magic",
       [](LoopbackPeer& p) {
         p.SendBytes(LoopbackPeer::MakeHeader(0x5054584C, 0, 4, 4) + "more bytes after").Silent(1000ms);
       },
       Raised::Broker, "无效的消息格式, 数据可能被篡改!"},
      {"peer closes mid-payload",
       [&](LoopbackPeer& p) {
         p.SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, 100, 200) + good.substr(0, 5)).Close();
       },
       Raised::Broker, "无法连接服务器!"},
      // (A reset right at accept can beat the client's own check of its
      // connect, which then fails: the peer waits a moment first.)
      {"peer resets", [](LoopbackPeer& p) { p.Silent(100ms).Reset(); }, Raised::Broker, "无法连接服务器!"},
      {"peer closes before the header ends", [](LoopbackPeer& p) { p.SendBytes("KXTP\1").Close(); }, Raised::Broker,
       "无法连接服务器!"},
      {"payload is no zlib stream",
       [](LoopbackPeer& p) { p.SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, 8, 8) + "notzlib!").Silent(1000ms); },
       Raised::Plain, nullptr},
      {"stream ends before DataSize",
       [&](LoopbackPeer& p) {
         p.SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, uint32_t(good.size()), 1000) + good).Silent(1000ms);
       },
       Raised::Plain, nullptr},
      {"truncated zlib stream",
       [&](LoopbackPeer& p) {
         p.SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, uint32_t(good.size() - 6), 15) +
                     good.substr(0, good.size() - 6))
             .Silent(1000ms);
       },
       Raised::Plain, nullptr},
      {"PackedSize above the bound",
       [](LoopbackPeer& p) { p.SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, 0x7FFFFFFF, 16)).Silent(1000ms); },
       Raised::Plain, nullptr},
      {"DataSize above the bound",
       [&](LoopbackPeer& p) {
         p.SendBytes(LoopbackPeer::MakeHeader(0x5054584B, 0, uint32_t(good.size()), 0xFFFFFFFF) + good).Silent(1000ms);
       },
       Raised::Plain, nullptr},
      {"silent peer (read time-out)", [](LoopbackPeer& p) { p.Silent(1500ms); }, Raised::Broker, "无法连接服务器!"},
  };
  for (const auto& c : cases) {
    LoopbackPeer peer;
    peer.Accept();
    c.script(peer);
    peer.Start();
    TIdTCPClient conn;
    conn.Port = peer.Port();
    conn.SetReadTimeout(300);
    conn.Connect();
    TkxTransport t;
    t.SetConnection(&conn);
    const auto start = std::chrono::steady_clock::now();
    try {
      t.SetReading(true);
      ADD_FAILURE() << c.name << ": received";
    } catch (const EkxRemoteException&) {
      ADD_FAILURE() << c.name << ": remote exception leaked";
    } catch (const EkxException& e) {
      EXPECT_EQ(c.raised, Raised::Broker) << c.name << ": " << e.what();
      if (c.text) {
        EXPECT_STREQ(e.what(), c.text) << c.name;
      }
    } catch (const Exception& e) {
      EXPECT_EQ(c.raised, Raised::Plain) << c.name << ": " << e.what();
      EXPECT_NE(std::string(e.what()), "") << c.name;
    }
    EXPECT_FALSE(conn.Connected()) << c.name;
    EXPECT_LT(std::chrono::steady_clock::now() - start, 1000ms) << c.name;
    if (std::string(c.name) == "wrong magic") {
      EXPECT_EQ(conn.BytesRead(), 16u);
    }
  }
}

// Address space of the process, from /proc/self/statm (its first field).
// It grows by 64 MiB whenever a thread first gets a malloc arena of its
// own, so it is compared with a margin for a few of them.
constexpr size_t kThreadArenas = size_t{512} << 20;
size_t ProcessBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A frame whose header claims a body of 1 GiB - 1 bytes but whose payload
// is a zlib stream of a few bytes: what the payload can inflate to bounds
// the memory taken, and nothing of it stays once the receive has failed.
TEST(TransportMemory, ALyingBodySizeTakesOnlyWhatThePayloadCanInflateTo) {
  const std::string payload = LoopbackPeer::Deflate("tiny");
  const std::string lie = LoopbackPeer::MakeHeader(kxMagic, 0, uint32_t(payload.size()), (1u << 30) - 1) + payload;
  LoopbackPeer peer;
  peer.Accept().SendBytes(lie).Accept().SendFrame("next");
  peer.Start();
  TIdTCPClient conn;
  conn.Port = peer.Port();
  conn.SetReadTimeout(3000);
  TkxTransport t;
  t.SetConnection(&conn);
  conn.Connect();
  const size_t before = ProcessBytes();
  try {
    t.SetReading(true);
    ADD_FAILURE() << "a lying frame was received";
  } catch (const EkxException& e) {
    ADD_FAILURE() << "broker exception: " << e.what();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Decompression failed: the stream ended before the body was complete");
  }
  EXPECT_FALSE(conn.Connected());
  EXPECT_LT(ProcessBytes(), before + kThreadArenas);
  EXPECT_LT(t.Buffer().Stream().Capacity(), 1u << 20);
  EXPECT_LT(t.PackedStream().Capacity(), 1u << 20);
  conn.Connect();
  t.SetReading(true);
  EXPECT_EQ(std::string(t.Buffer().Stream().View()), "next");
  EXPECT_LT(t.Buffer().Stream().Capacity(), 1u << 20);
  EXPECT_LT(ProcessBytes(), before + kThreadArenas);
}

TEST(TransportFailures, BoundIsAdjustable) {
  LoopbackPeer peer;
  peer.Accept().SendFrame(std::string(5000, 'a')).Silent(1000ms);
  peer.Start();
  TIdTCPClient conn;
  conn.Port = peer.Port();
  conn.SetReadTimeout(2000);
  conn.Connect();
  TkxTransport t;
  t.SetConnection(&conn);
  t.SetMaxBodySize(4096);
  EXPECT_THROW(t.SetReading(true), Exception);
  EXPECT_FALSE(conn.Connected());
}

TEST(TransportFailures, SendToAResetPeerFailsWithCannotConnect) {
  LoopbackPeer peer;
  peer.Accept().Silent(100ms).Reset();
  peer.Start();
  TIdTCPClient conn;
  conn.Port = peer.Port();
  conn.Connect();
  ASSERT_TRUE(peer.Wait());
  std::this_thread::sleep_for(50ms);
  TkxTransport t;
  t.SetConnection(&conn);
  const std::string body = RandomBytes(1 << 20);
  try {
    for (int i = 0; i < 3; ++i) {  // the first write may still be taken by the kernel
      t.Buffer().WriteRaw(body.data(), body.size());
      t.Flush();
    }
    ADD_FAILURE() << "sent to a reset peer";
  } catch (const EkxException& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  EXPECT_FALSE(conn.Connected());
  EXPECT_EQ(t.Buffer().Stream().Size(), 0u);
  EXPECT_FALSE(t.Reading());
}

TEST(TransportFailures, UnsetConnectionFailsTheAssertion) {
  TkxTransport t;
  t.Buffer().WriteInteger(1);
  try {
    t.Flush();
    ADD_FAILURE();
  } catch (const EkxException&) {
    ADD_FAILURE() << "broker exception";
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (ORB\\kxORBCore, line 1070)");
  }
  try {
    t.SetReading(true);
    ADD_FAILURE();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "Assertion failure (ORB\\kxORBCore, line 1017)");
  }
}

TEST(TransportFailures, TransportIsUsableAfterAFailureOnANewConnection) {
  LoopbackPeer peer;
  peer.Accept().Silent(100ms).Reset().Accept().SendFrame("again").Silent(1000ms);
  peer.Start();
  TIdTCPClient conn;
  conn.Port = peer.Port();
  conn.SetReadTimeout(2000);
  TkxTransport t;
  t.SetConnection(&conn);
  conn.Connect();
  EXPECT_THROW(t.SetReading(true), EkxException);
  conn.Connect();
  t.SetReading(true);
  EXPECT_EQ(std::string(t.Buffer().Stream().View()), "again");
}

// ---------------------------------------------------------------------------
// Large bodies: compressed in pieces side by side, still one zlib stream.

// Compressible text with incompressible stretches, so that the pieces of a
// large body differ.
std::string LargeBody(size_t n) {
  std::string s = Words(n, 11);
  const std::string noise = RandomBytes(3000, 13);
  for (size_t at = 5000; at + noise.size() < n; at += 70001) s.replace(at, noise.size(), noise);
  return s;
}

// Sends `body` through a transport to a peer and answers the frame the peer
// received.
PeerFrame SendThroughTransport(const std::string& body) {
  LoopbackPeer peer;
  peer.Accept().ReceiveFrame();
  peer.Start();
  TIdTCPClient conn;
  conn.Port = peer.Port();
  conn.Connect();
  TkxTransport t;
  t.SetConnection(&conn);
  t.Buffer().WriteRaw(body.data(), body.size());
  t.Flush();
  EXPECT_TRUE(peer.Wait());
  const auto frames = peer.Frames();
  return frames.empty() ? PeerFrame{} : frames[0];
}

// Receives `raw` (frames as a peer sends them) with a transport: the body,
// or the failure's text after "!".
std::string ReceiveThroughTransport(const std::string& raw) {
  LoopbackPeer peer;
  peer.Accept().SendBytes(raw).Silent(2000ms);
  peer.Start();
  TIdTCPClient conn;
  conn.Port = peer.Port();
  conn.SetReadTimeout(5000);
  conn.Connect();
  TkxTransport t;
  t.SetConnection(&conn);
  try {
    t.SetReading(true);
  } catch (const EkxException& e) {
    return std::string("!broker exception ") + e.what();
  } catch (const Exception& e) {
    return std::string("!") + e.what() + (conn.Connected() ? " (connection open)" : "");
  }
  return std::string(t.Buffer().Stream().View());
}

struct SizeCase {
  const char* name;
  size_t size;
  bool parallel;  // the process's switch
};

void PrintTo(const SizeCase& c, std::ostream* os) { *os << c.name; }

class LargeBodies : public ::testing::TestWithParam<SizeCase> {
 protected:
  void TearDown() override { TkxTransport::SetParallelDeflate(true); }
};

// Every frame inflates with plain zlib to the body; up to the threshold,
// and with the switch off, the payload is zlib level 1's output byte for
// byte; our own transport takes every frame back.
TEST_P(LargeBodies, FramesInflateWithPlainZlibToTheBody) {
  const SizeCase& c = GetParam();
  TkxTransport::SetParallelDeflate(c.parallel);
  const std::string body = LargeBody(c.size);
  const PeerFrame f = SendThroughTransport(body);
  ASSERT_TRUE(f.MagicOk());
  EXPECT_EQ(f.dataSize, body.size());
  ASSERT_EQ(f.payload.size(), f.packedSize);
  const auto inflated = LoopbackPeer::Inflate(f.payload, body.size());  // whole stream, checksum checked
  ASSERT_TRUE(inflated.has_value());
  EXPECT_TRUE(*inflated == body);
  EXPECT_EQ(f.payload.substr(0, 2), "\x78\x01");  // the zlib header of level 1
  const std::string single = LoopbackPeer::Deflate(body, 1);
  if (c.size <= kxParallelDeflateThreshold || !c.parallel) {
    EXPECT_TRUE(f.payload == single);
  } else if (std::thread::hardware_concurrency() > 1) {
    // In pieces, each primed with the 32 KiB before it: about as small as
    // one stream.
    EXPECT_FALSE(f.payload == single);
    EXPECT_LT(f.payload.size(), single.size() + single.size() / 200);
  }
  EXPECT_TRUE(ReceiveThroughTransport(LoopbackPeer::MakeHeader(kxMagic, 0, f.packedSize, f.dataSize) + f.payload) ==
              body);
}

INSTANTIATE_TEST_SUITE_P(AcrossTheThreshold, LargeBodies,
                         ::testing::Values(SizeCase{"OneByteUnderTheThreshold", kxParallelDeflateThreshold - 1, true},
                                           SizeCase{"AtTheThreshold", kxParallelDeflateThreshold, true},
                                           SizeCase{"OneByteOverTheThreshold", kxParallelDeflateThreshold + 1, true},
                                           SizeCase{"SevenPiecesAndABit", 7 * kxDeflatePieceSize + 12345, true},
                                           SizeCase{"SixteenMiBAndThreeBytes", (16u << 20) + 3, true},
                                           SizeCase{"SixteenMiBAndThreeBytesInOneStream", (16u << 20) + 3, false}),
                         [](const ::testing::TestParamInfo<SizeCase>& i) { return std::string(i.param.name); });

// Each piece is compressed with the 32 KiB before it at hand: a body that
// repeats a 16 KiB block compresses to little more than the block, as one
// stream does; pieces compressed on their own would each hold it again.
TEST(LargeBodyPieces, EachPieceIsPrimedWithTheBytesBeforeIt) {
  const std::string block = RandomBytes(16384, 17);
  std::string body;
  while (body.size() < 5 * kxDeflatePieceSize) body += block;
  const PeerFrame f = SendThroughTransport(body);
  ASSERT_TRUE(LoopbackPeer::Inflate(f.payload, body.size()).has_value());
  EXPECT_LT(f.payload.size(), 3 * block.size());
}

// Threads of the process, from /proc/self/status.
int ProcessThreads() {
  FILE* f = std::fopen("/proc/self/status", "r");
  int n = 0;
  char line[256];
  while (f && std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "Threads: %d", &n) == 1) break;
  if (f) std::fclose(f);
  return n;
}

// Many transports sending large bodies at once share the process's one
// pool: the threads never exceed the senders, their peers and one fewer
// than the cores, and every body arrives whole.
TEST(LargeBodyPieces, ConcurrentSendersShareOnePoolOfThreads) {
  constexpr int kSenders = 8;
  const std::string body = LargeBody(3u << 20);
  const int before = ProcessThreads();
  std::atomic<bool> sending{true};
  std::atomic<int> most{0};
  std::thread sampler([&] {
    while (sending.load()) {
      most.store(std::max(most.load(), ProcessThreads()));
      std::this_thread::sleep_for(1ms);
    }
  });
  std::atomic<int> whole{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < kSenders; ++i)
    senders.emplace_back([&] {
      const PeerFrame f = SendThroughTransport(body);
      const auto inflated = LoopbackPeer::Inflate(f.payload, body.size());
      if (inflated && *inflated == body) ++whole;
    });
  for (auto& t : senders) t.join();
  sending.store(false);
  sampler.join();
  EXPECT_EQ(whole.load(), kSenders);
  const int cores = static_cast<int>(std::thread::hardware_concurrency());
  EXPECT_LE(most.load(), before + 1 + 2 * kSenders + std::max(cores - 1, 0));
}

// A pieced stream cut short inside any of its pieces, or with a wrong
// checksum, fails the receive as any bad payload does: a plain Exception
// with zlib's text, the connection closed.
TEST(LargeBodyFailures, CutInEachPieceOrWithAWrongChecksum) {
  const size_t pieces = 5;
  const std::string body = LargeBody(pieces * kxDeflatePieceSize - 100);
  const PeerFrame f = SendThroughTransport(body);
  ASSERT_TRUE(LoopbackPeer::Inflate(f.payload, body.size()).has_value());
  for (size_t k = 0; k < pieces; ++k) {
    // The pieces compress alike, so this cut falls inside piece k.
    const size_t cut = f.payload.size() * (2 * k + 1) / (2 * pieces);
    SCOPED_TRACE("cut at " + std::to_string(cut) + " of " + std::to_string(f.payload.size()));
    EXPECT_EQ(ReceiveThroughTransport(LoopbackPeer::MakeHeader(kxMagic, 0, uint32_t(cut), f.dataSize) +
                                      f.payload.substr(0, cut)),
              "!Decompression failed: the payload ended before the body was complete");
  }
  std::string wrong = f.payload;
  wrong.back() = static_cast<char>(wrong.back() ^ 0x01);
  EXPECT_EQ(ReceiveThroughTransport(LoopbackPeer::MakeHeader(kxMagic, 0, f.packedSize, f.dataSize) + wrong),
            "!Decompression failed: incorrect data check");
}

}  // namespace
