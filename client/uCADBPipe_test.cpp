// ConnectServer and TCADBPipe.GetData against a scripted peer on loopback.
#include "client/uCADBPipe.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "client/VKTClientDataSet.h"
#include "client/VKTClientRuntime.h"
#include "client/VKTStartup.h"
#include "client/uCAKernel.h"
#include "platform/db/DataPacket.h"
#include "platform/rtl/CodePage.h"
#include "testing/LoopbackPeer.h"

namespace {

using std::chrono::milliseconds;

// A normal reply carrying `packet` as a byte array.
std::string PacketReply(const std::string& packet, const std::vector<std::string>& env = {}) {
  return PeerBody().Header(MsgReply).Environment(env).ByteArray(packet).Str();
}

// Unlike a normal reply, this one has no environment between header and content. The text is
// converted to the wire code page, so tests can compare the original text after the client
// converts it back.
std::string ExceptionReply(const std::string& text) {
  return PeerBody().Header(MsgException).String(ToWire(text)).Str();
}

// The two string arguments of a GetData request, converted back.
std::pair<std::string, std::string> Arguments(const PeerFrame& f) {
  // The parser finds where the arguments begin; the rest of the body is copied into a broker
  // buffer, which then reads the strings in the order they were sent. A body that does not parse
  // gives two empty strings.
  auto r = PeerRequest::Parse(f.body);
  if (!r) return {};
  TkxDataBuffer b;
  b.Stream().Write(f.body.data() + r->argumentsOffset, f.body.size() - r->argumentsOffset);
  // Writing leaves the position at the end, so without the rewind the reads would find no data.
  b.Stream().SetPosition(0);
  std::string a = b.ReadString();
  std::string s = b.ReadString();
  return {a, s};
}

// Each test holds its own units object, built before SetUp runs, so changes to the broker client
// do not carry over into the next test. Peers are locals of the test body and are gone before the
// units shut down.
class PipeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ORB()->SetReadTimeout(5000);
    ORB()->SetConnectTimeout(2000);
  }
  // Changes the runtime's settings only; the broker client takes them over when ConnectServer
  // runs. Tests that call GetData directly set the port on ORB() instead, because that path does
  // not read the runtime's settings.
  void PointAt(const LoopbackPeer& peer) {
    ClientRuntime()->SetNodeServer("127.0.0.1");
    ClientRuntime()->SetNodePort(std::to_string(peer.Port()));
  }
  TVKTUnits units;
};

TEST_F(PipeTest, ConnectServerConnectsOnceAndAnnounces) {
  LoopbackPeer peer;
  peer.Accept().ReceiveFrame().WaitForClose();
  peer.Start();
  PointAt(peer);
  // Blanks may lead the port text, as the integer conversion skips them.
  ClientRuntime()->SetNodePort("  " + std::to_string(peer.Port()));
  EXPECT_TRUE(ConnectServer());
  EXPECT_TRUE(ConnectServer()) << "same server and port: nothing new";
  EXPECT_EQ(ORB()->Port(), peer.Port());
  // The peer's script ends by waiting for the close, so the client has to disconnect before
  // peer.Wait() can succeed.
  ORB()->SetConnected(false);
  ASSERT_TRUE(peer.Wait());
  EXPECT_TRUE(peer.Errors().empty());
  EXPECT_EQ(peer.Connections(), 1);
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Kind(), MsgAnnounce);
  EXPECT_EQ(peer.Leftover(), "") << "no second announcement";
}

// Both peers listen at the same time, so the switch is caused by the changed port alone. Each
// expects its own announcement, which shows that the new connection is introduced to the server
// again.
TEST_F(PipeTest, ConnectServerMovesToANewPort) {
  LoopbackPeer first, second;
  first.Accept().ReceiveFrame().WaitForClose();
  second.Accept().ReceiveFrame().WaitForClose();
  first.Start();
  second.Start();
  PointAt(first);
  ASSERT_TRUE(ConnectServer());
  PointAt(second);
  ASSERT_TRUE(ConnectServer());
  ASSERT_TRUE(first.Wait()) << "the old connection was closed";
  ORB()->SetConnected(false);
  ASSERT_TRUE(second.Wait());
  ASSERT_EQ(second.Frames().size(), 1u);
  EXPECT_EQ(second.Frames()[0].Kind(), MsgAnnounce);
}

TEST_F(PipeTest, ConnectServerFailures) {
  LoopbackPeer peer;
  peer.Accept().ReceiveFrame().WaitForClose();
  peer.Start();
  PointAt(peer);
  ASSERT_TRUE(ConnectServer());
  const int32_t port = ORB()->Port();

  // A port text that is no integer: the host is taken over (closing the
  // open connection), the port stays.
  ClientRuntime()->SetNodeServer("localhost");
  // The bad texts are built around the port that is really listening, so a conversion that ignored
  // the extra characters would connect and fail the test. Ten added zeros make even port 1 into
  // 10000000000, beyond a 32-bit integer.
  const std::string live = std::to_string(port);
  for (const std::string& bad : {std::string(), std::string("abc"), std::string("10 000"), live + " ", live + "\t",
                                 "+-" + live, "\t" + live, live + "0000000000"}) {
    ClientRuntime()->SetNodePort(bad);
    EXPECT_FALSE(ConnectServer()) << bad;
    EXPECT_EQ(ORB()->Host(), "localhost");
    EXPECT_EQ(ORB()->Port(), port);
  }
  ASSERT_TRUE(peer.Wait());
  EXPECT_FALSE(ORB()->Connection().Connected());

  // Ports outside 1..65535 and a port nobody listens on fail to connect.
  ClientRuntime()->SetNodeServer("127.0.0.1");
  // These texts are valid integers, so the conversion succeeds and the refusal comes from the
  // connect step, unlike the texts above.
  for (const char* p : {"0", "70000", "-5"}) {
    ClientRuntime()->SetNodePort(p);
    EXPECT_FALSE(ConnectServer()) << p;
    EXPECT_FALSE(ORB()->Connection().Connected());
  }
  // Listening on port 0 lets the system pick a free port. Closing the listener then leaves a port
  // number that nobody serves, without hard-coding one.
  TIdTCPListener closed;
  closed.Listen("127.0.0.1", 0);
  const uint16_t deadPort = closed.Port();
  closed.Close();
  ClientRuntime()->SetNodePort(std::to_string(deadPort));
  EXPECT_FALSE(ConnectServer());
  EXPECT_EQ(ORB()->Port(), deadPort) << "the port was set before the connect failed";
}

TEST_F(PipeTest, GetDataAnnouncesFirstThenSendsTheRequest) {
  // The explicit length 8 keeps the zero bytes; without it the string would end at the first of
  // them, after 5 bytes. With the filler the packet has 108 bytes, so the comparison also shows
  // that embedded zeros survive the transfer.
  const std::string packet = std::string("\x96\x19\xE0\xBD\x01\x00\x00\x00", 8) + std::string(100, 'p');
  LoopbackPeer peer;
  peer.Accept().Serve(
      [&](const PeerFrame& f) -> std::optional<std::string> {
        // An announcement expects no reply, so the handler returns nothing; it still uses up one
        // of the frames that Serve counts.
        if (f.Kind() == MsgAnnounce) return std::nullopt;
        return PacketReply(packet, {"", "", "s3"});
      },
      3);  // announcement and two requests
  peer.Start();
  // GetData opens the connection itself, so setting the port is enough and ConnectServer is not
  // called.
  ORB()->SetPort(peer.Port());

  const std::string context = "01\r\n\r\n\r\n\r\n\r\n0\r\n\r\n\r\n\r\n\r\n\r\n\r\n0\r\n0\r\n";
  TCADBPipe pipe;
  EXPECT_EQ(pipe.GetORB(), ORB());
  Variant data = pipe.GetData(context, "SELECT * FROM VKT_SALE_SORT WHERE NAME='售票'");
  EXPECT_EQ(data.VarType(), varArray | varByte);
  EXPECT_EQ(VarArrayBytes(data), packet);
  EXPECT_EQ(ORB()->Environment().Info().Str3, "s3") << "the server's environment replaces the client's";
  // Empty texts still go out, as count 0.
  EXPECT_EQ(VarArrayBytes(TCADBPipe().GetData("", "")), packet);
  ASSERT_TRUE(peer.Wait());
  EXPECT_TRUE(peer.Errors().empty());

  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Kind(), MsgAnnounce);
  auto req = PeerRequest::Parse(frames[1].body);
  ASSERT_TRUE(req);
  EXPECT_EQ(req->kind, MsgRequest);
  EXPECT_EQ(req->interfaceName, "ITPDBPipe");
  EXPECT_EQ(req->operationName, "GetData");
  EXPECT_EQ(Arguments(frames[1]).first, context);
  EXPECT_EQ(Arguments(frames[1]).second, "SELECT * FROM VKT_SALE_SORT WHERE NAME='售票'");
  // On the wire the SQL text is in the wire code page.
  EXPECT_NE(frames[1].body.find(ToWire("售票")), std::string::npos);
  // The environment array counts from 0, so index 2 is string 3, the one the first reply set.
  auto req2 = PeerRequest::Parse(frames[2].body);
  ASSERT_TRUE(req2);
  EXPECT_EQ(req2->environment[2], "s3") << "the next request carries the server's string 3";
  // Each empty string is a four-byte count of 0 with no characters after it, so two of them make
  // eight zero bytes.
  EXPECT_EQ(frames[2].body.substr(req2->argumentsOffset), std::string(8, '\0'));
  EXPECT_EQ(peer.Connections(), 1);
}

// Follows a packet from encoding through the broker reply into a data set, with Chinese text and
// integers, to show that the bytes GetData returns can be loaded unchanged.
TEST_F(PipeTest, ResultLoadsIntoAClientDataSet) {
  TDataPacketBuilder b;
  b.AddString("SALESORTNAME", 20);
  b.AddInteger("QTY");
  b.AppendRow();
  b.SetString(0, "团体票");
  b.SetInteger(1, 12);
  b.AppendRow();
  b.SetString(0, "散客");
  b.SetInteger(1, 3);
  const std::string packet = b.Encode();
  LoopbackPeer peer;
  peer.Accept().Serve(
      [&](const PeerFrame& f) -> std::optional<std::string> {
        if (f.Kind() == MsgAnnounce) return std::nullopt;
        return PacketReply(packet);
      },
      2);
  peer.Start();
  ORB()->SetPort(peer.Port());
  TVKTClientDataSet ds;
  ds.SetData(TCADBPipe().GetData("ctx", "SELECT SALESORTNAME, QTY FROM VKT_SALE_SORT"));
  ASSERT_EQ(ds.RecordCount(), 2);
  ds.First();
  EXPECT_EQ(ds.FieldByName("SALESORTNAME")->AsString(), "团体票");
  EXPECT_EQ(ds.FieldByName("QTY")->AsInteger(), 12);
  ASSERT_TRUE(peer.Wait());
}

// The counter skips the announcement, so the first GetData gets the exception and the second a
// packet. A single connection at the end proves that the error reply did not cause a reconnect.
TEST_F(PipeTest, ExceptionReplyLeavesTheConnectionUsable) {
  LoopbackPeer peer;
  int requests = 0;
  peer.Accept().Serve(
      [&](const PeerFrame& f) -> std::optional<std::string> {
        if (f.Kind() == MsgAnnounce) return std::nullopt;
        return ++requests == 1 ? ExceptionReply("SQL 错误: no such table") : PacketReply("ok");
      },
      3);
  peer.Start();
  ORB()->SetPort(peer.Port());
  try {
    TCADBPipe().GetData("ctx", "SELECT * FROM MISSING");
    ADD_FAILURE() << "no exception";
  } catch (const EkxRemoteException& e) {
    EXPECT_EQ(e.Message(), "SQL 错误: no such table");
  }
  EXPECT_TRUE(ORB()->Connection().Connected());
  EXPECT_EQ(VarArrayBytes(TCADBPipe().GetData("ctx", "SELECT 1")), "ok");
  ASSERT_TRUE(peer.Wait());
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_TRUE(peer.Errors().empty());
}

TEST_F(PipeTest, ServerRestartMakesALaterCallReconnect) {
  LoopbackPeer peer;
  // The handler captures nothing, so the same one can serve both connections. Each serves two
  // frames: an announcement and one request.
  auto serve = [](const PeerFrame& f) -> std::optional<std::string> {
    if (f.Kind() == MsgAnnounce) return std::nullopt;
    return PacketReply("r");
  };
  peer.Accept().Serve(serve, 2).Close();  // the server goes away after one call
  peer.Accept().Serve(serve, 2);          // and comes back
  peer.Start();
  ORB()->SetPort(peer.Port());
  EXPECT_EQ(VarArrayBytes(TCADBPipe().GetData("c", "s")), "r");
  // The closed connection is noticed by the call that uses it ...
  bool failed = false;
  Variant v;
  try {
    v = TCADBPipe().GetData("c", "s");
  } catch (const EkxException& e) {
    failed = true;
    EXPECT_EQ(e.Message(), "无法连接服务器!");
    EXPECT_FALSE(ORB()->Connection().Connected());
  }
  EXPECT_TRUE(failed) << "a closed connection counts as open until a call fails on it";
  // ... and a call after it connects again, announcing first.
  v = TCADBPipe().GetData("c", "s");
  EXPECT_EQ(VarArrayBytes(v), "r");
  ASSERT_TRUE(peer.Wait());
  EXPECT_EQ(peer.Connections(), 2);
  const auto frames = peer.Frames();
  // Two connections with an announcement and a request each give four frames; the request that
  // failed on the closed connection is not among them. Connections count from 0, so frame 2
  // belongs to the second one.
  ASSERT_EQ(frames.size(), 4u);
  EXPECT_EQ(frames[2].connection, 1);
  EXPECT_EQ(frames[2].Kind(), MsgAnnounce);
  EXPECT_EQ(frames[3].Kind(), MsgRequest);
}

TEST_F(PipeTest, ConnectFailureAndBadReplies) {
  TIdTCPListener closed;
  closed.Listen("127.0.0.1", 0);
  const uint16_t deadPort = closed.Port();
  closed.Close();
  ORB()->SetPort(deadPort);
  EXPECT_THROW(TCADBPipe().GetData("c", "s"), EkxConnectionError);

  LoopbackPeer peer;
  // The two frames received first are the announcement and the first request. The reply starts
  // with 31 where the client checks the version, which is reported as a remote exception and
  // leaves the connection open for the next request.
  peer.Accept().ReceiveFrames(2).SendFrame(PeerBody().SmallInt(31).SmallInt(MsgReply).Str());
  peer.ReceiveFrame().SendBytes(LoopbackPeer::MakeHeader(0x41414141u, 0, 0, 0));
  peer.Start();
  ORB()->SetPort(peer.Port());
  try {
    TCADBPipe().GetData("c", "s");
    ADD_FAILURE();
  } catch (const EkxRemoteException& e) {
    EXPECT_EQ(e.Message(), "ORB的版本不对, 应为V3.0!");
  }
  EXPECT_TRUE(ORB()->Connection().Connected());
  // The remote exception's handler must stand before that of its base class, which would otherwise
  // catch it as well and hide a wrong type. After a bad header the client also drops the
  // connection, as checked below.
  try {
    TCADBPipe().GetData("c", "s");
    ADD_FAILURE();
  } catch (const EkxRemoteException&) {
    ADD_FAILURE() << "a wrong magic arrives as the broker's base exception";
  } catch (const EkxException& e) {
    EXPECT_EQ(e.Message(), "无效的消息格式, 数据可能被篡改!");
  }
  EXPECT_FALSE(ORB()->Connection().Connected());
  ASSERT_TRUE(peer.Wait());
}

}  // namespace
