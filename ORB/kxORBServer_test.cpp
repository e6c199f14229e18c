// Stub registry, stub base class and the per-connection server loop,
// driven by the real broker client over 127.0.0.1.
#include "ORB/kxORBServer.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <future>
#include <thread>

#include "ORB/kxORBClient.h"
#include "platform/net/TcpClient.h"
#include "platform/rtl/CodePage.h"
#include "testing/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// ---------------------------------------------------------------------------
// A small service in the usual pattern: servant class with one virtual
// operation per interface operation, a working servant, and a stub.

std::atomic<int> liveServants{0};

// The constructor and destructor keep liveServants equal to the number of servants alive.
// ServerTest::TearDown expects 0, so a servant left behind by a handler that threw shows up there.
class TTestPipe_serv : public TkxORBServant {
 public:
  TTestPipe_serv() { ++liveServants; }
  ~TTestPipe_serv() override { --liveServants; }
  virtual Variant GetData(const std::string& context, const std::string& sql) = 0;
  virtual void Logout(const std::string& context) = 0;
  virtual Variant Bad() = 0;
};

// GetData echoes its arguments as "context|sql", so a reply shows both which request it belongs to
// and that the arguments were read in order. The sql text "fail" makes it throw after the stub has
// called EndRequest, a failure with the request buffer already emptied.
class WorkingPipe : public TTestPipe_serv {
 public:
  Variant GetData(const std::string& context, const std::string& sql) override {
    if (sql == "fail") throw Exception("查询失败: " + context);
    return Variant::FromByteString(context + "|" + sql);
  }
  void Logout(const std::string&) override {}
  // Returns a Variant whose type the reply format does not take. WriteOleVariant then fails after
  // BeginReply has put the version, kind and environment in the buffer, so the loop must drop that
  // half-written reply before it sends the exception reply.
  Variant Bad() override {
    Variant v;
    v.SetRawType(varDispatch);
    return v;
  }
};

// A valid servant that does not derive from TTestPipe_serv, so the dynamic_cast in CreateServant
// gives nullptr and the handler ends with EInvalidCast.
class OtherServant : public TkxORBServant {};

class TTestPipe_stub : public TkxORBStub {
 public:
  // Operation names are compared exactly, so "getdata" misses "GetData" and reaches the base
  // class, which raises the not-implemented error. In each handler the servant is a local
  // unique_ptr, so it is freed when a later read, call or write throws.
  void Execute(const std::string& interfaceName, const std::string& operationName) override {
    if (operationName == "GetData") {
      auto servant = CreateServant<TTestPipe_serv>();
      // The arguments are read in separate statements because their order on the wire matters, and
      // C++ does not fix the order in which the arguments of one call are evaluated. They must
      // also be copied out before EndRequest empties the buffer.
      const std::string context = RequestBuffer().ReadString();
      const std::string sql = RequestBuffer().ReadString();
      EndRequest();
      const Variant result = servant->GetData(context, sql);
      BeginReply().WriteOleVariant(result);
      SendReply();
    } else if (operationName == "Logout") {
      auto servant = CreateServant<TTestPipe_serv>();
      const std::string context = RequestBuffer().ReadString();
      EndRequest();
      servant->Logout(context);
      // An operation without a result still has to reply. The body then ends after the environment
      // block, which ServerTest::Call recognises by finding nothing left to read.
      BeginReply();
      SendReply();
    } else if (operationName == "Bad") {
      auto servant = CreateServant<TTestPipe_serv>();
      EndRequest();
      const Variant result = servant->Bad();
      BeginReply().WriteOleVariant(result);
      SendReply();
    } else {
      TkxORBStub::Execute(interfaceName, operationName);
    }
  }
};

// Returns normally without calling SendReply, so ReplySent stays false. The loop has to notice
// this and answer in the stub's place, or the client would wait until its read time-out.
class SilentStub : public TkxORBStub {
 public:
  void Execute(const std::string&, const std::string&) override { EndRequest(); }
};

// A second stub type whose factory pointer differs from that of TTestPipe_stub, so the registry
// tests can tell which registration was kept.
class OtherStub : public TkxORBStub {};

// ---------------------------------------------------------------------------
// Registry

TEST(MetaList, FirstRegistrationWinsUnderAsciiCaseFolding) {
  TkxORBMetaList list;
  list.Register("ITPDBPipe", TkxORBStubClassOf<TTestPipe_stub>());
  list.Register("itpdbpipe", TkxORBStubClassOf<OtherStub>());
  list.Register("ITPDBPIPE", TkxORBStubClassOf<OtherStub>());
  ASSERT_EQ(list.Count(), 1u);
  EXPECT_EQ(list.List()[0]->Name, "ITPDBPipe");
  EXPECT_EQ(list.List()[0]->StubClass, TkxORBStubClassOf<TTestPipe_stub>());
  EXPECT_EQ(list.Find("itPDBpipe"), list.List()[0].get());

  // Only a-z fold: é and É are different names, and so are names that
  // differ in other bytes.
  list.Register("Caf\xC3\xA9", TkxORBStubClassOf<TTestPipe_stub>());
  // Folding touches the ASCII letters of this name but not its last two bytes. "Caf\xC3\xA9" and
  // "CAF\xC3\x89" therefore stay two entries, while a search for "caf\xC3\x89" below still finds
  // the second one.
  list.Register("CAF\xC3\x89", TkxORBStubClassOf<OtherStub>());
  list.Register("ITPDBPipe2", TkxORBStubClassOf<OtherStub>());
  // Seven registrations leave four entries: the first ITPDBPipe, the two names that differ in
  // their last byte, and ITPDBPipe2. The two respellings of ITPDBPipe added nothing.
  EXPECT_EQ(list.Count(), 4u);
  EXPECT_EQ(list.Find("caf\xC3\x89")->StubClass, TkxORBStubClassOf<OtherStub>());
  EXPECT_EQ(list.Find("CAF\xC3\xA9")->StubClass, TkxORBStubClassOf<TTestPipe_stub>());
  // A name that is merely the beginning of a registered one must not match.
  EXPECT_EQ(list.Find("ITPDBPip"), nullptr);
  EXPECT_EQ(list.List()[1]->Name, "Caf\xC3\xA9");  // order of registration
}

TEST(MetaList, ClearFreesInstancesAndEntries) {
  TkxORBMetaList list;
  list.Clear();  // empty: nothing happens
  EXPECT_EQ(list.Count(), 0u);
  auto freed = std::make_shared<int>(0);
  list.Register("A", TkxORBStubClassOf<OtherStub>());
  list.Register("B", TkxORBStubClassOf<OtherStub>());
  // Find answers a const entry, so the test casts that away to attach an Instance. The deleter
  // counts its calls, and the counter is shared with the deleter so that it stays valid however
  // long the Instance lives. Using the second entry shows that Clear goes past the first.
  const_cast<TkxORBMetaInfo*>(list.Find("B"))->Instance = std::shared_ptr<void>(new int(5), [freed](void* p) {
    ++*freed;
    delete static_cast<int*>(p);
  });
  list.Clear();
  EXPECT_EQ(*freed, 1);
  EXPECT_EQ(list.Count(), 0u);
  list.Register("a", TkxORBStubClassOf<TTestPipe_stub>());  // the name is free again
  EXPECT_EQ(list.Find("A")->StubClass, TkxORBStubClassOf<TTestPipe_stub>());
}

// This works on the registry of the whole process, where the entry stays after the test. The name
// therefore has to be one that no other test relies on; the server tests use a registry of their
// own.
TEST(MetaList, GlobalRegistryTakesRegistrations) {
  RegisterORBStub("ITPTestOnly", TkxORBStubClassOf<TTestPipe_stub>());
  RegisterORBStub("itptestonly", TkxORBStubClassOf<OtherStub>());
  ASSERT_NE(ORBMetaList().Find("ITPTESTONLY"), nullptr);
  EXPECT_EQ(ORBMetaList().Find("ITPTESTONLY")->StubClass, TkxORBStubClassOf<TTestPipe_stub>());
}

// The stub has no transport, environment or servant class here, so the base Execute must raise its
// error without using them. The names appear in the text exactly as passed in.
TEST(Stub, BaseExecuteNamesInterfaceAndOperation) {
  TkxORBStub stub;
  try {
    stub.Execute("ITPDBPipe", "getdata");
    ADD_FAILURE();
  } catch (const EkxRemoteException& e) {
    EXPECT_STREQ(e.what(), "<ITPDBPipe.getdata> 未被实现!");
  }
}

// ---------------------------------------------------------------------------
// The server loop on a real connection.

class ServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    registry.Register("ITPTestPipe", TkxORBStubClassOf<TTestPipe_stub>());
    registry.Register("ITPSilent", TkxORBStubClassOf<SilentStub>());
    // Port 0 lets the system choose a free port, so the client can be given its port only after
    // Listen.
    listener.Listen("127.0.0.1", 0);
    client.SetPort(listener.Port());
    client.SetReadTimeout(3000);
    // The resolver runs on the threads of the connections, so the list of names is guarded by the
    // mutex. It is called once the interface has been found in the registry, hence a request for
    // an unknown interface leaves no entry in resolved.
    resolver = [this](const std::string& name) -> TkxORBServantClass {
      std::lock_guard<std::mutex> lock(mutex);
      resolved.push_back(name);
      if (wrongServant) return TkxORBServantClassOf<OtherServant>();
      return TkxORBServantClassOf<WorkingPipe>();
    };
  }
  // The client must disconnect before the join: the loop has no idle limit by default, so Run
  // would keep waiting for the next request and the join would not return. The servant count is
  // final only after the threads have ended.
  void TearDown() override {
    client.SetConnected(false);
    for (auto& t : threads) t.join();
    EXPECT_EQ(liveServants.load(), 0);
  }
  // Serves the next `n` accepted connections, each on its own thread.
  void Serve(int n = 1) {
    threads.emplace_back([this, n] {
      for (int i = 0; i < n; ++i) {
        auto conn = listener.Accept(5000);
        if (!conn) return;
        // The thread's closure owns the connection, which therefore outlives the server object
        // that holds a reference to it.
        threads_inner.emplace_back([this, c = std::shared_ptr<TIdTCPServerConnection>(std::move(conn))] {
          TkxORBServerConnection server(*c, resolver, registry);
          server.Run();
          // The results are added only after Run has returned. A test must join the accepting
          // thread before it reads ends, served, replies or announced.
          std::lock_guard<std::mutex> lock(mutex);
          ends.push_back(server.EndReason());
          served += server.RequestsServed();
          replies += server.RepliesSent();
          announced += server.AnnouncementsReceived();
        });
      }
      // The accepting thread waits for the connection threads, so joining that one thread is
      // enough to know that all accepted connections are finished.
      for (auto& t : threads_inner) t.join();
    });
  }
  Variant Call(const std::string& iface, const std::string& op, const std::vector<std::string>& args) {
    TkxORBProxy proxy(&client);
    TkxDataBuffer& b = proxy.BeginCall(iface, op);
    for (const auto& a : args) b.WriteString(a);
    proxy.Invoke();
    TkxDataBuffer& r = proxy.GetReply();
    Variant result;
    // A reply with no bytes after its header and environment has no result, and the caller then
    // gets an empty Variant. Reading unconditionally would fail for operations such as Logout.
    if (r.Stream().Position() < r.Stream().Size()) r.ReadOleVariant(result);
    proxy.EndCall();
    return result;
  }
  // Turns the exception reply into its text. Other exceptions, such as a lost connection, pass
  // through and fail the test, so a matching text also shows that the server answered in the
  // protocol.
  std::string RemoteText(const std::string& iface, const std::string& op, const std::vector<std::string>& args) {
    try {
      Call(iface, op, args);
    } catch (const EkxRemoteException& e) {
      return e.what();
    }
    return "(no remote exception)";
  }

  TkxORBMetaList registry;
  TIdTCPListener listener;
  TkxORBClient client;
  TkxServantResolver resolver;
  std::vector<std::string> resolved;
  std::atomic<bool> wrongServant{false};  // read on the server's thread
  std::vector<std::thread> threads;
  std::vector<std::thread> threads_inner;
  std::mutex mutex;
  std::vector<std::string> ends;
  uint64_t served = 0;
  uint64_t replies = 0;
  uint64_t announced = 0;
};

// The calls share one connection on purpose: each failure must leave the stream at a frame
// boundary and the buffers usable, or the call after it would break. The last GetData confirms
// this after all the failures.
TEST_F(ServerTest, AnswersRequestsAndEveryFailureOnTheSameConnection) {
  Serve();
  EXPECT_EQ(VarArrayBytes(Call("ITPTestPipe", "GetData", {"ctx", "select 1"})), "ctx|select 1");
  EXPECT_EQ(VarArrayBytes(Call("itptestpipe", "GetData", {"中文", "名"})), "中文|名");  // converted both ways
  EXPECT_EQ(RemoteText("ITPTestPipe", "getdata", {"a", "b"}), "<ITPTestPipe.getdata> 未被实现!");
  EXPECT_EQ(RemoteText("ITPNoSuch", "GetData", {"a", "b"}), "<ITPNoSuch.GetData> 未被实现!");
  EXPECT_EQ(RemoteText("ITPTestPipe", "GetData", {"上下文", "fail"}), "查询失败: 上下文");
  // The second ReadString finds the buffer at its end and throws before EndRequest, so what is
  // left of the request has to be discarded by the loop.
  EXPECT_EQ(RemoteText("ITPTestPipe", "GetData", {"only one"}), "Stream read error");
  EXPECT_EQ(RemoteText("ITPTestPipe", "Bad", {}), "无效的数据格式!");
  EXPECT_EQ(RemoteText("ITPSilent", "Anything", {}), "<ITPSilent.Anything> sent no reply");
  // The resolver is asked anew for each request, so switching the flag between two calls changes
  // the servant of the next request on the open connection.
  wrongServant = true;
  EXPECT_EQ(RemoteText("ITPTestPipe", "GetData", {"a", "b"}), "Invalid class typecast");
  wrongServant = false;
  EXPECT_EQ(VarArrayBytes(Call("ITPTestPipe", "GetData", {"still", "open"})), "still|open");
  client.SetConnected(false);
  threads[0].join();
  // The thread is already joined, and joining it again in TearDown would throw, so it is removed
  // from the list.
  threads.clear();
  EXPECT_EQ(served, 10u);
  EXPECT_EQ(replies, 10u);  // exactly one each, the failures included
  EXPECT_EQ(announced, 1u);
  ASSERT_EQ(ends.size(), 1u);
  // Ten requests were sent and one named ITPNoSuch, which has no entry, so the resolver saw nine.
  // The next check shows that it gets the name in the client's spelling, not the registered one.
  EXPECT_EQ(resolved.size(), 9u);  // every request with a registered interface
  EXPECT_EQ(resolved[1], "itptestpipe");
}

// Raw requests on a plain socket, to see the reply bodies exactly.
class RawServerTest : public ServerTest {
 protected:
  void Open() {
    Serve();
    conn.Port = listener.Port();
    conn.SetReadTimeout(3000);
    conn.Connect();
    t.SetConnection(&conn);
  }
  // Switching to writing mode empties the buffer, so the body is exactly the given bytes, and
  // Flush sends it as one frame.
  void Send(const std::string& body) {
    t.SetReading(false);
    t.Buffer().WriteRaw(body.data(), body.size());
    t.Flush();
  }
  // Answers the body of one reply frame. The view points into the transport's buffer, which the
  // next message reuses, so the bytes are copied into a string.
  std::string Receive() {
    t.SetReading(true);
    return std::string(t.Buffer().Stream().View());
  }
  // The socket is closed before the base class joins the server thread, whose Run ends when the
  // peer goes away. In the other order the join would wait for a disconnect that comes later.
  void TearDown() override {
    conn.Disconnect();
    ServerTest::TearDown();
  }
  TIdTCPClient conn;
  TkxTransport t;
};

TEST_F(RawServerTest, ReplyWithoutResultEndsAfterTheEnvironmentOfTheRequest) {
  Open();
  // The entries include empty strings and bytes outside ASCII. Comparing whole reply bodies shows
  // that the environment comes back byte for byte, with its empty entries in place.
  const std::vector<std::string> env = {"ID1", "s2", "", "", "\xC4\xFA", "127.0.0.1", "s7"};
  Send(PeerBody().Header(32767).Environment(env, 5).Str());  // no reply to this one
  Send(PeerBody().Header(0).Environment(env, 5).String("ITPTestPipe").String("Logout").String("c").Str());
  EXPECT_EQ(Receive(), PeerBody().Header(1).Environment(env, 5).Str());
  // Nothing more comes: the announcement had no reply.
  conn.SetReadTimeout(200);
  // With the time limit cut to 200 ms, a second frame would be received here and make the check
  // fail; silence ends in an exception.
  EXPECT_THROW(Receive(), EkxException);
}

TEST_F(RawServerTest, ExceptionReplyForOtherVersionsAndKinds) {
  Open();
  // Apart from its version this is a complete, valid request, so the refusal can come only from
  // the version check. The reply ends after the text and carries no environment block.
  Send(PeerBody().SmallInt(31).SmallInt(0).Environment().String("ITPTestPipe").String("Logout").String("c").Str());
  EXPECT_EQ(Receive(), PeerBody().Header(-1).String(ToWire("ORB的版本不对, 应为V3.0!")).Str());
  Send(PeerBody().Header(1).Environment().Str());
  const std::string reply = Receive();
  // Version and kind are 16-bit values, so the first four bytes of a reply are enough to tell an
  // exception reply from a normal one.
  EXPECT_EQ(reply.substr(0, 4), PeerBody().Header(-1).Str());
  Send(PeerBody().Header(0).Environment().String("ITPTestPipe").String("Logout").String("c").Str());
  EXPECT_EQ(Receive().substr(0, 4), PeerBody().Header(1).Str());
  // An announcement never gets a reply, whatever its version: the next
  // reply on the connection is the next request's.
  for (int16_t version : {31, 29, -1}) {
    // The two messages carry different environments. An answer to the announcement would arrive
    // first and spoil the comparison, and so would an environment left over from it in the next
    // request's reply.
    Send(PeerBody().SmallInt(version).SmallInt(32767).Environment({"OTHER"}).Str());
    Send(PeerBody().Header(0).Environment({"MINE"}).String("ITPTestPipe").String("Logout").String("c").Str());
    EXPECT_EQ(Receive(), PeerBody().Header(1).Environment({"MINE"}).Str()) << version;
  }
}

// The "未被实现!" reply carries the names' bytes as they came, also bytes
// that are no text in the wire code page.
TEST_F(RawServerTest, UnimplementedReplyCarriesTheNamesAsReceived) {
  struct Case {
    const char* name;
    std::string interfaceName, operationName;
  };
  // The cases cover both sources of the reply: an interface missing from the registry, and a stub
  // that does not know the operation. The lower-case interface name must come back as sent,
  // although the registry matched it to ITPTestPipe.
  const Case cases[] = {
      {"unknown interface, bytes that are no GBK", "I\xFF\xFE", "Op\x80"},
      {"known interface, unknown operation", "ITPTestPipe", "Get\xFF\x30"},
      {"known interface in other letter case", "itptestpipe", "\xD6\xD0\x81"},
      {"GBK text", "\xD6\xD0\xCE\xC4", "\xC3\xFB"},
  };
  Open();
  for (const auto& c : cases) {
    Send(PeerBody().Header(0).Environment().String(c.interfaceName).String(c.operationName).Str());
    // Only the fixed words go through ToWire. The names are joined as raw bytes, since a
    // conversion to text and back would lose bytes that have no meaning in the code page.
    const std::string text = "<" + c.interfaceName + "." + c.operationName + "> " + ToWire("未被实现!");
    EXPECT_EQ(Receive(), PeerBody().Header(-1).String(text).Str()) << c.name;
  }
}

struct BrokenCase {
  const char* name;
  std::string bytes;
};

TEST_F(RawServerTest, MalformedFramesEndTheConnection) {
  // The last two arguments of MakeHeader are the payload size and the claimed body size. The frame
  // over the bound sends no payload at all, so it must be refused from its header alone. The last
  // three cases are well-formed frames whose bodies stop too early, for instance after announcing
  // 50 with nothing behind it.
  const BrokenCase cases[] = {
      {"wrong magic", LoopbackPeer::MakeHeader(0x11111111, 0, 0, 0)},
      {"no zlib stream", LoopbackPeer::MakeHeader(0x5054584B, 0, 4, 4) + "abcd"},
      {"over the bound", LoopbackPeer::MakeHeader(0x5054584B, 0, 0x7FFFFFF0, 4)},
      {"body shorter than its header", LoopbackPeer::MakeFrame(std::string("\x1E", 1))},
      {"environment cut short", LoopbackPeer::MakeFrame(PeerBody().Header(0).Integer(2).Str())},
      {"names cut short", LoopbackPeer::MakeFrame(PeerBody().Header(0).Environment().Integer(50).Str())},
  };
  // Each broken frame ends its connection, so the server must accept one connection per case.
  Serve(static_cast<int>(std::size(cases)));
  for (const auto& c : cases) {
    TIdTCPClient raw;
    raw.Port = listener.Port();
    raw.SetReadTimeout(2000);
    raw.Connect();
    raw.Write(c.bytes.data(), c.bytes.size());
    char b;
    // The exact exception type matters: a reply byte would make the read succeed, and a connection
    // left open would end in a time-out instead of a graceful close.
    EXPECT_THROW(raw.ReadExact(&b, 1), EIdConnClosedGracefully) << c.name;
  }
  threads[0].join();
  threads.clear();
  EXPECT_EQ(ends.size(), std::size(cases));
  // The last two bodies have the header of a request, yet a message that cannot be read up to its
  // names does not count as served.
  EXPECT_EQ(served, 0u);
}

// Address space of the process, from /proc/self/statm (its first field).
// It grows by 64 MiB whenever a thread first gets a malloc arena of its
// own, so it is compared with a margin for a few of them.
constexpr size_t kThreadArenas = size_t{512} << 20;
// The first field counts pages, so it is multiplied by the page size: 1000 pages of 4096 bytes are
// 4,096,000 bytes. If the file cannot be read the answer is 0.
size_t ProcessBytes() {
  FILE* f = std::fopen("/proc/self/statm", "r");
  unsigned long pages = 0;
  if (f) {
    if (std::fscanf(f, "%lu", &pages) != 1) pages = 0;
    std::fclose(f);
  }
  return static_cast<size_t>(pages) * static_cast<size_t>(sysconf(_SC_PAGESIZE));
}

// A request frame that claims a body of 1 GiB - 1 bytes with a payload of a
// few bytes ends the connection without taking more memory than the
// payload can inflate to, and without keeping it.
TEST_F(ServerTest, ALyingRequestSizeTakesOnlyWhatThePayloadCanInflateTo) {
  const std::string payload = LoopbackPeer::Deflate("tiny");
  // The header claims 1,073,741,823 bytes while the payload inflates to the four bytes of "tiny".
  // The claim passes the size check, so the loop finds out only while inflating.
  const std::string lie = LoopbackPeer::MakeHeader(kxMagic, 0, uint32_t(payload.size()), (1u << 30) - 1) + payload;
  size_t bodyCapacity = 0, packedCapacity = 0, grown = 0;
  std::string end;
  // The loop runs here directly instead of through Serve, because the test needs the transport's
  // buffers after Run has returned and before the loop object is destroyed.
  std::thread server([&] {
    auto conn = listener.Accept(5000);
    ASSERT_TRUE(conn);
    const size_t before = ProcessBytes();
    TkxORBServerConnection loop(*conn, resolver, registry);
    loop.Run();
    const size_t after = ProcessBytes();
    // The sizes are unsigned, so a process that shrank in between must count as 0 rather than wrap
    // round to a huge number.
    grown = after > before ? after - before : 0;
    bodyCapacity = loop.Transport().Buffer().Stream().Capacity();
    packedCapacity = loop.Transport().PackedStream().Capacity();
    end = loop.EndReason();
  });
  TIdTCPClient raw;
  raw.Port = listener.Port();
  raw.Connect();
  raw.Write(lie.data(), lie.size());
  server.join();
  EXPECT_EQ(end, "Decompression failed: the stream ended before the body was complete");
  // The margin is 512 MiB, half of what the header claims, so reserving the claimed size up front
  // would exceed it. The two capacity checks below are tighter and show that no large buffer is
  // kept.
  EXPECT_LT(grown, kThreadArenas);
  EXPECT_LT(bodyCapacity, 1u << 20);
  EXPECT_LT(packedCapacity, 1u << 20);
}

// The server loop's time limits: a connection silent between requests for
// longer than the idle time-out is ended, and a request must arrive whole
// within the request time-out of its first byte, however it trickles in.
TEST_F(ServerTest, IdleConnectionsAndTricklingRequestsAreEnded) {
  struct Case {
    const char* name;
    int idleMs;
    int requestMs;
    // What the client does on its connection; answers when it sent its
    // last byte.
    std::function<Clock::time_point(TIdTCPClient&)> client;
    std::chrono::milliseconds atLeast, atMost;  // from that byte to the loop's end
  };
  const std::string request = LoopbackPeer::MakeFrame(
      PeerBody().Header(0).Environment().String("ITPTestPipe").String("GetData").String("a").String("b").Str());
  const Case cases[] = {
      {"silent connection", 300, 0, [](TIdTCPClient&) { return Clock::now(); }, 250ms, 1500ms},
      {"idle after two requests", 300, 0,
       [&](TIdTCPClient& c) {
         // The two pauses add up to 300 ms, the whole idle limit, and both requests are still
         // answered, because the wait starts afresh after each message.
         for (int i = 0; i < 2; ++i) {
           std::this_thread::sleep_for(150ms);  // within the idle time-out
           c.Write(request.data(), request.size());
           char reply[16];
           c.ReadExact(reply, sizeof reply);  // answered
         }
         return Clock::now();
       },
       250ms, 1500ms},
      // The first byte comes after a pause longer than the request
      // time-out; from it on, one byte every 40 ms.
      {"trickling request", 0, 400,
       [&](TIdTCPClient& c) {
         // This pause is longer than the 400 ms request limit and must do no harm, since that
         // limit starts with the first byte of a request.
         std::this_thread::sleep_for(600ms);
         const auto first = Clock::now();
         // At 40 ms a byte, about ten bytes have gone out when the 400 ms are over. No single gap
         // comes near the limit, so only a limit on the request as a whole can end this
         // connection.
         for (char b : request) {
           try {
             // Once the server has closed the connection a write fails, which is the expected way
             // out of this loop. The 3000 ms check below stops it if the server does not close.
             c.Write(&b, 1);
           } catch (const EIdException&) {
             break;
           }
           std::this_thread::sleep_for(40ms);
           if (Clock::now() - first > 3000ms) break;
         }
         // Answers the time of the first byte, not the last, because the request limit is measured
         // from there.
         return first;
       },
       350ms, 1500ms},
  };
  for (const auto& c : cases) {
    Clock::time_point ended;
    std::string end;
    uint64_t replies = 0;
    std::promise<void> done;
    std::thread server([&] {
      auto conn = listener.Accept(5000);
      if (conn) {
        TkxORBServerConnection loop(*conn, resolver, registry);
        loop.SetIdleTimeout(c.idleMs);
        loop.SetRequestTimeout(c.requestMs);
        loop.Run();
        ended = Clock::now();
        end = loop.EndReason();
        replies = loop.RepliesSent();
      }
      // Set also when no connection was accepted, so the main thread does not sit out its wait for
      // nothing.
      done.set_value();
    });
    TIdTCPClient raw;
    raw.Port = listener.Port();
    raw.SetReadTimeout(3000);
    raw.Connect();
    const Clock::time_point last = c.client(raw);
    // A loop that keeps waiting is ended by the client going away.
    if (done.get_future().wait_for(3000ms) != std::future_status::ready) raw.Disconnect();
    // The join comes before the checks because ended, end and replies are written by the server
    // thread without a lock.
    server.join();
    // The lower bound lies 50 ms under the limit, since the two times are taken on different
    // threads. The upper bound is below the 3000 ms after which the test disconnects, so a loop
    // that ended only because of that disconnect fails here.
    EXPECT_GE(ended - last, c.atLeast) << c.name;
    EXPECT_LT(ended - last, c.atMost) << c.name;
    EXPECT_EQ(end, "无法连接服务器!") << c.name;
    EXPECT_EQ(replies, std::string(c.name) == "idle after two requests" ? 2u : 0u) << c.name;
  }
}

TEST_F(ServerTest, ConnectionsAreServedSideBySide) {
  constexpr int kClients = 4;
  Serve(kClients);
  std::vector<std::thread> callers;
  std::atomic<int> good{0};
  for (int i = 0; i < kClients; ++i)
    callers.emplace_back([this, i, &good] {
      // Every caller has a client of its own and so a connection of its own. The client goes away
      // at the end of the thread, which lets the server's loop finish before TearDown joins it.
      TkxORBClient c;
      c.SetPort(listener.Port());
      c.SetReadTimeout(3000);
      for (int k = 0; k < 25; ++k) {
        TkxORBProxy proxy(&c);
        TkxDataBuffer& b = proxy.BeginCall("ITPTestPipe", "GetData");
        const std::string tag = std::to_string(i) + ":" + std::to_string(k);
        b.WriteString(tag);
        // The text grows from 0 to 24,000 bytes, so replies of different sizes overlap in time.
        // Client 2 in round 3 sends "2:3" with 3000 letters, and a reply mixed up with another
        // connection's would not match its tag.
        b.WriteString(std::string(1000 * k, 'q'));
        proxy.Invoke();
        Variant r;
        proxy.GetReply().ReadOleVariant(r);
        proxy.EndCall();
        if (VarArrayBytes(r) == tag + "|" + std::string(1000 * k, 'q')) ++good;
      }
    });
  for (auto& t : callers) t.join();
  EXPECT_EQ(good.load(), kClients * 25);
}

TEST_F(ServerTest, StopEndsABlockedRun) {
  TIdTCPClient raw;
  raw.Port = listener.Port();
  std::thread accept([&] {
    auto conn = listener.Accept(5000);
    ASSERT_TRUE(conn);
    TkxORBServerConnection server(*conn, resolver, registry);
    std::thread stopper([&] {
      // The delay gives Run time to enter its read, so that Stop has to wake a blocked thread. The
      // client sends nothing and there is no idle limit, so nothing else would end Run.
      std::this_thread::sleep_for(100ms);
      server.Stop();
    });
    server.Run();  // blocked in a read until Stop
    // The stopper uses the server object, so it must have finished before that object is destroyed
    // at the end of this block.
    stopper.join();
  });
  raw.Connect();
  accept.join();
  char b;
  raw.SetReadTimeout(2000);
  EXPECT_THROW(raw.ReadExact(&b, 1), EIdException);
}

}  // namespace
