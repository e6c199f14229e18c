// Bytes as hexadecimal text and back, for tests that compare wire bytes: a
// failing comparison then shows "4B 58 54 50" instead of raw bytes.
#pragma once

#include <string>
#include <string_view>

// "4B 58 54 50": two upper-case digits per byte, one blank between bytes.
inline std::string ToHex(std::string_view bytes) {
  static const char kDigits[] = "0123456789ABCDEF";
  std::string r;
  r.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if (!r.empty()) r += ' ';
    r += kDigits[c >> 4];
    r += kDigits[c & 15];
  }
  return r;
}

// The bytes of a hexadecimal text in either letter case; anything that is
// no hex digit (blanks, line breaks) is passed over, and an odd last digit
// is dropped.
inline std::string FromHex(std::string_view hex) {
  std::string r;
  int high = -1;
  for (char c : hex) {
    const int v = c >= '0' && c <= '9'   ? c - '0'
                  : c >= 'A' && c <= 'F' ? c - 'A' + 10
                  : c >= 'a' && c <= 'f' ? c - 'a' + 10
                                         : -1;
    if (v < 0) continue;
    if (high < 0) {
      high = v;
    } else {
      r.push_back(static_cast<char>(high * 16 + v));
      high = -1;
    }
  }
  return r;
}
