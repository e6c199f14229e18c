// Feeds arbitrary bytes to the server loop of one connection as what the
// peer sent. The loop must end (never crash, never allocate without bound),
// and every request it took must have had exactly one reply frame.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>

#include "ORB/kxORBServer.h"
#include "platform/net/TcpClient.h"
#include "testing/MemoryConnection.h"

namespace {

class EchoServant : public TkxORBServant {};

class EchoStub : public TkxORBStub {
 public:
  void Execute(const std::string& interfaceName, const std::string& operationName) override {
    if (operationName != "Echo") return TkxORBStub::Execute(interfaceName, operationName);
    auto servant = CreateServant<EchoServant>();
    Variant v;
    RequestBuffer().ReadVariant(v);
    EndRequest();
    BeginReply().WriteOleVariant(v);
    SendReply();
  }
};

TkxORBMetaList& Registry() {
  static TkxORBMetaList list;
  if (list.Count() == 0) list.Register("ITPEcho", TkxORBStubClassOf<EchoStub>());
  return list;
}

// Frames in what the server wrote.
size_t CountFrames(const std::string& out) {
  size_t n = 0;
  for (size_t at = 0; at + 16 <= out.size(); ++n) {
    uint32_t packed;
    std::memcpy(&packed, out.data() + at + 8, 4);
    at += 16 + packed;
    if (at > out.size()) std::abort();
  }
  return n;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TMemoryConnection conn(std::string(reinterpret_cast<const char*>(data), size));
  TkxORBServerConnection server(
      conn, [](const std::string&) { return TkxORBServantClassOf<EchoServant>(); }, Registry());
  server.Transport().SetMaxBodySize(1u << 20);
  server.Run();
  if (conn.Connected()) std::abort();
  const size_t frames = CountFrames(conn.Out());
  // Writes never fail here, so every request taken and every message of
  // another version or kind got exactly one reply frame.
  if (frames != server.RepliesSent()) std::abort();
  if (server.RepliesSent() != server.RequestsServed() + server.MessagesRejected()) std::abort();
  return 0;
}
