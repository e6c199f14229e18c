#include "report/scExcelExport.h"

#include <QDesktopServices>
#include <QDir>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>
#include <cstdio>
#include <memory>
#include <vector>

#include <xlsxwriter.h>

#include "platform/db/DB.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

namespace {

constexpr size_t kMaxSheetNameChars = 31;

bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

bool IsForbiddenInSheetName(char c) {
  switch (c) {
    case ':':
    case '\\':
    case '/':
    case '?':
    case '*':
    case '[':
    case ']':
      return true;
    default:
      return false;
  }
}

std::string LxwText(lxw_error code) { return lxw_strerror(code); }

struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb) workbook_close(wb);
  }
};

using CellKind = TscExcelExport::TCellKind;

CellKind KindOf(const TField* field) {
  switch (field->DataType()) {
    case ftSmallint:
    case ftInteger:
    case ftWord:
    case ftFloat:
    case ftCurrency:
    case ftBCD:
    case ftAutoInc:
    case ftLargeint:
    case ftFMTBcd:
      return CellKind::kNumber;
    default:
      return CellKind::kText;
  }
}

std::string NewWorkbookPath(const std::string& folder) {
  const QString dir = folder.empty() ? QDir::tempPath() : QString::fromStdString(folder);
  QTemporaryFile file(dir + QStringLiteral("/Tallyrun-XXXXXX.xlsx"));
  file.setAutoRemove(false);
  if (!file.open()) {
    throw Exception("无法在 " + dir.toStdString() + " 建立工作簿文件：" +
                    file.errorString().toStdString());
  }
  return file.fileName().toStdString();
}

}  // namespace

std::string ValidWorksheetName(std::string_view name) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!IsUtf8Continuation(c)) {
      if (chars == kMaxSheetNameChars) break;
      ++chars;
    }
    out.push_back(IsForbiddenInSheetName(name[i]) ? '_' : name[i]);
  }
  if (!out.empty() && out.front() == '\'') out.front() = '_';
  if (!out.empty() && out.back() == '\'') out.back() = '_';
  if (out.empty()) out = "Sheet1";
  return out;
}

bool OpenWithDesktop(const std::string& path) {
  return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(path)));
}

TscExcelExport::TscExcelExport() : Opener(OpenWithDesktop) {}

TscExcelExport::~TscExcelExport() = default;

void TscExcelExport::WriteSheet(lxw_workbook* wb, const std::vector<TExportColumn>& columns, int rows,
                                const std::string& path) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet_name_.c_str());
  if (!ws) throw Exception("工作表名称 \"" + sheet_name_ + "\" 无效。");
  lxw_format* format = workbook_add_format(wb);
  format_set_font_name(format, FontName.c_str());

  for (size_t c = 0; c < columns.size(); ++c) {
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].field->DisplayLabel().c_str(),
                           format);
  }

  // Row-scoped reads: the cursor stays where it is and no control hears of the export.
  for (int r = 0; r < rows; ++r) {
    const auto row = static_cast<lxw_row_t>(r + 1);
    Dataset->WithRow(r, [&] {
      for (size_t c = 0; c < columns.size(); ++c) {
        const TField* f = columns[c].field;
        if (f->IsNull()) continue;
        const auto col = static_cast<lxw_col_t>(c);
        const lxw_error written =
            columns[c].kind == CellKind::kNumber
                ? worksheet_write_number(ws, row, col, f->AsFloat(), format)
                : worksheet_write_string(ws, row, col, f->DisplayText().c_str(), format);
        if (written != LXW_NO_ERROR) {
          throw Exception("无法写入工作簿 " + path + "：第 " + std::to_string(r + 2) + " 行字段 " +
                          f->FieldName() + "：" + LxwText(written));
        }
      }
    });
  }

}

void TscExcelExport::ExportDataset() {
  if (!Dataset) throw Exception("导出失败：没有指定数据集。");
  THourglassCursor hourglass;

  std::vector<TExportColumn> columns;
  const TFields& fields = Dataset->Fields();
  for (int i = 0; i < fields.Count(); ++i) {
    TField* f = fields[i];
    if (f->Visible()) columns.push_back({f, KindOf(f)});
  }

  const int rows = Dataset->RecordCount();
  if (static_cast<int64_t>(rows) + 1 > static_cast<int64_t>(LXW_ROW_MAX)) {
    throw Exception("数据有 " + std::to_string(rows) + " 行，超出工作表能容纳的 " +
                    std::to_string(LXW_ROW_MAX - 1) + " 行。");
  }
  sheet_name_ = ValidWorksheetName(WorksheetName);
  const std::string path = NewWorkbookPath(OutputFolder);
  file_name_ = path;

  lxw_workbook_options options{};
  options.constant_memory = LXW_FALSE;
  std::unique_ptr<lxw_workbook, WorkbookCloser> wb(workbook_new_opt(path.c_str(), &options));
  try {
    if (!wb) throw Exception("无法建立工作簿 " + path + "。");
    WriteSheet(wb.get(), columns, rows, path);
  } catch (...) {
    // A workbook cut short is no export: nothing half-written is left behind.
    if (wb) workbook_close(wb.release());
    std::remove(path.c_str());
    throw;
  }

  const lxw_error closed = workbook_close(wb.release());
  if (closed != LXW_NO_ERROR) {
    throw Exception("无法写入工作簿 " + path + "：" + LxwText(closed));
  }
  if (ExcelVisible && !(Opener && Opener(path))) {
    throw Exception("没有可以打开工作簿的电子表格程序。工作簿已写到：" + path);
  }
}

void TscExcelExport::Disconnect() {}
