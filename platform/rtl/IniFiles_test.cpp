/*
 * Checks the profile reader against real files: each test writes exact bytes into a temporary
 * folder and reads them back through TIniFile. Together they cover name matching, quoting, the
 * length cut, text encodings, unreadable input and the absence of caching.
 */
#include "platform/rtl/IniFiles.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "testing/TempDir.h"

namespace {

void WriteFile(const std::string& path, const std::string& bytes) {
  // Truncating replaces earlier content, and the stream closes on return, so the next read sees
  // exactly these bytes.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST(IniFile, ProfileRules) {
  TestTempDir dir;
  const std::string path = dir.File("a.ini");
  WriteFile(path,
            "; comment\r\n"
            "[other]\r\n"
            "code=zz\r\n"
            "[ node ]\r\n"
            "  Code  =   07  \r\n"
            "EMPTY=\n"
            "DQ=\"  quoted  \"\n"
            "SQ='single'\n"
            "HALF=\"open\n"
            "MIXED=\"a'\n"
            "NAME=售票处\n"
            "code=second\n");
  TIniFile ini(path);
  // Also shows that the first of two equal keys wins: "code=second" at the end of the section is
  // not returned.
  EXPECT_EQ(ini.ReadString("NODE", "CODE", "01"), "07");
  EXPECT_EQ(ini.ReadString("node", "code", "01"), "07");
  EXPECT_EQ(ini.ReadString("NODE", "EMPTY", "dflt"), "");
  // Blanks are trimmed before the quotes come off, so those inside the quotes survive.
  EXPECT_EQ(ini.ReadString("NODE", "DQ", ""), "  quoted  ");
  EXPECT_EQ(ini.ReadString("NODE", "SQ", ""), "single");
  // Without a matching closing quote the opening one stays part of the value.
  EXPECT_EQ(ini.ReadString("NODE", "HALF", ""), "\"open");
  EXPECT_EQ(ini.ReadString("NODE", "MIXED", ""), "\"a'");
  EXPECT_EQ(ini.ReadString("NODE", "NAME", ""), "售票处");
  EXPECT_EQ(ini.ReadString("NODE", "MISSING", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("NOSECTION", "CODE", "dflt"), "dflt");
  EXPECT_EQ(ini.ReadString("OTHER", "CODE", ""), "zz");
  EXPECT_TRUE(ini.SectionExists("Node"));
  // A key with an empty value still exists.
  EXPECT_TRUE(ini.ValueExists("NODE", "empty"));
  EXPECT_FALSE(ini.ValueExists("NODE", "nope"));
  // The leading zero does not matter: "07" is read as decimal 7.
  EXPECT_EQ(ini.ReadInteger("NODE", "CODE", -1), 7);
  EXPECT_EQ(ini.ReadInteger("NODE", "NAME", -1), -1);
}

TEST(IniFile, LongValueCutAt2047Characters) {
  TestTempDir dir;
  const std::string path = dir.File("b.ini");
  std::string han;
  for (int i = 0; i < 3000; ++i) han += "汉";
  // A is longer than the reader's 65536-byte buffer, so its value spans two reads; C shows that
  // cutting the values before it does not disturb later lines.
  WriteFile(path, "[S]\nA=" + std::string(100000, 'x') + "\nB=" + han + "\nC=after\n");
  TIniFile ini(path);
  EXPECT_EQ(ini.ReadString("S", "A", ""), std::string(2047, 'x'));
  const std::string b = ini.ReadString("S", "B", "");
  // Each of these characters takes 3 bytes in UTF-8, so 9000 bytes are cut to 6141.
  EXPECT_EQ(b.size(), 2047u * 3) << "cut counts characters, not bytes";
  EXPECT_EQ(ini.ReadString("S", "C", ""), "after");
}

TEST(IniFile, EncodingsAndBadFiles) {
  TestTempDir dir;
  // GBK bytes of 售票 (not valid UTF-8): read as GBK.
  const std::string gbk = "[S]\r\nN=\xca\xdb\xc6\xb1\r\n";
  WriteFile(dir.File("gbk.ini"), gbk);
  EXPECT_EQ(TIniFile(dir.File("gbk.ini")).ReadString("S", "N", ""), "售票");
  // A byte-order mark before the first section.
  WriteFile(dir.File("bom.ini"), "\xEF\xBB\xBF[S]\nN=1\n");
  // Were the mark kept, the line would not begin with '[' and the section would go unnoticed.
  EXPECT_EQ(TIniFile(dir.File("bom.ini")).ReadString("S", "N", ""), "1");
  // Missing file, a folder in place of the file, binary junk: defaults.
  EXPECT_EQ(TIniFile(dir.File("none.ini")).ReadString("S", "N", "d"), "d");
  EXPECT_EQ(TIniFile(dir.Path()).ReadString("S", "N", "d"), "d");
  std::string junk;
  // The multiplier is odd, so every 256 steps run through all byte values, line ends, '[' and '='
  // among them.
  for (int i = 0; i < 5000; ++i) junk.push_back(static_cast<char>((i * 7919) & 0xFF));
  WriteFile(dir.File("junk.ini"), junk);
  EXPECT_EQ(TIniFile(dir.File("junk.ini")).ReadString("S", "N", "d"), "d");
}

TEST(IniFile, ReadsTheFileAfreshEachTime) {
  TestTempDir dir;
  const std::string path = dir.File("c.ini");
  TIniFile ini(path);  // nothing read yet: the file need not exist
  WriteFile(path, "[S]\nN=1\n");
  EXPECT_EQ(ini.ReadString("S", "N", ""), "1");
  WriteFile(path, "[S]\nN=2\n");
  // The same object must see the new content, which a cached first read would hide.
  EXPECT_EQ(ini.ReadString("S", "N", ""), "2");
}

}  // namespace
