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

namespace {

// A connection whose peer is a byte string: reads take from it, writes are
// collected. It holds a descriptor of /dev/null only so that it counts as
// open.
class MemoryConnection : public TIdConnection {
 public:
  MemoryConnection(const uint8_t* data, size_t size) : in_(reinterpret_cast<const char*>(data), size) {
    Adopt(::open("/dev/null", O_RDWR | O_CLOEXEC));
  }
  void ReadExact(void* buffer, size_t count) override {
    if (!Connected()) throw EIdNotConnected();
    if (count > in_.size() - at_) {
      at_ = in_.size();
      throw EIdConnClosedGracefully();
    }
    std::memcpy(buffer, in_.data() + at_, count);
    at_ += count;
  }
  void Write(const void* buffer, size_t count, bool) override {
    if (!Connected()) throw EIdNotConnected();
    out_.append(static_cast<const char*>(buffer), count);
  }
  const std::string& Out() const { return out_; }

 private:
  std::string in_;
  size_t at_ = 0;
  std::string out_;
};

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
  MemoryConnection conn(data, size);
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
