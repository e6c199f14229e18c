// Reads back a workbook (.xlsx) that a test had written: the sheet names and
// the cells of the first sheet, with shared strings resolved. It unpacks the
// zip file itself (stored and deflated entries), so it checks the written
// file independently of the writer.
#pragma once

#include <string>
#include <vector>

struct WorkbookContent {
  std::vector<std::string> sheet_names;
  // Cells of the first sheet by row, each row as its cell texts in column
  // order ("" for a column without a cell).
  std::vector<std::vector<std::string>> rows;
  // Whether each cell of `rows` holds a number.
  std::vector<std::vector<bool>> numeric;
};

// An unreadable file or one that is no zip file gives an empty content.
WorkbookContent ReadWorkbook(const std::string& path);
