// Blocking TCP sockets over POSIX: the client socket the broker connects
// with, the connection object that both ends of a broker connection share,
// and a small listener for servers and test peers.
//
// Every failure (refused or lost connection, the peer closing, a read that
// times out, any read or write error) is raised as EIdException or a class
// derived from it; the broker turns exactly these into its own
// "cannot connect" failure.
//
// Time-outs:
//   - connect: TIdTCPClient::ConnectTimeout, 10 000 ms by default;
//   - reads:   TIdConnection::ReadTimeout, in ms, bounds each wait for
//     bytes; 0 waits without limit. The socket itself has no default (0).
//     TIdConnection::SetReadDeadline bounds the reads as a whole: once the
//     deadline has passed a read fails, however its bytes trickle in (the
//     broker's transport uses it for whole frames, see
//     TkxTransport::FrameTimeout). An expiry raises EIdReadTimeout and
//     leaves the connection as it is (the broker closes it).
//   - writes block until the kernel has taken every byte; a peer that stops
//     reading eventually fails the write when the connection breaks.
//
// Threads: one connection is used by one thread at a time. The only call
// that may come from another thread is Interrupt(), which wakes a blocked
// read or write so that it fails.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/rtl/SysUtils.h"

// Socket failure: the root of every error of this layer.
class EIdException : public Exception {
 public:
  using Exception::Exception;
};
// The peer closed the connection (orderly shutdown) while bytes were awaited.
class EIdConnClosedGracefully : public EIdException {
 public:
  EIdConnClosedGracefully() : EIdException("Connection Closed Gracefully.") {}
  using EIdException::EIdException;
};
// A read waited longer than the read time-out.
class EIdReadTimeout : public EIdException {
 public:
  EIdReadTimeout() : EIdException("Read timed out.") {}
  using EIdException::EIdException;
};
// Operating-system error on a socket; the message holds strerror's text.
class EIdSocketError : public EIdException {
 public:
  EIdSocketError(const std::string& what, int err);
  int ErrorCode() const noexcept { return code_; }

 private:
  int code_;
};
// Read or write on a connection that is not open.
class EIdNotConnected : public EIdException {
 public:
  EIdNotConnected() : EIdException("Not Connected") {}
};

// One open TCP connection (or none). Base of the client socket and of
// connections accepted by TIdTCPListener; the broker's transport works on
// this interface only.
class TIdConnection {
 public:
  TIdConnection() = default;
  virtual ~TIdConnection();  // closes an open connection
  TIdConnection(const TIdConnection&) = delete;
  TIdConnection& operator=(const TIdConnection&) = delete;

  // True from a successful connect (or accept) until Disconnect. A peer
  // that has closed its end is not noticed until a read or write fails.
  bool Connected() const noexcept { return fd_ >= 0; }

  // Reads exactly `count` bytes into `buffer`, waiting until all have come.
  // Raises EIdConnClosedGracefully when the peer closes first,
  // EIdReadTimeout when ReadTimeout passes with no byte arriving, and
  // EIdSocketError / EIdNotConnected otherwise. Bytes read before a failure
  // are in `buffer`. A count of 0 returns at once.
  virtual void ReadExact(void* buffer, size_t count);

  // Writes all `count` bytes. Raises EIdSocketError (EPIPE, ECONNRESET...)
  // or EIdNotConnected. Never raises SIGPIPE. `more` tells the kernel that
  // further bytes follow at once (a frame's header before its payload), so
  // they may leave in one segment; the last write of a message passes false.
  virtual void Write(const void* buffer, size_t count, bool more = false);

  // Closes the connection; harmless when none is open. Never raises.
  void Disconnect() noexcept;

  // Wakes a read or write blocked on this connection from another thread;
  // that call then fails. The connection stays allocated until Disconnect.
  // Call it only while the owning thread has not yet disconnected (for
  // example while it serves the connection), never after.
  void Interrupt() noexcept;

  // Dotted-decimal addresses of this end and of the peer ("" when closed).
  std::string LocalAddress() const;
  std::string PeerAddress() const;
  uint16_t LocalPort() const;
  uint16_t PeerPort() const;

  // Read time-out in milliseconds; 0 (the default) waits without limit.
  // It applies to each wait for bytes, also on an open connection.
  int ReadTimeout() const noexcept { return readTimeout_; }
  void SetReadTimeout(int milliseconds) noexcept;

  // A point in time after which every read fails with EIdReadTimeout,
  // however its bytes trickle in; the read time-out still bounds each wait.
  // A default-constructed time point (the initial value) sets none.
  using Clock = std::chrono::steady_clock;
  Clock::time_point ReadDeadline() const noexcept { return deadline_; }
  void SetReadDeadline(Clock::time_point deadline) noexcept { deadline_ = deadline; }
  // Once a read has taken a byte, the deadline becomes that moment plus
  // `limit` (as SetReadDeadline would set it), for that read and the ones
  // after it; the deadline before then bounds the wait for the first byte.
  // Disarmed by that byte or by a zero limit.
  void SetReadDeadlineAfterFirstByte(std::chrono::milliseconds limit) noexcept { afterFirstByte_ = limit; }

  // Counters, reset by every connect: the bytes that went out and in.
  uint64_t BytesWritten() const noexcept { return bytesWritten_; }
  uint64_t BytesRead() const noexcept { return bytesRead_; }

 protected:
  // Takes over an open socket descriptor (closing any previous one).
  void Adopt(int fd) noexcept;
  int Handle() const noexcept { return fd_; }

 private:
  void ApplyReadTimeout() noexcept;
  void ApplyWait(int64_t microseconds) noexcept;

  std::atomic<int> fd_{-1};
  int readTimeout_ = 0;
  Clock::time_point deadline_{};
  std::chrono::milliseconds afterFirstByte_{0};
  int64_t appliedWait_ = 0;  // the socket's receive time-out now, in us (0: none)
  uint64_t bytesWritten_ = 0;
  uint64_t bytesRead_ = 0;
};

// The client socket: host and port for the next connect, connect with a
// time-out, then the connection's operations.
class TIdTCPClient : public TIdConnection {
 public:
  static constexpr int kDefaultConnectTimeout = 10000;  // ms

  TIdTCPClient() = default;

  std::string Host = "127.0.0.1";  // a host name or a dotted IPv4 address
  int Port = 0;
  int ConnectTimeout = kDefaultConnectTimeout;  // ms; 0 waits as long as the system does

  // Opens a connection to Host:Port (closing any open one first). Raises
  // EIdSocketError for an unknown host, a refusal, a time-out or any other
  // failure; the connection is then not open.
  void Connect();
};

// An accepted connection, owned by whoever accepted it.
class TIdTCPServerConnection : public TIdConnection {
 public:
  explicit TIdTCPServerConnection(int fd) noexcept { Adopt(fd); }
};

// A listening socket on one IPv4 address.
class TIdTCPListener {
 public:
  TIdTCPListener() = default;
  ~TIdTCPListener();
  TIdTCPListener(const TIdTCPListener&) = delete;
  TIdTCPListener& operator=(const TIdTCPListener&) = delete;

  // Binds and listens; port 0 picks a free port (see Port()). Raises
  // EIdSocketError on failure. SO_REUSEADDR is set.
  void Listen(const std::string& address, uint16_t port, int backlog = 64);
  bool Listening() const noexcept { return fd_ >= 0; }
  uint16_t Port() const noexcept { return port_; }

  // Waits up to `timeoutMs` (negative: without limit) for a connection.
  // Returns nullptr on time-out or after Close(); raises EIdSocketError on
  // other failures.
  std::unique_ptr<TIdTCPServerConnection> Accept(int timeoutMs = -1);

  // Stops listening; wakes a blocked Accept (safe from another thread).
  void Close() noexcept;

 private:
  int fd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  uint16_t port_ = 0;
};
