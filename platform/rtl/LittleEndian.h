// Little-endian integers in byte buffers: the put/get pair that every wire
// format of the system (broker messages, data packets) reads and writes.
//
// Nothing is aligned: `p` may point anywhere. The typed forms take and give
// the value of an integer type T (signed values as their two's complement);
// the counted forms move the low `n` bytes of a 64-bit value, 1 <= n <= 8,
// and GetLEBytes answers them zero-extended (SignExtendLE widens a signed
// one).
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <type_traits>

inline void PutLEBytes(void* p, uint64_t v, size_t n) {
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(p, &v, n);
  } else {
    auto* b = static_cast<unsigned char*>(p);
    for (size_t i = 0; i < n; ++i, v >>= 8) b[i] = static_cast<unsigned char>(v & 0xFF);
  }
}

inline uint64_t GetLEBytes(const void* p, size_t n) {
  uint64_t v = 0;
  if constexpr (std::endian::native == std::endian::little) {
    std::memcpy(&v, p, n);
  } else {
    const auto* b = static_cast<const unsigned char*>(p);
    for (size_t i = n; i-- > 0;) v = (v << 8) | b[i];
  }
  return v;
}

// The `n`-byte two's complement value `v` (as GetLEBytes gives it) widened.
inline int64_t SignExtendLE(uint64_t v, size_t n) {
  if (n >= 8) return static_cast<int64_t>(v);
  const uint64_t sign = uint64_t{1} << (n * 8 - 1);
  return static_cast<int64_t>((v ^ sign) - sign);
}

template <class T>
inline void PutLE(void* p, T value) {
  static_assert(std::is_integral_v<T>, "integers only; floats go through their bit pattern");
  PutLEBytes(p, static_cast<uint64_t>(static_cast<std::make_unsigned_t<T>>(value)), sizeof(T));
}

template <class T>
inline T GetLE(const void* p) {
  static_assert(std::is_integral_v<T>, "integers only; floats go through their bit pattern");
  return static_cast<T>(static_cast<std::make_unsigned_t<T>>(GetLEBytes(p, sizeof(T))));
}
