/*
 * Converts text between UTF-8 and the Chinese code pages through iconv, and checks UTF-8 by hand.
 * ToWire and FromWire return plain ASCII as it is and pass the rest to Convert. DecodeLocalText
 * uses IsValidUtf8, built on NextUtf8, to choose between keeping the bytes and reading them as
 * GBK.
 */
#include "platform/rtl/CodePage.h"

#include <iconv.h>

#include <cerrno>
#include <cstring>

namespace {

// One conversion with iconv; on an invalid or incomplete sequence the
// `bad` bytes are emitted and one input byte is skipped, so conversion
// always finishes.
std::string Convert(const char* to, const char* from, std::string_view in, std::string_view bad) {
  iconv_t cd = iconv_open(to, from);
  // Without a converter the input comes back unchanged, not as an error.
  if (cd == reinterpret_cast<iconv_t>(-1)) return std::string(in);
  std::string out;
  // A two-byte UTF-8 character can take four bytes in GB18030, hence the factor of two; longer
  // output is met by E2BIG below.
  out.resize(in.size() * 2 + 16);
  char* src = const_cast<char*>(in.data());
  size_t src_left = in.size();
  size_t out_pos = 0;
  while (src_left > 0) {
    char* dst = out.data() + out_pos;
    size_t dst_left = out.size() - out_pos;
    const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
    out_pos = out.size() - dst_left;
    if (r != static_cast<size_t>(-1)) break;
    // What was converted so far stays: src has advanced and out_pos marks the end. dst is
    // recomputed in the next round because resize may move the buffer.
    if (errno == E2BIG) {
      out.resize(out.size() * 2);
      continue;
    }
    // EILSEQ or EINVAL: replace one byte and go on.
    if (out.size() - out_pos < bad.size()) out.resize(out.size() * 2 + bad.size());
    std::memcpy(out.data() + out_pos, bad.data(), bad.size());
    out_pos += bad.size();
    ++src;
    --src_left;
    iconv(cd, nullptr, nullptr, nullptr, nullptr);
  }
  iconv_close(cd);
  out.resize(out_pos);
  return out;
}

}  // namespace

bool IsAscii(std::string_view s) {
  for (unsigned char c : s)
    if (c >= 0x80) return false;
  return true;
}

std::string ToWire(std::string_view utf8) {
  if (IsAscii(utf8)) return std::string(utf8);
  return Convert("GB18030", "UTF-8", utf8, "?");
}

std::string FromWire(std::string_view wire) {
  if (IsAscii(wire)) return std::string(wire);
  return Convert("UTF-8", "GB18030", wire, "\xEF\xBF\xBD");
}

// Needs i < n on entry. E2 82 AC starts with 2, then gives 0x82 and 0x20AC. On failure cp may hold
// a partial value.
bool NextUtf8(const unsigned char* p, size_t n, size_t& i, uint32_t& cp, bool surrogates) {
  const unsigned char c = p[i];
  if (c < 0x80) {
    cp = c;
    ++i;
    return true;
  }
  size_t len;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    cp = c & 0x07;
  } else {
    return false;
  }
  if (n - i < len) return false;
  for (size_t k = 1; k < len; ++k) {
    if ((p[i + k] & 0xC0) != 0x80) return false;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // Rejects overlong forms: E0 80 80 would decode to 0, which belongs in one byte.
  if ((len == 3 && cp < 0x800) || (len == 4 && (cp < 0x10000 || cp > 0x10FFFF))) return false;
  if (!surrogates && cp >= 0xD800 && cp <= 0xDFFF) return false;
  i += len;
  return true;
}

bool IsValidUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  uint32_t cp = 0;
  while (i < n)
    if (!NextUtf8(p, n, i, cp, false)) return false;
  return true;
}

std::string DecodeLocalText(std::string_view bytes) {
  if (bytes.size() >= 3 && bytes.substr(0, 3) == "\xEF\xBB\xBF") bytes.remove_prefix(3);
  if (IsValidUtf8(bytes)) return std::string(bytes);
  return Convert("UTF-8", "GBK", bytes, "\xEF\xBF\xBD");
}
