// Conversion between the program's text (UTF-8) and the wire code page.
//
// The system code page on the wire is GBK; we write GB18030, its superset,
// which is byte-identical for every GBK character and can carry every
// other character too, so nothing is lost. ASCII passes unchanged.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

// UTF-8 -> GB18030. Bytes that are no valid UTF-8 become '?'.
std::string ToWire(std::string_view utf8);
// GB18030 -> UTF-8. Bytes that form no valid GB18030 sequence become U+FFFD.
std::string FromWire(std::string_view wire);
// Reads the code point of UTF-8 text `p` (of `n` bytes) at `i` and moves
// `i` past it. The 3-byte form of a surrogate is accepted only when
// `surrogates` is set. False, with `i` unchanged, on malformed input.
bool NextUtf8(const unsigned char* p, size_t n, size_t& i, uint32_t& cp, bool surrogates);
// True when `s` is well-formed UTF-8 (no overlongs, no surrogates).
bool IsValidUtf8(std::string_view s);
// True when every byte is below 0x80.
bool IsAscii(std::string_view s);
// Text of a file whose encoding is not known: UTF-8 when it is valid
// UTF-8 (a leading byte-order mark dropped), else read as GBK.
std::string DecodeLocalText(std::string_view bytes);
