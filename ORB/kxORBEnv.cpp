/*
 * Keeps one environment record, sets it to its starting values, gives it a random connection id
 * and moves its travelling part to and from a data buffer. Reset leaves the id empty, so
 * NewConnectionId has to come after it. WriteTo and ReadFrom must keep the same field order, since
 * nothing on the wire names a field.
 */
#include "ORB/kxORBEnv.h"

#include <sys/random.h>

#include <cerrno>
#include <random>

#include "ORB/kxORBCore.h"

namespace {

// getrandom may deliver fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from done; on another error std::random_device fills the rest.
void RandomBytes(uint8_t* out, size_t n) {
  size_t done = 0;
  while (done < n) {
    ssize_t r = getrandom(out + done, n - done, 0);
    if (r > 0) {
      done += static_cast<size_t>(r);
    } else if (r < 0 && errno != EINTR) {
      std::random_device rd;
      for (; done < n; ++done) out[done] = static_cast<uint8_t>(rd());
    }
  }
}

}  // namespace

void TkxORBEnvironment::Reset() {
  TkxEnvironmentInfo& i = info_;
  i.ConnectionId.clear();
  i.Str2.clear();
  i.Str3.clear();
  i.Str4.clear();
  i.Str5.clear();
  i.ClientAddress.clear();
  i.Str7.clear();
  i.Value = 999;
  i.Local1.clear();
  i.Local2.clear();
  i.LocalInt1 = 0;
  i.LocalInt2 = 0;
  i.Local3.clear();
  i.Local4.clear();
  i.Local5.assign(1, 'O');  // (assigning a literal trips a GCC 12 -Wrestrict false positive)
}

void TkxORBEnvironment::NewConnectionId() {
  uint8_t g[16];
  RandomBytes(g, sizeof g);
  // Only the high half of the byte is replaced: 0xA7 becomes 0x47, so the 13th hex digit is 4.
  g[6] = static_cast<uint8_t>((g[6] & 0x0F) | 0x40);  // version 4
  g[8] = static_cast<uint8_t>((g[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static const char kHex[] = "0123456789ABCDEF";
  std::string id;
  id.reserve(32);
  for (uint8_t b : g) {
    id.push_back(kHex[b >> 4]);
    id.push_back(kHex[b & 15]);
  }
  info_.ConnectionId = std::move(id);
}

void TkxORBEnvironment::WriteTo(TkxDataBuffer& buffer) const {
  const TkxEnvironmentInfo& i = info_;
  buffer.WriteRawString(i.ConnectionId);
  buffer.WriteRawString(i.Str2);
  buffer.WriteRawString(i.Str3);
  buffer.WriteRawString(i.Str4);
  buffer.WriteRawString(i.Str5);
  buffer.WriteRawString(i.ClientAddress);
  buffer.WriteRawString(i.Str7);
  buffer.WriteInteger(i.Value);
}

void TkxORBEnvironment::ReadFrom(TkxDataBuffer& buffer) {
  TkxEnvironmentInfo& i = info_;
  i.ConnectionId = buffer.ReadRawString();
  i.Str2 = buffer.ReadRawString();
  i.Str3 = buffer.ReadRawString();
  i.Str4 = buffer.ReadRawString();
  i.Str5 = buffer.ReadRawString();
  i.ClientAddress = buffer.ReadRawString();
  i.Str7 = buffer.ReadRawString();
  i.Value = buffer.ReadInteger();
}
