// Client socket, accepted connections and the listener on 127.0.0.1.
#include "platform/net/TcpClient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// Exercises the sockets over loopback, with a kernel-chosen port so that runs don't collide. Tests
// that need an open connection build a Pair, which listens, connects and then accepts on the
// calling thread; others drive a listener or client directly. Helper threads supply what a blocked
// call waits for: bytes, an interrupt or a close. Elapsed-time checks leave slack for scheduling.
struct Pair {
  TIdTCPListener listener;
  TIdTCPClient client;
  std::unique_ptr<TIdTCPServerConnection> server;
  Pair() {
    listener.Listen("127.0.0.1", 0);
    client.Port = listener.Port();
    // Connect can finish before Accept runs because the kernel completes the handshake for a
    // listening socket, so one thread can do both.
    client.Connect();
    server = listener.Accept(2000);
  }
};

TEST(TcpClient, ExactReadsAcrossPiecesAndAddresses) {
  Pair p;
  ASSERT_TRUE(p.server);
  EXPECT_TRUE(p.client.Connected());
  EXPECT_EQ(p.client.LocalAddress(), "127.0.0.1");
  EXPECT_EQ(p.server->PeerAddress(), "127.0.0.1");
  EXPECT_EQ(p.server->PeerPort(), p.client.LocalPort());
  // Eleven one-byte writes, 2 ms apart, make ReadExact gather its result from several arrivals.
  std::thread writer([&] {
    for (char c : std::string("hello world")) {
      p.server->Write(&c, 1);
      std::this_thread::sleep_for(2ms);
    }
  });
  char buf[11];
  p.client.SetReadTimeout(2000);
  p.client.ReadExact(buf, sizeof buf);
  writer.join();
  EXPECT_EQ(std::string(buf, 11), "hello world");
  EXPECT_EQ(p.client.BytesRead(), 11u);
  p.client.ReadExact(buf, 0);  // nothing to wait for
}

TEST(TcpClient, PeerCloseAndTimeOutAreSocketFailures) {
  Pair p;
  p.client.SetReadTimeout(150);
  char b[4];
  const auto start = Clock::now();
  EXPECT_THROW(p.client.ReadExact(b, 4), EIdReadTimeout);
  EXPECT_GE(Clock::now() - start, 140ms);
  EXPECT_TRUE(p.client.Connected());  // the layer above decides to close

  // Two of the four bytes wanted arrive before the close, so the read must fail yet leave "ab" in
  // the buffer.
  p.server->Write("ab", 2);
  p.server->Disconnect();
  try {
    p.client.ReadExact(b, 4);
    ADD_FAILURE();
  } catch (const EIdConnClosedGracefully& e) {
    EXPECT_STREQ(e.what(), "Connection Closed Gracefully.");
  }
  EXPECT_EQ(std::string(b, 2), "ab");
}

TEST(TcpClient, FailuresToConnect) {
  uint16_t closed;
  {
    // The listener closes at the end of this block, which leaves a port number that nothing
    // listens on.
    TIdTCPListener l;
    l.Listen("127.0.0.1", 0);
    closed = l.Port();
  }
  TIdTCPClient c;
  c.Port = closed;
  EXPECT_THROW(c.Connect(), EIdSocketError);
  EXPECT_FALSE(c.Connected());
  c.Host = "no-such-host.invalid";
  EXPECT_THROW(c.Connect(), EIdException);
  c.Host = "127.0.0.1";
  c.Port = 0;
  EXPECT_THROW(c.Connect(), EIdException);
  EXPECT_EQ(TIdTCPClient().ConnectTimeout, 10000);
}

TEST(TcpClient, ConnectTimesOutWhenTheListenerQueueIsFull) {
  TIdTCPListener l;
  // With a backlog of 0 and no Accept, the queue soon fills. Eight attempts of 200 ms take about
  // 1.6 s at worst, below the 3 s bound.
  l.Listen("127.0.0.1", 0, 0);
  std::vector<std::unique_ptr<TIdTCPClient>> filling;
  const auto start = Clock::now();
  bool timedOut = false;
  for (int i = 0; i < 8 && !timedOut; ++i) {
    auto c = std::make_unique<TIdTCPClient>();
    c->Port = l.Port();
    c->ConnectTimeout = 200;
    try {
      c->Connect();
      filling.push_back(std::move(c));
    } catch (const EIdSocketError& e) {
      timedOut = true;
      EXPECT_NE(std::string(e.what()).find("timed out"), std::string::npos) << e.what();
    }
  }
  EXPECT_TRUE(timedOut);
  EXPECT_LT(Clock::now() - start, 3s);
}

TEST(TcpClient, WriteToAClosedPeerFailsWithoutSignal) {
  Pair p;
  p.server.reset();
  std::this_thread::sleep_for(20ms);
  const std::string block(1 << 16, 'x');
  // The first writes may still succeed, as the kernel buffers them before the peer's reset
  // arrives, hence the loop.
  EXPECT_THROW(
      {
        for (int i = 0; i < 200; ++i) p.client.Write(block.data(), block.size());
      },
      EIdSocketError);
}

TEST(TcpClient, InterruptWakesABlockedRead) {
  Pair p;
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    p.client.Interrupt();
  });
  char b;
  EXPECT_THROW(p.client.ReadExact(&b, 1), EIdException);
  // Join before Disconnect, since Interrupt must not run on a connection already closed.
  t.join();
  p.client.Disconnect();
  p.client.Disconnect();  // twice is harmless
  EXPECT_FALSE(p.client.Connected());
  EXPECT_THROW(p.client.ReadExact(&b, 1), EIdNotConnected);
  EXPECT_EQ(p.client.LocalAddress(), "");
}

TEST(TcpListener, AcceptTimesOutAndCloseWakesIt) {
  TIdTCPListener l;
  l.Listen("127.0.0.1", 0);
  EXPECT_EQ(l.Accept(30), nullptr);
  std::thread t([&] {
    std::this_thread::sleep_for(50ms);
    l.Close();
  });
  const auto start = Clock::now();
  EXPECT_EQ(l.Accept(5000), nullptr);
  // Returning well before the 5000 ms limit shows that Close, not the time-out, ended the wait.
  EXPECT_LT(Clock::now() - start, 2s);
  t.join();
  TIdTCPListener other;
  EXPECT_THROW(other.Listen("not an address", 0), EIdException);
}

}  // namespace
