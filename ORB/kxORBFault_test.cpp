// Faults of the peer at every stage of a call, on real sockets on
// 127.0.0.1: a server that resets the connection before, inside or after
// its reply, a server that accepts (or only lets the system accept) and
// never answers, and clients that reset while the server loop reads their
// request or is about to answer it.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <string>
#include <thread>

#include "ORB/kxORBClient.h"
#include "ORB/kxORBServer.h"
#include "platform/net/TcpClient.h"
#include "testing/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

std::string ByteArrayVariant(const std::string& bytes) {
  PeerBody b;
  b.Integer(0x2011).SmallInt(1).SmallInt(0).Integer(1).Integer(int32_t(bytes.size())).Integer(0).Bytes(bytes);
  return b.Str();
}

const std::string kReplyBody = PeerBody().Header(1).Environment().Bytes(ByteArrayVariant("reply bytes")).Str();

// One GetData-shaped call; answers the result's bytes.
std::string Call(TkxORBClient& client) {
  TkxORBProxy proxy(&client);
  TkxDataBuffer& b = proxy.BeginCall("ITPDBPipe", "GetData");
  b.WriteString("context");
  b.WriteString("select 1");
  proxy.Invoke();
  Variant result;
  proxy.GetReply().ReadOleVariant(result);
  proxy.EndCall();
  return std::string(VarArrayBytes(result));
}

// The call must fail as a lost connection, at once (no time-out involved),
// with the connection closed.
void ExpectConnectionLost(TkxORBClient& client, const std::string& stage) {
  const auto start = Clock::now();
  try {
    Call(client);
    ADD_FAILURE() << stage << ": the call succeeded";
  } catch (const EkxRemoteException& e) {
    ADD_FAILURE() << stage << ": remote exception " << e.what();
  } catch (const Exception& e) {
    // A reset while the announcement goes out comes through the connect
    // guard as a plain Exception with the transport's text.
    EXPECT_STREQ(e.what(), "无法连接服务器!") << stage;
  }
  EXPECT_LT(Clock::now() - start, 2000ms) << stage;
  EXPECT_FALSE(client.Connection().Connected()) << stage;
}

TEST(ClientFaults, PeerResetsAtEveryStageOfACallAndTheNextCallReconnects) {
  const std::string frame = LoopbackPeer::MakeFrame(kReplyBody);
  struct Stage {
    const char* name;
    std::function<void(LoopbackPeer&)> script;
  } stages[] = {
      {"before the request arrives", [](LoopbackPeer& p) { p.Reset(); }},
      {"between request and reply", [](LoopbackPeer& p) { p.ReceiveFrames(2).Reset(); }},
      {"inside the reply header", [&](LoopbackPeer& p) { p.ReceiveFrames(2).SendBytes(frame.substr(0, 7)).Reset(); }},
      {"after the reply header", [&](LoopbackPeer& p) { p.ReceiveFrames(2).SendBytes(frame.substr(0, 16)).Reset(); }},
      {"inside the reply payload",
       [&](LoopbackPeer& p) { p.ReceiveFrames(2).SendBytes(frame.substr(0, 16 + (frame.size() - 16) / 2)).Reset(); }},
  };
  for (const Stage& s : stages) {
    LoopbackPeer peer;
    peer.Accept();
    s.script(peer);
    // The next call connects anew, announces again and is answered.
    peer.Accept().ReceiveFrames(2).SendFrame(kReplyBody).WaitForClose();
    peer.Start();
    TkxORBClient client;
    client.SetPort(peer.Port());
    client.SetReadTimeout(5000);
    ExpectConnectionLost(client, s.name);
    try {
      EXPECT_EQ(Call(client), "reply bytes") << s.name;
    } catch (const Exception& e) {
      ADD_FAILURE() << s.name << ": the next call failed: " << e.what();
    }
    client.SetConnected(false);
    EXPECT_TRUE(peer.Wait()) << s.name;
    const std::vector<PeerFrame> frames = peer.Frames();
    ASSERT_GE(frames.size(), 2u) << s.name;
    EXPECT_EQ(frames[frames.size() - 2].Kind(), 32767) << s.name << ": no announcement on the new connection";
    EXPECT_EQ(frames.back().Kind(), 0) << s.name;
    EXPECT_EQ(peer.Connections(), 2) << s.name;
  }
}

TEST(ClientFaults, ServerThatNeverAnswersEndsTheCallAfterTheReadTimeOut) {
  EXPECT_EQ(TkxORBClient().ReadTimeout(), TkxORBClient::kDefaultReadTimeout);
  // A listener whose program never accepts: the system completes the
  // connect, takes the request into its queue and nothing ever comes back.
  TIdTCPListener silent;
  silent.Listen("127.0.0.1", 0);
  // And a program that accepts, reads the request and answers half a header.
  LoopbackPeer halfway;
  halfway.Accept().ReceiveFrames(2).SendBytes(std::string("KXTP\0\0", 6)).Silent(3000ms);
  halfway.Start();
  struct Case {
    const char* name;
    uint16_t port;
  } cases[] = {{"never accepted", silent.Port()}, {"accepted, half a header", halfway.Port()}};
  for (const Case& c : cases) {
    TkxORBClient client;
    client.SetPort(c.port);
    client.SetReadTimeout(300);
    const auto start = Clock::now();
    try {
      Call(client);
      ADD_FAILURE() << c.name << ": answered";
    } catch (const EkxException& e) {
      EXPECT_STREQ(e.what(), "无法连接服务器!") << c.name;
    }
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 250ms) << c.name;
    EXPECT_LT(took, 2000ms) << c.name;
    EXPECT_FALSE(client.Connection().Connected()) << c.name;

    // The same client reaches a server that answers.
    LoopbackPeer good;
    good.Accept().ReceiveFrames(2).SendFrame(kReplyBody).WaitForClose();
    good.Start();
    client.SetPort(good.Port());
    EXPECT_EQ(Call(client), "reply bytes") << c.name;
    client.SetConnected(false);
    EXPECT_TRUE(good.Wait()) << c.name;
  }
}

// --- the server loop facing clients that reset ---------------------------

class EchoServant : public TkxORBServant {};

// Set by the stub once it has read a request; it then waits (a bounded
// time) for the test to reset the client before it answers.
std::atomic<bool> gRequestTaken{false};
std::atomic<bool> gClientGone{true};

class EchoStub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override {
    if (operationName != "Echo") return TkxORBStub::Execute(interfaceName, operationName);
    auto servant = CreateServant<EchoServant>();
    const std::string text = RequestBuffer().ReadString();
    EndRequest();
    gRequestTaken = true;
    for (int i = 0; i < 500 && !gClientGone; ++i) std::this_thread::sleep_for(10ms);
    // Big enough that the reply cannot all sit in the socket buffers.
    BeginReply().WriteOleVariant(Variant(text + std::string(4u << 20, '.')));
    SendReply();
  }
};

// A raw client socket that can end with a reset (SO_LINGER 0).
class RawClient {
 public:
  explicit RawClient(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  }
  ~RawClient() {
    if (fd_ >= 0) close(fd_);
  }
  bool Connected() const { return connected_; }
  bool Send(const std::string& bytes) {
    return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(bytes.size());
  }
  void Reset() {
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close(fd_);
    fd_ = -1;
  }

 private:
  int fd_ = -1;
  bool connected_ = false;
};

TEST(ServerFaults, ClientResetsAtEveryStageEndTheLoopQuietly) {
  TkxORBMetaList registry;
  registry.Register("ITPEcho", TkxORBStubClassOf<EchoStub>());
  const TkxServantResolver resolver = [](const std::string&) { return TkxORBServantClassOf<EchoServant>(); };
  TIdTCPListener listener;
  listener.Listen("127.0.0.1", 0);

  const std::string announce = LoopbackPeer::MakeFrame(PeerBody().Header(32767).Environment());
  const std::string request =
      LoopbackPeer::MakeFrame(PeerBody().Header(0).Environment().String("ITPEcho").String("Echo").String("hi"));
  struct Stage {
    const char* name;
    std::string sent;   // bytes before the reset
    uint64_t requests;  // requests the loop took
  } stages[] = {
      {"before the header", "", 0},
      {"inside the header", request.substr(0, 9), 0},
      {"inside the payload", request.substr(0, 16 + (request.size() - 16) / 2), 0},
      {"between request and reply", announce + request, 1},
  };
  for (const Stage& s : stages) {
    RawClient raw(listener.Port());
    ASSERT_TRUE(raw.Connected()) << s.name;
    auto conn = listener.Accept(5000);
    ASSERT_TRUE(conn) << s.name;
    gRequestTaken = false;
    gClientGone = false;
    auto run = std::async(std::launch::async, [&] {
      TkxORBServerConnection server(*conn, resolver, registry);
      server.Run();  // never raises for the peer's faults
      return std::make_pair(server.RequestsServed(), server.EndReason());
    });
    ASSERT_TRUE(raw.Send(s.sent)) << s.name;
    if (s.requests > 0) {
      for (int i = 0; i < 500 && !gRequestTaken; ++i) std::this_thread::sleep_for(10ms);
      EXPECT_TRUE(gRequestTaken) << s.name;
    } else {
      std::this_thread::sleep_for(50ms);  // the loop waits inside its read now
    }
    raw.Reset();
    gClientGone = true;
    ASSERT_EQ(run.wait_for(5s), std::future_status::ready) << s.name << ": the loop did not end";
    const auto [served, reason] = run.get();
    EXPECT_EQ(served, s.requests) << s.name;
    EXPECT_FALSE(reason.empty()) << s.name;
    EXPECT_FALSE(conn->Connected()) << s.name;
  }

  // The listener serves the next client as if nothing had happened.
  TkxORBClient client;
  client.SetPort(listener.Port());
  client.SetReadTimeout(5000);
  auto serve = std::async(std::launch::async, [&] {
    auto conn = listener.Accept(5000);
    if (conn) ServeConnection(*conn, resolver, registry);
  });
  TkxORBProxy proxy(&client);
  proxy.BeginCall("ITPEcho", "Echo").WriteString("again");
  proxy.Invoke();
  Variant result;
  proxy.GetReply().ReadOleVariant(result);
  proxy.EndCall();
  EXPECT_EQ(result.AsString().substr(0, 5), "again");
  client.SetConnected(false);
  EXPECT_EQ(serve.wait_for(5s), std::future_status::ready);
}

}  // namespace
