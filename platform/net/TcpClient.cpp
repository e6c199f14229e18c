/*
 * Implements IPv4 TCP over POSIX sockets: a connection with exact reads and writes, a client that
 * connects within a time limit, and a listener whose waiting Accept can be woken. Connect opens a
 * socket and passes it to Adopt, which makes the connection its owner until Disconnect; a
 * descriptor of -1 means not connected. Reads block in the kernel under a receive time-out that is
 * kept in step with the configured limits. For the listener, Close only wakes and shuts down,
 * while the destructor releases the descriptors.
 */
#include "platform/net/TcpClient.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::string ErrText(int err) {
  char buf[256];
  // GNU strerror_r returns the text (which may not be in buf).
  const char* text = strerror_r(err, buf, sizeof buf);
  return text ? std::string(text) : std::string("error ") + std::to_string(err);
}

int RemainingMs(std::chrono::steady_clock::time_point deadline) {
  auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  // Never negative, because poll would take a negative time as "wait for ever".
  return left < 0 ? 0 : static_cast<int>(left);
}

std::string AddressText(const sockaddr_in& a) {
  char buf[INET_ADDRSTRLEN] = {};
  if (!inet_ntop(AF_INET, &a.sin_addr, buf, sizeof buf)) return std::string();
  return buf;
}

void SetNonBlocking(int fd, bool on) {
  int flags = fcntl(fd, F_GETFL, 0);
  if (flags < 0) return;
  fcntl(fd, F_SETFL, on ? (flags | O_NONBLOCK) : (flags & ~O_NONBLOCK));
}

}  // namespace

// The text has two lines: connecting to port 0 gives "Socket Error # 22" on Linux, then the
// operation and the system's text for EINVAL.
EIdSocketError::EIdSocketError(const std::string& what, int err)
    : EIdException("Socket Error # " + std::to_string(err) + "\r\n" + what + ": " + ErrText(err)), code_(err) {}

TIdConnection::~TIdConnection() { Disconnect(); }

// Takes ownership of `fd`, closing any earlier socket and restarting the byte counts. A negative
// value leaves the connection closed.
void TIdConnection::Adopt(int fd) noexcept {
  Disconnect();
  bytesRead_ = bytesWritten_ = 0;
  if (fd >= 0) {
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  }
  fd_ = fd;
  // Has to follow the assignment of fd_, since the time-out is set on the socket found there.
  ApplyReadTimeout();
}

void TIdConnection::SetReadTimeout(int milliseconds) noexcept {
  // Negative values become 0, which means no limit. Without a socket the value is just kept, and
  // Adopt applies it later.
  readTimeout_ = milliseconds < 0 ? 0 : milliseconds;
  ApplyReadTimeout();
}

// The time-out is the socket's receive time-out, so a read costs no extra
// call; an expiry makes recv fail with EAGAIN.
void TIdConnection::ApplyReadTimeout() noexcept { ApplyWait(int64_t{readTimeout_} * 1000); }

void TIdConnection::ApplyWait(int64_t microseconds) noexcept {
  const int fd = fd_;
  if (fd < 0) return;
  timeval tv{};
  // 1500000 us becomes 1 s and 500000 us. Zero in both fields makes the kernel wait without limit.
  tv.tv_sec = static_cast<time_t>(microseconds / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(microseconds % 1000000);
  setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  appliedWait_ = microseconds;
}

void TIdConnection::Disconnect() noexcept {
  // Taking the descriptor and storing -1 is one step, so a second call finds -1 and cannot close
  // the same number twice.
  const int fd = fd_.exchange(-1);
  if (fd >= 0) ::close(fd);
}

void TIdConnection::Interrupt() noexcept {
  const int fd = fd_;
  // Shuts down without closing: a read blocked on the socket returns, and the descriptor number
  // cannot be reused while it is still in use there.
  if (fd >= 0) ::shutdown(fd, SHUT_RDWR);
}

// Returns only with all `count` bytes. If it throws midway, the bytes received so far have left
// the socket and are counted in bytesRead_.
void TIdConnection::ReadExact(void* buffer, size_t count) {
  if (count == 0) return;
  if (fd_ < 0) throw EIdNotConnected();
  auto* p = static_cast<uint8_t*>(buffer);
  bool deadline = deadline_ != Clock::time_point{};
  const int64_t perWait = int64_t{readTimeout_} * 1000;
  // The longest the next wait may take, in us (0: without limit): the read
  // time-out, and no later than the deadline.
  auto wanted = [&](Clock::time_point now) -> int64_t {
    if (!deadline) return perWait;
    const int64_t left = std::chrono::duration_cast<std::chrono::microseconds>(deadline_ - now).count();
    // Must throw here, because a result of 0 would be read as "no limit".
    if (left <= 0) throw EIdReadTimeout();
    // With a read time-out of 30 s and 2 s left to the deadline, the wait is 2 s.
    return perWait > 0 ? std::min(perWait, left) : left;
  };
  // The socket's time-out is changed only when it would wait noticeably too
  // long; one that ends a wait too early (left from an earlier deadline)
  // is put right when that happens. So a connection whose reads keep the
  // same limits costs no extra call per read.
  constexpr int64_t kSlack = 5000;
  size_t done = 0;
  while (done < count) {
    const Clock::time_point waitStart = Clock::now();
    const int64_t wait = wanted(waitStart);
    // For a wait of 2000000 us an applied 2004000 is left alone and 2006000 is replaced. An
    // applied 0 would wait for ever, so it is replaced too.
    if (wait != 0 && (appliedWait_ == 0 || appliedWait_ > wait + kSlack)) ApplyWait(wait);
    ssize_t n = ::recv(fd_, p + done, count - done, 0);
    if (n > 0) {
      done += static_cast<size_t>(n);
      bytesRead_ += static_cast<uint64_t>(n);
      if (afterFirstByte_.count() > 0) {
        // The first bytes start the clock for the rest of the data. The setting is cleared at
        // once, so later bytes cannot push the deadline further out.
        deadline_ = Clock::now() + afterFirstByte_;
        afterFirstByte_ = std::chrono::milliseconds(0);
        deadline = true;
      }
      continue;
    }
    // Zero bytes mean that the receiving side has ended, through the peer or through Interrupt.
    if (n == 0) throw EIdConnClosedGracefully();
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      const auto now = Clock::now();
      // The slack allows for a slightly early wake-up: with a 1 s time-out, 995 ms already count
      // as expired.
      const bool waitOver = perWait > 0 && now - waitStart >= std::chrono::microseconds(perWait - kSlack);
      if (waitOver) throw EIdReadTimeout();
      ApplyWait(wanted(now));  // raises once the deadline has passed
      continue;
    }
    throw EIdSocketError("recv", errno);
  }
}

void TIdConnection::Write(const void* buffer, size_t count, bool more) {
  if (count == 0) return;
  if (fd_ < 0) throw EIdNotConnected();
  const auto* p = static_cast<const uint8_t*>(buffer);
  // MSG_NOSIGNAL turns a broken connection into an EPIPE error instead of a SIGPIPE that could end
  // the process. MSG_MORE lets the kernel hold back a partial segment for the next write.
  const int flags = MSG_NOSIGNAL | (more ? MSG_MORE : 0);
  size_t done = 0;
  while (done < count) {
    ssize_t n = ::send(fd_, p + done, count - done, flags);
    if (n >= 0) {
      // send may take only part of the data; the loop continues with the rest.
      done += static_cast<size_t>(n);
      bytesWritten_ += static_cast<uint64_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    throw EIdSocketError("send", errno);
  }
}

std::string TIdConnection::LocalAddress() const {
  if (fd_ < 0) return std::string();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  // Anything but an IPv4 address gives an empty text, as does a closed connection.
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return std::string();
  return AddressText(a);
}

std::string TIdConnection::PeerAddress() const {
  if (fd_ < 0) return std::string();
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0 || a.sin_family != AF_INET) return std::string();
  return AddressText(a);
}

uint16_t TIdConnection::LocalPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  // The port is stored in network byte order; 0 stands for "not known".
  return ntohs(a.sin_port);
}

uint16_t TIdConnection::PeerPort() const {
  if (fd_ < 0) return 0;
  sockaddr_in a{};
  socklen_t len = sizeof a;
  if (getpeername(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  return ntohs(a.sin_port);
}

void TIdTCPClient::Connect() {
  Disconnect();
  if (Port <= 0 || Port > 65535) throw EIdSocketError("connect to " + Host + ":" + std::to_string(Port), EINVAL);

  addrinfo hints{};
  hints.ai_family = AF_INET;
  // Restricting the type keeps getaddrinfo from listing each address once per socket type.
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(Port);
  int rc = getaddrinfo(Host.c_str(), service.c_str(), &hints, &found);
  if (rc != 0 || !found) {
    if (found) freeaddrinfo(found);
    throw EIdException("Host not found: " + Host + " (" + gai_strerror(rc) + ")");
  }

  // One deadline covers all addresses together. Without a ConnectTimeout it is not consulted, and
  // poll waits without limit.
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(ConnectTimeout > 0 ? ConnectTimeout : 0);
  int lastErr = ECONNREFUSED;
  for (addrinfo* ai = found; ai; ai = ai->ai_next) {
    int fd = ::socket(ai->ai_family, ai->ai_socktype | SOCK_CLOEXEC, ai->ai_protocol);
    if (fd < 0) {
      lastErr = errno;
      continue;
    }
    // A non-blocking connect returns with EINPROGRESS, so that poll can limit the wait.
    SetNonBlocking(fd, true);
    int r = ::connect(fd, ai->ai_addr, ai->ai_addrlen);
    if (r != 0 && errno == EINPROGRESS) {
      for (;;) {
        pollfd pfd{fd, POLLOUT, 0};
        const int wait = ConnectTimeout > 0 ? RemainingMs(deadline) : -1;
        int pr = ::poll(&pfd, 1, wait);
        // The next round works out the remaining time afresh, so signals do not lengthen the wait.
        if (pr < 0 && errno == EINTR) continue;
        if (pr < 0) {
          r = -1;
          lastErr = errno;
        } else if (pr == 0) {
          r = -1;
          lastErr = ETIMEDOUT;
        } else {
          int err = 0;
          socklen_t len = sizeof err;
          // The socket becomes writable after success and failure alike; only SO_ERROR tells which
          // it was.
          getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &len);
          r = err == 0 ? 0 : -1;
          lastErr = err;
        }
        break;
      }
    } else if (r != 0) {
      lastErr = errno;
    }
    if (r == 0) {
      // Reads rely on recv blocking up to the socket's time-out, so blocking mode must be back
      // before the socket is adopted.
      SetNonBlocking(fd, false);
      freeaddrinfo(found);
      Adopt(fd);
      return;
    }
    ::close(fd);
    // Further addresses are not tried after a time-out, since they share the same deadline.
    if (lastErr == ETIMEDOUT) break;
  }
  freeaddrinfo(found);
  throw EIdSocketError("connect to " + Host + ":" + std::to_string(Port), lastErr);
}

TIdTCPListener::~TIdTCPListener() {
  Close();
  if (fd_ >= 0) ::close(fd_);
  if (wakeRead_ >= 0) ::close(wakeRead_);
  if (wakeWrite_ >= 0) ::close(wakeWrite_);
}

void TIdTCPListener::Listen(const std::string& address, uint16_t port, int backlog) {
  if (fd_ >= 0) throw EIdException("Already listening");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) throw EIdException("Invalid address: " + address);
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EIdSocketError("socket", errno);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    // Saved first, because close may overwrite errno.
    int err = errno;
    ::close(fd);
    throw EIdSocketError("listen on " + address + ":" + std::to_string(port), err);
  }
  socklen_t len = sizeof a;
  // Reads the address back, as port 0 lets the system choose one and port_ must hold the real
  // number.
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int pipes[2];
  // Non-blocking, so that writing the wake-up byte in Close cannot hang.
  if (::pipe2(pipes, O_CLOEXEC | O_NONBLOCK) != 0) {
    int err = errno;
    ::close(fd);
    throw EIdSocketError("pipe", err);
  }
  // The members are set only after every step has succeeded, so a failed Listen leaves the
  // listener unopened.
  wakeRead_ = pipes[0];
  wakeWrite_ = pipes[1];
  port_ = ntohs(a.sin_port);
  fd_ = fd;
}

// Returns null when the time is up, when the listener is not open or when it has been closed; a
// negative time-out waits without limit.
std::unique_ptr<TIdTCPServerConnection> TIdTCPListener::Accept(int timeoutMs) {
  if (fd_ < 0) return nullptr;
  pollfd pfd[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    int r = ::poll(pfd, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) throw EIdSocketError("poll", errno);
    // The wake-up byte is never read, so the pipe stays readable and later calls return null at
    // once.
    if (r == 0 || (pfd[1].revents & POLLIN)) return nullptr;
    int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c < 0) {
      // A client may have gone between poll and accept4; that is no error of the listener, so it
      // waits again.
      if (errno == EINTR || errno == ECONNABORTED || errno == EAGAIN) continue;
      if (errno == EINVAL) return nullptr;  // shut down
      throw EIdSocketError("accept", errno);
    }
    return std::make_unique<TIdTCPServerConnection>(c);
  }
}

// Leaves the descriptors open, so an Accept still in poll keeps valid numbers. As fd_ stays set, a
// later Listen on this object throws.
void TIdTCPListener::Close() noexcept {
  if (wakeWrite_ >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
  }
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}
