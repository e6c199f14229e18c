// The data pipe's and the security service's stubs, driven on a real
// loopback connection: the test writes a request as a client would, the
// stub answers on the server's end, and the test reads the reply.
#include "client/TPDBPipe.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <utility>

#include "ORB/kxORBServer.h"
#include "client/TPSecurity.h"
#include "client/VKTStartup.h"
#include "platform/net/TcpClient.h"

namespace {

// Working servants that record what they were given.
struct PipeCall {
  std::string a;
  Variant b;
  int calls = 0;
};
// Shared by both servant classes, since a stub creates its own servant and a test has no handle on
// it. A test that counts calls must clear it first.
PipeCall lastPipeCall;

class EchoPipe : public TTPDBPipe_serv {
 public:
  Variant SetData(const std::string& a, const Variant& b) override {
    lastPipeCall.a = a;
    lastPipeCall.b = b;
    ++lastPipeCall.calls;
    return b;  // echoes the byte array (or null)
  }
  Variant GetData(const std::string& context, const std::string& sql) override {
    // The bar shows where one text ends and the next begins, so swapped arguments would change the
    // result: "a" and "b" give "a|b".
    return Variant::FromByteString(context + "|" + sql);
  }
};

// Marks each result differently, so a wrong operation or swapped arguments shows up: Login("user",
// "pw") gives "user+pw", GetModules("01") gives "m:01".
class Security : public TTPSecurity_serv {
 public:
  Variant Login(const std::string& a, const std::string& b) override { return Variant(a + "+" + b); }
  void Logout(const std::string& a) override { lastPipeCall.a = a; }
  Variant GetModules(const std::string& a) override { return Variant("m:" + a); }
};

// One loopback connection: `client` writes requests and reads replies,
// `server` is the accepted end on which stubs answer.
class StubWire : public ::testing::Test {
 protected:
  void SetUp() override {
    // Port 0 lets the system pick a free port, which Port() then reports. Listening first lets
    // Connect finish on this same thread before Accept is called.
    listener.Listen("127.0.0.1", 0);
    client.Port = listener.Port();
    client.SetReadTimeout(5000);
    client.Connect();
    server = listener.Accept(5000);
    ASSERT_TRUE(server);
    server->SetReadTimeout(5000);
    ct.SetConnection(&client);
    st.SetConnection(server.get());
    env.Reset();
    // A value set only in the server's environment; Reply looks for it to prove that the reply
    // carries this block and not the client's.
    env.Info().Str3 = "server-3";
  }

  // Sends a request; the server end receives it and reads up to the names.
  TkxDataBuffer& Request(const std::string& iface, const std::string& op) {
    ct.SetReading(false);
    TkxDataBuffer& b = ct.Buffer();
    // Version, kind, environment, interface and operation must go out in the order in which Serve
    // reads them. The caller appends the arguments to the returned buffer, and Serve flushes the
    // message.
    b.WriteSmallInt(ORBVersion);
    b.WriteSmallInt(MsgRequest);
    TkxORBEnvironment clientEnv;
    clientEnv.Reset();
    clientEnv.WriteTo(b);
    b.WriteString(iface);
    b.WriteString(op);
    return b;
  }

  // Sends the composed request and runs the registered stub on the server.
  void Serve(TkxORBServantClass servantClass) {
    ct.Flush();
    st.SetReading(true);
    TkxDataBuffer& in = st.Buffer();
    // A failed ASSERT returns from Serve only; the calling test goes on to its next statement.
    ASSERT_EQ(in.ReadSmallInt(), ORBVersion);
    ASSERT_EQ(in.ReadSmallInt(), MsgRequest);
    TkxORBEnvironment received;
    received.ReadFrom(in);
    iface = in.ReadString();
    op = in.ReadString();
    // The lookup has to accept another letter case of the interface name:
    // OperationNamesCompareExactly sends "itpdbpipe" and expects to get as far as Execute.
    const TkxORBMetaInfo* entry = ORBMetaList().Find(iface);
    ASSERT_NE(entry, nullptr) << iface;
    // Held in the fixture, so that a test can still ask ReplySent after Execute has thrown.
    stub = entry->StubClass();
    stub->SetTransport(&st);
    stub->SetEnvironment(&env);
    stub->SetServantClass(std::move(servantClass));
    stub->Execute(iface, op);
  }

  // Reads the reply up to its result; fails on an exception reply.
  TkxDataBuffer& Reply() {
    ct.SetReading(true);
    TkxDataBuffer& r = ct.Buffer();
    EXPECT_EQ(r.ReadSmallInt(), ORBVersion);
    EXPECT_EQ(r.ReadSmallInt(), MsgReply);
    TkxORBEnvironment back;
    back.ReadFrom(r);
    EXPECT_EQ(back.Info().Str3, "server-3");
    EXPECT_EQ(back.Info().Value, 999);
    return r;
  }

  // Bytes of the reply not yet read; zero after the result shows that the stub wrote nothing more.
  size_t Left() {
    TMemoryStream& s = ct.Buffer().Stream();
    return s.Size() - s.Position();
  }

  // Members die in reverse order: the stub goes before the environment and transports whose
  // addresses it was given, and units, which registers the stubs, outlives them all.
  TVKTUnits units;
  TIdTCPListener listener;
  TIdTCPClient client;
  std::unique_ptr<TIdTCPServerConnection> server;
  TkxTransport ct;
  TkxTransport st;
  TkxORBEnvironment env;
  std::unique_ptr<TkxORBStub> stub;
  std::string iface, op;
};

TEST_F(StubWire, RegisteredAtStartUpInOrder) {
  const auto& list = ORBMetaList().List();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->Name, "ITPSecurity");
  EXPECT_EQ(list[0]->StubClass, TkxORBStubClassOf<TTPSecurity_stub>());
  EXPECT_EQ(list[1]->Name, "ITPDBPipe");
  EXPECT_EQ(list[1]->StubClass, TkxORBStubClassOf<TTPDBPipe_stub>());
}

TEST_F(StubWire, GetDataReadsBothTextsAndAnswersTheServantsResult) {
  TkxDataBuffer& b = Request("ITPDBPipe", "GetData");
  b.WriteString("ctx\r\n");
  b.WriteString("SELECT '中文'");
  Serve(TkxORBServantClassOf<EchoPipe>());
  Variant result;
  Reply().ReadOleVariant(result);
  EXPECT_EQ(VarArrayBytes(result), "ctx\r\n|SELECT '中文'");
  EXPECT_EQ(Left(), 0u);
}

TEST_F(StubWire, SetDataTurnsTheByteStringBackIntoAnArray) {
  struct Case {
    const char* name;
    // The length 5 is needed because the data starts with a NUL, where a plain C string would end.
    // Bytes such as 0xff and 0x80 would show up a text conversion on the way.
    std::string bytes;
  } cases[] = {{"empty", ""}, {"filled", std::string("\x00\x01\xff\x80z", 5)}, {"one byte", "A"}};
  for (const Case& k : cases) {
    // Cleared for each case, or the expected count of one call would hold for the first case
    // alone.
    lastPipeCall = PipeCall{};
    TkxDataBuffer& b = Request("ITPDBPipe", "SetData");
    b.WriteString("delta");
    b.WriteRawString(k.bytes);
    Serve(TkxORBServantClassOf<EchoPipe>());
    EXPECT_EQ(lastPipeCall.calls, 1) << k.name;
    EXPECT_EQ(lastPipeCall.a, "delta");
    if (k.bytes.empty()) {
      EXPECT_TRUE(lastPipeCall.b.IsNull()) << "an empty byte string reaches the servant as null";
    } else {
      ASSERT_EQ(lastPipeCall.b.VarType(), varArray | varByte) << k.name;
      ASSERT_EQ(lastPipeCall.b.Array()->rgsabound.size(), 1u);
      EXPECT_EQ(lastPipeCall.b.Array()->rgsabound[0].lLbound, 0);
      EXPECT_EQ(lastPipeCall.b.Array()->rgsabound[0].cElements, k.bytes.size());
      EXPECT_EQ(VarArrayBytes(lastPipeCall.b), k.bytes);
    }
    Variant result;
    Reply().ReadOleVariant(result);
    if (k.bytes.empty())
      EXPECT_TRUE(result.IsNull());
    else
      EXPECT_EQ(VarArrayBytes(result), k.bytes);
  }
}

TEST_F(StubWire, OperationNamesCompareExactly) {
  for (auto [i, o] : {std::pair<const char*, const char*>{"ITPDBPipe", "getdata"},
                      {"itpdbpipe", "GETDATA"},
                      {"ITPDBPipe", "Nope"},
                      {"ITPSecurity", "getmodules"},
                      {"ITPSecurity", "Logout "}}) {
    Request(i, o).WriteString("x");
    try {
      // EchoPipe is no security servant, yet the ITPSecurity pairs expect the name error too: the
      // operation is matched before a servant is created.
      Serve(TkxORBServantClassOf<EchoPipe>());
      ADD_FAILURE() << o;
    } catch (const EkxRemoteException& e) {
      // The message repeats the names as sent, not as registered: "<itpdbpipe.GETDATA> 未被实现!".
      EXPECT_EQ(e.Message(), std::string("<") + i + "." + o + "> 未被实现!");
    }
    EXPECT_FALSE(stub->ReplySent()) << "nothing is written for an unknown operation";
  }
}

TEST_F(StubWire, WrongOrAbstractServant) {
  Request("ITPDBPipe", "GetData").WriteString("a");
  ct.Buffer().WriteString("b");
  // Security is a servant but does not derive from TTPDBPipe_serv, so the cast fails.
  EXPECT_THROW(Serve(TkxORBServantClassOf<Security>()), EInvalidCast);

  Request("ITPSecurity", "Login").WriteString("a");
  ct.Buffer().WriteString("b");
  // The class fits here, so the failure comes later, from the base's own Login.
  EXPECT_THROW(Serve(TkxORBServantClassOf<TTPSecurity_serv>()), EAbstractError);

  Request("ITPDBPipe", "GetData").WriteString("only one");  // body ends before the SQL text
  EXPECT_THROW(Serve(TkxORBServantClassOf<EchoPipe>()), EReadError);
}

TEST_F(StubWire, SecurityOperations) {
  TkxDataBuffer& b = Request("ITPSecurity", "Login");
  b.WriteString("user");
  b.WriteString("pw");
  Serve(TkxORBServantClassOf<Security>());
  Variant r;
  Reply().ReadOleVariant(r);
  EXPECT_EQ(r.AsString(), "user+pw");

  Request("ITPSecurity", "GetModules").WriteString("01");
  Serve(TkxORBServantClassOf<Security>());
  Reply().ReadOleVariant(r);
  EXPECT_EQ(r.AsString(), "m:01");

  Request("ITPSecurity", "Logout").WriteString("bye");
  Serve(TkxORBServantClassOf<Security>());
  Reply();
  EXPECT_EQ(Left(), 0u) << "the Logout reply ends after the environment block";
  EXPECT_EQ(lastPipeCall.a, "bye");
}

// The client proxy's SetData against a server loop with a working servant:
// the bytes come back as sent.
TEST(TTPDBPipeProxy, SetDataThroughTheServerLoop) {
  TVKTUnits units;
  TIdTCPListener listener;
  listener.Listen("127.0.0.1", 0);
  // A proxy call waits for its reply, so the server needs a thread of its own. The listener is
  // captured by reference and must outlive the join.
  std::thread serverThread([&] {
    auto conn = listener.Accept(5000);
    if (!conn) return;
    ServeConnection(*conn, [](const std::string&) { return TkxORBServantClassOf<EchoPipe>(); });
  });
  {
    // Freed at the end of this block, before the join, so that the server loop can see its
    // connection end.
    TkxORBClient orb;
    orb.SetPort(listener.Port());
    orb.SetReadTimeout(5000);
    TTPDBPipe pipe(&orb);
    const std::string bytes("\x01\x00\x02\xfe", 4);
    EXPECT_EQ(VarArrayBytes(pipe.SetData("a", Variant::FromByteString(bytes))), bytes);
    EXPECT_TRUE(pipe.SetData("a", Variant()).IsNull()) << "no array travels as the empty string";
    EXPECT_TRUE(pipe.SetData("a", Variant("text")).IsNull());
    // An array of bytes with another lower bound still sends its elements.
    EXPECT_EQ(VarArrayBytes(pipe.SetData("a", Variant::FromByteString(bytes, 5))), bytes);
  }
  // A std::thread still joinable when destroyed would end the process.
  serverThread.join();
}

TEST(TTPDBPipeProxy, ByteStringOfOtherValues) {
  EXPECT_EQ(TTPDBPipe_proxy::ByteString(Variant()), "");
  EXPECT_EQ(TTPDBPipe_proxy::ByteString(Variant::Null()), "");
  EXPECT_EQ(TTPDBPipe_proxy::ByteString(Variant(int32_t{5})), "");
  EXPECT_EQ(TTPDBPipe_proxy::ByteString(Variant::FromByteString("")), "");
  Variant ints;
  auto a = VarArrayCreate1(varInteger, 2);
  // An array, but of integers: ByteString goes by the element type as well.
  ints.SetArray(varArray | varInteger, std::move(a));
  EXPECT_EQ(TTPDBPipe_proxy::ByteString(ints), "");
  EXPECT_THROW(TTPDBPipe(nullptr), EAssertionFailed);
}

}  // namespace
