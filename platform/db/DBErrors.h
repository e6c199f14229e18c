// Error texts of the data set engine (internal to platform/db): the
// prefixes that name a data set ("cdsOrders: ") and a field ("Field 'X'"),
// made in one place for every throw.
#pragma once

#include <string>
#include <string_view>

#include "platform/db/DB.h"

// "<name>: " for a data set with a name, "" for one without.
inline std::string DataSetPrefix(const TDataSet& ds) { return ds.Name().empty() ? std::string() : ds.Name() + ": "; }

// "Field 'X'".
inline std::string FieldText(std::string_view name) { return "Field '" + std::string(name) + "'"; }

// EDatabaseError "<data set prefix><what>".
inline EDatabaseError DataSetError(const TDataSet& ds, const std::string& what) {
  return EDatabaseError(DataSetPrefix(ds) + what);
}

// EDatabaseError "Field 'X'<rest>" (`rest` brings its own leading space or colon).
inline EDatabaseError FieldError(std::string_view name, const std::string& rest) {
  return EDatabaseError(FieldText(name) + rest);
}
