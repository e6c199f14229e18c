/*
 * Accepts connections for the server without letting its accept loop spin when descriptors run
 * out, and writes the log lines for such conditions. Listen must come first: it sets up the
 * socket, the wake pipe and the spare descriptor. Accept then polls the socket and the pipe
 * together, and hands EMFILE and ENFILE to ShedPending, which trades the spare for the pending
 * connection. Close only signals through the pipe and the socket; the descriptors themselves are
 * closed by the destructor.
 */
#include "appserver/AppListener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "platform/net/TcpClient.h"

// The state is kept per key, so one condition does not silence another. With an interval of 60 s,
// reports of one key at 0, 10, 20 and 70 s write two lines: the first at once, and the one at 70 s
// with "(2 more since the last report)". An entry whose time is still the default value has never
// been written.
void TIntervalLog::Report(const std::string& key, const std::string& line) {
  const auto now = std::chrono::steady_clock::now();
  std::lock_guard<std::mutex> lock(mutex_);
  TEntry& e = entries_[key];
  if (e.last != std::chrono::steady_clock::time_point{} && now - e.last < interval_) {
    ++e.repeats;
    return;
  }
  if (e.repeats > 0)
    std::fprintf(out_, "vkt-appserver: %s (%llu more since the last report)\n", line.c_str(),
                 static_cast<unsigned long long>(e.repeats));
  else
    std::fprintf(out_, "vkt-appserver: %s\n", line.c_str());
  std::fflush(out_);
  e.last = now;
  e.repeats = 0;
  ++written_;
}

uint64_t TIntervalLog::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

// ---------------------------------------------------------------------------

TAppListener::~TAppListener() {
  for (int fd : {fd_, wakeRead_, wakeWrite_, spare_})
    if (fd >= 0) ::close(fd);
}

void TAppListener::OpenSpare() noexcept {
  if (spare_ < 0) spare_ = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
}

// The members are set only after every step that can raise, so a failed Listen leaves the object
// closed and it may be called again.
void TAppListener::Listen(const std::string& address, uint16_t port, int backlog) {
  if (fd_ >= 0) throw EIdException("Already listening");
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  if (inet_pton(AF_INET, address.c_str(), &a.sin_addr) != 1) throw EIdException("Invalid address: " + address);
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw EIdSocketError("socket", errno);
  int one = 1;
  setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  if (::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd, backlog) != 0) {
    // errno is saved first because close may overwrite it.
    const int err = errno;
    ::close(fd);
    throw EIdSocketError("listen on " + address + ":" + std::to_string(port), err);
  }
  // Reads the address back, since for port 0 the system has only now chosen the port.
  socklen_t len = sizeof a;
  getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len);
  int pipes[2];
  // Non-blocking, so that the write in Close cannot hang on a full pipe however often it is
  // called.
  if (::pipe2(pipes, O_CLOEXEC | O_NONBLOCK) != 0) {
    const int err = errno;
    ::close(fd);
    throw EIdSocketError("pipe", err);
  }
  wakeRead_ = pipes[0];
  wakeWrite_ = pipes[1];
  port_ = ntohs(a.sin_port);
  fd_ = fd;
  OpenSpare();
}

void TAppListener::ShedPending(int error) {
  const std::string why = std::string("cannot accept a connection: ") + std::strerror(error);
  if (spare_ >= 0) {
    ::close(spare_);
    spare_ = -1;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      ::close(c);
      ++shed_;
    }
    OpenSpare();
    if (c >= 0) {
      log_.Report("shed", why + "; connections are closed at once");
      return;
    }
  }
  // No descriptor to be had even for that: the queue stays; try again later.
  log_.Report("shed", why + "; waiting");
  // The pending connection keeps the socket readable, so without the pause the caller's next poll
  // would return at once.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
}

int TAppListener::Accept(int timeoutMs) {
  if (fd_ < 0) return -1;
  // Another thread may have taken the descriptor the spare gave back for a
  // moment (say to read the random source); it is taken back first.
  if (spare_ < 0) OpenSpare();
  pollfd pfd[2] = {{fd_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
  for (;;) {
    const int r = ::poll(pfd, 2, timeoutMs < 0 ? -1 : timeoutMs);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      log_.Report("poll", std::string("poll on the listening socket failed: ") + std::strerror(errno));
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      return -1;
    }
    // The byte Close wrote is never read out, so the pipe stays readable and later calls also
    // answer -1.
    if (r == 0 || (pfd[1].revents & POLLIN)) return -1;
    const int c = ::accept4(fd_, nullptr, nullptr, SOCK_CLOEXEC);
    if (c >= 0) {
      if (spare_ < 0) {
        OpenSpare();
        if (spare_ < 0) {
          // The connection took the last descriptor: the spare comes first,
          // so that the next pending connection can still be shed.
          ::close(c);
          OpenSpare();
          ++shed_;
          log_.Report("shed", "cannot accept a connection: no descriptor to spare; connections are closed at once");
          return -1;
        }
      }
      return c;
    }
    const int err = errno;
    switch (err) {
      case EINTR:
      case EAGAIN:
      case ECONNABORTED:
      case EPROTO:
        // These concern a single attempt or connection, so the wait starts again with the full
        // time-out.
        continue;
      case EINVAL:  // shut down by Close
        return -1;
      case EMFILE:
      case ENFILE:
        ShedPending(err);
        return -1;
      default:  // ENOBUFS, ENOMEM and the like: wait before the next try
        log_.Report("accept", std::string("accept failed: ") + std::strerror(err));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return -1;
    }
  }
}

// Closing fd_ here could let its number be reused while Accept still polls it on another thread,
// so it is only shut down.
void TAppListener::Close() noexcept {
  if (wakeWrite_ >= 0) {
    const char b = 1;
    [[maybe_unused]] ssize_t n = ::write(wakeWrite_, &b, 1);
  }
  if (fd_ >= 0) ::shutdown(fd_, SHUT_RDWR);
}
