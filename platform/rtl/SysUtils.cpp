#include "platform/rtl/SysUtils.h"

#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>

std::string AssertionText(std::string_view unit, int line) {
  return "Assertion failure (" + std::string(unit) + ", line " + std::to_string(line) + ")";
}

void Assert(bool condition, std::string_view unit, int line) {
  if (!condition) throw EAssertionFailed(AssertionText(unit, line));
}

std::string IntToStr(int64_t value) { return std::to_string(value); }

namespace {

// An integer text as the class library reads it: blanks (spaces only) may
// lead; then one optional sign; then decimal digits, or hexadecimal digits
// after "$" or "0x"; nothing after the digits. Answers the magnitude, or
// false when the text is no integer text or the magnitude exceeds 64 bits.
struct IntegerText {
  bool negative = false;
  bool hex = false;
  uint64_t magnitude = 0;
};

bool ParseIntegerText(std::string_view text, IntegerText& out) {
  size_t i = 0;
  while (i < text.size() && text[i] == ' ') ++i;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    out.negative = text[i] == '-';
    ++i;
  }
  if (i < text.size() && text[i] == '$') {
    out.hex = true;
    ++i;
  } else if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) {
    out.hex = true;
    i += 2;
  }
  // from_chars of an unsigned type takes no sign of its own, so "+-5" stops here.
  const char* b = text.data() + i;
  const char* e = text.data() + text.size();
  if (b == e) return false;
  auto [p, ec] = std::from_chars(b, e, out.magnitude, out.hex ? 16 : 10);
  return ec == std::errc() && p == e;
}

}  // namespace

bool TryStrToInt64(std::string_view text, int64_t& value) {
  IntegerText t;
  if (!ParseIntegerText(text, t)) return false;
  if (t.hex) {
    // A hexadecimal text names the bit pattern.
    const uint64_t bits = t.negative ? 0 - t.magnitude : t.magnitude;
    value = static_cast<int64_t>(bits);
    return true;
  }
  const uint64_t limit = static_cast<uint64_t>(INT64_MAX) + (t.negative ? 1 : 0);
  if (t.magnitude > limit) return false;
  value = t.negative ? static_cast<int64_t>(0 - t.magnitude) : static_cast<int64_t>(t.magnitude);
  return true;
}

bool TryStrToInt(std::string_view text, int32_t& value) {
  IntegerText t;
  if (!ParseIntegerText(text, t)) return false;
  if (t.hex) {
    // Hexadecimal texts may name the unsigned 32-bit pattern.
    if (t.magnitude > UINT32_MAX) return false;
    const uint32_t bits = static_cast<uint32_t>(t.magnitude);
    value = static_cast<int32_t>(t.negative ? 0u - bits : bits);
    return true;
  }
  const uint64_t limit = static_cast<uint64_t>(INT32_MAX) + (t.negative ? 1 : 0);
  if (t.magnitude > limit) return false;
  value = t.negative ? static_cast<int32_t>(-static_cast<int64_t>(t.magnitude)) : static_cast<int32_t>(t.magnitude);
  return true;
}

int32_t StrToInt(std::string_view text) {
  int32_t v = 0;
  if (!TryStrToInt(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid integer value");
  return v;
}

int32_t StrToIntDef(std::string_view text, int32_t def) {
  int32_t v = 0;
  return TryStrToInt(text, v) ? v : def;
}

std::string FloatToStr(double value) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  // The shortest digits that read back as the value (at least 15 counted as
  // the general format counts them), in the general format's notation:
  // plain decimals from 1e-4 up to the precision's power of ten, and for the
  // magnitudes people read, 1e-5 up to 1e15; else the exponent form.
  auto r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  const std::string_view sci(buf, static_cast<size_t>(r.ptr - buf));
  const size_t e = sci.find('e');
  int digits = 0;
  for (size_t k = 0; k < e; ++k) digits += sci[k] >= '0' && sci[k] <= '9';
  const int exponent = std::atoi(sci.data() + e + 1);
  const int precision = digits > 15 ? digits : 15;
  const double magnitude = std::fabs(value);
  const bool plain = (exponent >= -4 && exponent < precision) || (magnitude >= 1e-5 && magnitude < 1e15) || value == 0;
  if (!plain) return std::string(sci);
  r = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return std::string(buf, static_cast<size_t>(r.ptr - buf));
}

double RoundHalfEven(double v) {
  const double lower = std::floor(v);
  const double diff = v - lower;
  if (diff > 0.5) return lower + 1;
  if (diff < 0.5) return lower;
  return std::fmod(lower, 2.0) == 0 ? lower : lower + 1;
}

std::string FloatToStrGeneral(double value, int digits) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value > 0 ? "INF" : "-INF";
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*G", digits, value);
  std::string s = buf;
  // "1.5E+20" -> "1.5E20", "1E-05" -> "1E-5", as the class library writes them.
  const size_t e = s.find('E');
  if (e != std::string::npos) {
    std::string mantissa = s.substr(0, e);
    std::string exponent = s.substr(e + 1);
    const bool negative = !exponent.empty() && exponent[0] == '-';
    if (!exponent.empty() && (exponent[0] == '+' || exponent[0] == '-')) exponent.erase(0, 1);
    while (exponent.size() > 1 && exponent[0] == '0') exponent.erase(0, 1);
    s = mantissa + "E" + (negative ? "-" : "") + exponent;
  }
  return s;
}

bool TryStrToFloat(std::string_view text, double& value) {
  std::string t = Trim(text);
  if (t.empty()) return false;
  const char* b = t.data();
  // One sign at most: from_chars takes a '-' of its own, so "+-5" is no number.
  if (*b == '+' && ++b != t.data() + t.size() && *b == '-') return false;
  auto [p, ec] = std::from_chars(b, t.data() + t.size(), value);
  return ec == std::errc() && p == t.data() + t.size();
}

double StrToFloat(std::string_view text) {
  double v = 0;
  if (!TryStrToFloat(text, v)) throw EConvertError("'" + std::string(text) + "' is not a valid floating point value");
  return v;
}

std::string TrimLeft(std::string_view s) {
  size_t b = 0;
  while (b < s.size() && static_cast<unsigned char>(s[b]) <= ' ') ++b;
  return std::string(s.substr(b));
}

std::string TrimRight(std::string_view s) {
  size_t e = s.size();
  while (e > 0 && static_cast<unsigned char>(s[e - 1]) <= ' ') --e;
  return std::string(s.substr(0, e));
}

std::string Trim(std::string_view s) { return TrimLeft(TrimRight(s)); }

std::string UpperCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return r;
}

std::string LowerCase(std::string_view s) {
  std::string r(s);
  for (char& c : r)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return r;
}

int CompareText(std::string_view a, std::string_view b) {
  const size_t n = std::min(a.size(), b.size());
  for (size_t i = 0; i < n; ++i) {
    unsigned char x = static_cast<unsigned char>(a[i]);
    unsigned char y = static_cast<unsigned char>(b[i]);
    if (x >= 'a' && x <= 'z') x = static_cast<unsigned char>(x - 32);
    if (y >= 'a' && y <= 'z') y = static_cast<unsigned char>(y - 32);
    if (x != y) return x < y ? -1 : 1;
  }
  if (a.size() == b.size()) return 0;
  return a.size() < b.size() ? -1 : 1;
}

bool SameText(std::string_view a, std::string_view b) { return a.size() == b.size() && CompareText(a, b) == 0; }

std::string QuotedStr(std::string_view s) {
  std::string r;
  r.reserve(s.size() + 2);
  r.push_back('\'');
  for (char c : s) {
    r.push_back(c);
    if (c == '\'') r.push_back('\'');
  }
  r.push_back('\'');
  return r;
}
