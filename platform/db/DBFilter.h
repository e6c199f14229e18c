// Filter expressions of data sets (internal to platform/db): parsing the
// filter text and judging one row.
#pragma once

#include <memory>
#include <string_view>

#include "platform/db/DB.h"

struct TFilterNode;

// Parses `text`; raises EDatabaseError naming what is wrong and where.
std::shared_ptr<TFilterNode> ParseFilter(std::string_view text);
// Resolves the field names of `node` in `dataset`; raises EDatabaseError
// "Field 'X' not found" for an unknown one.
void BindFilter(TFilterNode& node, const TDataSet& dataset);
// Judges the row the fields of the bound data set currently read. Raises
// EDatabaseError when a literal does not convert to a field's type.
bool EvalFilter(const TFilterNode& node, TFilterOptions options);
