#include "ORB/kxORBCore_internal.h"

#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <exception>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/rtl/Classes.h"
#include "platform/rtl/SysUtils.h"

namespace kxorb_internal {

namespace {

// One caller's tasks, while they run.
struct Job {
  const std::function<void(size_t)>* task = nullptr;
  size_t count = 0;
  std::atomic<size_t> next{0};  // the next task to take
  // Guarded by the pool's mutex:
  size_t finished = 0;  // tasks that have run
  int inside = 0;       // pool threads working on this job
  std::exception_ptr failure;
  std::condition_variable ended;
};

class DeflatePool {
 public:
  DeflatePool() {
    const unsigned cores = std::thread::hardware_concurrency();
    const size_t workers = cores > 1 ? cores - 1 : 0;
    for (size_t i = 0; i < workers; ++i) {
      try {
        threads_.emplace_back([this] { Work(); });
      } catch (const std::exception&) {
        break;  // fewer threads: the callers do more themselves
      }
    }
  }

  size_t Workers() const { return threads_.size(); }

  void Run(size_t count, const std::function<void(size_t)>& task) {
    Job job;
    job.task = &task;
    job.count = count;
    if (!threads_.empty() && count > 1) {
      std::lock_guard<std::mutex> lock(mutex_);
      queue_.push_back(&job);
      wake_.notify_all();
    }
    const size_t mine = Take(job);
    std::unique_lock<std::mutex> lock(mutex_);
    job.finished += mine;
    // No thread may take the job up once its caller leaves.
    const auto at = std::find(queue_.begin(), queue_.end(), &job);
    if (at != queue_.end()) queue_.erase(at);
    job.ended.wait(lock, [&job] { return job.finished == job.count && job.inside == 0; });
    if (job.failure) std::rethrow_exception(job.failure);
  }

 private:
  // Runs tasks of `job` until none is left; answers how many ran here.
  size_t Take(Job& job) {
    size_t ran = 0;
    for (;;) {
      const size_t i = job.next.fetch_add(1);
      if (i >= job.count) return ran;
      try {
        (*job.task)(i);
      } catch (...) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (!job.failure) job.failure = std::current_exception();
      }
      ++ran;
    }
  }

  void Work() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      wake_.wait(lock, [this] { return !queue_.empty(); });
      Job& job = *queue_.front();
      if (job.next.load() >= job.count) {  // all taken: the next job, if any
        queue_.pop_front();
        continue;
      }
      ++job.inside;
      lock.unlock();
      const size_t ran = Take(job);
      lock.lock();
      job.finished += ran;
      --job.inside;
      if (job.finished == job.count && job.inside == 0) job.ended.notify_all();
    }
  }

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Job*> queue_;
  std::vector<std::thread> threads_;
};

// The pool lives until the process ends: its threads wait on it and are
// never joined, so a transport may still use it while statics are
// destroyed.
DeflatePool& Pool() {
  static DeflatePool* pool = new DeflatePool();
  return *pool;
}

std::string ZlibFailure(const char* what, int rc, const z_stream& z) {
  return std::string(what) + " failed" + (z.msg ? std::string(": ") + z.msg : " (" + std::to_string(rc) + ")");
}

// A raw deflate stream at level 1 for each thread, reset for every piece.
class RawDeflater {
 public:
  ~RawDeflater() {
    if (ready_) deflateEnd(&z_);
  }
  z_stream& Get() {
    if (!ready_) {
      z_ = z_stream{};
      const int rc = deflateInit2(&z_, 1, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
      if (rc != Z_OK) throw Exception(ZlibFailure("deflateInit", rc, z_));
      ready_ = true;
    } else {
      deflateReset(&z_);
    }
    return z_;
  }

 private:
  z_stream z_{};
  bool ready_ = false;
};

thread_local RawDeflater tlsDeflater;

constexpr size_t kDictionary = 32768;

// Room for one piece's deflate data: zlib's bound for a raw stream, and a
// margin for the sync flush's empty block.
size_t PieceRoom(size_t pieceSize) {
  return pieceSize + (pieceSize >> 12) + (pieceSize >> 14) + (pieceSize >> 25) + 64;
}

}  // namespace

size_t DeflateWorkers() { return Pool().Workers(); }

void RunOnDeflatePool(size_t count, const std::function<void(size_t)>& task) { Pool().Run(count, task); }

void DeflatePieces(const uint8_t* data, size_t size, size_t pieceSize, TMemoryStream& out) {
  const size_t pieces = (size + pieceSize - 1) / pieceSize;
  const size_t room = PieceRoom(pieceSize);
  // The pieces are compressed into slots of the output, then moved
  // together behind the zlib header.
  out.SetSize(0);
  out.SetPosition(0);
  const size_t total = 2 + pieces * room + 4;
  out.Reserve(total);
  uint8_t* base = out.Extend(total);
  std::vector<size_t> produced(pieces);
  std::vector<uLong> adlers(pieces);

  const std::function<void(size_t)> compress = [&](size_t i) {
    const size_t start = i * pieceSize;
    const size_t length = std::min(pieceSize, size - start);
    const bool last = i + 1 == pieces;
    z_stream& z = tlsDeflater.Get();
    if (start > 0) {
      const size_t dictionary = std::min(start, kDictionary);
      const int rc = deflateSetDictionary(&z, data + start - dictionary, static_cast<uInt>(dictionary));
      if (rc != Z_OK) throw Exception(ZlibFailure("deflateSetDictionary", rc, z));
    }
    uint8_t* slot = base + 2 + i * room;
    z.next_in = const_cast<Bytef*>(data + start);
    z.avail_in = static_cast<uInt>(length);
    z.next_out = slot;
    z.avail_out = static_cast<uInt>(room);
    const int rc = deflate(&z, last ? Z_FINISH : Z_SYNC_FLUSH);
    const bool done = last ? rc == Z_STREAM_END : rc == Z_OK && z.avail_in == 0 && z.avail_out != 0;
    if (!done) throw Exception(ZlibFailure("deflate", rc, z));
    produced[i] = room - z.avail_out;
    adlers[i] = adler32(adler32(0L, Z_NULL, 0), data + start, static_cast<uInt>(length));
  };
  RunOnDeflatePool(pieces, compress);

  // The zlib header of level 1 with a 32 KiB window: 78 01.
  base[0] = 0x78;
  base[1] = 0x01;
  size_t at = 2;
  uLong adler = adler32(0L, Z_NULL, 0);
  for (size_t i = 0; i < pieces; ++i) {
    std::memmove(base + at, base + 2 + i * room, produced[i]);
    at += produced[i];
    const size_t length = std::min(pieceSize, size - i * pieceSize);
    adler = adler32_combine(adler, adlers[i], static_cast<z_off_t>(length));
  }
  base[at] = static_cast<uint8_t>(adler >> 24);
  base[at + 1] = static_cast<uint8_t>(adler >> 16);
  base[at + 2] = static_cast<uint8_t>(adler >> 8);
  base[at + 3] = static_cast<uint8_t>(adler);
  out.SetSize(at + 4);
  out.SetPosition(out.Size());
}

}  // namespace kxorb_internal
