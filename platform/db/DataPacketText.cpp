// Text conversions of the data packet codec: a table-driven GB18030 path for
// the common two-byte characters (built once from iconv), falling back to the
// runtime's converter for anything else, and UTF-16.
#include "platform/db/DataPacketText.h"

#include <iconv.h>

#include <cstring>
#include <memory>
#include <vector>

#include "platform/db/DataPacket.h"
#include "platform/rtl/CodePage.h"

namespace datapacket_detail {

namespace {

// Two-byte GB18030 codes: lead 0x81..0xFE, trail 0x40..0x7E or 0x80..0xFE.
constexpr int kLeads = 126;
// A code's slot in the decode table is (lead - 0x81) * 191 + (trail - 0x40); the slot for 0x7F
// stays empty so that the arithmetic needs no special case. B0 A1 lands in slot 47 * 191 + 97 =
// 9074.
constexpr int kTrails = 191;  // 0x40..0xFE, 0x7F unused

struct Tables {
  // Code point of each two-byte code, 0 when it has none or does not convert
  // back to the same code.
  std::vector<uint16_t> decode = std::vector<uint16_t>(kLeads * kTrails, 0);
  // Two-byte code of each BMP code point (lead << 8 | trail), 0 when none.
  std::vector<uint16_t> encode = std::vector<uint16_t>(65536, 0);
};

// Builds the tables on the first call and keeps them until the program ends; the local static
// makes concurrent first callers wait for one build. If iconv cannot open the conversion, both
// tables stay zero and non-ASCII text goes through the fallback instead.
const Tables& GetTables() {
  static const std::unique_ptr<Tables> tables = [] {
    auto t = std::make_unique<Tables>();
    iconv_t cd = iconv_open("UTF-32LE", "GB18030");
    if (cd == reinterpret_cast<iconv_t>(-1)) return t;
    std::vector<uint32_t> cps(kLeads * kTrails, 0);
    for (int l = 0; l < kLeads; ++l) {
      for (int k = 0; k < kTrails; ++k) {
        const int trail = 0x40 + k;
        if (trail == 0x7F) continue;
        char in[2] = {static_cast<char>(0x81 + l), static_cast<char>(trail)};
        unsigned char outb[8];
        char* src = in;
        size_t src_left = 2;
        char* dst = reinterpret_cast<char*>(outb);
        size_t dst_left = sizeof outb;
        // Resets the converter, so that a code it refused before has no effect on this one.
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        const size_t r = iconv(cd, &src, &src_left, &dst, &dst_left);
        // Accepts a code only if it gives exactly one UTF-32 unit: 4 of the 8 output bytes must
        // remain. The spare room lets a longer result show itself.
        if (r == static_cast<size_t>(-1) || src_left != 0 || dst_left != 4) continue;
        uint32_t cp;
        std::memcpy(&cp, outb, 4);
        // WireToUtf8 writes table hits as two or three UTF-8 bytes without checking them again, so
        // ASCII, surrogates and anything beyond the BMP must stay out here.
        if (cp < 0x80 || cp > 0xFFFF || (cp >= 0xD800 && cp <= 0xDFFF)) continue;
        cps[l * kTrails + k] = cp;
      }
    }
    iconv_close(cd);
    // Keep only codes whose code point has this one code.
    std::vector<uint8_t> uses(65536, 0);
    // The count stops at 2, which is enough to tell a shared code point from a unique one and
    // cannot wrap round in a byte.
    for (uint32_t cp : cps)
      if (cp && uses[cp] < 2) ++uses[cp];
    for (int i = 0; i < kLeads * kTrails; ++i) {
      const uint32_t cp = cps[i];
      if (!cp || uses[cp] != 1) continue;
      t->decode[i] = static_cast<uint16_t>(cp);
      // Reverses the slot formula: 9074 / 191 = 47 gives lead 0xB0, and the remainder 97 gives
      // trail 0xA1.
      t->encode[cp] = static_cast<uint16_t>(((0x81 + i / kTrails) << 8) | (0x40 + i % kTrails));
    }
    return t;
  }();
  return *tables;
}

// Surrogates are not refused: 0xD800 comes out as ED A0 80, which DecodeUtf16LeBytes needs to keep
// a lone unit.
inline void PutUtf8(uint32_t cp, std::string& out) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

// Room for a conversion's output: on the stack for short texts.
struct TOutput {
  // `data` must stay declared after `heap`, which has to exist before this initializer resizes it.
  // A copy's `data` would still point into the source object.
  explicit TOutput(size_t n) : data(n > sizeof stack ? (heap.resize(n), heap.data()) : stack) {}
  char stack[512];
  std::string heap;
  char* data;
};

// Converting back and comparing is the proof of exactness: a byte sequence that was replaced or
// has another preferred code differs here. `out` is extended only after that check.
bool SlowWireToUtf8(std::string_view wire, std::string& out) {
  std::string u = FromWire(wire);
  if (ToWire(u) != wire) return false;
  out += u;
  return true;
}

}  // namespace

bool WireToUtf8(std::string_view wire, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(wire.data());
  const size_t n = wire.size();
  size_t i = 0;
  while (i < n && p[i] < 0x80) ++i;
  if (i == n) {
    out.append(wire.data(), n);
    return true;
  }
  static const Tables& t = GetTables();
  // Two wire bytes give at most three UTF-8 bytes.
  TOutput output(n + n / 2 + 4);
  char* buf = output.data;
  std::memcpy(buf, wire.data(), i);
  size_t o = i;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      buf[o++] = static_cast<char>(c);
      ++i;
      continue;
    }
    // Four-byte codes have a second byte of 0x30..0x39, so they miss this test, as does a lead
    // byte at the end of the text.
    if (c >= 0x81 && c <= 0xFE && i + 1 < n && p[i + 1] >= 0x40 && p[i + 1] != 0x7F && p[i + 1] != 0xFF) {
      const uint32_t cp = t.decode[(c - 0x81) * kTrails + (p[i + 1] - 0x40)];
      if (cp) {
        if (cp < 0x800) {
          buf[o++] = static_cast<char>(0xC0 | (cp >> 6));
          buf[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        } else {
          buf[o++] = static_cast<char>(0xE0 | (cp >> 12));
          buf[o++] = static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
          buf[o++] = static_cast<char>(0x80 | (cp & 0x3F));
        }
        i += 2;
        continue;
      }
    }
    // Starts again with the whole text, not from position i. That works because the fast path has
    // so far written only to its own buffer.
    return SlowWireToUtf8(wire, out);
  }
  out.append(buf, o);
  return true;
}

bool Utf8ToWire(std::string_view utf8, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(utf8.data());
  const size_t n = utf8.size();
  size_t i = 0;
  while (i < n && p[i] < 0x80) ++i;
  if (i == n) {
    out.append(utf8.data(), n);
    return true;
  }
  static const Tables& t = GetTables();
  // A two-byte wire character comes from at least two UTF-8 bytes.
  TOutput output(n);
  char* buf = output.data;
  std::memcpy(buf, utf8.data(), i);
  size_t o = i;
  while (i < n) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      buf[o++] = static_cast<char>(c);
      ++i;
      continue;
    }
    uint32_t cp;
    // Leads E1..EC cannot begin an overlong form or a surrogate, so checking the two continuation
    // bytes is enough. E5 95 8A gives 0x5000 | 0x540 | 0x0A = 0x554A.
    if (c >= 0xE1 && c <= 0xEC && i + 2 < n && (p[i + 1] & 0xC0) == 0x80 && (p[i + 2] & 0xC0) == 0x80) {
      cp = ((c & 0x0Fu) << 12) | ((p[i + 1] & 0x3Fu) << 6) | (p[i + 2] & 0x3Fu);  // the CJK range
      i += 3;
    } else if (!NextUtf8(p, n, i, cp, false)) {
      return false;
    }
    const uint16_t code = cp <= 0xFFFF ? t.encode[cp] : 0;
    if (!code) {
      // The loop has checked the text only up to this character, so all of it is validated before
      // the runtime converts it from the start.
      if (!IsValidUtf8(utf8)) return false;
      out += ToWire(utf8);
      return true;
    }
    buf[o++] = static_cast<char>(code >> 8);
    buf[o++] = static_cast<char>(code & 0xFF);
  }
  out.append(buf, o);
  return true;
}

void DecodeUtf16LeBytes(std::string_view s, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  // An odd last byte would be dropped by this division.
  const size_t units = s.size() / 2;
  out.reserve(out.size() + units);
  for (size_t k = 0; k < units; ++k) {
    uint32_t u = p[2 * k] | (p[2 * k + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && k + 1 < units) {
      const uint32_t lo = p[2 * k + 2] | (p[2 * k + 3] << 8);
      if (lo >= 0xDC00 && lo <= 0xDFFF) {
        // D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600. The extra step of k skips the
        // low half just used.
        u = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
        ++k;
      }
    }
    PutUtf8(u, out);
  }
}

bool EncodeUtf16LeBytes(std::string_view s, std::string& out) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const size_t n = s.size();
  size_t i = 0;
  out.reserve(out.size() + n * 2);
  auto put = [&out](uint32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  };
  while (i < n) {
    uint32_t cp;
    // On failure `out` keeps the units already appended, so a caller must discard it.
    if (!NextUtf8(p, n, i, cp, true)) return false;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      put(0xD800 + (cp >> 10));
      put(0xDC00 + (cp & 0x3FF));
    } else {
      put(cp);
    }
  }
  return true;
}

}  // namespace datapacket_detail

// Makes the wire encoding available outside the detail namespace. When the result is false, `out`
// has not been changed.
bool AppendPacketText(std::string_view utf8, std::string& out) { return datapacket_detail::Utf8ToWire(utf8, out); }
