#include "appserver/ResultPacket.h"

#include <cmath>
#include <cstdio>
#include <limits>
#include <set>

#include "platform/db/DataPacket.h"
#include "platform/rtl/CodePage.h"
#include "platform/rtl/DateUtils.h"

namespace {

constexpr size_t kMaxStringWidth = 65535;

// Julian day number of 1899-12-30 00:00, the OLE date's day 0.
constexpr double kJulianOleEpoch = 2415018.5;

struct TDateParts {
  int Year = 0, Month = 0, Day = 0;
  int Hour = 0, Minute = 0, Second = 0, Msec = 0;
};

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
  const char sep = s[i++];
  if (!Digits(s, i, 1, 2, p.Month) || i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!Digits(s, i, 1, 2, p.Day)) return false;
  if (!ValidDate(p)) return false;
  if (i == s.size()) return true;
  if (s[i] != ' ' && s[i] != 'T') return false;
  return ParseTimePart(s, i + 1, p);
}

bool ParseTimeText(std::string_view s, TDateParts& p) {
  p = TDateParts();
  if (ParseTimePart(s, 0, p)) return true;
  return ParseDateTimeText(s, p);
}

bool JulianToParts(double jd, TDateParts& p) {
  if (!std::isfinite(jd)) return false;
  const double ole = jd - kJulianOleEpoch;
  // 0001-01-01 .. 9999-12-31 as OLE dates.
  if (ole < -693593.0 || ole >= 2958466.0) return false;
  // Round to the millisecond before splitting.
  const double ms = std::floor(ole * 86400000.0 + 0.5);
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

bool ValueDateParts(const TSqlResult& res, const TSqlValue& v, TColumnKind kind, TDateParts& p) {
  switch (v.Kind) {
    case TSqlValue::Integer: return JulianToParts(static_cast<double>(v.Int), p);
    case TSqlValue::Real: return JulianToParts(v.Dbl, p);
    case TSqlValue::Text: {
      const std::string t = Trim(res.TextOf(v));
      return kind == ckTime ? ParseTimeText(t, p) : ParseDateTimeText(t, p);
    }
    default: return false;
  }
}

TDateTime PartsToDateTime(const TDateParts& p) {
  const TDateTime d = p.Year == 0 ? 0.0 : EncodeDate(p.Year, p.Month, p.Day);
  const TDateTime t = EncodeTime(p.Hour, p.Minute, p.Second, p.Msec);
  return d >= 0 ? d + t : d - t;
}

// Integer value of a cell, when it has one exactly.
bool ValueInt(const TSqlResult& res, const TSqlValue& v, int64_t& out) {
  switch (v.Kind) {
    case TSqlValue::Integer: out = v.Int; return true;
    case TSqlValue::Real:
      if (!std::isfinite(v.Dbl) || v.Dbl != std::floor(v.Dbl) || std::fabs(v.Dbl) >= 9.2e18) return false;
      out = static_cast<int64_t>(v.Dbl);
      return true;
    case TSqlValue::Text: return TryStrToInt64(Trim(res.TextOf(v)), out);
    default: return false;
  }
}

bool ValueFloat(const TSqlResult& res, const TSqlValue& v, double& out) {
  switch (v.Kind) {
    case TSqlValue::Integer: out = static_cast<double>(v.Int); return true;
    case TSqlValue::Real: out = v.Dbl; return true;
    case TSqlValue::Text: return TryStrToFloat(Trim(res.TextOf(v)), out);
    default: return false;
  }
}

// The number a cell holds, as decimal text (not rounded).
bool ValueNumberText(const TSqlResult& res, const TSqlValue& v, std::string& out) {
  switch (v.Kind) {
    case TSqlValue::Integer: out = IntToStr(v.Int); return true;
    case TSqlValue::Real: {
      // 15 significant digits, as SQLite shows a REAL: the decimal that was
      // stored, not the binary value's tail.
      if (!std::isfinite(v.Dbl)) return false;
      char b[40];
      std::snprintf(b, sizeof b, "%.15g", v.Dbl);
      out = b;
      return true;
    }
    case TSqlValue::Text: out = Trim(res.TextOf(v)); return true;
    default: return false;
  }
}

// Text form of any cell, for string fields.
std::string ValueText(const TSqlResult& res, const TSqlValue& v) {
  switch (v.Kind) {
    case TSqlValue::Integer: return IntToStr(v.Int);
    case TSqlValue::Real: return FloatToStr(v.Dbl);
    case TSqlValue::Text:
    case TSqlValue::Blob: return std::string(res.TextOf(v));
    default: return std::string();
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
  if (ascii + 4 * others <= atLeast) return atLeast;
  if (!IsValidUtf8(text)) return text.size();
  return ToWire(text).size();
}

// Integer digits and decimal places of a normalised decimal text.
void DecimalShape(const std::string& dec, int& intDigits, int& places) {
  size_t start = (!dec.empty() && dec[0] == '-') ? 1 : 0;
  const size_t dot = dec.find('.');
  const size_t intEnd = dot == std::string::npos ? dec.size() : dot;
  intDigits = static_cast<int>(intEnd - start);
  if (intDigits == 1 && dec[start] == '0') intDigits = 0;
  places = dot == std::string::npos ? 0 : static_cast<int>(dec.size() - dot - 1);
}

// The fewest places that keep the value of a decimal text exact.
int SignificantPlaces(const std::string& text) {
  std::string d;
  if (!DecimalText(text, 40, d)) return 0;
  const size_t dot = d.find('.');
  if (dot == std::string::npos) return 0;
  size_t last = d.size();
  while (last > dot + 1 && d[last - 1] == '0') --last;
  return static_cast<int>(last - dot - 1);
}

// Whether every value of a column fits `t`; may widen `t` (sizes, widths,
// precision) to make them fit.
bool Fits(const TSqlResult& res, size_t col, TColumnType& t, std::vector<std::string>* decimals = nullptr) {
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
      const bool free = t.Precision == 0;
      int scale = free ? 0 : t.Scale;
      int maxInt = 0;
      std::string text, dec;
      if (free) {
        for (size_t r = 0; r < rows; ++r) {
          const TSqlValue& v = res.At(r, col);
          if (v.Kind == TSqlValue::Null) continue;
          if (!ValueNumberText(res, v, text)) return false;
          scale = std::max(scale, SignificantPlaces(text));
        }
        scale = std::min(scale, kMaxBcdPrecision);
      }
      if (decimals) decimals->assign(rows, std::string());
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        if (v.Kind == TSqlValue::Null) continue;
        if (!ValueNumberText(res, v, text) || !DecimalText(text, scale, dec)) return false;
        int intDigits, places;
        DecimalShape(dec, intDigits, places);
        maxInt = std::max(maxInt, intDigits);
        if (decimals) (*decimals)[r] = dec;
      }
      if (maxInt + scale > kMaxBcdPrecision) {
        if (!free) return false;
        scale = kMaxBcdPrecision - maxInt;
        if (scale < 0) return false;
      }
      t.Scale = scale;
      t.Precision = std::max(free ? 18 : t.Precision, maxInt + scale);
      if (t.Precision > kMaxBcdPrecision) t.Precision = kMaxBcdPrecision;
      return true;
    }
    case ckSqlTimeStamp:
    case ckDate:
    case ckTime: {
      TDateParts p;
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        if (v.Kind == TSqlValue::Null) continue;
        if (!ValueDateParts(res, v, t.Kind, p)) return false;
      }
      return true;
    }
    case ckString:
    case ckFixedString: {
      size_t width = t.Width > 0 ? static_cast<size_t>(t.Width) : 1;
      for (size_t r = 0; r < rows; ++r) {
        const TSqlValue& v = res.At(r, col);
        switch (v.Kind) {
          case TSqlValue::Null: break;
          case TSqlValue::Text: width = std::max(width, WireBytes(res.TextOf(v), width)); break;
          case TSqlValue::Blob: width = std::max<size_t>(width, v.Length); break;
          default: width = std::max(width, ValueText(res, v).size()); break;
        }
      }
      if (width > kMaxStringWidth) {
        t.Kind = ckMemo;
        t.Width = 0;
      } else {
        t.Width = static_cast<int>(width);
      }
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
      case TSqlValue::Integer: anyInt = true; break;
      case TSqlValue::Real: anyReal = true; break;
      case TSqlValue::Text: anyText = true; break;
      case TSqlValue::Blob: anyBlob = true; break;
      default: break;
    }
  }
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
    case ckString: return b.AddString(name, t.Width);
    case ckFixedString: return b.AddFixedString(name, t.Width);
    case ckMemo: return b.AddMemo(name);
    case ckSmallInt: return b.AddSmallInt(name);
    case ckInteger: return b.AddInteger(name, 4);
    case ckLargeInt: return b.AddLargeInt(name);
    case ckFloat: return b.AddFloat(name);
    case ckBcd: return b.AddBCD(name, t.Precision, t.Scale);
    case ckSqlTimeStamp: return b.AddSQLTimeStamp(name);
    case ckDate: return b.AddDate(name);
    case ckTime: return b.AddTime(name);
    case ckBoolean: return b.AddBoolean(name);
    case ckBlob: return b.AddBlob(name);
    case ckUnknown: break;
  }
  return b.AddString(name, 1);
}

void SetCell(TDataPacketBuilder& b, int field, const TColumnType& t, const TSqlResult& res, const TSqlValue& v) {
  switch (t.Kind) {
    case ckSmallInt:
    case ckInteger:
    case ckLargeInt: {
      int64_t i = 0;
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
    case ckBcd: {
      std::string text, dec;
      ValueNumberText(res, v, text);
      DecimalText(text, t.Scale, dec);
      b.SetBCD(field, dec);
      return;
    }
    case ckSqlTimeStamp: {
      TDateParts p;
      ValueDateParts(res, v, t.Kind, p);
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
    case ckTime: {
      TDateParts p;
      ValueDateParts(res, v, t.Kind, p);
      b.SetDateTime(field, PartsToDateTime(p));
      return;
    }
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

// The field type of a column; for a BCD field also the decimal text of each
// row's value (when `decimals` is given).
TColumnType Resolve(const TSqlResult& res, size_t col, std::vector<std::string>* decimals) {
  TColumnType t = res.Columns[col].Type;
  if (t.Kind == ckUnknown) t = Infer(res, col);
  TColumnType trial = t;
  if (Fits(res, col, trial, decimals)) return trial;
  // Fall back along the chain: numbers to float, then everything to string.
  if (t.Kind == ckSmallInt || t.Kind == ckInteger || t.Kind == ckLargeInt || t.Kind == ckBcd ||
      t.Kind == ckBoolean) {
    trial = TColumnType{ckFloat, 0, 0, 0};
    if (Fits(res, col, trial)) return trial;
  }
  trial = TColumnType{ckString, 0, 0, 0};
  Fits(res, col, trial);
  return trial;
}

}  // namespace

TColumnType ResolveColumnType(const TSqlResult& res, size_t col) { return Resolve(res, col, nullptr); }

TDataPacket BuildResultModel(const TSqlResult& res) {
  TDataPacketBuilder b;
  const size_t ncols = res.Columns.size();
  std::vector<TColumnType> types(ncols);
  std::vector<int> fields(ncols);
  std::vector<std::vector<std::string>> decimals(ncols);
  std::set<std::string> used;
  for (size_t c = 0; c < ncols; ++c) {
    types[c] = Resolve(res, c, &decimals[c]);
    fields[c] = AddField(b, UniqueName(res.Columns[c].Name, c, used), types[c]);
  }
  for (size_t r = 0; r < res.RowCount; ++r) {
    b.AppendRow();
    for (size_t c = 0; c < ncols; ++c) {
      const TSqlValue& v = res.At(r, c);
      if (v.Kind == TSqlValue::Null) continue;
      if (types[c].Kind == ckBcd && !decimals[c].empty())
        b.SetBCD(fields[c], decimals[c][r]);
      else
        SetCell(b, fields[c], types[c], res, v);
    }
  }
  return b.TakePacket();
}

std::string BuildResultPacket(const TSqlResult& res) { return EncodeDataPacket(BuildResultModel(res)); }
