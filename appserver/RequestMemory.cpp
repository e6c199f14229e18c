/*
 * Counts the bytes held by requests in progress and blocks a connection's read until its frame's
 * share fits. ReadExact lets the base class read, then sorts the bytes into header and payload; a
 * complete header leads to Claim, which may wait in Acquire, and the start of the next frame leads
 * to GiveBack. The counters in TRequestMemory are shared under one mutex, while the frame state
 * belongs to one connection.
 */
#include "appserver/RequestMemory.h"

#include <algorithm>
#include <chrono>
#include <cstring>

namespace {

uint32_t Le32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | static_cast<uint32_t>(p[1]) << 8 | static_cast<uint32_t>(p[2]) << 16 |
         static_cast<uint32_t>(p[3]) << 24;
}

// The most a payload of `packed` bytes inflates to (zlib's ratio bound).
constexpr uint64_t kInflateRatio = 1032;

}  // namespace

bool TRequestMemory::Acquire(uint64_t bytes, TIdConnection::Clock::time_point deadline) {
  if (limit_ == 0) return true;
  // Capping keeps an oversized claim satisfiable: with a limit of 100, a claim of 250 counts as
  // 100 and fits once nothing else is held.
  bytes = Capped(bytes);
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    if (stopping_ && stopping_->load()) return false;
    if (inUse_ + bytes <= limit_) break;
    // Short slices, so that a stop is seen without a notification.
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(100);
    if (deadline != TIdConnection::Clock::time_point{}) {
      if (TIdConnection::Clock::now() >= deadline) return false;
      until = std::min(until, deadline);
    }
    freed_.wait_until(lock, until);
  }
  inUse_ += bytes;
  peak_ = std::max(peak_, inUse_);
  return true;
}

void TRequestMemory::Release(uint64_t bytes) noexcept {
  if (limit_ == 0 || bytes == 0) return;
  // Must cap as Acquire did, or a claim above the limit would give back more than was taken.
  bytes = Capped(bytes);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    inUse_ -= std::min(inUse_, bytes);
  }
  freed_.notify_all();
}

void TRequestMemory::WakeAll() noexcept { freed_.notify_all(); }

uint64_t TRequestMemory::InUse() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return inUse_;
}

uint64_t TRequestMemory::Peak() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return peak_;
}

// ---------------------------------------------------------------------------

TMeteredConnection::~TMeteredConnection() { GiveBack(); }

void TMeteredConnection::GiveBack() noexcept {
  memory_.Release(claimed_);
  claimed_ = 0;
}

void TMeteredConnection::Claim() {
  const uint32_t packed = Le32(header_ + 8);
  const uint32_t body = Le32(header_ + 12);
  payloadLeft_ = packed;
  if (packed == 0) return;  // an empty body: nothing is allocated
  // The transport refuses these from their header, before it allocates.
  if (std::memcmp(header_, "KXTP", 4) != 0 || packed > memory_.MaxFrame() || body > memory_.MaxFrame()) return;
  if (packed <= TRequestMemory::kFreeFrameBytes && body <= TRequestMemory::kFreeFrameBytes) return;
  // A packed size of 1,000 with a stated body of 50,000,000 claims 1,000 + 1,032,000 bytes.
  const uint64_t claim = packed + std::min<uint64_t>(body, packed * kInflateRatio);
  if (!memory_.Acquire(claim, ReadDeadline())) throw EIdException(kTextRequestMemory);
  // Set after Acquire has succeeded, so a refused claim gives nothing back later.
  claimed_ = claim;
}

void TMeteredConnection::ReadExact(void* buffer, size_t count) {
  // The first read of a frame: the request before it has been answered.
  if (count > 0 && headerGot_ == 0 && payloadLeft_ == 0) GiveBack();
  TIdTCPServerConnection::ReadExact(buffer, count);
  const auto* p = static_cast<const uint8_t*>(buffer);
  size_t n = count;
  while (n > 0) {
    if (payloadLeft_ > 0) {
      const size_t k = static_cast<size_t>(std::min<uint64_t>(n, payloadLeft_));
      payloadLeft_ -= k;
      p += k;
      n -= k;
      continue;
    }
    // Reached when one read runs past the end of a payload into the next header.
    if (headerGot_ == 0) GiveBack();
    const size_t k = std::min(n, sizeof header_ - headerGot_);
    std::memcpy(header_ + headerGot_, p, k);
    headerGot_ += k;
    p += k;
    n -= k;
    if (headerGot_ == sizeof header_) {
      headerGot_ = 0;
      Claim();
    }
  }
}
