/*
 * Serves broker requests on one connection, one after another, until the peer leaves, a message is
 * malformed or Stop is called. Run repeats ServeOne, which reads a frame, checks version and kind
 * and hands a request to ServeRequest; that finds the stub class by interface name, makes a fresh
 * stub and lets it execute. The stub and the loop share one transport and its buffer, as well as
 * the environment read from the request, which goes back in a normal reply. A stub reads its
 * arguments, calls EndRequest, then BeginReply, writes its results and calls SendReply; failures
 * before that become exception replies.
 */
#include "ORB/kxORBServer.h"

#include <new>

#include "platform/net/TcpClient.h"
#include "platform/rtl/CodePage.h"

namespace {

// The "未被实现!" failure, with the names it was raised for, so that the
// server loop can answer it with the names' bytes as the client sent them.
class EkxNotImplemented : public EkxRemoteException {
 public:
  EkxNotImplemented(const std::string& interfaceName, const std::string& operationName)
      : EkxRemoteException("<" + interfaceName + "." + operationName + "> 未被实现!"),
        interface_(interfaceName),
        operation_(operationName) {}
  // Tells whether the failure is about the request being served; a stub may have raised it for
  // other names, and then the client's wire bytes would not fit the text.
  bool Names(const std::string& interfaceName, const std::string& operationName) const {
    return interfaceName == interface_ && operationName == operation_;
  }

 private:
  std::string interface_;
  std::string operation_;
};

// A name as the program holds it (UTF-8), from its bytes on the wire.
std::string LocalName(const std::string& wire) { return IsAscii(wire) ? wire : FromWire(wire); }

// Upper-case form of one byte for registry names: only a-z change.
char FoldAscii(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

// Bytes outside a-z must match exactly: "itpecho" equals "ITPEcho", but non-ASCII letters are not
// folded.
bool SameName(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (FoldAscii(a[i]) != FoldAscii(b[i])) return false;
  return true;
}

// Rethrows the stored exception to learn its type. bad_alloc derives from std::exception, so its
// handler has to stand before that one.
std::string TextOf(std::exception_ptr p) {
  try {
    std::rethrow_exception(p);
  } catch (const Exception& e) {
    return e.Message();
  } catch (const std::bad_alloc&) {
    return "Out of memory";
  } catch (const std::exception& e) {
    return e.what();
  } catch (...) {
    return "Unknown failure";
  }
}

}  // namespace

// ---------------------------------------------------------------------------

TkxORBServant::~TkxORBServant() = default;

TkxORBStub::~TkxORBStub() { owned_.reset(); }

// Overrides pass operations they do not know to this base version, whose exception ServeRequest
// turns into the reply.
void TkxORBStub::Execute(const std::string& interfaceName, const std::string& operationName) {
  throw EkxNotImplemented(interfaceName, operationName);
}

TkxDataBuffer& TkxORBStub::RequestBuffer() {
  Assert(transport_ != nullptr, "ORB\\kxORBServer", 1);
  return transport_->Buffer();
}

void TkxORBStub::EndRequest() {
  Assert(transport_ != nullptr, "ORB\\kxORBServer", 1);
  transport_->Flush();
}

// Arguments must be read before this call, because the reply is written through the same transport
// buffer that RequestBuffer returns.
TkxDataBuffer& TkxORBStub::BeginReply() {
  Assert(transport_ != nullptr && environment_ != nullptr, "ORB\\kxORBServer", 1);
  transport_->SetReading(false);
  TkxDataBuffer& b = transport_->Buffer();
  b.WriteSmallInt(ORBVersion);
  b.WriteSmallInt(MsgReply);
  environment_->WriteTo(b);
  return b;
}

void TkxORBStub::SendReply() {
  Assert(transport_ != nullptr, "ORB\\kxORBServer", 1);
  // The direction is taken before Flush, so that only a flush made while writing counts as a
  // reply. If Flush raises, replySent_ stays false.
  const bool writing = !transport_->Reading();
  transport_->Flush();
  if (writing) replySent_ = true;
}

// ---------------------------------------------------------------------------

TkxORBMetaList::~TkxORBMetaList() { Clear(); }

// The first registration of a name wins; a later one, even in other letter case, is ignored
// without an error.
void TkxORBMetaList::Register(const std::string& name, TkxORBStubClass stubClass) {
  for (const auto& entry : list_)
    if (SameName(entry->Name, name)) return;
  auto entry = std::make_unique<TkxORBMetaInfo>();
  entry->Name = name;
  entry->StubClass = stubClass;
  list_.push_back(std::move(entry));
}

void TkxORBMetaList::Clear() {
  for (auto& entry : list_) {
    entry->Instance.reset();
    entry.reset();
  }
  list_.clear();
}

// The list keeps ownership. Entries are held through pointers, so the result survives later
// registrations but not Clear.
const TkxORBMetaInfo* TkxORBMetaList::Find(const std::string& name) const {
  for (const auto& entry : list_)
    if (SameName(entry->Name, name)) return entry.get();
  return nullptr;
}

TkxORBMetaList& ORBMetaList() {
  // Built on first call, so stubs can be registered from static initialisers of other source files
  // whatever their order.
  static TkxORBMetaList list;
  return list;
}

void RegisterORBStub(const std::string& interfaceName, TkxORBStubClass stubClass) {
  ORBMetaList().Register(interfaceName, stubClass);
}

// ---------------------------------------------------------------------------

TkxORBServerConnection::TkxORBServerConnection(TIdConnection& connection, TkxServantResolver resolver,
                                               const TkxORBMetaList& registry)
    : connection_(connection),
      resolver_(std::move(resolver)),
      registry_(registry),
      transport_(std::make_unique<TkxTransport>()) {
  transport_->SetConnection(&connection_);
  transport_->SetIdleTimeout(kDefaultIdleTimeout);
  transport_->SetFrameTimeout(kDefaultRequestTimeout);
  environment_.Reset();
}

TkxORBServerConnection::~TkxORBServerConnection() = default;

void TkxORBServerConnection::Stop() noexcept {
  // The flag is set before the interrupt, so a loop woken by it already sees the stop.
  stopped_.store(true);
  connection_.Interrupt();
}

void TkxORBServerConnection::Run() {
  while (!stopped_.load() && connection_.Connected()) {
    if (!ServeOne()) break;
  }
  // A reason stored by ServeOne takes precedence, so a stop that makes a read fail is reported
  // with that failure's text.
  if (endReason_.empty()) endReason_ = stopped_.load() ? "stopped" : "connection closed";
  connection_.Disconnect();
}

// Handles one incoming message and returns whether the loop may go on. A rejected version or kind
// is answered and the connection kept, while a malformed message ends it.
bool TkxORBServerConnection::ServeOne() {
  TkxTransport& t = *transport_;
  try {
    t.SetReading(true);
  } catch (const std::exception& e) {
    // The transport closed the connection: the peer left, or its frame
    // was malformed.
    endReason_ = e.what();
    return false;
  }

  TkxDataBuffer& b = t.Buffer();
  int16_t kind = 0;
  try {
    if (b.ReadSmallInt() != ORBVersion) {
      // No announcement is answered, whatever its version: a client would
      // take the reply as that of its next request, and every later reply
      // would lag one behind.
      TMemoryStream& s = b.Stream();
      // The size check keeps a body that ends right after its version from raising here; it gets
      // the wrong-version reply instead.
      if (s.Remaining() >= 2 && b.ReadSmallInt() == MsgAnnounce) {
        ++announcements_;
        t.Flush();
        return true;
      }
      ++rejected_;
      return SendException(kxTextWrongVersion);
    }
    kind = b.ReadSmallInt();
    if (kind != MsgRequest && kind != MsgAnnounce) {
      ++rejected_;
      return SendException(kxTextBadMagic);
    }
    environment_.ReadFrom(b);
  } catch (const std::exception& e) {
    endReason_ = std::string("malformed message: ") + e.what();
    return false;
  }

  if (kind == MsgAnnounce) {
    ++announcements_;
    t.Flush();
    return true;
  }
  ServeRequest();
  // ServeRequest reports no result; it leaves the connection closed when the loop has to end.
  return connection_.Connected();
}

void TkxORBServerConnection::ServeRequest() {
  TkxTransport& t = *transport_;
  TkxDataBuffer& b = t.Buffer();
  // The names' bytes as they came, for the "未被实现!" reply; the stubs
  // and the registry see them as text.
  std::string wireInterface;
  std::string wireOperation;
  try {
    wireInterface = b.ReadRawString();
    wireOperation = b.ReadRawString();
  } catch (const std::exception& e) {
    endReason_ = std::string("malformed request: ") + e.what();
    connection_.Disconnect();
    return;
  }
  ++requests_;
  const std::string interfaceName = LocalName(wireInterface);
  const std::string operationName = LocalName(wireOperation);

  std::unique_ptr<TkxORBStub> stub;
  // A failure is kept rather than answered in the handler, so that the stub is gone before the
  // exception reply is written.
  std::exception_ptr failure;
  bool unimplemented = false;
  try {
    const TkxORBMetaInfo* entry = registry_.Find(interfaceName);
    if (entry == nullptr || entry->StubClass == nullptr) throw EkxNotImplemented(interfaceName, operationName);
    stub = entry->StubClass();
    if (!stub) throw EkxNotImplemented(interfaceName, operationName);
    // Both must be set before Execute, since the stub's buffer and reply methods assert them.
    stub->SetTransport(&t);
    stub->SetEnvironment(&environment_);
    if (resolver_) stub->SetServantClass(resolver_(interfaceName));
    stub->Execute(interfaceName, operationName);
  } catch (const EkxNotImplemented& e) {
    failure = std::current_exception();
    unimplemented = e.Names(interfaceName, operationName);
  } catch (...) {
    failure = std::current_exception();
  }

  // Has to be read before the stub is destroyed on the next line.
  const bool replied = stub && stub->ReplySent();
  stub.reset();
  if (!connection_.Connected()) {
    // Sending the reply failed, which closed the connection.
    endReason_ = failure ? TextOf(failure) : std::string("connection closed");
    return;
  }
  if (replied) {  // exactly one reply, also when a later step failed
    ++replies_;
    return;
  }
  // Execute returned normally without sending anything; the client still gets an exception reply
  // instead of waiting for its read time-out.
  if (!failure) {
    SendException("<" + interfaceName + "." + operationName + "> sent no reply");
    return;
  }
  if (unimplemented) {
    // Only the fixed text is converted. The names go back as received, so a conversion to UTF-8
    // and back cannot alter them.
    SendWireException("<" + wireInterface + "." + wireOperation + "> " + ToWire("未被实现!"));
    return;
  }
  SendException(TextOf(failure));
}

bool TkxORBServerConnection::SendException(const std::string& text) { return SendWireException(ToWire(text)); }

// An exception reply carries version, kind and text but no environment block, unlike the one
// BeginReply starts. A failed send is not raised: it sets endReason_ and returns false.
bool TkxORBServerConnection::SendWireException(const std::string& wireText) {
  TkxTransport& t = *transport_;
  try {
    t.SetReading(false);
    TkxDataBuffer& b = t.Buffer();
    b.WriteSmallInt(ORBVersion);
    b.WriteSmallInt(MsgException);
    b.WriteRawString(wireText);
    t.Flush();
  } catch (const std::exception& e) {
    endReason_ = e.what();
    return false;
  }
  // Rejections and failed calls count as replies too, once the flush has succeeded.
  ++replies_;
  return true;
}

// Blocks the calling thread until the connection has ended, and leaves it disconnected.
void ServeConnection(TIdConnection& connection, TkxServantResolver resolver, const TkxORBMetaList& registry) {
  TkxORBServerConnection server(connection, std::move(resolver), registry);
  server.Run();
}
