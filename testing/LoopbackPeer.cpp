/*
 * Plays a scripted peer on one thread while the test looks on from another. The step methods only
 * append closures to steps_; RunScript runs them in order and stops at the first that fails.
 * Incoming bytes pass through ReadSome, which logs them per connection, to ReadFrame, which cuts
 * them into frames and keeps any surplus in pending_; outgoing bytes go through SendAll. mutex_
 * guards the frames, errors, received bytes and pending_, which the test may read meanwhile,
 * whereas steps_ and the time-out are read without it and so must be set before Start.
 */
#include "testing/LoopbackPeer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {

// The caller must make sure that four bytes exist from at on. The bytes 4B 58 54 50 give
// 0x5054584B, the magic that MagicOk expects.
uint32_t Le32(const std::string& s, size_t at) {
  uint32_t v = 0;
  for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<uint8_t>(s[at + static_cast<size_t>(i)]);
  return v;
}

int16_t Le16(const std::string& s, size_t at) {
  return static_cast<int16_t>(static_cast<uint8_t>(s[at]) | (static_cast<uint8_t>(s[at + 1]) << 8));
}

}  // namespace

int16_t PeerFrame::Version() const { return body.size() >= 2 ? Le16(body, 0) : 0; }
int16_t PeerFrame::Kind() const { return body.size() >= 4 ? Le16(body, 2) : 0; }

PeerBody& PeerBody::Le(uint64_t v, int n) {
  for (int i = 0; i < n; ++i) bytes_.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
  return *this;
}

PeerBody& PeerBody::Double(double v) {
  uint64_t u;
  std::memcpy(&u, &v, 8);
  return Le(u, 8);
}

// Missing strings are written as empty and any beyond the seventh are ignored, which gives the
// shape Parse reads; with the defaults the block takes 7 * 4 + 4 = 32 bytes.
PeerBody& PeerBody::Environment(const std::vector<std::string>& strings, int32_t value) {
  for (size_t i = 0; i < 7; ++i) String(i < strings.size() ? strings[i] : std::string());
  return Integer(value);
}

// Walks the body with at, each read first checking through need that the bytes are there. With an
// empty environment and a kind other than 0, the arguments start at 4 + 32 = 36.
std::optional<PeerRequest> PeerRequest::Parse(const std::string& body) {
  PeerRequest r;
  size_t at = 0;
  auto need = [&](size_t n) { return at + n <= body.size(); };
  auto str = [&](std::string& out) {
    if (!need(4)) return false;
    const auto n = static_cast<int32_t>(Le32(body, at));
    at += 4;
    // Tested before the cast to size_t, which would turn a negative count into a huge length; such
    // a count reads as an empty string.
    if (n <= 0) {
      out.clear();
      return true;
    }
    if (!need(static_cast<size_t>(n))) return false;
    out = body.substr(at, static_cast<size_t>(n));
    at += static_cast<size_t>(n);
    return true;
  };
  if (!need(4)) return std::nullopt;
  r.version = Le16(body, 0);
  r.kind = Le16(body, 2);
  at = 4;
  r.environment.resize(7);
  for (auto& s : r.environment)
    if (!str(s)) return std::nullopt;
  if (!need(4)) return std::nullopt;
  r.environmentValue = static_cast<int32_t>(Le32(body, at));
  at += 4;
  if (r.kind == 0) {
    if (!str(r.interfaceName) || !str(r.operationName)) return std::nullopt;
  }
  r.argumentsOffset = at;
  return r;
}

// ---------------------------------------------------------------------------

std::string LoopbackPeer::Deflate(const std::string& data, int level) {
  z_stream z{};
  if (deflateInit2(&z, level, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY) != Z_OK) throw std::runtime_error("deflateInit");
  std::string out(deflateBound(&z, static_cast<uLong>(data.size())), '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = deflate(&z, Z_FINISH);
  out.resize(z.total_out);
  deflateEnd(&z);
  if (rc != Z_STREAM_END) throw std::runtime_error("deflate");
  return out;
}

std::optional<std::string> LoopbackPeer::Inflate(const std::string& data, size_t expectedSize) {
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  // The spare byte exposes a stream longer than promised. With expectedSize 10, one of 11 bytes
  // ends with produced at 11 and one of 12 does not reach its end; both are refused.
  std::string out(expectedSize + 1, '\0');
  z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  z.avail_in = static_cast<uInt>(data.size());
  z.next_out = reinterpret_cast<Bytef*>(out.data());
  z.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&z, Z_FINISH);
  const size_t produced = z.total_out;
  const bool allInput = z.avail_in == 0;
  inflateEnd(&z);
  if (rc != Z_STREAM_END || produced != expectedSize || !allInput) return std::nullopt;
  out.resize(produced);
  return out;
}

std::string LoopbackPeer::MakeHeader(uint32_t magic, uint32_t reserved, uint32_t packedSize, uint32_t dataSize) {
  PeerBody h;
  h.LongWord(magic).LongWord(reserved).LongWord(packedSize).LongWord(dataSize);
  return h.Str();
}

std::string LoopbackPeer::MakeFrame(const std::string& body) {
  // An empty body travels as a bare header of 16 bytes, since deflating it would still produce a
  // few bytes; ReadFrame takes a packed size of 0 the same way.
  if (body.empty()) return MakeHeader(0x5054584Bu, 0, 0, 0);
  const std::string payload = Deflate(body, 1);
  return MakeHeader(0x5054584Bu, 0, static_cast<uint32_t>(payload.size()), static_cast<uint32_t>(body.size())) +
         payload;
}

// ---------------------------------------------------------------------------

LoopbackPeer::LoopbackPeer() {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listenFd_ < 0) throw std::runtime_error("LoopbackPeer: socket");
  int one = 1;
  setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(listenFd_, 16) != 0)
    throw std::runtime_error("LoopbackPeer: bind/listen");
  socklen_t len = sizeof a;
  getsockname(listenFd_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
}

LoopbackPeer::~LoopbackPeer() {
  stop_.store(true);
  // The thread uses both sockets, so it must have ended before they are closed.
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  if (listenFd_ >= 0) ::close(listenFd_);
}

LoopbackPeer& LoopbackPeer::Accept() {
  steps_.push_back({[this] { return AcceptOne(); }});
  return *this;
}

LoopbackPeer& LoopbackPeer::ReceiveFrame() { return ReceiveFrames(1); }

LoopbackPeer& LoopbackPeer::ReceiveFrames(int count) {
  for (int i = 0; i < count; ++i)
    steps_.push_back({[this] {
      PeerFrame f;
      bool closed = false;
      if (!ReadFrame(f, false, &closed)) return false;
      std::lock_guard<std::mutex> lock(mutex_);
      frames_.push_back(std::move(f));
      return true;
    }});
  return *this;
}

LoopbackPeer& LoopbackPeer::SendFrame(const std::string& body) {
  const std::string frame = MakeFrame(body);
  return SendBytes(frame);
}

LoopbackPeer& LoopbackPeer::SendBytes(const std::string& raw) {
  steps_.push_back({[this, raw] { return SendAll(raw); }});
  return *this;
}

LoopbackPeer& LoopbackPeer::SendSlowly(const std::string& raw, std::chrono::milliseconds gap) {
  steps_.push_back({[this, raw, gap] {
    for (char c : raw) {
      // Waits in slices of 1 ms so that the destructor can end the step early. A 16-byte header
      // with a gap of 50 ms takes at least 800 ms.
      const auto end = Clock::now() + gap;
      while (Clock::now() < end && !Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (Stopping() || !SendAll(std::string(1, c))) return false;
    }
    return true;
  }});
  return *this;
}

LoopbackPeer& LoopbackPeer::Silent(std::chrono::milliseconds d) {
  steps_.push_back({[this, d] {
    const auto end = Clock::now() + d;
    while (Clock::now() < end && !Stopping()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return !Stopping();
  }});
  return *this;
}

LoopbackPeer& LoopbackPeer::Close() {
  steps_.push_back({[this] {
    CloseCurrent(false);
    return true;
  }});
  return *this;
}

LoopbackPeer& LoopbackPeer::Reset() {
  steps_.push_back({[this] {
    CloseCurrent(true);
    return true;
  }});
  return *this;
}

LoopbackPeer& LoopbackPeer::WaitForClose() {
  // ReadSome logs the bytes in received_, so sink is thrown away and they reach neither Frames()
  // nor Leftover(). The time-out starts afresh with each piece that arrives.
  steps_.push_back({[this] {
    std::string sink;
    bool closed = false;
    while (!closed) {
      if (!ReadSome(sink, 65536, true, &closed)) return false;
    }
    return true;
  }});
  return *this;
}

LoopbackPeer& LoopbackPeer::Serve(std::function<std::optional<std::string>(const PeerFrame&)> reply, int count) {
  steps_.push_back({[this, reply, count] {
    for (int i = 0; count < 0 || i < count; ++i) {
      PeerFrame f;
      bool closed = false;
      // Only an unlimited Serve accepts a close between two frames; with a fixed count it is a
      // failure, as is a close within a frame in either case.
      if (!ReadFrame(f, count < 0, &closed)) return false;
      if (closed) return true;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        frames_.push_back(f);
      }
      // Called without the lock, so reply may itself use Frames() or Errors(). A std::exception it
      // raises is recorded by RunScript and ends the script.
      std::optional<std::string> answer = reply(f);
      if (answer && !SendAll(MakeFrame(*answer))) return false;
    }
    return true;
  }});
  return *this;
}

LoopbackPeer& LoopbackPeer::Do(std::function<void()> action) {
  steps_.push_back({[action] {
    action();
    return true;
  }});
  return *this;
}

void LoopbackPeer::Start() {
  thread_ = std::thread([this] { RunScript(); });
}

bool LoopbackPeer::Wait(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> lock(mutex_);
  return doneCv_.wait_for(lock, timeout, [this] { return done_.load(); });
}

std::vector<PeerFrame> LoopbackPeer::Frames() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return frames_;
}

std::vector<std::string> LoopbackPeer::Errors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return errors_;
}

std::string LoopbackPeer::Received(int connection) const {
  std::lock_guard<std::mutex> lock(mutex_);
  if (connection < 0 || static_cast<size_t>(connection) >= received_.size()) return std::string();
  return received_[static_cast<size_t>(connection)];
}

std::string LoopbackPeer::Leftover() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_;
}

void LoopbackPeer::RunScript() {
  for (Step& s : steps_) {
    if (Stopping()) break;
    bool ok = false;
    try {
      ok = s.run();
    } catch (const std::exception& e) {
      Fail(std::string("step raised: ") + e.what());
    }
    if (!ok) break;
  }
  // Closed before done_ is set, so the client's connection is already shut when Wait answers true.
  CloseCurrent(false);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Set under the mutex so that the notification cannot fall between Wait's test of done_ and
    // its going to sleep.
    done_.store(true);
  }
  doneCv_.notify_all();
}

void LoopbackPeer::Fail(const std::string& text) {
  std::lock_guard<std::mutex> lock(mutex_);
  errors_.push_back(text);
}

bool LoopbackPeer::AcceptOne() {
  const auto deadline = Clock::now() + stepTimeout_;
  while (!Stopping()) {
    if (Clock::now() >= deadline) {
      Fail("accept: no connection in time");
      return false;
    }
    pollfd p{listenFd_, POLLIN, 0};
    int r = ::poll(&p, 1, 20);
    if (r <= 0) continue;
    int c = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) continue;
    int one = 1;
    setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // A connection the script left open is given up only here, once its successor has been
    // accepted.
    if (fd_ >= 0) ::close(fd_);
    fd_ = c;
    std::lock_guard<std::mutex> lock(mutex_);
    // pending_ belongs to the old connection; the new entry in received_ keeps connections_ - 1 as
    // the index of the current one.
    pending_.clear();
    received_.emplace_back();
    connections_.store(static_cast<int>(received_.size()));
    return true;
  }
  return false;
}

// Appends what one recv delivers, at most want bytes. True with *closed unset means data; true
// with it set, a close the caller allowed; false means time-out, stop, no connection or a close
// that was not allowed. Receive errors other than EINTR count as a close.
bool LoopbackPeer::ReadSome(std::string& into, size_t want, bool allowClose, bool* closed) {
  *closed = false;
  if (fd_ < 0) {
    Fail("read: no connection");
    return false;
  }
  const auto deadline = Clock::now() + stepTimeout_;
  std::string chunk(want, '\0');
  while (!Stopping()) {
    if (Clock::now() >= deadline) {
      Fail("read: nothing in time");
      return false;
    }
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, 20);
    if (r <= 0) continue;
    ssize_t n = ::recv(fd_, chunk.data(), chunk.size(), 0);
    if (n > 0) {
      into.append(chunk.data(), static_cast<size_t>(n));
      std::lock_guard<std::mutex> lock(mutex_);
      if (!received_.empty()) received_.back().append(chunk.data(), static_cast<size_t>(n));
      return true;
    }
    if (n < 0 && errno == EINTR) continue;
    *closed = true;
    if (!allowClose) Fail(n == 0 ? "read: the client closed the connection" : "read: connection error");
    return allowClose;
  }
  return false;
}

// Starts from the bytes left by the previous call. If frames of 40 and 60 bytes arrive in one
// read, the first call consumes 40 and stores 60, and the second needs no read at all.
bool LoopbackPeer::ReadFrame(PeerFrame& frame, bool allowCloseAtStart, bool* closed) {
  std::string pending;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    pending.swap(pending_);
  }
  auto keep = [&] {
    std::lock_guard<std::mutex> lock(mutex_);
    pending_ = pending;
  };
  while (pending.size() < 16) {
    const bool atStart = pending.empty();
    if (!ReadSome(pending, 65536, atStart && allowCloseAtStart, closed) || *closed) {
      keep();
      // A close is orderly only with no byte of the next frame read; after 5 bytes, say, it is a
      // failure and those 5 stay visible through Leftover().
      return *closed && atStart && allowCloseAtStart;
    }
  }
  frame.magic = Le32(pending, 0);
  frame.reserved = Le32(pending, 4);
  frame.packedSize = Le32(pending, 8);
  frame.dataSize = Le32(pending, 12);
  if (!frame.MagicOk()) {
    frame.connection = connections_.load() - 1;
    // Without the right magic the sizes mean nothing, so just the header is consumed; the frame
    // still counts as received, and a test has to ask MagicOk().
    pending.erase(0, 16);
    keep();
    return true;
  }
  const size_t total = 16 + static_cast<size_t>(frame.packedSize);
  while (pending.size() < total) {
    if (!ReadSome(pending, std::min<size_t>(total - pending.size(), 1 << 20), false, closed) || *closed) {
      keep();
      return false;
    }
  }
  frame.payload = pending.substr(16, frame.packedSize);
  pending.erase(0, total);
  keep();
  frame.connection = connections_.load() - 1;
  if (frame.packedSize == 0) {
    frame.inflated = true;
  } else if (auto body = Inflate(frame.payload, frame.dataSize)) {
    frame.body = std::move(*body);
    frame.inflated = true;
  }
  // A payload that does not inflate is no error here: the frame is returned with inflated false
  // and an empty body.
  return true;
}

bool LoopbackPeer::SendAll(const std::string& data) {
  if (fd_ < 0) {
    Fail("send: no connection");
    return false;
  }
  size_t done = 0;
  while (done < data.size()) {
    // MSG_NOSIGNAL turns a vanished client into an error instead of a SIGPIPE that would end the
    // test program; send may also take just part of the data, hence the loop.
    ssize_t n = ::send(fd_, data.data() + done, data.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      Fail("send: the client is gone");
      return false;
    }
    done += static_cast<size_t>(n);
  }
  return true;
}

void LoopbackPeer::CloseCurrent(bool reset) {
  if (fd_ < 0) return;
  if (reset) {
    // Lingering for 0 seconds makes close discard unsent data and send a RST.
    linger l{1, 0};
    setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  }
  ::close(fd_);
  fd_ = -1;
}
