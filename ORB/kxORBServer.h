// Server side of the broker: the registry of stub classes by interface
// name, the stub base class that answers one request, the servant base
// class, and TkxORBServerConnection, the loop that serves one connection.
//
// Class references. A "stub class" is a factory function pointer,
//   using TkxORBStubClass = std::unique_ptr<TkxORBStub> (*)();
// (plain pointers compare equal, so a registry entry can be checked), made
// for a stub type T with TkxORBStubClassOf<T>(). A "servant class" is a
// std::function returning a new servant,
//   using TkxORBServantClass = std::function<std::unique_ptr<TkxORBServant>()>;
// so that a server may bind a working servant to its own resources (a
// database file, say); TkxORBServantClassOf<T>() makes one for a default-
// constructible servant type.
//
// A service's stub overrides Execute; each handler runs, in order:
//   auto servant = CreateServant<TMyService_serv>();   // EInvalidCast if not one
//   ... read the arguments from RequestBuffer() ...
//   EndRequest();
//   Variant result = servant->Operation(args...);
//   BeginReply().WriteOleVariant(result);   // version 30, kind 1, environment
//   SendReply();
// The servant is a unique_ptr, so it is destroyed whether or not a step fails.
//
// Threads: the registry is filled during start-up on one thread and only
// read afterwards. Stubs, servants, transports and server connections are
// private to the thread of one connection.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ORB/kxORBCore.h"
#include "ORB/kxORBEnv.h"

class TIdConnection;
class TkxORBStub;

// Base of every servant. A servant lives for one request.
class TkxORBServant {
 public:
  TkxORBServant() = default;
  virtual ~TkxORBServant();
  TkxORBServant(const TkxORBServant&) = delete;
  TkxORBServant& operator=(const TkxORBServant&) = delete;
};

using TkxORBStubClass = std::unique_ptr<TkxORBStub> (*)();
using TkxORBServantClass = std::function<std::unique_ptr<TkxORBServant>()>;

template <class T>
std::unique_ptr<TkxORBStub> TkxNewStub() {
  return std::make_unique<T>();
}
template <class T>
constexpr TkxORBStubClass TkxORBStubClassOf() {
  return &TkxNewStub<T>;
}
template <class T>
TkxORBServantClass TkxORBServantClassOf() {
  return [] { return std::unique_ptr<TkxORBServant>(std::make_unique<T>()); };
}

// Base of every stub: answers one request on the transport it is given.
class TkxORBStub {
 public:
  TkxORBStub() = default;
  virtual ~TkxORBStub();  // frees the owned object
  TkxORBStub(const TkxORBStub&) = delete;
  TkxORBStub& operator=(const TkxORBStub&) = delete;

  TkxTransport* Transport() const noexcept { return transport_; }
  void SetTransport(TkxTransport* transport) noexcept { transport_ = transport; }
  const TkxORBServantClass& ServantClass() const noexcept { return servantClass_; }
  void SetServantClass(TkxORBServantClass servantClass) { servantClass_ = std::move(servantClass); }
  TkxORBEnvironment* Environment() const noexcept { return environment_; }
  void SetEnvironment(TkxORBEnvironment* environment) noexcept { environment_ = environment; }
  // An object the stub owns and frees when it is destroyed (may be empty).
  std::shared_ptr<void>& Owned() noexcept { return owned_; }

  // Decodes and answers one request whose names have been read. The base
  // raises EkxRemoteException "<Interface.Operation> 未被实现!".
  virtual void Execute(const std::string& interfaceName, const std::string& operationName);

  // The transport's buffer, positioned at the first argument.
  TkxDataBuffer& RequestBuffer();
  // Flush in reading mode: empties the buffer.
  void EndRequest();
  // Writing mode (empties the buffer), then version 30, kind 1 and the
  // environment block; answers the buffer for the result.
  TkxDataBuffer& BeginReply();
  // Flush in writing mode: sends the reply as one frame.
  void SendReply();
  // True once SendReply has sent a frame (the server loop's check that a
  // request got exactly one reply).
  bool ReplySent() const noexcept { return replySent_; }

 protected:
  // A new servant of ServantClass, which must be a T (or derive from it);
  // else EInvalidCast "Invalid class typecast".
  template <class T>
  std::unique_ptr<T> CreateServant() {
    std::unique_ptr<TkxORBServant> servant = servantClass_ ? servantClass_() : nullptr;
    T* typed = dynamic_cast<T*>(servant.get());
    if (typed == nullptr) throw EInvalidCast();
    servant.release();
    return std::unique_ptr<T>(typed);
  }

 private:
  TkxTransport* transport_ = nullptr;
  TkxORBServantClass servantClass_;
  std::shared_ptr<void> owned_;
  TkxORBEnvironment* environment_ = nullptr;
  bool replySent_ = false;
};

// One registry entry.
struct TkxORBMetaInfo {
  std::string Name;  // as registered, letter case kept
  TkxORBStubClass StubClass = nullptr;
  std::shared_ptr<void> Instance;  // owned on behalf of the entry; freed by Clear
};

class TkxORBMetaList {
 public:
  TkxORBMetaList() = default;
  ~TkxORBMetaList();  // Clear
  TkxORBMetaList(const TkxORBMetaList&) = delete;
  TkxORBMetaList& operator=(const TkxORBMetaList&) = delete;

  // Adds an entry unless a name equal under ASCII case folding (a-z only)
  // is registered already; the first registration wins, silently.
  void Register(const std::string& name, TkxORBStubClass stubClass);
  // Frees every entry's Instance and every entry.
  void Clear();
  // The entry for `name` (same folding), or nullptr.
  const TkxORBMetaInfo* Find(const std::string& name) const;

  const std::vector<std::unique_ptr<TkxORBMetaInfo>>& List() const noexcept { return list_; }
  size_t Count() const noexcept { return list_.size(); }

 private:
  std::vector<std::unique_ptr<TkxORBMetaInfo>> list_;
};

// The process's one registry, created on first use and freed at exit.
TkxORBMetaList& ORBMetaList();
// Registers a stub class in ORBMetaList(); called by service units at start-up.
void RegisterORBStub(const std::string& interfaceName, TkxORBStubClass stubClass);

// Chooses the servant class for a stub of `interfaceName` (the name as the
// client sent it). Called on the connection's thread: must be thread-safe.
// An empty result makes every handler of that stub fail with EInvalidCast.
using TkxServantResolver = std::function<TkxORBServantClass(const std::string& interfaceName)>;

// Serves the broker protocol on one accepted connection:
//  - receives one frame at a time (transport in reading mode);
//  - reads version, kind and environment block; a wrong version gets an
//    exception reply "ORB的版本不对, 应为V3.0!";
//  - an announcement (kind 32767) gets no reply, whatever its version;
//  - a request (kind 0): reads the two names, finds the entry in the
//    registry, creates the stub with the connection's transport, the
//    environment to return and the resolved servant class, and calls
//    Execute; a failure out of Execute is answered with an exception reply
//    (version 30, kind -1, the failure's text), and so is an interface
//    with no entry ("<Interface.Operation> 未被实现!"); every request gets
//    exactly one reply. The "未被实现!" reply carries the names' bytes
//    exactly as they came, also bytes that are no text in the wire code
//    page (the stubs see the names as text, such bytes as U+FFFD);
//  - any other kind gets the exception reply "无效的消息格式, 数据可能被篡改!".
// The environment returned with a reply is the one the client sent in that
// request. Run returns (never raises for the peer's faults) when the peer
// disconnects, a frame is malformed (bad magic, bad zlib stream, size
// above the bound, a body too short for its header or names), a time limit
// passes (IdleTimeout between messages, RequestTimeout within one) or a
// reply cannot be sent; the connection is then closed.
class TkxORBServerConnection {
 public:
  TkxORBServerConnection(TIdConnection& connection, TkxServantResolver resolver,
                         const TkxORBMetaList& registry = ORBMetaList());
  ~TkxORBServerConnection();
  TkxORBServerConnection(const TkxORBServerConnection&) = delete;
  TkxORBServerConnection& operator=(const TkxORBServerConnection&) = delete;

  void Run();
  // Wakes a Run blocked in a read from another thread; Run then returns.
  void Stop() noexcept;

  // Time limits, in ms; 0 is no limit. An expiry ends the connection
  // (EndReason "无法连接服务器!"); nothing is answered.
  // IdleTimeout: how long the loop waits for the first byte of the next
  // request (or announcement), from the end of the previous message.
  static constexpr int kDefaultIdleTimeout = 0;
  int IdleTimeout() const noexcept { return transport_->IdleTimeout(); }
  void SetIdleTimeout(int milliseconds) noexcept { transport_->SetIdleTimeout(milliseconds < 0 ? 0 : milliseconds); }
  // RequestTimeout: a request must have arrived whole within this time of
  // its first byte, however its bytes trickle in.
  static constexpr int kDefaultRequestTimeout = 60000;
  int RequestTimeout() const noexcept { return transport_->FrameTimeout(); }
  void SetRequestTimeout(int milliseconds) noexcept { transport_->SetFrameTimeout(milliseconds); }

  TkxTransport& Transport() noexcept { return *transport_; }
  TkxORBEnvironment& Environment() noexcept { return environment_; }
  uint64_t RequestsServed() const noexcept { return requests_; }
  // Connection announcements, of any version (none is answered).
  uint64_t AnnouncementsReceived() const noexcept { return announcements_; }
  // Messages of another version or kind, each answered with an exception
  // reply; announcements are not among them.
  uint64_t MessagesRejected() const noexcept { return rejected_; }
  // Reply frames sent (normal and exception replies).
  uint64_t RepliesSent() const noexcept { return replies_; }
  // Why Run returned, e.g. "无法连接服务器!" after the peer went away.
  const std::string& EndReason() const noexcept { return endReason_; }

 private:
  bool ServeOne();  // false: the connection is finished
  void ServeRequest();
  bool SendException(const std::string& text);          // text as the program holds it
  bool SendWireException(const std::string& wireText);  // bytes as they go on the wire

  TIdConnection& connection_;
  TkxServantResolver resolver_;
  const TkxORBMetaList& registry_;
  std::unique_ptr<TkxTransport> transport_;
  TkxORBEnvironment environment_;
  uint64_t requests_ = 0;
  uint64_t announcements_ = 0;
  uint64_t rejected_ = 0;
  uint64_t replies_ = 0;
  std::string endReason_;
  std::atomic<bool> stopped_{false};
};

// Convenience: serves `connection` until it ends (see TkxORBServerConnection).
void ServeConnection(TIdConnection& connection, TkxServantResolver resolver,
                     const TkxORBMetaList& registry = ORBMetaList());
