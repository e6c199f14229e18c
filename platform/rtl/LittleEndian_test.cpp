// The little-endian put/get pair: exact bytes, sign extension, unaligned places.
#include "platform/rtl/LittleEndian.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

namespace {

// Takes the length explicitly, so a zero byte would not end the text.
std::string Bytes(const unsigned char* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }

TEST(LittleEndian, PutsLowByteFirstAndGetsItBack) {
  unsigned char b[12] = {};
  PutLE<uint32_t>(b + 1, 0xBDE01996u);  // unaligned
  EXPECT_EQ(Bytes(b + 1, 4), "\x96\x19\xE0\xBD");
  EXPECT_EQ(GetLE<uint32_t>(b + 1), 0xBDE01996u);
  // Overwrites the upper two bytes of the earlier value; -2 is 0xFFFE, stored as FE FF.
  PutLE<int16_t>(b + 3, -2);
  EXPECT_EQ(Bytes(b + 3, 2), "\xFE\xFF");
  EXPECT_EQ(GetLE<int16_t>(b + 3), -2);
  EXPECT_EQ(GetLE<uint16_t>(b + 3), 0xFFFEu);
  PutLE<int64_t>(b + 2, INT64_MIN);
  EXPECT_EQ(GetLE<int64_t>(b + 2), INT64_MIN);
  // The eight bytes fill b[2] to b[9], so the sign byte comes last.
  EXPECT_EQ(b[9], 0x80);
}

TEST(LittleEndian, CountedFormsMoveOnlyTheirBytes) {
  struct Case {
    size_t n;
    uint64_t value;
    int64_t signed_value;
  } cases[] = {{1, 0xFF, -1},
               {2, 0x7FFF, 32767},
               {3, 0x800000, -8388608},
               {4, 0xFFFFFFFE, -2},
               {8, 0x8000000000000000u, INT64_MIN}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.n);
    unsigned char b[10];
    // Filler on both sides of the value reveals a write outside its n bytes; for n = 8 the last
    // one is b[9].
    std::fill(std::begin(b), std::end(b), 0xAA);
    // Eight bytes leave no high bits to set, and shifting by 64 would be undefined.
    PutLEBytes(b + 1, c.value | (c.n < 8 ? ~uint64_t{0} << (8 * c.n) : 0), c.n);  // high bytes ignored
    EXPECT_EQ(b[0], 0xAA);
    EXPECT_EQ(b[1 + c.n], 0xAA);
    EXPECT_EQ(GetLEBytes(b + 1, c.n), c.value);
    // For n = 3, 0x800000 xor the sign bit is 0, and subtracting the sign bit gives -8388608.
    EXPECT_EQ(SignExtendLE(GetLEBytes(b + 1, c.n), c.n), c.signed_value);
  }
}

}  // namespace
