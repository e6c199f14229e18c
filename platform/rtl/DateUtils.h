// Date-time values: the OLE date, days since 1899-12-30 in a double, the
// fraction being the time of day. The system's short date format is
// yyyy-mm-dd and its long time format hh:nn:ss.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

using TDateTime = double;

// The system's formats, held in one place.
inline constexpr const char* ShortDateFormat = "yyyy-mm-dd";
inline constexpr const char* LongTimeFormat = "hh:nn:ss";
inline constexpr char DateSeparator = '-';
inline constexpr char TimeSeparator = ':';

// Raises EConvertError for an invalid date or time.
TDateTime EncodeDate(int year, int month, int day);
TDateTime EncodeTime(int hour, int minute, int second, int msec);
bool TryEncodeDate(int year, int month, int day, TDateTime& result);
bool TryEncodeTime(int hour, int minute, int second, int msec, TDateTime& result);
void DecodeDate(TDateTime dt, int& year, int& month, int& day);
void DecodeTime(TDateTime dt, int& hour, int& minute, int& second, int& msec);
bool IsLeapYear(int year);
int DaysInMonth(int year, int month);
// The day of the week of `dt`: 1 for Sunday to 7 for Saturday.
int DayOfWeek(TDateTime dt);

// Days from 1970-01-01 of a civil date of the proleptic Gregorian calendar,
// and back. Valid for every date whose year fits in an int.
int64_t DaysFromCivil(int64_t year, unsigned month, unsigned day);
void CivilFromDays(int64_t days, int& year, int& month, int& day);

// Days since 0001-01-01 (day 1) as the platform counts them for time stamps.
int64_t DateTimeToDays(TDateTime dt);

TDateTime Now();
TDateTime Date();  // today at 00:00
TDateTime IncDay(TDateTime dt, int days);

// Formats: yyyy, yy, m, mm, d, dd, h, hh, n, nn, s, ss, z, zzz; text in
// double quotes or single quotes is copied; other characters as they stand.
std::string FormatDateTime(std::string_view format, TDateTime dt);
std::string DateToStr(TDateTime dt);      // yyyy-mm-dd
std::string TimeToStr(TDateTime dt);      // hh:nn:ss
std::string DateTimeToStr(TDateTime dt);  // yyyy-mm-dd, and " hh:nn:ss" unless the time is 00:00:00

// Reads yyyy-mm-dd (also yyyy/mm/dd and one-digit month and day),
// optionally followed by a time hh:nn[:ss[.zzz]].
bool TryStrToDate(std::string_view text, TDateTime& result);
bool TryStrToDateTime(std::string_view text, TDateTime& result);
// Reads a time of day alone, hh:nn[:ss[.zzz]], as a fraction of a day.
bool TryStrToTime(std::string_view text, TDateTime& result);
TDateTime StrToDate(std::string_view text);      // EConvertError "'x' is not a valid date"
TDateTime StrToDateTime(std::string_view text);  // EConvertError "'x' is not a valid date and time"
