// Values of fields: texts and variants into cells by one rule, cells back
// into variants, Boolean and date-time texts, number display formats.
#include "platform/db/DBValue.h"

#include <climits>
#include <cmath>
#include <cstdio>

#include "platform/db/DBErrors.h"

// Compares the trimmed text without regard to case. On false, which covers empty text too, out is
// left unset, so callers must test the result before reading it.
bool ParseBoolText(std::string_view s, bool& out) {
  const std::string t = UpperCase(Trim(s));
  if (t == "TRUE" || t == "T" || t == "YES" || t == "Y" || t == "1") {
    out = true;
    return true;
  }
  if (t == "FALSE" || t == "F" || t == "NO" || t == "N" || t == "0") {
    out = false;
    return true;
  }
  return false;
}

// A time on its own is tried second and for ftTime alone; for the other date types a text that
// TryStrToDateTime refuses is a failure.
bool TextToDateTime(TFieldType type, std::string_view text, TDateTime& value) {
  return TryStrToDateTime(text, value) || (type == ftTime && TryStrToTime(text, value));
}

// Brings Boolean, date and plain numeric texts to one double, with true as 1 and false as 0. A
// false result leaves value without a meaning.
bool TextToNumber(TFieldType type, std::string_view text, double& value) {
  if (type == ftBoolean) {
    bool b;
    if (!ParseBoolText(text, b)) return false;
    value = b ? 1 : 0;
    return true;
  }
  if (IsDateType(type)) return TextToDateTime(type, text, value);
  return TryStrToFloat(Trim(text), value);
}

// The mask strips the flag bits from the type, so an array of strings would pass for a string
// without the IsArray test.
bool IsStringVariant(const Variant& v) {
  const TVarType t = v.VarType() & varTypeMask;
  return !v.IsArray() && (t == varString || t == varOleStr);
}

namespace {

// Types without a case here, such as ftLargeint and ftBoolean, pass unchecked.
void RangeCheck(const TField& f, int64_t v) {
  int64_t lo = 0, hi = 0;
  switch (f.DataType()) {
    case ftSmallint:
      lo = -32768;
      hi = 32767;
      break;
    case ftWord:
      lo = 0;
      hi = 65535;
      break;
    case ftInteger:
    case ftAutoInc:
      lo = INT32_MIN;
      hi = INT32_MAX;
      break;
    default:
      return;
  }
  if (v < lo || v > hi)
    throw EDatabaseError(IntToStr(v) + " is not a valid value for field '" + f.DisplayLabel() +
                         "'. The allowed range is " + IntToStr(lo) + " to " + IntToStr(hi));
}

double RoundTo(double v, int places) {
  // Written as a negated comparison so that NaN, too, comes back as it is. From 1e15 up, scaling
  // would run past the digits a double holds exactly.
  if (places <= 0 || places > 12 || !(std::fabs(v) < 1e15)) return v;
  const double p = std::pow(10.0, places);
  // In the default rounding mode ties go to the even digit: 0.125 at two places becomes 12.5, then
  // 12, then 0.12.
  return std::nearbyint(v * p) / p;
}

void StoreInteger(const TField& f, int64_t x, TCell& cell) {
  // Checked before the cell is written, so a value out of range throws and the cell keeps what it
  // had.
  RangeCheck(f, x);
  cell.SetInt(x);
}

// Dates keep whole days, currency four places, BCD its field's places.
void StoreNumber(const TField& f, double d, TCell& cell) {
  const TFieldType type = f.DataType();
  if (type == ftDate) d = std::floor(d);
  if (type == ftCurrency) d = RoundTo(d, 4);
  // With Size 0 a BCD value is stored unrounded.
  if ((type == ftBCD || type == ftFMTBcd) && f.Size() > 0) d = RoundTo(d, f.Size());
  cell.SetFloat(d);
}

// A text for a field of a numeric, Boolean or date type.
void TextToCell(const TField& f, const std::string& text, TCell& cell) {
  const TFieldType type = f.DataType();
  const std::string t = Trim(text);
  // Blank text clears the field instead of raising a conversion error.
  if (t.empty()) return cell.SetNull();
  // Must come before the integer branch: Booleans are stored as integers, but texts such as "yes"
  // would fail to parse there.
  if (type == ftBoolean) {
    bool b;
    if (!ParseBoolText(t, b)) throw EConvertError("'" + text + "' is not a valid boolean value");
    return StoreInteger(f, b ? 1 : 0, cell);
  }
  if (ValueClassOf(type) == TValueClass::Int) {
    int64_t x;
    if (!TryStrToInt64(t, x)) throw EConvertError("'" + text + "' is not a valid integer value");
    return StoreInteger(f, x, cell);
  }
  double d;
  if (IsDateType(type)) {
    if (!TextToDateTime(type, t, d)) throw EConvertError("'" + text + "' is not a valid date and time");
  } else if (!TryStrToFloat(t, d)) {
    throw EConvertError("'" + text + "' is not a valid floating point value");
  }
  StoreNumber(f, d, cell);
}

}  // namespace

// NULL is settled before the type is looked at, so any field accepts it, even one whose class
// throws below. String variants for numeric fields go through TextToCell, hence blank text becomes
// NULL there, while a string field passes it on to the store.
void VariantToCell(const TField& f, const Variant& v, TRecordStore& store, TCell& cell) {
  if (v.IsEmptyOrNull()) return cell.SetNull();
  const TFieldType type = f.DataType();
  switch (ValueClassOf(type)) {
    case TValueClass::Str:
      return store.SetStr(cell, v.AsString());
    case TValueClass::Int:
      if (IsStringVariant(v)) return TextToCell(f, v.AsString(), cell);
      return StoreInteger(f, type == ftBoolean ? (v.AsBoolean() ? 1 : 0) : v.AsInt64(), cell);
    case TValueClass::Float:
      if (IsStringVariant(v)) return TextToCell(f, v.AsString(), cell);
      return StoreNumber(f, v.AsDouble(), cell);
    case TValueClass::Nested:
    case TValueClass::None:
      break;
  }
  throw FieldError(f.DisplayLabel(), " cannot be assigned a value");
}

// The cell's tag picks the conversion; the field type only refines it, turning integers into
// Booleans and floats into dates.
Variant CellToVariant(TFieldType type, const TRecordStore& store, const TCell& cell) {
  Variant v;
  switch (cell.tag()) {
    case TCell::kInt:
      if (type == ftBoolean)
        v.SetBoolean(cell.Int() != 0);
      else if (type == ftLargeint || cell.Int() < INT32_MIN || cell.Int() > INT32_MAX)
        v.SetInt64(cell.Int());
      else
        v.SetInteger(static_cast<int32_t>(cell.Int()));
      break;
    case TCell::kFloat:
      if (IsDateType(type))
        v.SetDate(cell.Float());
      else
        v.SetDouble(cell.Float());
      break;
    case TCell::kInline:
    case TCell::kArena:
      v.SetString(std::string(store.Str(cell)));
      break;
    case TCell::kNested:
      v.SetInteger(static_cast<int32_t>(cell.Int()));
      break;
    case TCell::kNull:
      return Variant::Null();
  }
  return v;
}

// Sections apply to positive, negative and zero values, parted by semicolons outside quotes. With
// "#,##0.00", 1234.5 is printed as "1234.50", grouped to "1,234" and returned as "1,234.50".
std::string FormatFloatText(std::string_view format, double v) {
  std::vector<std::string_view> sections;
  size_t start = 0;
  bool in_quote = false;
  char quote = 0;
  for (size_t i = 0; i < format.size(); ++i) {
    char c = format[i];
    if (in_quote) {
      if (c == quote) in_quote = false;
    } else if (c == '"' || c == '\'') {
      in_quote = true;
      quote = c;
    } else if (c == ';') {
      sections.push_back(format.substr(start, i - start));
      start = i + 1;
    }
  }
  // The rest after the last semicolon is added even when empty, so sections[0] exists for an empty
  // format as well.
  sections.push_back(format.substr(start));
  std::string_view sec = sections[0];
  bool negative = v < 0;
  if (negative && sections.size() > 1 && !sections[1].empty()) {
    // This section brings its own marks, so the sign is dropped: -2.5 under "0.00;(0.00)" gives
    // "(2.50)". An empty second section falls back to the first, with a minus.
    sec = sections[1];
    v = -v;
    negative = false;
  } else if (v == 0 && sections.size() > 2 && !sections[2].empty()) {
    sec = sections[2];
  }
  // Analyse the section.
  int int_zeros = 0, dec_zeros = 0, dec_places = 0;
  bool has_point = false, thousands = false;
  size_t first_ph = std::string_view::npos, last_ph = 0;
  // A quote left open in the format would otherwise carry over from the splitting loop.
  in_quote = false;
  for (size_t i = 0; i < sec.size(); ++i) {
    char c = sec[i];
    if (in_quote) {
      if (c == quote) in_quote = false;
      continue;
    }
    if (c == '"' || c == '\'') {
      in_quote = true;
      quote = c;
      continue;
    }
    if (c == '0' || c == '#' || c == '.' || c == ',') {
      // Only text before the first and after the last placeholder is output; literals between them
      // are skipped.
      if (first_ph == std::string_view::npos) first_ph = i;
      last_ph = i;
      if (c == '.') {
        if (has_point) continue;
        has_point = true;
      } else if (c == ',') {
        if (!has_point) thousands = true;
      } else if (has_point) {
        ++dec_places;
        // Holds the position of the last '0', so "0.#0" forces two decimals.
        if (c == '0') dec_zeros = dec_places;
      } else if (c == '0') {
        ++int_zeros;
      }
    }
  }
  auto literal = [&](std::string_view part) {
    std::string out;
    bool q = false;
    char qc = 0;
    for (char c : part) {
      if (q) {
        if (c == qc)
          q = false;
        else
          out += c;
      } else if (c == '"' || c == '\'') {
        q = true;
        qc = c;
      } else {
        out += c;
      }
    }
    return out;
  };
  if (first_ph == std::string_view::npos) return literal(sec);
  char buf[512];
  // Rounds to the places of the format. The sign is left out here because it is decided after
  // rounding.
  std::snprintf(buf, sizeof buf, "%.*f", dec_places, std::fabs(v));
  std::string digits(buf);
  std::string ip = digits, fp;
  size_t dot = digits.find('.');
  if (dot != std::string::npos) {
    ip = digits.substr(0, dot);
    fp = digits.substr(dot + 1);
  }
  while (fp.size() > static_cast<size_t>(dec_zeros) && !fp.empty() && fp.back() == '0') fp.pop_back();
  // Without a '0' before the point the lone zero goes: 0.5 under "#.##" gives ".5".
  if (ip == "0" && int_zeros == 0) ip.clear();
  while (ip.size() < static_cast<size_t>(int_zeros)) ip.insert(ip.begin(), '0');
  if (thousands && ip.size() > 3) {
    std::string g;
    int n = 0;
    for (size_t i = ip.size(); i-- > 0;) {
      g.insert(g.begin(), ip[i]);
      // The test on i keeps a comma from leading the number when its length is a multiple of
      // three, as in "123,456".
      if (++n % 3 == 0 && i > 0) g.insert(g.begin(), ',');
    }
    ip = g;
  }
  // Judged on the rounded digits, so -0.001 under "0.00" shows "0.00" without a minus. The comma
  // is in the set because zeros may already be grouped.
  bool all_zero = ip.find_first_not_of("0,") == std::string::npos && fp.find_first_not_of('0') == std::string::npos;
  std::string out = literal(sec.substr(0, first_ph));
  if (negative && !all_zero) out += '-';
  out += ip;
  // The point goes when no decimals remain: 3 under "0.##" gives "3".
  if (has_point && !fp.empty()) out += '.' + fp;
  out += literal(sec.substr(last_ph + 1));
  return out;
}
