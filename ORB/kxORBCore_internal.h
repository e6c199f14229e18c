// Helpers of the frame transport (kxORBCore): the process's pool of
// compression threads, and the compression of a large body in pieces on it.
//
// A body compressed in pieces is still one zlib stream made by zlib at
// level 1 (window 15, memory level 8, default strategy), which any zlib
// inflates: the zlib header of level 1, then the pieces' deflate data, each
// piece compressed on its own with the 32 KiB before it as its dictionary
// and ended on a byte boundary (a sync flush; the last piece finishes the
// stream), then the Adler-32 of the whole body, combined from the pieces'.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>

class TMemoryStream;

namespace kxorb_internal {

// Threads of the pool besides the caller: one fewer than the machine's
// cores (0 on a single core). The pool is made on first use and shared by
// every transport of the process, so that many connections sending large
// bodies at once never start more compression threads than that.
size_t DeflateWorkers();

// Runs task(0) ... task(count - 1) on the calling thread and the pool's
// threads, in no fixed order, and returns once every one has run. Tasks of
// several callers share the pool first come, first served; a caller always
// works on its own tasks too, so it never waits for a busy pool. The first
// exception a task raises is raised again here, after all have ended.
void RunOnDeflatePool(size_t count, const std::function<void(size_t)>& task);

// Compresses `size` bytes at `data` into `out` (emptied first, its memory
// reused) as one zlib stream of pieces of `pieceSize` bytes (the last one
// shorter), compressed side by side on the pool. Raises Exception with
// zlib's text when a compressor fails. Requires: size > 0, pieceSize of
// at least 32 KiB.
void DeflatePieces(const uint8_t* data, size_t size, size_t pieceSize, TMemoryStream& out);

}  // namespace kxorb_internal
