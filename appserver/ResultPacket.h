// Turns the rows of a query into a data packet (binary form).
//
// Each column becomes one field. Its kind comes from the declared type
// (ColumnTypes.h); the values then decide what the declaration leaves open
// and where a value does not fit, so that nothing is lost:
//   - strings get the declared width, or the longest value's byte count in
//     the wire code page when that is longer (or nothing was declared);
//     values beyond 65535 bytes make the field a memo;
//   - integers grow from 16 to 32 to 64 bits as the values need; a
//     fractional value makes the field a float;
//   - BCD keeps the declared scale (values are rounded half away from zero
//     to it, as an SQL server stores NUMERIC(p,s)) and grows its precision
//     up to 32 digits when a value has more integer digits; NUMERIC without
//     precision takes the scale of its values;
//   - time stamps and dates are read from the texts "yyyy-mm-dd",
//     "yyyy-mm-dd hh:nn[:ss[.zzz]]" ('T' or '/' accepted) or from Julian day
//     numbers, SQLite's own forms;
//   - a value that fits none of this (say the text "n/a" in an INTEGER
//     column) makes the field a string holding every value's text.
// Columns without a declared type are chosen from the values: integers,
// floats, strings or blobs. Duplicate column names get "_1", "_2", ...
#pragma once

#include <string>

#include "appserver/AppDatabase.h"
#include "appserver/ColumnTypes.h"

struct TDataPacket;

// The field type a column gets once its values are seen.
TColumnType ResolveColumnType(const TSqlResult& result, size_t column);

// The packet model and its bytes.
TDataPacket BuildResultModel(const TSqlResult& result);
std::string BuildResultPacket(const TSqlResult& result);

// Decimal text of `text` ([-+]digits[.digits][e[-+]digits]) rounded half away
// from zero to `scale` places; false when it is no number.
bool DecimalText(std::string_view text, int scale, std::string& out);
