/*
 * Converts between calendar parts, text and TDateTime, a double whose whole part counts days from
 * 1899-12-30 and whose fraction is the time of day. Dates pass through a day count relative to
 * 1970-01-01, which DaysFromCivil and CivilFromDays translate in both directions. Formatting
 * decodes a value and then walks a pattern. Parsing moves a shared index through the trimmed text,
 * and the Try functions store a result only on success; their throwing counterparts raise
 * EConvertError instead.
 */
#include "platform/rtl/DateUtils.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>

#include "platform/rtl/SysUtils.h"

// Counts years from March, so that the leap day falls at the end of a year, and groups them in
// eras of 400 years or 146097 days. For 1970-01-01 the year becomes 1969, era 4, year of era 369
// and day of year 306; that is day 135080 of the era, and 584388 + 135080 - 719468 = 0.
int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  y -= m <= 2;
  // Division truncates towards zero, so negative years are shifted first to round the era down.
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // From March on, month lengths repeat in groups of five months with 153 days, which this integer
  // formula reproduces without a table.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// Undoes DaysFromCivil. Day 0 becomes 719468, which is era 4, day 135080; that yields year 369 of
// the era, day 306 and month index 10, counted from March, so 1970-01-01.
void CivilFromDays(int64_t z, int& y, int& m, int& d) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // Takes out the leap days before dividing by 365, so the last day of a leap year doesn't spill
  // into the next year.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const int64_t yy = static_cast<int64_t>(yoe) + era * 400;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
  m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
  y = static_cast<int>(yy + (m <= 2));
}

namespace {

constexpr int64_t kOleEpochFromUnix = -25569;  // 1899-12-30 is 25569 days before 1970-01-01
constexpr double kMsPerDay = 86400000.0;

// Milliseconds of the time part, rounded as the platform does.
int64_t TimeMs(TDateTime dt) {
  if (!std::isfinite(dt)) return 0;
  // The fraction counts forward even for negative values: -1.25 is 06:00 on 1899-12-29, not 18:00
  // on the day before.
  double frac = std::fabs(dt - std::trunc(dt));
  int64_t ms = static_cast<int64_t>(std::llround(frac * kMsPerDay));
  if (ms >= 86400000) ms = 86399999;
  return ms;
}

}  // namespace

bool IsLeapYear(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int DaysInMonth(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // Keeps a bad month from indexing outside the table.
  if (m < 1 || m > 12) return 0;
  return kDays[m - 1] + (m == 2 && IsLeapYear(y) ? 1 : 0);
}

int DayOfWeek(TDateTime dt) {
  // Day 0 (1899-12-30) was a Saturday; the date part counts toward zero.
  const int64_t day = static_cast<int64_t>(std::trunc(dt));
  // The remainder of a negative day is negative, so 7 is added first. The result runs from 1 for
  // Sunday to 7 for Saturday: day 0 gives 7, day 1 gives 1 and day -1 gives 6.
  return static_cast<int>(((day % 7) + 7 + 6) % 7) + 1;
}

bool TryEncodeDate(int y, int m, int d, TDateTime& r) {
  // The ranges are checked before the casts to unsigned below, where a negative month or day would
  // turn into a huge number.
  if (y < 1 || y > 9999 || m < 1 || m > 12 || d < 1 || d > DaysInMonth(y, m)) return false;
  r = static_cast<double>(DaysFromCivil(y, static_cast<unsigned>(m), static_cast<unsigned>(d)) - kOleEpochFromUnix);
  return true;
}

TDateTime EncodeDate(int y, int m, int d) {
  TDateTime r = 0;
  if (!TryEncodeDate(y, m, d, r)) throw EConvertError("Invalid argument to date encode");
  return r;
}

bool TryEncodeTime(int h, int n, int s, int ms, TDateTime& r) {
  if (h < 0 || h > 23 || n < 0 || n > 59 || s < 0 || s > 59 || ms < 0 || ms > 999) return false;
  // The largest input, 23:59:59.999, still gives a fraction below 1, so a time can't carry into
  // the date. 06:00 gives 0.25.
  r = (h * 3600000.0 + n * 60000.0 + s * 1000.0 + ms) / kMsPerDay;
  return true;
}

TDateTime EncodeTime(int h, int n, int s, int ms) {
  TDateTime r = 0;
  if (!TryEncodeTime(h, n, s, ms, r)) throw EConvertError("Invalid argument to time encode");
  return r;
}

// The years 1 to 9999 run from -693593 to 2958465, inside the limit of 3.0e6, which also keeps the
// cast to an integer in range.
void DecodeDate(TDateTime dt, int& y, int& m, int& d) {
  // Far outside the years 1..9999 (or not a number) there is no calendar
  // date: all parts are 0.
  if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6) {
    y = m = d = 0;
    return;
  }
  int64_t days = static_cast<int64_t>(std::trunc(dt));
  // A time that rounds up to midnight belongs to the next day.
  if (std::llround(std::fabs(dt - std::trunc(dt)) * kMsPerDay) >= 86400000) days += dt >= 0 ? 1 : -1;
  CivilFromDays(days + kOleEpochFromUnix, y, m, d);
}

void DecodeTime(TDateTime dt, int& h, int& n, int& s, int& ms) {
  int64_t t = TimeMs(dt);
  h = static_cast<int>(t / 3600000);
  t %= 3600000;
  n = static_cast<int>(t / 60000);
  t %= 60000;
  s = static_cast<int>(t / 1000);
  ms = static_cast<int>(t % 1000);
}

int64_t DateTimeToDays(TDateTime dt) {
  if (!std::isfinite(dt) || std::fabs(dt) > 3.0e6) return 0;
  return static_cast<int64_t>(std::trunc(dt)) + 693594;  // 0001-01-01 is day 1
}

TDateTime Now() {
  const std::time_t t = std::time(nullptr);
  std::tm local{};
  localtime_r(&t, &local);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const int ms = static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(now).count() % 1000);
  // A leap second can show as 60, which EncodeTime would refuse, so it is held at 59.
  return EncodeDate(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday) +
         EncodeTime(local.tm_hour, local.tm_min, local.tm_sec > 59 ? 59 : local.tm_sec, ms);
}

TDateTime Date() { return std::trunc(Now()); }

TDateTime IncDay(TDateTime dt, int days) { return dt + days; }

// Reads the pattern run by run, in either letter case; 'm' is the month and 'n' the minute. For
// 2024-03-05 07:08, "yy-m-d hh:n" gives "24-3-5 07:8".
std::string FormatDateTime(std::string_view f, TDateTime dt) {
  int y, mo, d, h, n, s, ms;
  DecodeDate(dt, y, mo, d);
  DecodeTime(dt, h, n, s, ms);
  std::string out;
  char buf[16];
  size_t i = 0;
  auto run = [&](char c) {
    size_t k = 0;
    while (i + k < f.size() && (f[i + k] | 0x20) == c) ++k;
    return k;
  };
  while (i < f.size()) {
    const char c = static_cast<char>(f[i] | 0x20);
    // Quoted text is copied as it stands, so it may contain pattern letters; without a closing
    // quote it runs to the end.
    if (f[i] == '"' || f[i] == '\'') {
      const char q = f[i++];
      while (i < f.size() && f[i] != q) out += f[i++];
      if (i < f.size()) ++i;
      continue;
    }
    size_t k = 0;
    switch (c) {
      case 'y':
        k = run('y');
        if (k <= 2)
          std::snprintf(buf, sizeof buf, "%02d", y % 100);
        else
          std::snprintf(buf, sizeof buf, "%04d", y);
        break;
      case 'm':
        k = run('m');
        std::snprintf(buf, sizeof buf, k >= 2 ? "%02d" : "%d", mo);
        break;
      case 'd':
        k = run('d');
        std::snprintf(buf, sizeof buf, k >= 2 ? "%02d" : "%d", d);
        break;
      case 'h':
        k = run('h');
        std::snprintf(buf, sizeof buf, k >= 2 ? "%02d" : "%d", h);
        break;
      case 'n':
        k = run('n');
        std::snprintf(buf, sizeof buf, k >= 2 ? "%02d" : "%d", n);
        break;
      case 's':
        k = run('s');
        std::snprintf(buf, sizeof buf, k >= 2 ? "%02d" : "%d", s);
        break;
      case 'z':
        k = run('z');
        std::snprintf(buf, sizeof buf, k >= 3 ? "%03d" : "%d", ms);
        break;
      default:
        // Appends the original character, not c, whose case bit has been set. The continue skips
        // the shared append of buf below.
        out += f[i++];
        continue;
    }
    out += buf;
    i += k;
  }
  return out;
}

std::string DateToStr(TDateTime dt) { return FormatDateTime(ShortDateFormat, dt); }
std::string TimeToStr(TDateTime dt) { return FormatDateTime(LongTimeFormat, dt); }

std::string DateTimeToStr(TDateTime dt) {
  // Midnight prints as the date alone, and so does a time that rounds to 0 ms.
  if (TimeMs(dt) == 0) return DateToStr(dt);
  return DateToStr(dt) + " " + TimeToStr(dt);
}

namespace {

// Stops after max_digits and leaves further digits to the caller, whose next check refuses them:
// in "2024-123-05" the month reads 12 and the '3' is no separator.
bool ReadNumber(std::string_view s, size_t& i, int max_digits, int& v) {
  size_t k = 0;
  v = 0;
  while (i < s.size() && k < static_cast<size_t>(max_digits) && s[i] >= '0' && s[i] <= '9') {
    v = v * 10 + (s[i] - '0');
    ++i;
    ++k;
  }
  return k > 0;
}

// Both separators must match, so "2024-3/5" fails. The year is taken literally, without adding a
// century. Text after the day is left for the caller to judge.
bool ParseDate(std::string_view s, size_t& i, TDateTime& r) {
  int y, m, d;
  if (!ReadNumber(s, i, 4, y)) return false;
  if (i >= s.size() || (s[i] != '-' && s[i] != '/')) return false;
  const char sep = s[i++];
  if (!ReadNumber(s, i, 2, m)) return false;
  if (i >= s.size() || s[i] != sep) return false;
  ++i;
  if (!ReadNumber(s, i, 2, d)) return false;
  return TryEncodeDate(y, m, d, r);
}

bool ParseTime(std::string_view s, size_t& i, TDateTime& r) {
  int h, n, sec = 0, ms = 0;
  if (!ReadNumber(s, i, 2, h)) return false;
  if (i >= s.size() || s[i] != ':') return false;
  ++i;
  if (!ReadNumber(s, i, 2, n)) return false;
  if (i < s.size() && s[i] == ':') {
    ++i;
    if (!ReadNumber(s, i, 2, sec)) return false;
    if (i < s.size() && s[i] == '.') {
      ++i;
      const size_t start = i;
      if (!ReadNumber(s, i, 3, ms)) return false;
      // Scales a short fraction to milliseconds: ".5" reads 5 and becomes 500, ".05" becomes 50.
      for (size_t k = i - start; k < 3; ++k) ms *= 10;
    }
  }
  return TryEncodeTime(h, n, sec, ms, r);
}

}  // namespace

bool TryStrToDateTime(std::string_view text, TDateTime& result) {
  const std::string t = Trim(text);
  size_t i = 0;
  TDateTime d = 0, tm = 0;
  if (!ParseDate(t, i, d)) return false;
  // The time is optional, but once something follows the date it must parse to the very end of the
  // text.
  if (i < t.size()) {
    if (t[i] != ' ' && t[i] != 'T') return false;
    while (i < t.size() && (t[i] == ' ' || t[i] == 'T')) ++i;
    if (!ParseTime(t, i, tm) || i != t.size()) return false;
  }
  result = d + tm;
  return true;
}

bool TryStrToDate(std::string_view text, TDateTime& result) {
  const std::string t = Trim(text);
  size_t i = 0;
  TDateTime d = 0;
  if (!ParseDate(t, i, d) || i != t.size()) return false;
  result = d;
  return true;
}

bool TryStrToTime(std::string_view text, TDateTime& result) {
  const std::string t = Trim(text);
  size_t i = 0;
  TDateTime tm = 0;
  if (!ParseTime(t, i, tm) || i != t.size()) return false;
  result = tm;
  return true;
}

TDateTime StrToDate(std::string_view text) {
  TDateTime r = 0;
  if (!TryStrToDate(text, r)) throw EConvertError("'" + std::string(text) + "' is not a valid date");
  return r;
}

TDateTime StrToDateTime(std::string_view text) {
  TDateTime r = 0;
  if (!TryStrToDateTime(text, r)) throw EConvertError("'" + std::string(text) + "' is not a valid date and time");
  return r;
}
