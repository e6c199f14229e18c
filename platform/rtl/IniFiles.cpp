/*
 * Answers each query by reading the whole profile file again: its bytes are read up to the size
 * cap and decoded, then split into a flat list of section and key lines in file order. Lookups
 * walk that list, tracking whether the section they are in is the wanted one. Only the file name
 * outlives a call, so two reads may see different contents.
 */
#include "platform/rtl/IniFiles.h"

#include <fstream>
#include <vector>

#include "platform/rtl/CodePage.h"
#include "platform/rtl/SysUtils.h"

namespace {

struct IniLine {
  bool isSection = false;
  std::string name;   // section or key name, trimmed
  std::string value;  // for keys: the raw text after '=', trimmed
};

std::string ReadFileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return {};
  std::string bytes;
  char buf[65536];
  while (in && bytes.size() < TIniFile::kMaxFileBytes) {
    in.read(buf, static_cast<std::streamsize>(sizeof buf));
    // The last read usually falls short and puts the stream in a failed state, yet its bytes
    // count, so gcount decides.
    const std::streamsize got = in.gcount();
    if (got <= 0) break;
    bytes.append(buf, static_cast<size_t>(got));
  }
  if (bytes.size() > TIniFile::kMaxFileBytes) bytes.resize(TIniFile::kMaxFileBytes);
  // After a read error the part already read is dropped, so that it does not pass for the whole
  // file.
  if (in.bad()) return {};
  return DecodeLocalText(bytes);
}

std::vector<IniLine> Parse(const std::string& path) {
  const std::string text = ReadFileText(path);
  std::vector<IniLine> out;
  size_t i = 0;
  while (i < text.size()) {
    // Either character ends a line, so CR LF yields an extra empty line, which is skipped below.
    size_t e = text.find_first_of("\r\n", i);
    if (e == std::string::npos) e = text.size();
    const std::string line = Trim(std::string_view(text).substr(i, e - i));
    i = e + 1;
    if (line.empty()) continue;
    IniLine l;
    if (line.front() == '[') {
      const size_t close = line.find(']');
      l.isSection = true;
      // Without a closing bracket the rest of the line is the name: "[abc" gives "abc".
      l.name = Trim(std::string_view(line).substr(1, close == std::string::npos ? std::string::npos : close - 1));
      out.push_back(std::move(l));
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string::npos) continue;
    l.name = Trim(std::string_view(line).substr(0, eq));
    l.value = Trim(std::string_view(line).substr(eq + 1));
    out.push_back(std::move(l));
  }
  return out;
}

// Finds the key in the first section of that name that holds it.
const IniLine* FindKey(const std::vector<IniLine>& lines, std::string_view section, std::string_view ident) {
  bool inSection = false;
  const std::string sec = Trim(section);
  const std::string key = Trim(ident);
  for (const IniLine& l : lines) {
    if (l.isSection) {
      // Decided anew at each header, so a later section of the same name is searched too.
      inSection = SameText(l.name, sec);
    } else if (inSection && SameText(l.name, key)) {
      return &l;
    }
  }
  return nullptr;
}

// Cuts UTF-8 text to at most `max` characters.
std::string CutChars(const std::string& s, size_t max) {
  size_t chars = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    // Bytes of the form 10xxxxxx continue a character. Cutting only before a lead byte keeps
    // characters whole: with max 1, two three-byte characters give the first 3 bytes.
    if ((static_cast<unsigned char>(s[i]) & 0xC0) != 0x80) {
      if (chars == max) return s.substr(0, i);
      ++chars;
    }
  }
  return s;
}

std::string Unquote(const std::string& v) {
  // The length check keeps a lone quote from pairing with itself.
  if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front())
    return v.substr(1, v.size() - 2);
  return v;
}

}  // namespace

std::string TIniFile::ReadString(std::string_view section, std::string_view ident, std::string_view def) const {
  const std::vector<IniLine> lines = Parse(fileName_);
  const IniLine* l = FindKey(lines, section, ident);
  if (l == nullptr) return std::string(def);
  // Unquoting comes first, while the closing quote is still there, and so the pair does not count
  // towards the limit.
  return CutChars(Unquote(l->value), kMaxValueChars);
}

int32_t TIniFile::ReadInteger(std::string_view section, std::string_view ident, int32_t def) const {
  // A missing key and an empty value both arrive as "", which is no integer text, so both give
  // `def`.
  const std::string s = ReadString(section, ident, "");
  return StrToIntDef(s, def);
}

bool TIniFile::SectionExists(std::string_view section) const {
  const std::string sec = Trim(section);
  for (const IniLine& l : Parse(fileName_))
    if (l.isSection && SameText(l.name, sec)) return true;
  return false;
}

bool TIniFile::ValueExists(std::string_view section, std::string_view ident) const {
  return FindKey(Parse(fileName_), section, ident) != nullptr;
}

void TIniFile::ReadSection(std::string_view section, TStringList& idents) const {
  idents.Clear();
  bool inSection = false;
  const std::string sec = Trim(section);
  for (const IniLine& l : Parse(fileName_)) {
    if (l.isSection)
      inSection = SameText(l.name, sec);
    else if (inSection && idents.IndexOf(l.name) < 0)
      idents.Add(l.name);
  }
}
