// Locate, Lookup and lookup fields (internal to platform/db): whether a
// row matches key values, and the hashed index by which Lookup and lookup
// fields find the first matching row in view.
//
// Matching: a null value matches a null field only; text fields compare as
// texts (options: case-insensitive, partial key); numeric, date and Boolean
// fields compare as numbers, a text value read for the field by the rule of
// DB.h (TextToNumber); anything else matches nothing.
#pragma once

#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/db/DB.h"
#include "platform/db/DBEngine.h"

// Values for `fields` key fields: `values`, or the elements of a variant
// array of variants given as the one value of several fields.
std::vector<Variant> ExpandKeyValues(size_t fields, const std::vector<Variant>& values);

// Whether row `row` of the engine's store matches `values` in `fields`.
bool RowMatches(TDataSetEngine& e, uint32_t row, const std::vector<TField*>& fields, const std::vector<Variant>& values,
                TLocateOptions options);

// Keys of the lookup index: per key field a tag and the value as Locate
// compares it (the text of a string field, the number of a numeric, date
// or Boolean field; '0' for null), so that equal keys are exactly the
// matches of RowMatches without options.
struct TLookupIndex {
  std::vector<TField*> fields;
  uint64_t change_count = 0;
  const TRecordStore* store = nullptr;
  const uint32_t* view = nullptr;
  size_t view_size = 0;
  std::unordered_map<std::string, uint32_t> rows;  // key -> first row in view order
};

// Whether Lookup can answer for these key fields through its index.
bool IndexableKeys(const std::vector<TField*>& fields);
// The engine's index by `fields`, made anew when the rows or the view changed.
const TLookupIndex& LookupIndexOf(TDataSetEngine& e, const std::vector<TField*>& fields);
// The key part of a value looked for in field f; false when it matches no row.
bool ValueKey(const TField* f, const Variant& v, std::string& key);

// One lookup field of a pass over the rows, its names resolved once.
struct TLookupPlan {
  TField* field;
  TDataSet* dataset;                 // the lookup data set
  std::vector<TField*> keys;         // this data set's key fields
  std::vector<TField*> lookup_keys;  // the lookup data set's key fields
  TField* result;
  bool indexed;
};
// The lookup fields of `ds` whose lookup data set is open.
std::vector<TLookupPlan> MakeLookupPlan(const TDataSet& ds);
// The value of lookup field p.field for the row its data set's fields read.
Variant LookupFieldValue(const TLookupPlan& p);
