// Drives one message body from the fuzzer through the server loop of one
// connection, with every stub the server registers (the data pipes, the
// security service, the choosers', ticket and member services) and the
// working servants over a fresh in-memory copy of a database that holds the
// server's tables, a user and the demo data. The body is framed here, so the fuzzer works on what
// the stubs and servants read.
//
// Properties: the loop ends without a crash; a request or a message of
// another version or kind gets exactly one reply frame, an announcement (of
// any version) none; every reply is version 30 with kind 1 or -1, and what a normal
// reply carries reads the way the client reads it - a data packet result
// loads into a client data set.
#include <fcntl.h>
#include <sqlite3.h>
#include <unistd.h>
#include <zlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "ORB/kxORBEnv.h"
#include "ORB/kxORBServer.h"
#include "appserver/AppDatabase.h"
#include "appserver/AppServants.h"
#include "appserver/ChooserServices.h"
#include "appserver/DemoDatabase.h"
#include "appserver/MemberServices.h"
#include "appserver/TicketServices.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"
#include "platform/db/DBClient.h"
#include "platform/net/TcpClient.h"
#include "testing/MemoryConnection.h"

namespace {

std::string Frame(const uint8_t* body, size_t size) {
  std::string packed;
  if (size > 0) {
    uLongf n = compressBound(size);
    packed.resize(n);
    if (compress2(reinterpret_cast<Bytef*>(packed.data()), &n, body, size, 1) != Z_OK) std::abort();
    packed.resize(n);
  }
  const uint32_t header[4] = {kxMagic, 0, static_cast<uint32_t>(packed.size()), static_cast<uint32_t>(size)};
  std::string frame(reinterpret_cast<const char*>(header), sizeof header);
  return frame + packed;
}

// The database every input starts from, made once.
TAppDatabase& Template() {
  static TAppDatabase* db = [] {
    // As vkt-appserver's main registers them.
    Initialize_TPSecurity();
    Initialize_TPDBPipe();
    Initialize_ChooserServices();
    Initialize_TicketServices();
    Initialize_MemberServices();
    auto* d = new TAppDatabase(":memory:", true);
    EnsureServerSchema(*d);
    EnsureDemoData(*d, "2024-05-31");
    SetUserPassword(*d, "admin", "管理员", "secret");
    TAppDatabase::TInternal internal(*d);
    d->Exec("INSERT INTO VKT_APP_MODULE (USERCODE, MODULECODE, MODULENAME) VALUES ('admin', '0101', '结算报表')");
    return d;
  }();
  return *db;
}

void CopyDatabase(TAppDatabase& from, TAppDatabase& to) {
  sqlite3_backup* b = sqlite3_backup_init(to.Handle(), "main", from.Handle(), "main");
  if (!b) std::abort();
  sqlite3_backup_step(b, -1);
  if (sqlite3_backup_finish(b) != SQLITE_OK) std::abort();
}

// Checks one reply body the way the client's proxy reads it.
void CheckReply(const std::string& body) {
  TkxDataBuffer b;
  b.WriteRaw(body.data(), body.size());
  b.Stream().SetPosition(0);
  if (b.ReadSmallInt() != 30) std::abort();
  const int16_t kind = b.ReadSmallInt();
  if (kind == -1) {
    (void)b.ReadString();
    return;
  }
  if (kind != 1) std::abort();
  TkxORBEnvironment env;
  env.ReadFrom(b);
  if (b.Stream().Position() == b.Stream().Size()) return;  // a call without a result
  Variant result;
  b.ReadOleVariant(result);
  if (b.Stream().Position() != b.Stream().Size()) std::abort();
  if (result.IsArray() && (result.VarType() & varTypeMask) == varByte) {
    const std::string packet = TTPDBPipe_proxy::ByteString(result);
    TClientDataSet ds;
    try {
      ds.SetDataBytes(packet);
    } catch (const Exception& e) {
      std::fprintf(stderr, "a result packet does not load: %s\n", e.what());
      std::abort();
    }
  }
}

void CheckReplies(const std::string& out, uint64_t expected) {
  uint64_t frames = 0;
  for (size_t at = 0; at < out.size(); ++frames) {
    if (out.size() - at < 16) std::abort();
    uint32_t header[4];
    std::memcpy(header, out.data() + at, sizeof header);
    if (header[0] != kxMagic || out.size() - at - 16 < header[2]) std::abort();
    std::string body(header[3], '\0');
    if (header[2] > 0) {
      uLongf n = header[3];
      if (uncompress(reinterpret_cast<Bytef*>(body.data()), &n, reinterpret_cast<const Bytef*>(out.data() + at + 16),
                     header[2]) != Z_OK ||
          n != header[3]) {
        std::abort();
      }
    }
    CheckReply(body);
    at += 16 + header[2];
  }
  if (frames != expected) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TAppDatabase& tmpl = Template();
  TAppDatabase db(":memory:", true);
  CopyDatabase(tmpl, db);
  db.SetTimeLimit(250);
  TMemoryConnection conn(Frame(data, size));
  {
    TkxORBServerConnection server(conn, MakeServantResolver(db, std::make_shared<TSessionTable>()));
    server.Transport().SetMaxBodySize(1u << 20);
    server.Run();
    if (conn.Connected()) std::abort();
    if (server.RepliesSent() != server.RequestsServed() + server.MessagesRejected()) std::abort();
    CheckReplies(conn.Out(), server.RepliesSent());
  }
  return 0;
}
