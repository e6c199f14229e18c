/*
 * Turns an SQL result into a client data packet. Each column is analysed first: PlanColumns calls
 * Resolve, which starts from the declared or inferred type and lets Fits widen it until the values
 * fit, or falls back to a more general type. The decimals and dates parsed on the way are kept per
 * row in a TColumnPlan, so encoding need not parse them again. From such plans BuildResultModel
 * fills a TDataPacketBuilder, while BuildResultPacket writes the bytes itself. The encoders ignore
 * the result of value conversions, so they must be given the very result that was analysed.
 */
#include "appserver/ResultPacket.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>
#include <set>

#include "platform/db/DataPacket.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateUtils.h"

namespace {

// The greatest length a two-byte prefix can state; Fits turns a wider string column into a memo,
// whose prefix has four bytes.
constexpr size_t kMaxStringWidth = 65535;

// Julian day number of 1899-12-30 00:00, the OLE date's day 0.
constexpr double kJulianOleEpoch = 2415018.5;

// Year 0 marks a time without a date, which PartsToDateTime relies on; ValidDate accepts no year
// below 1, so the two cannot be confused.
struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Msec = 0;
};

// The text without the bytes <= ' ' at both ends (as Trim, without a copy).
std::string_view Trimmed(std::string_view s) {
  while (!s.empty() && static_cast<unsigned char>(s.front()) <= ' ') s.remove_prefix(1);
  while (!s.empty() && static_cast<unsigned char>(s.back()) <= ' ') s.remove_suffix(1);
  return s;
}

// Reads greedily up to maxCount digits and leaves i after them, even when it fails for too few.
// With a minimum and maximum of 4, "20240" yields 2024 and leaves i on the last 0, so the caller
// must check what follows.
bool Digits(std::string_view s, size_t& i, int minCount, int maxCount, int& value) {
  int n = 0;
  value = 0;
  while (i < s.size() && n < maxCount && s[i] >= '0' && s[i] <= '9') {
    value = value * 10 + (s[i] - '0');
    ++i;
    ++n;
  }
  return n >= minCount;
}

// hh:nn[:ss[.f...]] from position i to the end (a trailing 'Z' allowed).
bool ParseTimePart(std::string_view s, size_t i, TDateParts& p) {
  if (!Digits(s, i, 1, 2, p.Hour) || i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!Digits(s, i, 2, 2, p.Minute)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!Digits(s, i, 2, 2, p.Second)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      int scale = 100;
      size_t n = 0;
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        // The first three fraction digits count and later ones are dropped without rounding: .25
        // gives 2*100 + 5*10 = 250, .1239 gives 123. Msec is added to, so the caller must pass
        // parts reset to zero.
        if (scale >= 1) p.Msec += (s[i] - '0') * scale;
        scale /= 10;
        ++i;
        ++n;
      }
      if (n == 0) return false;
    }
  }
  if (i < s.size() && s[i] == 'Z') ++i;
  return i == s.size() && p.Hour < 24 && p.Minute < 60 && p.Second < 60;
}

bool ValidDate(const TDateParts& p) {
  return p.Year >= 1 && p.Year <= 9999 && p.Month >= 1 && p.Month <= 12 && p.Day >= 1 &&
         p.Day <= DaysInMonth(p.Year, p.Month);
}

// "yyyy-mm-dd" with an optional time after a blank or 'T'.
bool ParseDateTimeText(std::string_view s, TDateParts& p) {
  p = TDateParts();
  size_t i = 0;
  if (!Digits(s, i, 4, 4, p.Year) || i >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
  // The second separator must equal the first, so 2024-03/05 is refused; month and day may have
  // one digit.
  const char sep = s[i++];
  if (!Digits(s, i, 1, 2, p.Month) || i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!Digits(s, i, 1, 2, p.Day)) return false;
  if (!ValidDate(p)) return false;
  if (i == s.size()) return true;
  if (s[i] != ' ' && s[i] != 'T') return false;
  return ParseTimePart(s, i + 1, p);
}

// Tries a bare time first and then a full date and time. For "2024-03-05 08:30" the first attempt
// reads hour 20, finds no colon and fails; ParseDateTimeText resets p, so the leftovers do no
// harm.
bool ParseTimeText(std::string_view s, TDateParts& p) {
  p = TDateParts();
  if (ParseTimePart(s, 0, p)) return true;
  return ParseDateTimeText(s, p);
}

// Splits a Julian day number into calendar parts, refusing values outside the years 1 to 9999.
// 2415019.25 is OLE day 0.75, which gives 64,800,000 ms, day 0 and 18:00 on 1899-12-30.
bool JulianToParts(double jd, TDateParts& p) {
  if (!std::isfinite(jd)) return false;
  const double ole = jd - kJulianOleEpoch;
  // 0001-01-01 .. 9999-12-31 as OLE dates.
  if (ole < -693593.0 || ole >= 2958466.0) return false;
  // Round to the millisecond before splitting.
  const double ms = std::floor(ole * 86400000.0 + 0.5);
  // Floor instead of truncation keeps rest non-negative before the epoch: -0.25 becomes day -1
  // with 64,800,000 ms left, that is 18:00 on 1899-12-29.
  const double day = std::floor(ms / 86400000.0);
  const double rest = ms - day * 86400000.0;
  DecodeDate(day, p.Year, p.Month, p.Day);
  int r = static_cast<int>(rest);
  p.Hour = r / 3600000;
  r %= 3600000;
  p.Minute = r / 60000;
  r %= 60000;
  p.Second = r / 1000;
  p.Msec = r % 1000;
  return true;
}

// Numbers are read as Julian days, for a time column too; text is parsed by the column's kind. A
// null cell gives false, which is why Fits skips nulls before it calls this.
bool ValueDateParts(const TSqlResult& res, const TSqlValue& v, TColumnKind kind, TDateParts& p) {
  switch (v.Kind) {
    case TSqlValue::Integer:
      return JulianToParts(static_cast<double>(v.Int), p);
    case TSqlValue::Real:
      return JulianToParts(v.Dbl, p);
    case TSqlValue::Text: {
      const std::string_view t = Trimmed(res.TextOf(v));
      return kind == ckTime ? ParseTimeText(t, p) : ParseDateTimeText(t, p);
    }
    default:
      return false;
  }
}

// Before day 0 an OLE date carries its time fraction away from zero: 1899-12-28 06:00 is day -2
// and 0.25, encoded as -2.25 and not -1.75.
TDateTime PartsToDateTime(const TDateParts& p) {
  const TDateTime d = p.Year == 0 ? 0.0 : EncodeDate(p.Year, p.Month, p.Day);
  const TDateTime t = EncodeTime(p.Hour, p.Minute, p.Second, p.Msec);
  return d >= 0 ? d + t : d - t;
}

// Integer value of a cell, when it has one exactly.
bool ValueInt(const TSqlResult& res, const TSqlValue& v, int64_t& out) {
  switch (v.Kind) {
    case TSqlValue::Integer:
      out = v.Int;
      return true;
    case TSqlValue::Real:
      // The bound lies just below 2^63 (about 9.22e18), so the cast cannot overflow. 3.0 passes as
      // 3, while 3.5 is refused and sends an integer column to the float fallback in Resolve.
      if (!std::isfinite(v.Dbl) || v.Dbl != std::floor(v.Dbl) || std::fabs(v.Dbl) >= 9.2e18) return false;
      out = static_cast<int64_t>(v.Dbl);
      return true;
    case TSqlValue::Text:
      return TryStrToInt64(Trimmed(res.TextOf(v)), out);
    default:
      return false;
  }
}

bool ValueFloat(const TSqlResult& res, const TSqlValue& v, double& out) {
  switch (v.Kind) {
    case TSqlValue::Integer:
      out = static_cast<double>(v.Int);
      return true;
    case TSqlValue::Real:
      out = v.Dbl;
      return true;
    case TSqlValue::Text:
      return TryStrToFloat(Trimmed(res.TextOf(v)), out);
    default:
      return false;
  }
}

// The number a cell holds, as decimal text (not rounded): integers in
// decimal, a REAL with 15 significant digits as SQLite shows it (the
// decimal that was stored, not the binary value's tail), a text as it is
// without the blanks around it. `buf` holds the digits of numbers.
bool ValueNumberText(const TSqlResult& res, const TSqlValue& v, char (&buf)[40], std::string_view& out) {
  switch (v.Kind) {
    case TSqlValue::Integer: {
      const auto r = std::to_chars(buf, buf + sizeof buf, v.Int);
      out = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
      return true;
    }
    case TSqlValue::Real: {
      if (!std::isfinite(v.Dbl)) return false;
      // Very large or small values come out with an exponent, such as 1e+20, which RoundDecimal
      // and DecimalText accept.
      const auto r = std::to_chars(buf, buf + sizeof buf, v.Dbl, std::chars_format::general, 15);
      out = std::string_view(buf, static_cast<size_t>(r.ptr - buf));
      return true;
    }
    case TSqlValue::Text:
      // Not checked here for being a number; RoundNumber refuses it later. The view points into
      // the result, whereas for numbers it points into buf, which the next call overwrites.
      out = Trimmed(res.TextOf(v));
      return true;
    default:
      return false;
  }
}

// Text form of any cell, for string fields.
std::string ValueText(const TSqlResult& res, const TSqlValue& v) {
  switch (v.Kind) {
    case TSqlValue::Integer:
      return IntToStr(v.Int);
    case TSqlValue::Real:
      return FloatToStr(v.Dbl);
    case TSqlValue::Text:
    case TSqlValue::Blob:
      return std::string(res.TextOf(v));
    default:
      return std::string();
  }
}

// Bytes a text takes in the wire code page. ASCII is counted directly; other
// text is measured only when an upper bound (4 bytes per character) exceeds
// `atLeast`, the width found so far.
size_t WireBytes(std::string_view text, size_t atLeast) {
  size_t ascii = 0, others = 0;
  for (unsigned char c : text) {
    if (c < 0x80)
      ++ascii;
    else if ((c & 0xC0) != 0x80)
      ++others;
  }
  if (others == 0) return text.size();
  // Returns atLeast instead of the true size, which is enough for a maximum: "ab" with one Chinese
  // character is at most 2 + 4 = 6 bytes, so a width of 10 stands without a conversion.
  if (ascii + 4 * others <= atLeast) return atLeast;
  // Invalid text is written as raw bytes by PutValue, so its own length counts.
  if (!IsValidUtf8(text)) return text.size();
  return ToWire(text).size();
}

// A decimal rounded to a number of places: its sign, its integer digits
// without leading zeros (none for a zero integer part) and exactly `Places`
// fraction digits, each a value 0..9.
struct TRounded {
  static constexpr int kMaxDigits = 80;
  bool Negative = false;
  // For example, 12.5 at two places is IntDigits 2, Places 2 and the digits 1, 2, 5, 0.
  int IntDigits = 0;
  int Places = 0;
  uint8_t Digit[kMaxDigits] = {};  // integer digits, then the places
};

// DecimalText's rounding (half away from zero) into `r`, without a copy of
// the text; texts with more digits than `r` holds go through DecimalText.
// False when the text is no number or the result has more digits than `r`.
bool RoundDecimal(std::string_view s, int scale, TRounded& r) {
  if (scale < 0) scale = 0;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  size_t i = 0;
  bool negative = false;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  // Mantissa digits, leading zeros dropped (the point moves with them).
  uint8_t m[64];
  // total counts every digit seen and len those kept in m. For 0.005 the point is found at 1,
  // three zeros are dropped and pointAt becomes -2: two zeros lie between the point and the 5.
  int len = 0, total = 0, pointAt = -1, dropped = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      ++total;
      if (len == 0 && c == '0') {
        ++dropped;
        continue;
      }
      if (len == static_cast<int>(sizeof m)) return false;
      m[len++] = static_cast<uint8_t>(c - '0');
    } else if (c == '.' && pointAt < 0) {
      pointAt = total;
    } else {
      break;
    }
  }
  if (total == 0) return false;
  if (pointAt < 0) pointAt = total;
  pointAt -= dropped;  // digits of m before the point
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool expNeg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) expNeg = s[i++] == '-';
    int exp = 0;
    size_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
      // Stops before the next multiplication, so exp stays below 100,010 and cannot overflow.
      if (exp > 10000) return false;
      exp = exp * 10 + (s[i] - '0');
    }
    if (n == 0 || i != s.size()) return false;
    pointAt += expNeg ? -exp : exp;
  }
  // Digit k of the number counts from the point: k < pointAt is an integer
  // digit. Integer digits: pointAt (when positive); kept places: scale.
  const int intDigits = pointAt > 0 ? pointAt : 0;
  // Bounds both out and r.Digit. A zero mantissa is let through whatever its exponent, since 0e500
  // has no integer digits to store.
  if (scale > TRounded::kMaxDigits || (len > 0 && intDigits + scale > TRounded::kMaxDigits)) return false;
  const int count = intDigits + scale;
  r.Negative = false;
  r.Places = scale;
  if (len == 0) {  // zero, in whatever form
    r.IntDigits = 0;
    std::memset(r.Digit, 0, static_cast<size_t>(scale));
    return true;
  }
  uint8_t out[TRounded::kMaxDigits + 1];
  out[0] = 0;  // room for a carry
  // The digits of m relative to the point: integer digit j (0-based from the
  // left of the integer part) is m[j] when pointAt > 0; place q (0-based) is
  // m[pointAt + q]. Written out directly:
  for (int j = 0; j < intDigits; ++j) out[j + 1] = static_cast<uint8_t>(j < len ? m[j] : 0);
  for (int q = 0; q < scale; ++q) {
    // A negative index is a zero between the point and the first digit, and one past len is a zero
    // after the last.
    const int index = pointAt + q;
    out[intDigits + q + 1] = static_cast<uint8_t>(index >= 0 && index < len ? m[index] : 0);
  }
  const int roundIndex = pointAt + scale;
  // The first dropped digit alone decides, and the sign plays no part, so halves go away from
  // zero. 0.005 at scale 2 has roundIndex 0, m[0] is 5, and the result is 0.01.
  bool up = roundIndex >= 0 && roundIndex < len && m[roundIndex] >= 5;
  int k = count;
  // Carries through the nines: 9.995 at scale 2 gives 9 9 9 and a carry out of the left end, which
  // out[0] takes, making 10.00.
  while (up && k >= 1) {
    if (out[k] == 9) {
      out[k--] = 0;
    } else {
      ++out[k];
      up = false;
    }
  }
  int start = 1;
  int ints = intDigits;
  if (up) {  // every digit was 9: one more integer digit
    out[0] = 1;
    start = 0;
    ++ints;
  }
  // Leading zeros of the integer part go.
  while (ints > 0 && out[start] == 0) {
    ++start;
    --ints;
  }
  // Needed after the carry, which can add an 81st digit to a number that just fitted.
  if (ints + scale > TRounded::kMaxDigits) return false;
  bool zero = true;
  for (int q = 0; q < ints + scale; ++q) {
    r.Digit[q] = out[start + q];
    if (r.Digit[q]) zero = false;
  }
  r.IntDigits = ints;
  // So -0.001 at two places is plain 0.00, without a sign.
  r.Negative = negative && !zero;
  return true;
}

// RoundDecimal, or for texts beyond it DecimalText read back into `r`.
bool RoundNumber(std::string_view text, int scale, TRounded& r) {
  if (RoundDecimal(text, scale, r)) return true;
  std::string d;
  if (!DecimalText(text, scale, d)) return false;
  size_t i = 0;
  r.Negative = !d.empty() && d[0] == '-';
  if (r.Negative) ++i;
  const size_t dot = d.find('.');
  const size_t intEnd = dot == std::string::npos ? d.size() : dot;
  // DecimalText writes a zero integer part as "0", which TRounded represents by no digits.
  const bool zeroInt = intEnd - i == 1 && d[i] == '0';
  r.IntDigits = zeroInt ? 0 : static_cast<int>(intEnd - i);
  r.Places = scale < 0 ? 0 : scale;
  if (r.IntDigits + r.Places > TRounded::kMaxDigits) return false;
  int k = 0;
  if (!zeroInt)
    for (size_t j = i; j < intEnd; ++j) r.Digit[k++] = static_cast<uint8_t>(d[j] - '0');
  for (int q = 0; q < r.Places; ++q) r.Digit[k++] = static_cast<uint8_t>(d[dot + 1 + static_cast<size_t>(q)] - '0');
  return true;
}

// The fewest places that keep the value of a number text exact (at most 40).
int SignificantPlaces(std::string_view text) {
  TRounded r;
  // A text that is no number gives 0 here and is refused when Fits meets it again in its rounding
  // pass. 1.2500 gives 2.
  if (!RoundNumber(text, 40, r)) return 0;
  int places = r.Places;
  while (places > 0 && r.Digit[r.IntDigits + places - 1] == 0) --places;
  return places;
}

// A BCD value as the analysis keeps it: sign, integer digits and places
// (at most kMaxBcdPrecision digits in all), each a value 0..9.
struct TDecimalDigits {
  uint8_t Negative = 0;
  uint8_t IntDigits = 0;
  // Holds IntDigits integer digits followed by as many places as the column's scale, which is kept
  // once in TColumnPlan::Type and not here.
  uint8_t Digit[kMaxBcdPrecision] = {};
};

// What the analysis of a column keeps of each row's value for encoding, so
// that no value is read from its text twice.
struct TColumnPlan {
  // The two vectors are indexed by row, with default entries for nulls, and count only when Type
  // is of the matching kind: a column that fell back to float or string may leave remains of a
  // failed attempt in them.
  TColumnType Type;
  std::vector<TDecimalDigits> Decimals;  // BCD: each row's value at the field's scale
  std::vector<TDateParts> Dates;         // time stamps, dates and times: each row's parts
};

// Whether every value of a column fits `t`; may widen `t` (sizes, widths,
// precision) to make them fit. With `plan`, the values read are kept there.
bool Fits(const TSqlResult& res, size_t col, TColumnType& t, TColumnPlan* plan = nullptr) {
  const size_t rows = res.RowCount;
  switch (t.Kind) {
    case ckSmallInt:
    case ckInteger:
    case ckLargeInt: {
      int64_t lo = 0, hi = 0;
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        if (v.Kind == TSqlValue::Null) continue;
        int64_t i;
        if (!ValueInt(res, v, i)) return false;
        lo = std::min(lo, i);
        hi = std::max(hi, i);
      }
      // The two tests chain: 40,000 turns a small integer into a 4-byte one, and 3,000,000,000
      // goes through both steps to an 8-byte one.
      if (t.Kind == ckSmallInt && (lo < INT16_MIN || hi > INT16_MAX)) t.Kind = ckInteger;
      if (t.Kind == ckInteger && (lo < INT32_MIN || hi > INT32_MAX)) t.Kind = ckLargeInt;
      return true;
    }
    case ckBoolean:
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        if (v.Kind == TSqlValue::Null) continue;
        int64_t i;
        if (!ValueInt(res, v, i) || (i != 0 && i != 1)) return false;
      }
      return true;
    case ckFloat:
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        if (v.Kind == TSqlValue::Null) continue;
        double d;
        if (!ValueFloat(res, v, d)) return false;
      }
      return true;
    case ckBcd: {
      // Precision 0 leaves the scale open: the first pass then takes the greatest number of places
      // that a value needs. Otherwise the column keeps its scale, and values are rounded to it.
      const bool free = t.Precision == 0;
      int scale = free ? 0 : t.Scale;
      char buf[40];
      std::string_view text;
      if (free) {
        for (size_t r = 0; r < rows; ++r) {
          const TSqlValue& v = res.At(r, col);
          if (v.Kind == TSqlValue::Null) continue;
          if (!ValueNumberText(res, v, buf, text)) return false;
          scale = std::max(scale, SignificantPlaces(text));
        }
        scale = std::min(scale, kMaxBcdPrecision);
      }
      // A free NUMERIC gives up places when the integer digits need them;
      // the values are rounded again to the places that are left.
      for (int attempt = 0;; ++attempt) {
        if (plan) plan->Decimals.assign(rows, TDecimalDigits());
        int maxInt = 0;
        TRounded rounded;
        for (size_t r = 0; r < rows; ++r) {
          const TSqlValue& v = res.At(r, col);
          if (v.Kind == TSqlValue::Null) continue;
          if (!ValueNumberText(res, v, buf, text) || !RoundNumber(text, scale, rounded)) return false;
          maxInt = std::max(maxInt, rounded.IntDigits);
          // A value too wide for Digit is not kept; the check after the loop then repeats the pass
          // or refuses the column.
          if (plan && rounded.IntDigits + scale <= kMaxBcdPrecision) {
            TDecimalDigits& d = plan->Decimals[r];
            d.Negative = rounded.Negative ? 1 : 0;
            d.IntDigits = static_cast<uint8_t>(rounded.IntDigits);
            std::memcpy(d.Digit, rounded.Digit, static_cast<size_t>(rounded.IntDigits + scale));
          }
        }
        if (maxInt + scale > kMaxBcdPrecision) {
          if (!free || attempt > 1) return false;
          scale = kMaxBcdPrecision - maxInt;
          if (scale < 0) return false;
          continue;
        }
        t.Scale = scale;
        // An open precision becomes at least 18, and a declared one grows when values have more
        // integer digits than it allows.
        t.Precision = std::max(free ? 18 : t.Precision, maxInt + scale);
        if (t.Precision > kMaxBcdPrecision) t.Precision = kMaxBcdPrecision;
        return true;
      }
    }
    case ckSqlTimeStamp:
    case ckDate:
    case ckTime: {
      std::vector<TDateParts> local;
      std::vector<TDateParts>& parts = plan ? plan->Dates : local;
      parts.assign(plan ? rows : 1, TDateParts());
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        if (v.Kind == TSqlValue::Null) continue;
        if (!ValueDateParts(res, v, t.Kind, parts[plan ? r : 0])) return false;
      }
      return true;
    }
    case ckString:
    case ckFixedString: {
      // Starts from the declared width, or 1 when there is none, and grows; a column of empty
      // strings thus still gets a width of 1.
      size_t width = t.Width > 0 ? static_cast<size_t>(t.Width) : 1;
      char buf[40];
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        switch (v.Kind) {
          case TSqlValue::Null:
            break;
          case TSqlValue::Text:
            width = std::max(width, WireBytes(res.TextOf(v), width));
            break;
          case TSqlValue::Blob:
            width = std::max<size_t>(width, v.Length);
            break;
          case TSqlValue::Integer: {
            const auto n = std::to_chars(buf, buf + sizeof buf, v.Int);
            width = std::max(width, static_cast<size_t>(n.ptr - buf));
            break;
          }
          default:
            width = std::max(width, ValueText(res, v).size());
            break;
        }
      }
      if (width > kMaxStringWidth) {
        t.Kind = ckMemo;
        t.Width = 0;
      } else {
        t.Width = static_cast<int>(width);
      }
      // The string kinds have no failing path, which makes string the last resort in Resolve.
      return true;
    }
    case ckMemo:
    case ckBlob:
      return true;
    case ckUnknown:
      return false;
  }
  return false;
}

// The kind a column without a usable declaration gets from its values.
TColumnType Infer(const TSqlResult& res, size_t col) {
  bool anyInt = false, anyReal = false, anyText = false, anyBlob = false;
  for (size_t r = 0; r < res.RowCount; ++r) {
    switch (res.At(r, col).Kind) {
      case TSqlValue::Integer:
        anyInt = true;
        break;
      case TSqlValue::Real:
        anyReal = true;
        break;
      case TSqlValue::Text:
        anyText = true;
        break;
      case TSqlValue::Blob:
        anyBlob = true;
        break;
      default:
        break;
    }
  }
  // Values are ranked: blobs without text make a blob, text wins over numbers, a real over
  // integers. An integer starts at 4 bytes and Fits widens it; a column of nulls or without rows
  // becomes a string.
  TColumnType t;
  if (anyBlob && !anyText)
    t.Kind = ckBlob;
  else if (anyText || anyBlob)
    t.Kind = ckString;
  else if (anyReal)
    t.Kind = ckFloat;
  else if (anyInt)
    t.Kind = ckInteger;
  else
    t.Kind = ckString;
  return t;
}

// Names are compared without regard to case: ID followed by id gives id_1. An empty third name
// becomes COLUMN3. The cut to 255 bytes, made before a suffix is added, reflects the one-byte
// length that TPacketWriter::Name writes.
std::string UniqueName(std::string name, size_t index, std::set<std::string>& used) {
  if (name.empty()) name = "COLUMN" + IntToStr(static_cast<int64_t>(index + 1));
  if (name.size() > 255) name.resize(255);
  std::string candidate = name;
  for (int n = 1; used.count(UpperCase(candidate)); ++n) candidate = name + "_" + IntToStr(n);
  used.insert(UpperCase(candidate));
  return candidate;
}

int AddField(TDataPacketBuilder& b, const std::string& name, const TColumnType& t) {
  switch (t.Kind) {
    case ckString:
      return b.AddString(name, t.Width);
    case ckFixedString:
      return b.AddFixedString(name, t.Width);
    case ckMemo:
      return b.AddMemo(name);
    case ckSmallInt:
      return b.AddSmallInt(name);
    case ckInteger:
      return b.AddInteger(name, 4);
    case ckLargeInt:
      return b.AddLargeInt(name);
    case ckFloat:
      return b.AddFloat(name);
    case ckBcd:
      return b.AddBCD(name, t.Precision, t.Scale);
    case ckSqlTimeStamp:
      return b.AddSQLTimeStamp(name);
    case ckDate:
      return b.AddDate(name);
    case ckTime:
      return b.AddTime(name);
    case ckBoolean:
      return b.AddBoolean(name);
    case ckBlob:
      return b.AddBlob(name);
    case ckUnknown:
      break;
  }
  return b.AddString(name, 1);
}

// Text of a kept BCD value: [-]digits[.places].
std::string DecimalDigitsText(const TDecimalDigits& d, int scale) {
  std::string s;
  if (d.Negative) s += '-';
  if (d.IntDigits == 0) s += '0';
  for (int k = 0; k < d.IntDigits; ++k) s += static_cast<char>('0' + d.Digit[k]);
  if (scale > 0) {
    s += '.';
    for (int q = 0; q < scale; ++q) s += static_cast<char>('0' + d.Digit[d.IntDigits + q]);
  }
  return s;
}

// Must be called for non-null cells: a null would be stored as a value such as 0.
void SetCell(TDataPacketBuilder& b, int field, const TColumnPlan& plan, const TSqlResult& res, size_t row,
             const TSqlValue& v) {
  const TColumnType& t = plan.Type;
  switch (t.Kind) {
    case ckSmallInt:
    case ckInteger:
    case ckLargeInt: {
      int64_t i = 0;
      // The result is ignored because Fits has already converted this very cell successfully.
      ValueInt(res, v, i);
      b.SetInteger(field, i);
      return;
    }
    case ckBoolean: {
      int64_t i = 0;
      ValueInt(res, v, i);
      b.SetBoolean(field, i != 0);
      return;
    }
    case ckFloat: {
      double d = 0;
      ValueFloat(res, v, d);
      b.SetFloat(field, d);
      return;
    }
    case ckBcd:
      b.SetBCD(field, DecimalDigitsText(plan.Decimals[row], t.Scale));
      return;
    case ckSqlTimeStamp: {
      const TDateParts& p = plan.Dates[row];
      TSQLTimeStamp ts;
      ts.Year = static_cast<int16_t>(p.Year);
      ts.Month = static_cast<uint16_t>(p.Month);
      ts.Day = static_cast<uint16_t>(p.Day);
      ts.Hour = static_cast<uint16_t>(p.Hour);
      ts.Minute = static_cast<uint16_t>(p.Minute);
      ts.Second = static_cast<uint16_t>(p.Second);
      ts.Fraction = static_cast<uint32_t>(p.Msec);
      b.SetSQLTimeStamp(field, ts);
      return;
    }
    case ckDate:
    case ckTime:
      b.SetDateTime(field, PartsToDateTime(plan.Dates[row]));
      return;
    case ckBlob:
      b.SetBytes(field, ValueText(res, v));
      return;
    default: {
      std::string text = ValueText(res, v);
      if (v.Kind == TSqlValue::Blob || !IsValidUtf8(text))
        b.SetBytes(field, std::move(text));
      else
        b.SetString(field, std::move(text));
      return;
    }
  }
}

}  // namespace

// Rounds decimal text by its digits, with no binary floating point: "1.005" at scale 2 becomes
// digits 1005 with pointAt 1, keep is 3, the 5 rounds up and out is "1.01". Halves go away from
// zero. False means that the text is no number or its exponent is too large, and out is then
// untouched.
bool DecimalText(std::string_view input, int scale, std::string& out) {
  std::string_view s = input;
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  bool negative = false;
  size_t i = 0;
  if (i < s.size() && (s[i] == '-' || s[i] == '+')) negative = s[i++] == '-';
  std::string digits;  // all digits, the point removed
  int pointAt = -1;    // digits before the point
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits += c;
    } else if (c == '.' && pointAt < 0) {
      pointAt = static_cast<int>(digits.size());
    } else {
      break;
    }
  }
  if (digits.empty()) return false;
  if (pointAt < 0) pointAt = static_cast<int>(digits.size());
  if (i < s.size()) {
    if (s[i] != 'e' && s[i] != 'E') return false;
    ++i;
    bool expNeg = false;
    if (i < s.size() && (s[i] == '-' || s[i] == '+')) expNeg = s[i++] == '-';
    int exp = 0;
    size_t n = 0;
    for (; i < s.size() && s[i] >= '0' && s[i] <= '9'; ++i, ++n) {
      if (exp > 10000) return false;
      exp = exp * 10 + (s[i] - '0');
    }
    if (n == 0 || i != s.size()) return false;
    pointAt += expNeg ? -exp : exp;
  }
  if (scale < 0) scale = 0;
  // Pad so that the point falls inside the digits with `scale` places after it.
  if (pointAt < 1) {
    // For example, .5e-2 has digits 5 and pointAt -2; three zeros in front give 0005 with pointAt
    // 1, which reads 0.005.
    digits.insert(0, static_cast<size_t>(1 - pointAt), '0');
    pointAt = 1;
  }
  if (pointAt > static_cast<int>(digits.size())) digits.append(static_cast<size_t>(pointAt) - digits.size(), '0');
  const size_t keep = static_cast<size_t>(pointAt + scale);
  bool roundUp = false;
  if (digits.size() > keep) {
    roundUp = digits[keep] >= '5';
    digits.resize(keep);
  } else {
    digits.append(keep - digits.size(), '0');
  }
  if (roundUp) {
    // A run of nines turns to zeros; if it reaches the front, a 1 is inserted and the point moves,
    // as 9.99 at scale 1 goes from 99 to 100 and reads 10.0.
    int k = static_cast<int>(digits.size()) - 1;
    while (k >= 0 && digits[static_cast<size_t>(k)] == '9') digits[static_cast<size_t>(k--)] = '0';
    if (k >= 0)
      ++digits[static_cast<size_t>(k)];
    else {
      digits.insert(0, 1, '1');
      ++pointAt;
    }
  }
  std::string intPart = digits.substr(0, static_cast<size_t>(pointAt));
  const std::string frac = digits.substr(static_cast<size_t>(pointAt));
  const size_t nz = intPart.find_first_not_of('0');
  intPart = nz == std::string::npos ? "0" : intPart.substr(nz);
  const bool zero = intPart == "0" && frac.find_first_not_of('0') == std::string::npos;
  out.clear();
  if (negative && !zero) out += '-';
  out += intPart;
  if (scale > 0) {
    out += '.';
    out += frac;
  }
  return true;
}

namespace {

// The field type of a column, with what its analysis kept when `plan` is
// given.
TColumnType Resolve(const TSqlResult& res, size_t col, TColumnPlan* plan) {
  TColumnType t = res.Columns[col].Type;
  if (t.Kind == ckUnknown) t = Infer(res, col);
  // Works on a copy, so that the fallbacks below test the starting kind whatever Fits does to its
  // argument.
  TColumnType trial = t;
  if (Fits(res, col, trial, plan)) return trial;
  // Fall back along the chain: numbers to float, then everything to string.
  if (t.Kind == ckSmallInt || t.Kind == ckInteger || t.Kind == ckLargeInt || t.Kind == ckBcd || t.Kind == ckBoolean) {
    trial = TColumnType{ckFloat, 0, 0, 0};
    if (Fits(res, col, trial)) return trial;
  }
  trial = TColumnType{ckString, 0, 0, 0};
  Fits(res, col, trial);
  return trial;
}

// Names are settled here in column order, so of two equal names the first keeps its form and the
// later one gets the suffix.
std::vector<TColumnPlan> PlanColumns(const TSqlResult& res, std::vector<std::string>& names) {
  const size_t ncols = res.Columns.size();
  std::vector<TColumnPlan> plans(ncols);
  std::set<std::string> used;
  names.resize(ncols);
  for (size_t c = 0; c < ncols; ++c) {
    plans[c].Type = Resolve(res, c, &plans[c]);
    names[c] = UniqueName(res.Columns[c].Name, c, used);
  }
  return plans;
}

// ---- the packet's bytes, straight from the rows ------------------------------

[[noreturn]] void Refuse(const std::string& what) { throw EDataPacketError("Cannot write data packet: " + what); }

// Appends little-endian values to one string. The integer writers keep the low bytes and drop the
// rest without notice, so range checks belong to the callers.
class TPacketWriter {
 public:
  std::string& Out() { return out_; }
  void U8(uint64_t v) { out_.push_back(static_cast<char>(v)); }
  void U16(uint64_t v) {
    const char b[2] = {static_cast<char>(v), static_cast<char>(v >> 8)};
    out_.append(b, 2);
  }
  void U32(uint64_t v) {
    const char b[4] = {static_cast<char>(v), static_cast<char>(v >> 8), static_cast<char>(v >> 16),
                       static_cast<char>(v >> 24)};
    out_.append(b, 4);
  }
  void U64(uint64_t v) {
    char b[8];
    for (int i = 0; i < 8; ++i) b[i] = static_cast<char>(v >> (8 * i));
    out_.append(b, 8);
  }
  void Bytes(std::string_view s) { out_.append(s.data(), s.size()); }
  // A property: name, u16 size, u16 type, value.
  void UInt16Prop(const char* name, uint16_t value) {
    Name(name);
    U16(2);
    U16(dptUInt);
    U16(value);
  }
  void StringProp(const char* name, const char* ascii) {
    Name(name);
    U16(2);
    U16(dptString | dpfVarying);
    const size_t n = std::strlen(ascii);
    U16(n + 1);
    Bytes(std::string_view(ascii, n));
    U8(0);
  }
  void Name(std::string_view name) {
    U8(name.size());
    Bytes(name);
  }
  // Overwrites bytes already present, for lengths and header fields known only after the data
  // behind them; it does not extend the string.
  void Put16At(size_t at, uint64_t v) {
    out_[at] = static_cast<char>(v);
    out_[at + 1] = static_cast<char>(v >> 8);
  }
  void Put32At(size_t at, uint64_t v) {
    for (int i = 0; i < 4; ++i) out_[at + static_cast<size_t>(i)] = static_cast<char>(v >> (8 * i));
  }

 private:
  std::string out_;
};

// How a column's values are laid out in a record.
struct TFieldLayout {
  TColumnKind Kind = ckUnknown;
  int Prefix = 0;  // strings and blobs: bytes of the length prefix
  int Size = 0;    // integers: bytes
  int Precision = 0, Scale = 0;
  // Plan and Name point into vectors that BuildResultPacket holds, which must not be resized while
  // the layouts are in use.
  const TColumnPlan* Plan = nullptr;
  const std::string* Name = nullptr;
};

// Writes one field descriptor: name, size, type, a zero word, the number of properties and the
// properties themselves. That number must match the property calls that follow it, or a reader
// would lose its place. l receives what PutText and PutValue need to write values in the declared
// layout.
void WriteField(TPacketWriter& w, const std::string& name, const TColumnType& t, TFieldLayout& l) {
  w.Name(name);
  l.Kind = t.Kind;
  switch (t.Kind) {
    case ckString:
    case ckFixedString:
    case ckUnknown: {
      const int width = t.Kind == ckUnknown ? 1 : t.Width;
      l.Prefix = width <= 254 ? 1 : 2;
      w.U16(l.Prefix);
      w.U16(dptString | dpfVarying);
      w.U16(0);
      if (t.Kind == ckFixedString) {
        w.U16(2);
        w.StringProp("SUBTYPE", "FixedChar");
      } else {
        w.U16(1);
      }
      w.UInt16Prop("WIDTH", static_cast<uint16_t>(width));
      if (t.Kind == ckUnknown) l.Kind = ckString;
      return;
    }
    case ckMemo:
    case ckBlob:
      l.Prefix = 4;
      w.U16(4);
      w.U16(dptBytes | dpfVarying);
      w.U16(0);
      w.U16(1);
      w.StringProp("SUBTYPE", t.Kind == ckMemo ? "Text" : "Binary");
      return;
    case ckSmallInt:
    case ckInteger:
    case ckLargeInt:
      l.Size = t.Kind == ckSmallInt ? 2 : t.Kind == ckInteger ? 4 : 8;
      w.U16(l.Size);
      w.U16(dptInt);
      w.U16(0);
      w.U16(0);
      return;
    case ckFloat:
      w.U16(8);
      w.U16(dptFloat);
      w.U16(0);
      w.U16(0);
      return;
    case ckBcd:
      // PutValue indexes its 18-byte cell by these two numbers, so anything outside the range is
      // refused before a row is written.
      if (t.Precision < 1 || t.Precision > kMaxBcdPrecision || t.Scale < 0 || t.Scale > t.Precision)
        Refuse("field '" + name + "': precision " + IntToStr(t.Precision) + " and scale " + IntToStr(t.Scale) +
               " do not fit a BCD value");
      l.Precision = t.Precision;
      l.Scale = t.Scale;
      w.U16(18);
      w.U16(dptBCD);
      w.U16(0);
      w.U16(2);
      w.UInt16Prop("DECIMALS", static_cast<uint16_t>(t.Scale));
      w.UInt16Prop("WIDTH", static_cast<uint16_t>(t.Precision));
      return;
    case ckSqlTimeStamp:
      w.U16(16);
      w.U16(dptSQLTimeStamp);
      w.U16(0);
      w.U16(1);
      w.StringProp("SUBTYPE", "Formatted");
      return;
    case ckDate:
    case ckTime:
      w.U16(4);
      w.U16(t.Kind == ckDate ? dptDate : dptTime);
      w.U16(0);
      w.U16(0);
      return;
    case ckBoolean:
      w.U16(2);
      w.U16(dptBool);
      w.U16(0);
      w.U16(0);
      return;
  }
}

// A string or blob value with its length prefix.
void PutText(TPacketWriter& w, const TFieldLayout& l, std::string_view bytes, bool text) {
  std::string& out = w.Out();
  const size_t at = out.size();
  // The prefix is reserved first and filled in last, because the length is known only after
  // AppendPacketText has converted the text.
  out.append(static_cast<size_t>(l.Prefix), '\0');
  if (text && !IsAscii(bytes)) {
    if (!AppendPacketText(bytes, out)) Refuse("field '" + *l.Name + "': the text is not valid UTF-8");
  } else {
    out.append(bytes.data(), bytes.size());
  }
  const size_t len = out.size() - at - static_cast<size_t>(l.Prefix);
  // A one-byte prefix holds up to 255 and a two-byte one up to 65,535; a longer value is refused
  // rather than written with a cut length. Four-byte prefixes are not tested.
  if (l.Prefix < 4 && len >= (size_t{1} << (8 * l.Prefix)))
    Refuse("field '" + *l.Name + "': a value of " + IntToStr(static_cast<int64_t>(len)) +
           " bytes is too long for its " + IntToStr(l.Prefix) + "-byte length");
  if (l.Prefix == 1)
    out[at] = static_cast<char>(len);
  else if (l.Prefix == 2)
    w.Put16At(at, len);
  else
    w.Put32At(at, len);
}

void PutValue(TPacketWriter& w, const TFieldLayout& l, const TSqlResult& res, size_t row, const TSqlValue& v) {
  switch (l.Kind) {
    case ckSmallInt:
    case ckInteger:
    case ckLargeInt: {
      int64_t i = 0;
      ValueInt(res, v, i);
      const uint64_t u = static_cast<uint64_t>(i);
      if (l.Size == 2)
        w.U16(u);
      else if (l.Size == 4)
        w.U32(u);
      else
        w.U64(u);
      return;
    }
    case ckBoolean: {
      int64_t i = 0;
      ValueInt(res, v, i);
      w.U16(i != 0 ? 1 : 0);
      return;
    }
    case ckFloat: {
      double d = 0;
      ValueFloat(res, v, d);
      uint64_t bits;
      std::memcpy(&bits, &d, 8);
      w.U64(bits);
      return;
    }
    case ckBcd: {
      const TDecimalDigits& d = l.Plan->Decimals[row];
      char cell[18] = {};
      cell[0] = static_cast<char>(l.Precision);
      cell[1] = static_cast<char>(l.Scale | (d.Negative ? 0x80 : 0));
      // Integer digits right-aligned in precision - scale nibbles, then the places.
      const int intCount = l.Precision - l.Scale;
      // For example, -12.30 at precision 5 and scale 2 has intCount 3 and lead 1, so the digits
      // are 0 1 2 3 0, packed high nibble first as 01 23 00; cell[1] is 0x82. Fits made the
      // precision at least IntDigits + scale, so lead is not negative.
      const int lead = intCount - d.IntDigits;
      for (int i = 0; i < l.Precision; ++i) {
        unsigned digit = 0;
        if (i < intCount) {
          if (i >= lead) digit = d.Digit[i - lead];
        } else {
          digit = d.Digit[d.IntDigits + (i - intCount)];
        }
        cell[2 + i / 2] = static_cast<char>(cell[2 + i / 2] | (digit << ((i & 1) ? 0 : 4)));
      }
      w.Bytes(std::string_view(cell, sizeof cell));
      return;
    }
    case ckSqlTimeStamp: {
      const TDateParts& p = l.Plan->Dates[row];
      w.U16(static_cast<uint16_t>(p.Year));
      w.U16(static_cast<uint16_t>(p.Month));
      w.U16(static_cast<uint16_t>(p.Day));
      w.U16(static_cast<uint16_t>(p.Hour));
      w.U16(static_cast<uint16_t>(p.Minute));
      w.U16(static_cast<uint16_t>(p.Second));
      w.U32(static_cast<uint32_t>(p.Msec));
      return;
    }
    case ckDate:
      w.U32(static_cast<uint32_t>(DataPacketDay(PartsToDateTime(l.Plan->Dates[row]))));
      return;
    case ckTime:
      // fmod drops whole days, so a date that came with the time does not reach the field: 08:30
      // leaves 30,600,000.
      w.U32(static_cast<uint32_t>(
          static_cast<int64_t>(std::fmod(DataPacketTimeStamp(PartsToDateTime(l.Plan->Dates[row])), 86400000.0))));
      return;
    case ckBlob:
    case ckMemo:
    case ckString:
    case ckFixedString:
    case ckUnknown: {
      if (v.Kind == TSqlValue::Text || v.Kind == TSqlValue::Blob) {
        const std::string_view bytes = res.TextOf(v);
        // A blob column is not converted, nor is text that is not valid UTF-8; both go out as raw
        // bytes, the way WireBytes measured the latter.
        const bool text = l.Kind != ckBlob && v.Kind == TSqlValue::Text && (IsAscii(bytes) || IsValidUtf8(bytes));
        PutText(w, l, bytes, text);
      } else {
        PutText(w, l, ValueText(res, v), false);  // digits: ASCII
      }
      return;
    }
  }
}

}  // namespace

// Runs the same analysis as the packet builders, without keeping values, so the type agrees with
// theirs for this result.
TColumnType ResolveColumnType(const TSqlResult& res, size_t col) { return Resolve(res, col, nullptr); }

TDataPacket BuildResultModel(const TSqlResult& res) {
  TDataPacketBuilder b;
  std::vector<std::string> names;
  const std::vector<TColumnPlan> plans = PlanColumns(res, names);
  const size_t ncols = plans.size();
  std::vector<int> fields(ncols);
  for (size_t c = 0; c < ncols; ++c) fields[c] = AddField(b, names[c], plans[c].Type);
  for (size_t r = 0; r < res.RowCount; ++r) {
    b.AppendRow();
    for (size_t c = 0; c < ncols; ++c) {
      const TSqlValue& v = res.At(r, c);
      if (v.Kind != TSqlValue::Null) SetCell(b, fields[c], plans[c], res, r, v);
    }
  }
  return b.TakePacket();
}

// Builds the packet in one string: 24 header bytes, field descriptors, then one record per row.
// Each record is a status byte, two status bits per column and the non-null values in column
// order. The count and metadata limits are those of the header's field widths, and exceeding one
// raises EDataPacketError before any record is written.
std::string BuildResultPacket(const TSqlResult& res) {
  std::vector<std::string> names;
  const std::vector<TColumnPlan> plans = PlanColumns(res, names);
  const size_t ncols = plans.size();
  if (ncols > 0xFFFF) Refuse(IntToStr(static_cast<int64_t>(ncols)) + " field descriptors, more than 65535");
  if (res.RowCount > 0xFFFFFFFFu) Refuse("too many records");

  TPacketWriter w;
  std::string& out = w.Out();
  out.reserve(256 + 64 * ncols);
  // Placeholder for the header, patched once the descriptors have been written and metaEnd is
  // known.
  out.append(24, '\0');
  std::vector<TFieldLayout> layout(ncols);
  bool version2 = false;
  for (size_t c = 0; c < ncols; ++c) {
    if (names[c].size() > 255) Refuse("field name '" + names[c] + "' is longer than 255 bytes");
    layout[c].Plan = &plans[c];
    layout[c].Name = &names[c];
    WriteField(w, names[c], plans[c].Type, layout[c]);
    if (plans[c].Type.Kind == ckSqlTimeStamp) version2 = true;
  }
  w.U16(0);  // no data-set properties
  const size_t metaEnd = out.size();
  if (metaEnd > 0xFFFF)
    Refuse("metadata of " + IntToStr(static_cast<int64_t>(metaEnd)) + " bytes does not fit the 16-bit data offset");
  w.Put32At(0, 0xBDE01996u);
  w.Put32At(4, version2 ? 2 : 1);
  w.Put32At(8, 24);
  w.Put16At(12, ncols);
  w.Put32At(14, res.RowCount);
  w.Put32At(18, 3);
  w.Put16At(22, metaEnd);

  // Two bits per column, rounded up to bytes: 5 columns take (10 + 7) / 8 = 2.
  const size_t statusBytes = (ncols * 2 + 7) / 8;
  constexpr size_t kSample = 64;
  for (size_t r = 0; r < res.RowCount; ++r) {
    if (r == kSample) {
      // The first rows tell how much the rest will take.
      const size_t perRow = (out.size() - metaEnd) / kSample + 1;
      // Adds a sixteenth to the estimate for longer rows; if the guess is still too low, the
      // string simply grows again.
      out.reserve(out.size() + perRow * (res.RowCount - r) + perRow * (res.RowCount - r) / 16);
    }
    w.U8(0);  // record status: unmodified
    const size_t bitsAt = out.size();
    out.append(statusBytes, '\0');
    for (size_t c = 0; c < ncols; ++c) {
      const TSqlValue& v = res.At(r, c);
      if (v.Kind == TSqlValue::Null) {
        // Value 1 in the column's bit pair marks a null, and no value bytes follow. Column 5 sets
        // bit 2 of byte 1.
        out[bitsAt + c / 4] = static_cast<char>(out[bitsAt + c / 4] | (1 << ((c & 3) * 2)));
        continue;
      }
      PutValue(w, layout[c], res, r, v);
    }
  }
  // out is a reference, so returning it without the move would copy the whole packet.
  return std::move(out);
}
