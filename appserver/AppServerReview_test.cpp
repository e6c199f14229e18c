// Stopping the server while a request is on its way: a stop that comes
// before the request's statement has started must still end it.
#include <zlib.h>

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ORB/kxORBCore.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServer.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"
#include "platform/net/TcpClient.h"
#include "testing/TempDir.h"

namespace {

// A statement that would run until its time limit.
const char kForever[] = "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c) SELECT COUNT(*) FROM c";

std::string QueryFailure(TAppDatabase& db, const std::string& sql) {
  try {
    db.Query(sql);
  } catch (const ESqlError& e) {
    return e.what();
  }
  return "no error";
}

TEST(AppDatabaseInterrupt, AnInterruptBeforeTheStatementStartsStillStopsIt) {
  TestTempDir dir;
  TAppDatabase db(dir.File("i.sqlite"), true);
  // The time limit only keeps a faulty build from running for ever: the
  // statement must end as interrupted, not as timed out.
  db.SetTimeLimit(10000);
  db.Interrupt();
  EXPECT_EQ(QueryFailure(db, kForever), "interrupted");
  // Later statements on the same connection are refused too: the connection
  // is being closed.
  EXPECT_EQ(QueryFailure(db, "SELECT 1"), "interrupted");

  // A time limit still reports as such on a connection nobody interrupted.
  TAppDatabase other(dir.File("i.sqlite"));
  other.SetTimeLimit(200);
  EXPECT_NE(QueryFailure(other, kForever).find("查询超时"), std::string::npos);
}

// One frame as the transport writes it: header, then the zlib stream.
std::string Frame(const std::string& body) {
  std::string packed(compressBound(body.size()), '\0');
  uLongf n = packed.size();
  compress2(reinterpret_cast<Bytef*>(packed.data()), &n, reinterpret_cast<const Bytef*>(body.data()), body.size(), 1);
  packed.resize(n);
  std::string f = "KXTP";
  for (uint32_t v : {0u, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(body.size())})
    for (int i = 0; i < 4; ++i) f += static_cast<char>((v >> (8 * i)) & 0xFF);
  return f + packed;
}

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

// Stop comes while the request is still being received and read, before its
// statement runs: the stop must reach the statement that starts afterwards.
TEST(AppServerStop, AStopJustAfterARequestArrivedEndsItsStatement) {
  Initialize_TPSecurity();
  Initialize_TPDBPipe();
  TestTempDir dir;
  const std::string frame = Frame(GetDataBody(kForever));
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    TAppServerOptions o;
    o.Port = 0;
    o.Database = dir.File("s.sqlite");
    o.QueryTimeoutMs = 15000;  // a lost stop shows as a stop that takes this long
    TAppServer server(o);
    server.Start();
    std::thread loop([&] { server.Run(); });

    TIdTCPClient client;
    client.Port = server.Port();
    client.Connect();
    for (int i = 0; i < 500 && server.ActiveConnections() == 0; ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    ASSERT_EQ(server.ActiveConnections(), 1u);
    client.Write(frame.data(), frame.size());

    const auto begin = std::chrono::steady_clock::now();
    server.Stop();
    const auto took = std::chrono::steady_clock::now() - begin;
    loop.join();
    EXPECT_LT(took, std::chrono::seconds(5));
    EXPECT_EQ(server.ActiveConnections(), 0u);
  }
}

}  // namespace
