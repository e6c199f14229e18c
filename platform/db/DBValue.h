// Values of fields (internal to platform/db): the one rule by which a text
// or a variant becomes what a field's cell holds (DB.h states it at
// TField's value access), what a cell gives back as a variant, the text of
// Booleans and dates as fields read them, and number display formats.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/db/DB.h"
#include "platform/db/DBStore.h"

// A Boolean text: True, T, Yes, Y or 1, False, F, No, N or 0, any letter
// case, blanks around it ignored.
bool ParseBoolText(std::string_view text, bool& value);

// A date-time text as a field of date type `type` reads it: a date with an
// optional time (yyyy-mm-dd[ hh:nn[:ss[.zzz]]]); for a time field also a
// time alone (hh:nn[:ss[.zzz]]). Blanks around it are ignored.
bool TextToDateTime(TFieldType type, std::string_view text, TDateTime& value);

// A text as the number that a numeric, date or Boolean field compares with
// (Locate, Lookup, filter literals): a Boolean text as 1 or 0, a date-time
// text as its OLE date, any other as a number.
bool TextToNumber(TFieldType type, std::string_view text, double& value);

// Whether `v` is a string (or OLE string) variant, not an array.
bool IsStringVariant(const Variant& v);

// Stores `v` for field `f` in `cell` of `store` (whose arena takes a long
// string), by the rule DB.h states. Raises EConvertError for a text that
// is not of the field's type, EDatabaseError for a value out of the
// field's range or a field that holds no values.
void VariantToCell(const TField& f, const Variant& v, TRecordStore& store, TCell& cell);

// The variant a cell of a field of `type` reads as (DB.h, TField::AsVariant).
Variant CellToVariant(TFieldType type, const TRecordStore& store, const TCell& cell);

// Formats `v` by a numeric format: 0 and # digit places, '.', ',' for
// thousands, other characters (and quoted text) copied. Sections after ';'
// give the negative and zero forms.
std::string FormatFloatText(std::string_view format, double v);
