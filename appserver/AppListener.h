// The server's listening socket, and a log that repeats a condition at most
// once per interval.
//
// TAppListener accepts connections on one IPv4 address. It keeps one spare
// descriptor open: when accept fails because the process (or the system)
// is out of descriptors, the pending connection would stay in the queue and
// keep the listening socket readable, so the accept loop would spin. The
// listener then closes the spare, accepts the pending connection and closes
// it at once (the client sees the connection closed, not a silence), and
// opens the spare again; when even that fails it waits a little before the
// next try. The spare comes before new connections: while it cannot be
// opened again, a connection accepted is closed at once to make room for
// it. Such conditions are logged through a TIntervalLog.
//
// Threads: Accept on one thread; Close from any thread.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <map>
#include <mutex>
#include <string>

// Writes a line to `out` for the first occurrence of a condition, and then
// at most once per interval, telling how often it came meanwhile.
class TIntervalLog {
 public:
  explicit TIntervalLog(std::chrono::milliseconds interval, FILE* out = stderr) : interval_(interval), out_(out) {}
  // `key` names the condition; `line` is written (with a count of the
  // repeats since the last line written) when its time has come.
  void Report(const std::string& key, const std::string& line);
  // Lines written so far.
  uint64_t Written() const;

 private:
  struct TEntry {
    std::chrono::steady_clock::time_point last{};
    uint64_t repeats = 0;
  };
  std::chrono::milliseconds interval_;
  FILE* out_;
  mutable std::mutex mutex_;
  std::map<std::string, TEntry> entries_;
  uint64_t written_ = 0;
};

class TAppListener {
 public:
  explicit TAppListener(TIntervalLog& log) : log_(log) {}
  ~TAppListener();
  TAppListener(const TAppListener&) = delete;
  TAppListener& operator=(const TAppListener&) = delete;

  // Binds and listens (SO_REUSEADDR); port 0 picks a free one. Raises
  // EIdSocketError (platform/net) on failure.
  void Listen(const std::string& address, uint16_t port, int backlog = 128);
  uint16_t Port() const noexcept { return port_; }

  // Waits up to `timeoutMs` (negative: without limit) for a connection and
  // answers its socket (close-on-exec), owned by the caller; -1 on time-out,
  // after Close, or when the pending connection had to be shed. Other
  // failures of accept are logged, never raised.
  int Accept(int timeoutMs);
  // Connections closed at once for want of a descriptor.
  uint64_t Shed() const noexcept { return shed_; }

  // Stops listening and wakes a waiting Accept; harmless when repeated.
  void Close() noexcept;

 private:
  void OpenSpare() noexcept;
  void ShedPending(int error);

  TIntervalLog& log_;
  int fd_ = -1;
  int wakeRead_ = -1;
  int wakeWrite_ = -1;
  int spare_ = -1;
  uint16_t port_ = 0;
  uint64_t shed_ = 0;
};
