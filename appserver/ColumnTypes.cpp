/*
 * Turns a column's declared SQL type into the kind, width, precision and scale that decide its
 * packet field. The text is put in capitals and split at the first parenthesis: the name before it
 * picks the kind, the numbers inside it give the sizes. The name is tested by parts, in a fixed
 * order, and the first match wins. Nothing here raises an error: a name that matches nothing stays
 * ckUnknown, and a size that cannot be read becomes 0.
 */
#include "appserver/ColumnTypes.h"

#include <cstdlib>
#include <vector>

namespace {

// Changes ASCII letters only and leaves other bytes alone, so the result does not depend on the
// locale.
std::string Upper(std::string_view s) {
  std::string out(s);
  for (char& c : out)
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  return out;
}

// "DOUBLE   PRECISION" -> "DOUBLE PRECISION"; trims both ends.
std::string Squeeze(std::string_view s) {
  std::string out;
  bool blank = false;
  for (char c : s) {
    if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
      // A blank is only remembered here and written before the next visible character. Leading and
      // trailing blanks are therefore never written.
      blank = !out.empty();
      continue;
    }
    if (blank) out += ' ';
    blank = false;
    out += c;
  }
  return out;
}

bool Has(const std::string& s, const char* part) { return s.find(part) != std::string::npos; }

// The numbers between the parentheses: "(18, 8)" -> {18, 8}. Texts that
// are no number count as 0.
std::vector<int> Arguments(std::string_view s) {
  std::vector<int> args;
  const size_t open = s.find('(');
  if (open == std::string_view::npos) return args;
  const size_t close = s.find(')', open);
  // Without a closing parenthesis the rest of the text counts as the arguments.
  std::string inner(s.substr(open + 1, close == std::string_view::npos ? std::string_view::npos : close - open - 1));
  size_t start = 0;
  while (start <= inner.size()) {
    size_t comma = inner.find(',', start);
    if (comma == std::string::npos) comma = inner.size();
    const std::string part = Squeeze(inner.substr(start, comma - start));
    long v = 0;
    if (!part.empty()) {
      char* end = nullptr;
      v = std::strtol(part.c_str(), &end, 10);
      // strtol stops at the first character that is no digit, so "64 CHAR" still gives 64.
      // Negative numbers and those above one million count as not given.
      if (end == part.c_str() || v < 0 || v > 1000000) v = 0;
    }
    args.push_back(static_cast<int>(v));
    // After the last part this moves past the end and stops the loop. For "18, 8" the start goes
    // from 0 to 3 to 6, beyond the length 5.
    start = comma + 1;
  }
  return args;
}

}  // namespace

TColumnType ColumnTypeFromDecl(std::string_view declared) {
  const std::string upper = Upper(declared);
  const size_t paren = upper.find('(');
  const std::string name = Squeeze(upper.substr(0, paren));
  const std::vector<int> args = Arguments(upper);
  const int a0 = args.empty() ? 0 : args[0];
  const int a1 = args.size() > 1 ? args[1] : 0;

  TColumnType t;
  if (name.empty()) return t;

  if (Has(name, "CLOB")) {
    t.Kind = ckMemo;
  } else if (Has(name, "CHAR") || Has(name, "TEXT") || Has(name, "STRING")) {
    // "VARCHAR", "TEXT" and "STRING" vary in length; a plain "CHAR" is fixed.
    const bool varying = Has(name, "VAR") || Has(name, "TEXT") || Has(name, "STRING");
    t.Kind = varying ? ckString : ckFixedString;
    t.Width = a0;
    // CHAR without a length means one character in SQL.
    if (t.Kind == ckFixedString && t.Width == 0) t.Width = 1;
  } else if (Has(name, "INT")) {
    if (Has(name, "SMALL") || Has(name, "TINY") || name == "INT2")
      t.Kind = ckSmallInt;
    else if (Has(name, "BIG") || name == "INT8")
      t.Kind = ckLargeInt;
    else
      t.Kind = ckInteger;
  } else if (Has(name, "NUMERIC") || Has(name, "DECIMAL") || name == "DEC" || name == "NUMBER") {
    t.Kind = ckBcd;
    t.Precision = a0 > kMaxBcdPrecision ? kMaxBcdPrecision : a0;
    t.Scale = a1;
    // The scale cannot exceed the precision: NUMERIC(40,35) becomes precision 32 and scale 32.
    // Without a precision the scale is kept as read.
    if (t.Precision > 0 && t.Scale > t.Precision) t.Scale = t.Precision;
  } else if (name == "MONEY" || name == "CURRENCY") {
    t.Kind = ckBcd;
    t.Precision = 19;
    t.Scale = 4;
  } else if (Has(name, "FLOAT") || Has(name, "DOUBLE") || Has(name, "REAL")) {
    t.Kind = ckFloat;
  } else if (Has(name, "TIMESTAMP") || Has(name, "DATETIME")) {
    t.Kind = ckSqlTimeStamp;
  } else if (name == "DATE") {
    t.Kind = ckDate;
  } else if (name == "TIME") {
    t.Kind = ckTime;
  } else if (Has(name, "BOOL")) {
    t.Kind = ckBoolean;
  } else if (Has(name, "BLOB") || Has(name, "BINARY") || name == "BYTEA" || name == "RAW" || name == "IMAGE") {
    t.Kind = ckBlob;
  }
  return t;
}

const char* ColumnKindName(TColumnKind kind) {
  switch (kind) {
    case ckUnknown:
      return "Unknown";
    case ckString:
      return "String";
    case ckFixedString:
      return "FixedString";
    case ckMemo:
      return "Memo";
    case ckSmallInt:
      return "SmallInt";
    case ckInteger:
      return "Integer";
    case ckLargeInt:
      return "LargeInt";
    case ckFloat:
      return "Float";
    case ckBcd:
      return "BCD";
    case ckSqlTimeStamp:
      return "SQLTimeStamp";
    case ckDate:
      return "Date";
    case ckTime:
      return "Time";
    case ckBoolean:
      return "Boolean";
    case ckBlob:
      return "Blob";
  }
  return "?";
}
