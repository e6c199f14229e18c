// Profile (INI) files read with the rules of the operating system's
// profile files: sections headed by "[name]", below each "key=value"
// lines.
//
//  - Section and key names match without regard to letter case (ASCII);
//    blanks around names and values are not part of them.
//  - A value enclosed in a pair of double or single quotes is read without
//    them.
//  - A value longer than 2047 characters is cut to 2047.
//  - A missing file, section or key gives the default; a key that is
//    present with an empty value gives the empty value. The first section
//    of a name that holds the key, and the first line of that key, count.
//  - The file is read as UTF-8 when it is valid UTF-8 (a byte-order mark
//    dropped), else as GBK. An unreadable file counts as missing; at most
//    kMaxFileBytes of a file are read.
//
// Like the platform's profile functions, every read looks at the file
// afresh: nothing is cached, and creating the object reads nothing.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"

class TIniFile {
 public:
  static constexpr size_t kMaxValueChars = 2047;
  static constexpr size_t kMaxFileBytes = 16u << 20;

  explicit TIniFile(std::string fileName) : fileName_(std::move(fileName)) {}

  const std::string& FileName() const { return fileName_; }

  std::string ReadString(std::string_view section, std::string_view ident, std::string_view def) const;
  // The value as an integer; the default when it is missing or no integer.
  int32_t ReadInteger(std::string_view section, std::string_view ident, int32_t def) const;
  bool SectionExists(std::string_view section) const;
  bool ValueExists(std::string_view section, std::string_view ident) const;
  // The key names of a section, in file order.
  void ReadSection(std::string_view section, TStringList& idents) const;

 private:
  std::string fileName_;
};
