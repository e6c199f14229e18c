// Broker client and proxy calls against a scripted peer on 127.0.0.1.
#include "ORB/kxORBClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <random>

#include "testing/LoopbackPeer.h"

namespace {

using namespace std::chrono_literals;

// A byte-array variant as the wire carries it.
std::string ByteArrayVariant(const std::string& bytes) {
  // The fields follow the order in which ReadVariant and ReadPSafeArray take them: a 32-bit tag
  // (0x2011 is an array, 0x2000, of bytes, 0x11), 16-bit dimensions and features, a 32-bit element
  // size of 1, one bound record (count, then lower bound 0) and the bytes themselves. For
  // "\x01\x02\x03" the count is 3 and three bytes follow.
  PeerBody b;
  b.Integer(0x2011).SmallInt(1).SmallInt(0).Integer(1).Integer(int32_t(bytes.size())).Integer(0).Bytes(bytes);
  return b.Str();
}

// Body of a successful reply in the order GetReply consumes it: version and kind 1, then the
// environment block that replaces the client's, then the result, which has to come last because
// the caller reads on from there.
std::string NormalReply(const std::vector<std::string>& env,
                        const std::string& result = ByteArrayVariant("\x01\x02\x03")) {
  return PeerBody().Header(1).Environment(env).Bytes(result).Str();
}

// One GetData-shaped call; returns the bytes of the result.
std::string GetData(TkxORBClient& client, const std::string& context, const std::string& sql) {
  // A failure in Invoke or GetReply skips EndCall and may leave bytes in the client's buffer; the
  // next call is unaffected because BeginCall empties the buffer first.
  TkxORBProxy proxy(&client);
  TkxDataBuffer& b = proxy.BeginCall("ITPDBPipe", "GetData");
  b.WriteString(context);
  b.WriteString(sql);
  proxy.Invoke();
  Variant result;
  proxy.GetReply().ReadOleVariant(result);
  proxy.EndCall();
  return std::string(VarArrayBytes(result));
}

// Lower-case digits fail on purpose: the tests hold the connection id to exactly 32 upper-case hex
// digits.
bool IsHex32(const std::string& s) {
  if (s.size() != 32) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F'))) return false;
  return true;
}

class ClientTest : public ::testing::Test {
 protected:
  // Tests queue the peer's script before calling this, and the port is read after Start. The 3 s
  // limit replaces the default 60 s so a stuck exchange fails quickly; a test that wants another
  // limit must set it after this call.
  void Point() {
    peer.Start();
    client.SetPort(peer.Port());
    client.SetReadTimeout(3000);
  }
  // Declared before the client so that it is destroyed after it: the client's destructor closes
  // the connection while the peer still exists.
  LoopbackPeer peer;
  TkxORBClient client;
};

TEST_F(ClientTest, FreshClientHoldsDefaultsAndOpensNothing) {
  TkxORBClient c;
  EXPECT_EQ(c.Host(), "127.0.0.1");
  EXPECT_EQ(c.Port(), 6666);
  EXPECT_FALSE(c.Connected());
  EXPECT_FALSE(c.Connection().Connected());
  EXPECT_EQ(c.ReadTimeout(), 60000);
  EXPECT_EQ(c.ConnectTimeout(), 10000);
  EXPECT_EQ(c.Environment().Info().Value, 999);
  EXPECT_EQ(c.Environment().Info().Local5, "O");
  c.SetConnected(false);  // harmless on a closed connection
  EXPECT_FALSE(c.Connected());
}

TEST_F(ClientTest, AnnouncementIs68PlusAddressBytes) {
  peer.Accept().ReceiveFrame().WaitForClose();
  Point();
  client.SetConnected(true);
  EXPECT_TRUE(client.Connected());
  const auto& env = client.Environment().Info();
  EXPECT_EQ(env.ClientAddress, "127.0.0.1");
  EXPECT_TRUE(IsHex32(env.ConnectionId)) << env.ConnectionId;
  // The frame count of 1 below depends on this second call finding the socket open; announcing
  // again would add a frame and change the ConnectionId that env refers to.
  client.SetConnected(true);  // open already: sends nothing
  // Must come before Wait, since the peer's script ends by waiting for the close.
  client.SetConnected(false);
  ASSERT_TRUE(peer.Wait());
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 1u);
  const std::string expected =
      PeerBody().Header(32767).Environment({env.ConnectionId, "", "", "", "", "127.0.0.1", ""}, 999).Str();
  EXPECT_EQ(frames[0].body, expected);
  EXPECT_EQ(frames[0].body.size(), 68u + 9u);
  // The 16 bytes are the frame header: magic, reserved, packed size and data size, 4 bytes each.
  EXPECT_EQ(peer.Received(0).size(), 16u + frames[0].packedSize);  // nothing after the announcement
}

TEST_F(ClientTest, FirstInvokeAnnouncesThenSendsTheRequestAndReadsTheReply) {
  // ReceiveFrame takes the announcement, which gets no answer; Serve then handles the two requests
  // on the same connection.
  peer.Accept().ReceiveFrame().Serve(
      [](const PeerFrame&) {
        return std::optional<std::string>(NormalReply({"SRVID", "", "three", "", "", "10.0.0.9", ""}));
      },
      2);
  Point();
  EXPECT_EQ(GetData(client, "ctx", "select 1"), "\x01\x02\x03");
  const auto& env = client.Environment().Info();
  EXPECT_EQ(env.ConnectionId, "SRVID");  // the server's block replaces the client's
  EXPECT_EQ(env.Str3, "three");
  EXPECT_EQ(env.ClientAddress, "10.0.0.9");
  EXPECT_EQ(client.Transport().Buffer().Stream().Size(), 0u);  // EndCall empties it
  // The argument is UTF-8 here and leaves as four GBK bytes, because WriteString converts text
  // that is not pure ASCII.
  EXPECT_EQ(GetData(client, "ctx", "中文"), "\x01\x02\x03");
  ASSERT_TRUE(peer.Wait());

  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 3u);
  EXPECT_EQ(frames[0].Kind(), 32767);
  EXPECT_EQ(peer.Connections(), 1);
  // Written before the connect: the environment after Reset.
  const std::string firstRequest = PeerBody()
                                       .Header(0)
                                       .Environment({}, 999)
                                       .String("ITPDBPipe")
                                       .String("GetData")
                                       .String("ctx")
                                       .String("select 1")
                                       .Str();
  // The ConnectionId and address are empty here although the announcement that went out just
  // before carried both: BeginCall had already written the block when Invoke connected.
  EXPECT_EQ(frames[1].body, firstRequest);
  // The second request sends back the server's values; Chinese text as GBK.
  const std::string secondRequest = PeerBody()
                                        .Header(0)
                                        .Environment({"SRVID", "", "three", "", "", "10.0.0.9", ""}, 999)
                                        .String("ITPDBPipe")
                                        .String("GetData")
                                        .String("ctx")
                                        .String("\xD6\xD0\xCE\xC4")
                                        .Str();
  EXPECT_EQ(frames[2].body, secondRequest);
}

TEST_F(ClientTest, ReconnectAnnouncesAnewAndTheRequestCarriesTheEarlierId) {
  // Shared rather than a plain local, because the handler is held by the peer, a fixture member
  // that outlives this function's locals, also when an ASSERT returns early.
  auto lastAnnounced = std::make_shared<std::string>();
  auto serve = [lastAnnounced](const PeerFrame& f) -> std::optional<std::string> {
    auto req = PeerRequest::Parse(f.body);
    if (!req) return std::nullopt;
    if (req->kind == 32767) {
      *lastAnnounced = req->environment[0];
      // The client does not wait for an answer to its announcement; a frame sent here would be
      // taken for the reply to the request that follows.
      return std::nullopt;
    }
    auto env = req->environment;
    env[0] = *lastAnnounced;  // a server answers with the connection's id
    return NormalReply(env);
  };
  // Each Serve counts two frames, the announcement and one request. The peer closes after the
  // first pair, so call "2" meets a dead socket and call "3" opens the second connection.
  peer.Accept().Serve(serve, 2).Close().Accept().Serve(serve, 2);
  Point();
  GetData(client, "c", "1");
  try {
    GetData(client, "c", "2");
    ADD_FAILURE() << "call on a connection the server closed";
  } catch (const EkxException& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  // The two flags differ after a failure: HandleError closes the socket without touching the
  // client's own field. Invoke goes by the socket, which is why call "3" reconnects.
  EXPECT_FALSE(client.Connection().Connected());
  EXPECT_TRUE(client.Connected());  // the field keeps its value
  GetData(client, "c", "3");
  ASSERT_TRUE(peer.Wait());
  const auto frames = peer.Frames();
  ASSERT_EQ(frames.size(), 4u);
  auto a1 = PeerRequest::Parse(frames[0].body), r1 = PeerRequest::Parse(frames[1].body);
  auto a2 = PeerRequest::Parse(frames[2].body), r3 = PeerRequest::Parse(frames[3].body);
  ASSERT_TRUE(a1 && r1 && a2 && r3);
  EXPECT_EQ(a2->kind, 32767);
  EXPECT_EQ(frames[2].connection, 1);
  EXPECT_NE(a2->environment[0], a1->environment[0]);
  // The failed call left the environment as the first reply set it. BeginCall for call "3" copies
  // that first id into the request, and only then does Invoke reconnect and create the new id seen
  // in a2.
  EXPECT_EQ(r3->environment[0], a1->environment[0]);
  EXPECT_TRUE(IsHex32(a2->environment[0]));
  EXPECT_EQ(r3->operationName, "GetData");
}

TEST_F(ClientTest, RemoteFailuresLeaveTheConnectionOpen) {
  // The first ReceiveFrame takes the announcement; after that each request is paired with one
  // scripted reply, in the order of the calls below. The replies are whole, well-formed frames
  // whose faults lie inside the body, so the byte stream stays in step and the one connection can
  // serve them all.
  peer.Accept()
      .ReceiveFrame()
      .ReceiveFrame()
      .SendFrame(PeerBody().SmallInt(31).SmallInt(1).Environment({"X"}).Str())
      .ReceiveFrame()
      .SendFrame(PeerBody().Header(-1).String("\xB3\xF6\xB4\xED: boom").Str())
      .ReceiveFrame()
      .SendFrame(PeerBody().Header(-1).String("").Str())
      .ReceiveFrame()
      .SendFrame(PeerBody().Header(1).Integer(3).Str())  // ends inside the environment block
      .ReceiveFrame()
      .SendFrame(PeerBody().Header(0).Environment({"K0"}).Bytes(ByteArrayVariant("a")).Str())
      .ReceiveFrame()
      .SendFrame(PeerBody().Header(32767).Environment({"K1"}).Bytes(ByteArrayVariant("b")).Str())
      .WaitForClose();
  Point();
  // A marker for an untouched environment: the first reply carries a block with an empty Str2,
  // which would wipe it if the block were read before the version was checked.
  client.Environment().Info().Str2 = "mine";
  auto expectRemote = [&](const char* text) {
    try {
      GetData(client, "c", "s");
      ADD_FAILURE() << "no failure, expected " << text;
    } catch (const EkxRemoteException& e) {
      EXPECT_STREQ(e.what(), text);
    }
    EXPECT_TRUE(client.Connection().Connected());
    EXPECT_EQ(client.Environment().Info().Str2, "mine");
  };
  expectRemote("ORB的版本不对, 应为V3.0!");
  // Exception text arrives as GBK bytes and is compared as UTF-8, so the conversion is covered
  // too.
  expectRemote("出错: boom");
  expectRemote("");
  // The block announces a 3-byte first string and then ends. ReadRawString finds 3 > 0 bytes left
  // and throws while the body is being read, after the transport has finished with the frame, so
  // the type stays EReadError and the socket is not closed.
  EXPECT_THROW(GetData(client, "c", "s"), EReadError);
  EXPECT_TRUE(client.Connection().Connected());
  // Kinds 0 and 32767 are accepted as normal replies just like kind 1; of the kinds tried here, -1
  // alone raises.
  EXPECT_EQ(GetData(client, "c", "s"), "a");
  EXPECT_EQ(client.Environment().Info().ConnectionId, "K0");
  EXPECT_EQ(GetData(client, "c", "s"), "b");
  EXPECT_EQ(client.Environment().Info().ConnectionId, "K1");
  client.SetConnected(false);
  ASSERT_TRUE(peer.Wait());
  EXPECT_EQ(peer.Connections(), 1);
  EXPECT_TRUE(peer.Errors().empty()) << peer.Errors()[0];
}

TEST_F(ClientTest, HostAndPortChangesCloseTheConnection) {
  peer.Accept().ReceiveFrame().Accept().ReceiveFrame().Accept().ReceiveFrame().WaitForClose();
  Point();
  client.SetConnected(true);
  client.SetHost("127.0.0.1");  // same value: stays open
  EXPECT_TRUE(client.Connection().Connected());
  client.SetHost("localhost");
  EXPECT_FALSE(client.Connection().Connected());
  EXPECT_FALSE(client.Connected());
  client.SetConnected(true);
  client.SetHost("LOCALHOST");  // letter case counts
  EXPECT_FALSE(client.Connection().Connected());
  client.SetHost("127.0.0.1");
  client.SetConnected(true);
  const int port = client.Port();
  client.SetPort(port);
  EXPECT_TRUE(client.Connection().Connected());
  client.SetPort(port + 1);
  EXPECT_FALSE(client.Connection().Connected());
  client.SetPort(port);
  client.SetConnected(false);
  ASSERT_TRUE(peer.Wait());
  EXPECT_EQ(peer.Connections(), 3);
}

TEST_F(ClientTest, RefusedConnectRaisesConnectionError) {
  uint16_t closedPort;
  {
    // Listening on port 0 makes the system pick a free port. The listener is gone at the end of
    // the block, which leaves a port number that nobody listens on.
    TIdTCPListener l;
    l.Listen("127.0.0.1", 0);
    closedPort = l.Port();
  }
  client.SetPort(closedPort);
  const std::string before = client.Environment().Info().ClientAddress;
  try {
    client.SetConnected(true);
    ADD_FAILURE();
  } catch (const EkxConnectionError& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  EXPECT_FALSE(client.Connected());
  // The address belongs to the announcement step, which a refused connect never reaches.
  EXPECT_EQ(client.Environment().Info().ClientAddress, before);
  TkxORBProxy proxy(&client);
  proxy.BeginCall("ITPDBPipe", "GetData");
  // A connect made by Invoke keeps the connection error type, unlike a socket failure during the
  // exchange itself, which surfaces as EkxException.
  EXPECT_THROW(proxy.Invoke(), EkxConnectionError);
}

TEST_F(ClientTest, SilentServerTimesOutAsASocketFailure) {
  peer.Accept().ReceiveFrames(2).Silent(3000ms);
  Point();
  client.SetReadTimeout(200);
  const auto start = std::chrono::steady_clock::now();
  try {
    GetData(client, "c", "s");
    ADD_FAILURE();
  } catch (const EkxException& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  // The bound lies below the peer's 3000 ms of silence, so the failure must come from the client's
  // 200 ms limit and not from the peer ending its script.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 2000ms);
  EXPECT_FALSE(client.Connection().Connected());
}

// The read time-out bounds the whole reply: a server that sends its reply
// a byte at a time, each well within the time-out, still ends the call
// when the time-out has passed since the reply was awaited.
TEST_F(ClientTest, AReplyThatTricklesInEndsAtTheReplyDeadline) {
  const std::string reply = LoopbackPeer::MakeFrame(NormalReply({"TRICKLE"}));
  peer.Accept().ReceiveFrames(2).SendSlowly(reply, 80ms);
  Point();
  // At one byte per 80 ms about six bytes arrive in 500 ms, so the deadline passes inside the
  // 16-byte header. A limit restarted by each read would never expire, as every gap is far below
  // 500 ms.
  client.SetReadTimeout(500);
  const auto start = std::chrono::steady_clock::now();
  try {
    GetData(client, "c", "s");
    ADD_FAILURE() << "the trickled reply was taken";
  } catch (const EkxException& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  const auto took = std::chrono::steady_clock::now() - start;
  // Slightly under 500 ms to allow for timer granularity; the upper bound stays well below the
  // time the complete reply would need.
  EXPECT_GE(took, 450ms);
  EXPECT_LT(took, 1500ms);
  EXPECT_FALSE(client.Connection().Connected());
  EXPECT_GT(reply.size() * 80ms, 3000ms);  // the reply alone would take longer
}

// A socket failure while the announcement is sent reaches the caller as a
// plain Exception "无法连接服务器!" (not the connection error), the
// connection closed and the environment already new.
TEST_F(ClientTest, AnAnnouncementThatCannotBeSentIsAPlainFailure) {
  // The reset comes a little after the accept, so that it finds the
  // client's connect done and its announcement on the way.
  peer.Accept().Silent(300ms).Reset();
  Point();
  // An incompressible block string far larger than the socket buffers, so
  // that the announcement cannot leave before the peer's reset arrives.
  std::mt19937_64 g(3);
  // 32 MiB of generator output, which deflate cannot shrink noticeably; the fixed seed gives the
  // same bytes on every run.
  std::string big(32u << 20, '\0');
  for (size_t i = 0; i + 8 <= big.size(); i += 8) {
    const uint64_t r = g();
    std::memcpy(&big[i], &r, 8);
  }
  // Str2 is part of the environment block, so the whole string travels in the announcement.
  client.Environment().Info().Str2 = big;
  const std::string oldId = client.Environment().Info().ConnectionId;
  try {
    client.SetConnected(true);
    ADD_FAILURE() << "announced to a reset peer";
  } catch (const EkxException& e) {
    // The broker type has its own handler ahead of Exception because the text is the same in both
    // cases; without it a wrong exception type could pass unnoticed.
    ADD_FAILURE() << "broker exception: " << e.what();
  } catch (const Exception& e) {
    EXPECT_STREQ(e.what(), "无法连接服务器!");
  }
  EXPECT_FALSE(client.Connected());
  EXPECT_FALSE(client.Connection().Connected());
  // Address and id are stored before the announcement is sent and are not rolled back when sending
  // fails.
  EXPECT_EQ(client.Environment().Info().ClientAddress, "127.0.0.1");
  EXPECT_TRUE(IsHex32(client.Environment().Info().ConnectionId));
  EXPECT_NE(client.Environment().Info().ConnectionId, oldId);
  EXPECT_TRUE(peer.Wait());
}

TEST(ProxyTest, ProxyWithoutClientFailsTheAssertion) {
  try {
    TkxORBProxy p(nullptr);
    ADD_FAILURE();
  } catch (const EAssertionFailed& e) {
    // The number is fixed text that callers may see, as the header states, and must stay 198
    // wherever the check moves in the source.
    EXPECT_STREQ(e.what(), "Assertion failure (ORB\\kxORBClient, line 198)");
  }
}

TEST(ProxyTest, BeginCallDiscardsWhatTheBufferHeld) {
  TkxORBClient client;
  // Stands for the remains of a call that never reached EndCall. Left in place, its 13 bytes (a
  // 4-byte count and 9 characters) would precede the version and shift the whole request.
  client.Transport().Buffer().WriteString("left over");
  TkxORBProxy proxy(&client);
  TkxDataBuffer& b = proxy.BeginCall("I", "M");
  const std::string expected = PeerBody().Header(0).Environment({}, 999).String("I").String("M").Str();
  EXPECT_EQ(std::string(b.Stream().View()), expected);
}

TEST(EnvironmentTest, ConnectionIdsAreFreshHexAndBlocksRoundTrip) {
  TkxORBEnvironment env;
  env.Reset();
  env.NewConnectionId();
  const std::string first = env.Info().ConnectionId;
  env.NewConnectionId();
  EXPECT_TRUE(IsHex32(first));
  EXPECT_TRUE(IsHex32(env.Info().ConnectionId));
  EXPECT_NE(first, env.Info().ConnectionId);

  TkxORBEnvironment src;
  src.Reset();
  // These two bytes are not valid UTF-8, so any conversion on the way would alter them.
  src.Info().Str4 = "\xC4\xFA";  // opaque bytes travel unconverted
  src.Info().Value = -7;
  TkxDataBuffer b;
  src.WriteTo(b);
  EXPECT_EQ(std::string(b.Stream().View()), PeerBody().Environment({"", "", "", "\xC4\xFA"}, -7).Str());
  // Writing leaves the position at the end; without the rewind ReadFrom would find nothing to
  // read.
  b.Stream().SetPosition(0);
  TkxORBEnvironment dst;
  dst.ReadFrom(b);
  EXPECT_EQ(dst.Info().Str4, "\xC4\xFA");
  EXPECT_EQ(dst.Info().Value, -7);

  // A short block: the fields read before the failure hold their new values.
  TkxDataBuffer shortBlock;
  // Two strings of 4 + 3 bytes, 14 in all, so the read fails at the count of the third string.
  const std::string partial = PeerBody().String("NEW").String("two").Str();
  shortBlock.WriteRaw(partial.data(), partial.size());
  shortBlock.Stream().SetPosition(0);
  EXPECT_THROW(dst.ReadFrom(shortBlock), EReadError);
  EXPECT_EQ(dst.Info().ConnectionId, "NEW");
  EXPECT_EQ(dst.Info().Str2, "two");
  // Value follows the strings on the wire and was not reached, so it keeps the -7 of the earlier
  // read. ReadFrom fills the fields in place, and a caller that catches the error holds a mix of
  // old and new values.
  EXPECT_EQ(dst.Info().Value, -7);
}

}  // namespace
