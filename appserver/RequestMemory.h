// The memory that the server's requests in progress may hold together, and
// the accepted connection that claims it for each request frame it reads.
//
// A request frame is a 16-byte header (magic, a reserved word, the packed
// size, the body size) and the packed payload; the broker's transport reads
// the header, then allocates the payload and the body it inflates to. A
// TMeteredConnection follows the bytes it reads through the frames: once a
// header has been read, and before it is handed on (so before anything of
// the frame's size is allocated), it claims the packed size plus the body
// size (no more than the payload can inflate to) from the shared
// TRequestMemory. When the claim does not fit, the read waits until it
// does; a claim that has not fitted by the frame's read deadline, or by the
// time the server stops, fails the read (EIdException), which closes that
// connection. The claim is given back when the connection begins to read
// its next frame (the request has then been answered) or goes away.
//
// Frames whose packed and body sizes are both at most kFreeFrameBytes claim
// nothing, so the many small calls never wait behind large ones; a frame
// whose claim exceeds the whole bound waits until it holds the bound alone.
//
// Threads: one TRequestMemory is shared by every connection's thread; a
// TMeteredConnection is used by the thread that serves it.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "platform/net/TcpClient.h"

class TRequestMemory {
 public:
  static constexpr uint64_t kFreeFrameBytes = 64u << 10;

  // `limit` in bytes; 0: no bound. `maxFrame`: the largest packed or body
  // size the transport accepts (a frame above it, or with a wrong magic, is
  // refused from its header and claims nothing). `stopping` (may be null)
  // ends every wait.
  TRequestMemory(uint64_t limit, uint64_t maxFrame, const std::atomic<bool>* stopping)
      : limit_(limit), maxFrame_(maxFrame), stopping_(stopping) {}

  // Claims `bytes` (capped at the limit), waiting until they fit. False
  // when the deadline passes first or the server stops (nothing claimed).
  // A default deadline waits without limit (still ended by a stop).
  bool Acquire(uint64_t bytes, TIdConnection::Clock::time_point deadline);
  // Gives back what Acquire(bytes) took.
  void Release(uint64_t bytes) noexcept;
  // Wakes every waiting Acquire (they look at `stopping` again).
  void WakeAll() noexcept;

  uint64_t Limit() const noexcept { return limit_; }
  uint64_t MaxFrame() const noexcept { return maxFrame_; }
  uint64_t InUse() const;
  uint64_t Peak() const;  // the most ever claimed at once

 private:
  uint64_t Capped(uint64_t bytes) const noexcept { return bytes > limit_ ? limit_ : bytes; }

  const uint64_t limit_;
  const uint64_t maxFrame_;
  const std::atomic<bool>* stopping_;
  mutable std::mutex mutex_;
  std::condition_variable freed_;
  uint64_t inUse_ = 0;
  uint64_t peak_ = 0;
};

// An accepted connection whose request frames claim memory from `memory`.
class TMeteredConnection : public TIdTCPServerConnection {
 public:
  // Takes over the accepted socket `fd`. `memory` must outlive the object.
  TMeteredConnection(int fd, TRequestMemory& memory) noexcept : TIdTCPServerConnection(fd), memory_(memory) {}
  ~TMeteredConnection() override;

  // Reads as the base does, claiming memory for each frame header read (see
  // above). Raises EIdException "内存不足, 请求被拒绝" when the claim does
  // not fit in time.
  void ReadExact(void* buffer, size_t count) override;

  // What the frame now being read or served holds (0 between requests).
  uint64_t Claimed() const noexcept { return claimed_; }

 private:
  void Claim();
  void GiveBack() noexcept;

  TRequestMemory& memory_;
  uint8_t header_[16] = {};
  size_t headerGot_ = 0;
  uint64_t payloadLeft_ = 0;
  uint64_t claimed_ = 0;
};

// The text a refused claim fails its read with.
inline constexpr const char* kTextRequestMemory = "内存不足, 请求被拒绝";
