// The spreadsheet export: writes the visible fields of a data set into a new
// workbook (titles in row 1, the rows in the data set's order from row 2)
// and opens it in the desktop's spreadsheet program.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

class TDataSet;
class TField;
struct lxw_workbook;

enum class TscConnectTo { ctNewExcel };

class TscExcelExport {
 public:
  // Opens the written workbook; answers false when nothing could open it.
  using TOpener = std::function<bool(const std::string& path)>;

  TscExcelExport();
  ~TscExcelExport();
  TscExcelExport(const TscExcelExport&) = delete;
  TscExcelExport& operator=(const TscExcelExport&) = delete;

  // Open the workbook once written (the spreadsheet program shows it).
  bool ExcelVisible = false;
  // The rows to export; not owned.
  TDataSet* Dataset = nullptr;
  // Name of the one worksheet. A name no workbook can hold is repaired
  // (see ValidWorksheetName); the name used is SheetName() afterwards.
  std::string WorksheetName;
  TscConnectTo ConnectTo = TscConnectTo::ctNewExcel;
  // Font of titles and data.
  std::string FontName = "MS Sans Serif";
  // Folder of the new workbook; empty means the system's temporary folder.
  std::string OutputFolder;
  // Opens the workbook; by default the desktop's program for .xlsx files.
  TOpener Opener;

  // Writes a new workbook from Dataset and, when ExcelVisible, opens it.
  // Throws Exception when there is no data set, when the workbook cannot
  // be written, or when nothing opens it (the message then names the file,
  // which stays where it was written).
  void ExportDataset();
  // Lets go of the workbook. The written file stays.
  void Disconnect();

  // Path of the last workbook written, empty before the first export.
  const std::string& FileName() const { return file_name_; }
  // The worksheet name the last export used.
  const std::string& SheetName() const { return sheet_name_; }

  // How one exported column writes its cells.
  enum class TCellKind { kText, kNumber };
  struct TExportColumn {
    TField* field;
    TCellKind kind;
  };

 private:
  void WriteSheet(lxw_workbook* wb, const std::vector<TExportColumn>& columns, int rows, const std::string& path);

  std::string file_name_;
  std::string sheet_name_;
};

// The most characters a worksheet name may have.
inline constexpr size_t kMaxWorksheetNameChars = 31;

// The length of a worksheet name as a workbook counts it: in characters
// (of the UTF-8 text), not bytes.
size_t WorksheetNameLength(std::string_view name);

// A worksheet name a workbook accepts: each of : \ / ? * [ ] and an
// apostrophe at either end becomes "_", the name is cut to 31 characters,
// and an empty name becomes "Sheet1". A valid name comes back unchanged.
std::string ValidWorksheetName(std::string_view name);

// The default opener: QDesktopServices::openUrl on the file's URL.
bool OpenWithDesktop(const std::string& path);
