// A connection whose peer is a byte string: reads take from it, writes are
// collected. It holds a descriptor of /dev/null only so that it counts as
// open. Header-only, so that the fuzz targets (built without the test
// library) can use it too.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstring>
#include <string>

#include "platform/net/TcpClient.h"

class TMemoryConnection : public TIdConnection {
 public:
  explicit TMemoryConnection(std::string in) : in_(std::move(in)) { Adopt(::open("/dev/null", O_RDWR | O_CLOEXEC)); }
  void ReadExact(void* buffer, size_t count) override {
    if (!Connected()) throw EIdNotConnected();
    if (count > in_.size() - at_) {
      at_ = in_.size();
      throw EIdConnClosedGracefully();
    }
    std::memcpy(buffer, in_.data() + at_, count);
    at_ += count;
  }
  void Write(const void* buffer, size_t count, bool) override {
    if (!Connected()) throw EIdNotConnected();
    out_.append(static_cast<const char*>(buffer), count);
  }
  const std::string& Out() const { return out_; }

 private:
  std::string in_;
  size_t at_ = 0;
  std::string out_;
};
