/*
 * Turns the visible fields of a data set into an .xlsx file through libxlsxwriter and hands the
 * file to an opener. ExportDataset drives it all: it picks the columns, repairs the sheet name,
 * reserves a file name, lets WriteSheet fill the sheet, closes the workbook and has WorkbookFault
 * read the result back. Closing is the step that writes the file, so the check can only follow it.
 * A failure up to and including that check removes the file and throws; a failure to open it
 * throws too but keeps the file.
 */
#include "report/scExcelExport.h"

#include <QDesktopServices>
#include <QDir>
#include <QString>
#include <QTemporaryFile>
#include <QUrl>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include <xlsxwriter.h>
#include <zlib.h>

#include "platform/db/DB.h"
#include "platform/forms/Forms.h"
#include "platform/rtl/SysUtils.h"

namespace {

// In UTF-8 the bytes after a character's first one have the top bits 10. "售" is E5 94 AE: E5 masks
// to C0 and starts the character, while 94 and AE mask to 80 and continue it.
bool IsUtf8Continuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// These are all ASCII, and the bytes of a multi-byte UTF-8 character are 0x80 or above, so testing
// byte by byte cannot hit the middle of a character.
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

// Closing also writes the file and frees the workbook, so it must happen once. ExportDataset
// therefore releases the pointer wherever it closes the workbook itself.
struct WorkbookCloser {
  void operator()(lxw_workbook* wb) const {
    if (wb) workbook_close(wb);
  }
};

using CellKind = TscExcelExport::TCellKind;

// Types not listed here, dates among them, are exported as their display text.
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
  // Opening creates the file and so reserves its unique name. Without this setting the file would
  // vanish when the object goes at return; with it, the caller must remove the file if the export
  // fails.
  file.setAutoRemove(false);
  if (!file.open()) {
    throw Exception("无法在 " + dir.toStdString() + " 建立工作簿文件：" + file.errorString().toStdString());
  }
  return file.fileName().toStdString();
}

// Reads a little-endian number of at most four bytes: 50 4B 05 06 gives 0x06054b50. There is no
// bounds check, so callers make sure first that the bytes lie within b.
uint32_t Le(const std::string& b, size_t at, int bytes) {
  uint32_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(b[at + static_cast<size_t>(i)]);
  return v;
}

// The name of the root element of an XML text, and whether its start tag
// closes itself.
bool RootElement(std::string_view xml, std::string& name, bool& selfClosing) {
  size_t at = 0;
  while ((at = xml.find('<', at)) != std::string_view::npos) {
    // Skips the XML declaration and markup starting with "<!", so in a text beginning <?xml
    // ...?><worksheet ...> the second "<" yields the name "worksheet".
    if (at + 1 < xml.size() && (xml[at + 1] == '?' || xml[at + 1] == '!')) {
      ++at;
      continue;
    }
    const size_t end = xml.find_first_of(" \t\r\n/>", at + 1);
    const size_t close = xml.find('>', at);
    if (end == std::string_view::npos || close == std::string_view::npos) return false;
    name = std::string(xml.substr(at + 1, end - at - 1));
    selfClosing = xml[close - 1] == '/';
    return !name.empty();
  }
  return false;
}

// libxlsxwriter stages each part of a workbook in a temporary file and does
// not notice when writing one fails (a full disk), so a part can reach the
// workbook cut short while the close reports success. Reads the written
// file back: every XML part must be whole, up to its root's end tag.
// Answers the first fault found, or "" when the workbook is whole.
std::string WorkbookFault(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string zip((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Catches a file that could not be opened, which leaves the stream failed without being at its
  // end.
  if (!in.good() && !in.eof()) return "无法读回工作簿";
  // End of the central directory: its signature within the last 64 KiB + 22 bytes.
  size_t eocd = std::string::npos;
  // The record has 22 fixed bytes and may be followed by a comment of up to 65535, hence the
  // backward search. The break at 0 keeps the unsigned index from wrapping.
  for (size_t i = zip.size() >= 22 ? zip.size() - 22 : 0; zip.size() >= 22; --i) {
    if (Le(zip, i, 4) == 0x06054b50u) {
      eocd = i;
      break;
    }
    if (i == 0 || zip.size() - i > 0xFFFF + 22) break;
  }
  if (eocd == std::string::npos) return "工作簿不完整（没有目录）";
  const uint32_t entries = Le(zip, eocd + 10, 2);
  size_t at = Le(zip, eocd + 16, 4);
  for (uint32_t e = 0; e < entries; ++e) {
    if (at + 46 > zip.size() || Le(zip, at, 4) != 0x02014b50u) return "工作簿目录损坏";
    const uint32_t method = Le(zip, at + 10, 2);
    const uint32_t packed = Le(zip, at + 20, 4);
    const uint32_t size = Le(zip, at + 24, 4);
    const uint32_t nameLen = Le(zip, at + 28, 2);
    const uint32_t extraLen = Le(zip, at + 30, 2);
    const uint32_t commentLen = Le(zip, at + 32, 2);
    const uint32_t local = Le(zip, at + 42, 4);
    if (at + 46 + nameLen > zip.size()) return "工作簿目录损坏";
    const std::string name = zip.substr(at + 46, nameLen);
    // Moves on to the next directory entry now, so that each continue below can simply go on with
    // the loop.
    at += 46 + nameLen + extraLen + commentLen;
    if (local + 30 > zip.size() || Le(zip, local, 4) != 0x04034b50u) return "工作簿部件 " + name + " 损坏";
    // The local header has its own name and extra lengths, which may differ from those in the
    // directory, so the data offset is worked out from the local ones.
    const size_t data = local + 30 + Le(zip, local + 26, 2) + Le(zip, local + 28, 2);
    if (data > zip.size() || zip.size() - data < packed) return "工作簿部件 " + name + " 不完整";
    // The head (for the root element) and the tail of the part; the
    // middle is inflated through a small buffer and dropped.
    constexpr size_t kHead = 4096, kTail = 256;
    std::string head, tail;
    // The tail is trimmed to its last 256 bytes whenever it passes 512, so memory stays small
    // however large the part is.
    auto take = [&](const char* p, size_t n) {
      if (head.size() < kHead) head.append(p, std::min(n, kHead - head.size()));
      tail.append(p, n);
      if (tail.size() > 2 * kTail) tail.erase(0, tail.size() - kTail);
    };
    if (method == 0) {
      take(zip.data() + data, packed);
    } else if (method == 8) {
      z_stream z{};
      // Negative window bits select raw deflate, since ZIP parts carry no zlib header.
      if (inflateInit2(&z, -MAX_WBITS) != Z_OK) return "zlib";
      z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(zip.data() + data));
      z.avail_in = packed;
      char buffer[65536];
      int rc = Z_OK;
      while (rc == Z_OK) {
        z.next_out = reinterpret_cast<Bytef*>(buffer);
        z.avail_out = sizeof buffer;
        rc = inflate(&z, Z_NO_FLUSH);
        take(buffer, sizeof buffer - z.avail_out);
        // A full output buffer may mean that more output is pending even with the input used up,
        // so only spare room here proves the stream ended early.
        if (rc == Z_OK && z.avail_in == 0 && z.avail_out != 0) break;  // input used up, no end
      }
      const bool whole = rc == Z_STREAM_END && z.total_out == size;
      inflateEnd(&z);
      if (!whole) return "工作簿部件 " + name + " 损坏";
    } else {
      continue;
    }
    const bool xml = name.size() > 4 &&
                     (name.compare(name.size() - 4, 4, ".xml") == 0 || name.compare(name.size() - 5, 5, ".rels") == 0);
    if (!xml) continue;
    std::string root;
    bool selfClosing = false;
    if (!RootElement(head, root, selfClosing)) return "工作簿部件 " + name + " 不完整";
    // A self-closing root has no end tag to look for.
    if (selfClosing) continue;
    size_t end = tail.size();
    while (end > 0 && std::string_view(" \t\r\n").find(tail[end - 1]) != std::string_view::npos) --end;
    // A part staged incompletely can still be packed and inflate to its recorded size. Only the
    // missing end tag, such as </worksheet>, shows that its text was cut.
    const std::string endTag = "</" + root + ">";
    if (end < endTag.size() || tail.compare(end - endTag.size(), endTag.size(), endTag) != 0)
      return "工作簿部件 " + name + " 不完整";
  }
  return "";
}

}  // namespace

size_t WorksheetNameLength(std::string_view name) {
  size_t chars = 0;
  for (char c : name)
    if (!IsUtf8Continuation(static_cast<unsigned char>(c))) ++chars;
  return chars;
}

std::string ValidWorksheetName(std::string_view name) {
  std::string out;
  size_t chars = 0;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (!IsUtf8Continuation(c)) {
      // The cut comes at the first byte of the 32nd character, so the 31st keeps all its bytes.
      if (chars == kMaxWorksheetNameChars) break;
      ++chars;
    }
    out.push_back(IsForbiddenInSheetName(name[i]) ? '_' : name[i]);
  }
  // The ends are checked after the cut, because cutting can leave an apostrophe last. A lone
  // apostrophe becomes "_".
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

// Throws without cleaning up; ExportDataset closes the workbook and removes the file.
void TscExcelExport::WriteSheet(lxw_workbook* wb, const std::vector<TExportColumn>& columns, int rows,
                                const std::string& path) {
  lxw_worksheet* ws = workbook_add_worksheet(wb, sheet_name_.c_str());
  if (!ws) throw Exception("工作表名称 \"" + sheet_name_ + "\" 无效。");
  lxw_format* format = workbook_add_format(wb);
  format_set_font_name(format, FontName.c_str());

  for (size_t c = 0; c < columns.size(); ++c) {
    worksheet_write_string(ws, 0, static_cast<lxw_col_t>(c), columns[c].field->DisplayLabel().c_str(), format);
  }

  // Row-scoped reads: the cursor stays where it is and no control hears of the export.
  for (int r = 0; r < rows; ++r) {
    const auto row = static_cast<lxw_row_t>(r + 1);
    Dataset->WithRow(r, [&] {
      for (size_t c = 0; c < columns.size(); ++c) {
        const TField* f = columns[c].field;
        // A null leaves its cell empty, so it stays distinct from a zero.
        if (f->IsNull()) continue;
        const auto col = static_cast<lxw_col_t>(c);
        const lxw_error written = columns[c].kind == CellKind::kNumber
                                      ? worksheet_write_number(ws, row, col, f->AsFloat(), format)
                                      : worksheet_write_string(ws, row, col, f->DisplayText().c_str(), format);
        if (written != LXW_NO_ERROR) {
          // r counts from 0 and the titles take the first row, so r = 0 is reported as row 2, as
          // the spreadsheet shows it.
          throw Exception("无法写入工作簿 " + path + "：第 " + std::to_string(r + 2) + " 行字段 " + f->FieldName() +
                          "：" + LxwText(written));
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
  // The title row takes one of the 1048576 rows, so 1048575 records still fit. Checking before the
  // file is reserved means a refusal leaves nothing on disk.
  if (static_cast<int64_t>(rows) + 1 > static_cast<int64_t>(LXW_ROW_MAX)) {
    throw Exception("数据有 " + std::to_string(rows) + " 行，超出工作表能容纳的 " + std::to_string(LXW_ROW_MAX - 1) +
                    " 行。");
  }
  sheet_name_ = ValidWorksheetName(WorksheetName);
  const std::string path = NewWorkbookPath(OutputFolder);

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
  // The library's own error is reported first; the file is read back only when the close claims
  // success.
  const std::string fault = closed != LXW_NO_ERROR ? LxwText(closed) : WorkbookFault(path);
  if (!fault.empty()) {
    // A full disk, say: what was written is no workbook and goes.
    std::remove(path.c_str());
    throw Exception("无法写入工作簿 " + path + "：" + fault);
  }
  // Set only once the workbook has passed the check, so a failed export leaves the previous path
  // in FileName(), while SheetName() has already changed.
  file_name_ = path;
  // An empty Opener counts as a failure to open. With ExcelVisible false the opener is not called
  // at all.
  if (ExcelVisible && !(Opener && Opener(path))) {
    throw Exception("没有可以打开工作簿的电子表格程序。工作簿已写到：" + path);
  }
}

// Nothing is left to release, since ExportDataset closes the workbook before it returns or throws.
void TscExcelExport::Disconnect() {}
