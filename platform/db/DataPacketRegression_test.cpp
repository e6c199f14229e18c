// Packets the fuzz target found, kept as regression cases. Each input is
// also in fuzz/corpus/DataPacket_fuzz/.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "platform/db/DataPacket.h"

namespace {

void Le(std::string& s, uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

// A packet with no fields and no rows whose one data-set property is an
// array of `count` elements of `size` bytes (all zero).
std::string PacketWithArrayProperty(uint16_t size, uint32_t count) {
  std::string meta;
  Le(meta, 1, 2);  // one property
  meta += '\x01';
  meta += 'X';
  Le(meta, size, 2);
  Le(meta, 0x0082, 2);  // unsigned integer array
  Le(meta, count, 4);
  meta.append(static_cast<size_t>(size) * count, '\0');
  std::string p;
  Le(p, 0xBDE01996u, 4);
  Le(p, 1, 4);
  Le(p, 24, 4);
  Le(p, 0, 2);  // fields
  Le(p, 0, 4);  // records
  Le(p, 3, 4);
  Le(p, 24 + meta.size(), 2);
  return p + meta;
}

TEST(DataPacketFuzzFindings, ArrayPropertyOfZeroByteElementsMustHaveNoCount) {
  // Found by the fuzz target: a count with no element bytes to carry it was
  // accepted and written back as 0, so the packet did not survive a write.
  struct Case {
    uint16_t size;
    uint32_t count;
    bool accepted;
  } cases[] = {{0, 0, true}, {2, 3, true}, {0, 9, false}, {0, 0xFFFFFFFFu, false}};
  for (const Case& c : cases) {
    const std::string packet = PacketWithArrayProperty(c.size, c.count);
    SCOPED_TRACE("size " + std::to_string(c.size) + " count " + std::to_string(c.count));
    if (c.accepted) {
      EXPECT_NO_THROW(DecodeDataPacket(packet.data(), packet.size()));
      EXPECT_TRUE(DataPacketSelfCheck(packet.data(), packet.size()));
    } else {
      EXPECT_THROW(DecodeDataPacket(packet.data(), packet.size()), EDataPacketError);
      EXPECT_FALSE(DataPacketSelfCheck(packet.data(), packet.size()));
    }
  }
}

}  // namespace
