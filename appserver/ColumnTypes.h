// Declared SQL column types and the field kinds of the data packets the
// server answers with.
//
// A column's declared type ("VARCHAR(64)", "NUMERIC(18,8)", "TIMESTAMP") is
// what SQLite reports for a result column that reads a table or view column
// directly. It decides the packet field: strings with their width, fixed
// strings, integers, small integers, floats, BCD numbers with precision and
// scale, SQL time stamps, dates. A type this server does not know gives
// ckUnknown, and the field is then chosen from the values.
#pragma once

#include <string>
#include <string_view>

enum TColumnKind {
  ckUnknown,
  ckString,        // varying string; Width in bytes of the wire code page
  ckFixedString,   // CHAR(n): fixed length, padded with blanks
  ckMemo,          // text without a usable width (a text blob)
  ckSmallInt,      // 16 bits
  ckInteger,       // 32 bits
  ckLargeInt,      // 64 bits
  ckFloat,         // IEEE double
  ckBcd,           // Precision digits, Scale of them after the point
  ckSqlTimeStamp,  // date and time
  ckDate,
  ckTime,
  ckBoolean,
  ckBlob,
};

struct TColumnType {
  TColumnKind Kind = ckUnknown;
  int Width = 0;      // strings: declared length (0 = none declared)
  int Precision = 0;  // BCD: total digits (0 = none declared)
  int Scale = 0;      // BCD: digits after the point

  bool operator==(const TColumnType&) const = default;
};

// Largest BCD precision a packet field carries.
constexpr int kMaxBcdPrecision = 32;

// Reads a declared type. Letter case and blanks do not matter; lengths,
// precision and scale come from the parentheses. Unknown or empty: ckUnknown.
TColumnType ColumnTypeFromDecl(std::string_view declared);

// Short text of a kind for messages and tests ("String", "BCD", ...).
const char* ColumnKindName(TColumnKind kind);
