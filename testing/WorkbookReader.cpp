/*
 * Turns an .xlsx file into rows of cell texts in two stages: the zip is unpacked whole into
 * memory, then three of its XML parts are parsed in turn. The shared strings must be read before
 * the sheet, whose cells refer to them by index. An absent part parses as empty text and adds
 * nothing to the result.
 */
#include "testing/WorkbookReader.h"

#include <zlib.h>
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QXmlStreamReader>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <map>

namespace {

// The entries of a zip file by name, each inflated.
std::map<std::string, std::string> ReadZip(const std::string& path) {
  std::map<std::string, std::string> entries;
  QFile f(QString::fromStdString(path));
  if (!f.open(QIODevice::ReadOnly)) return entries;
  const QByteArray all = f.readAll();
  const auto* p = reinterpret_cast<const unsigned char*>(all.constData());
  const size_t n = static_cast<size_t>(all.size());
  // Little-endian reads that give 0 past the end of the file, so a signature test there simply
  // fails.
  auto u16 = [&](size_t o) { return o + 2 <= n ? static_cast<uint32_t>(p[o] | (p[o + 1] << 8)) : 0u; };
  auto u32 = [&](size_t o) { return u16(o) | (u16(o + 2) << 16); };
  // The end of the central directory: its signature, searched from the end.
  size_t eocd = std::string::npos;
  for (size_t i = n >= 22 ? n - 22 : 0; n >= 22; --i) {
    if (u32(i) == 0x06054b50u) {
      eocd = i;
      break;
    }
    // i is unsigned, so the search has to stop at 0 before --i wraps round.
    if (i == 0) break;
  }
  if (eocd == std::string::npos) return entries;
  const uint32_t count = u16(eocd + 10);
  size_t at = u32(eocd + 16);
  for (uint32_t e = 0; e < count && at + 46 <= n && u32(at) == 0x02014b50u; ++e) {
    const uint32_t method = u16(at + 10), packed = u32(at + 20), size = u32(at + 24);
    const uint32_t name_len = u16(at + 28), extra = u16(at + 30), comment = u16(at + 32);
    const size_t local = u32(at + 42);
    if (at + 46 + name_len > n || local + 30 > n) break;
    const std::string name(reinterpret_cast<const char*>(p + at + 46), name_len);
    // The lengths come from the local header, since its extra field may differ from the central
    // one. With a 15-byte name and no extra field, the data starts at local + 45.
    const size_t data = local + 30 + u16(local + 26) + u16(local + 28);
    if (data > n || n - data < packed) break;
    std::string out(size, '\0');
    if (method == 0) {
      std::memcpy(out.data(), p + data, std::min<size_t>(size, packed));
    } else {
      z_stream z{};
      // Negative window bits select raw deflate: zip entries carry no zlib header.
      inflateInit2(&z, -MAX_WBITS);
      z.next_in = const_cast<Bytef*>(p + data);
      z.avail_in = packed;
      z.next_out = reinterpret_cast<Bytef*>(out.data());
      z.avail_out = size;
      inflate(&z, Z_FINISH);
      out.resize(z.total_out);
      inflateEnd(&z);
    }
    entries[name] = out;
    at += 46 + name_len + extra + comment;
  }
  return entries;
}

// The column index of a cell reference such as "B7" or "AA12" (0 for "A").
size_t ColumnOf(const QString& ref) {
  size_t col = 0;
  for (const QChar ch : ref) {
    if (ch < QLatin1Char('A') || ch > QLatin1Char('Z')) break;
    // Letters count as digits 1 to 26, so "AA12" gives 1, then 1 * 26 + 1 = 27, returned as index
    // 26.
    col = col * 26 + static_cast<size_t>(ch.unicode() - 'A' + 1);
  }
  return col == 0 ? 0 : col - 1;
}

}  // namespace

WorkbookContent ReadWorkbook(const std::string& path) {
  WorkbookContent wb;
  auto zip = ReadZip(path);
  QXmlStreamReader book(QByteArray::fromStdString(zip["xl/workbook.xml"]));
  while (!book.atEnd()) {
    if (book.readNext() == QXmlStreamReader::StartElement && book.name() == QStringLiteral("sheet")) {
      wb.sheet_names.push_back(book.attributes().value(QStringLiteral("name")).toString().toStdString());
    }
  }
  std::vector<std::string> shared;
  QXmlStreamReader sst(QByteArray::fromStdString(zip["xl/sharedStrings.xml"]));
  while (!sst.atEnd()) {
    sst.readNext();
    // Each si is one index; the t runs inside it are joined, so text split by formatting stays one
    // string.
    if (sst.isStartElement() && sst.name() == QStringLiteral("si")) shared.emplace_back();
    if (sst.isStartElement() && sst.name() == QStringLiteral("t") && !shared.empty())
      shared.back() += sst.readElementText().toStdString();
  }
  QXmlStreamReader sheet(QByteArray::fromStdString(zip["xl/worksheets/sheet1.xml"]));
  std::string type;
  size_t col = 0;
  while (!sheet.atEnd()) {
    sheet.readNext();
    if (!sheet.isStartElement()) continue;
    if (sheet.name() == QStringLiteral("row")) {
      wb.rows.emplace_back();
      wb.numeric.emplace_back();
    } else if (sheet.name() == QStringLiteral("c")) {
      // type and col are kept for the v element that follows inside this cell. A cell without v
      // stores nothing.
      type = sheet.attributes().value(QStringLiteral("t")).toString().toStdString();
      col = ColumnOf(sheet.attributes().value(QStringLiteral("r")).toString());
    } else if (sheet.name() == QStringLiteral("v") && !wb.rows.empty()) {
      const std::string v = sheet.readElementText().toStdString();
      auto& row = wb.rows.back();
      auto& num = wb.numeric.back();
      // Both vectors grow together to keep their indexes paired: C1 as the first value (col 2)
      // makes three entries, the first two "" and false.
      if (row.size() <= col) {
        row.resize(col + 1);
        num.resize(col + 1);
      }
      if (type == "s") {
        const size_t index = std::stoul(v);
        row[col] = index < shared.size() ? shared[index] : std::string();
      } else {
        row[col] = v;
      }
      // A cell without a t attribute is a number by default.
      num[col] = type.empty() || type == "n";
    }
  }
  return wb;
}
