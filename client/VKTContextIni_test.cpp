/*
 * Checks LoadContextSection through files written to a temporary folder: the text that the shell's
 * form produces, the values that are refused and the spellings of a number that are taken. The
 * refusal cases first put a marker in the context and look for it after the exception, so they
 * also show that a failed load changes nothing.
 */
#include "client/VKTContextIni.h"

#include <fstream>
#include <ostream>
#include <string>

#include <gtest/gtest.h>

#include "client/VKTContext.h"
#include "testing/TempDir.h"

namespace {

// Binary mode keeps the line breaks of the body as given. The unnamed stream is destroyed at the
// end of its statement, so the file is flushed and closed before the caller loads it.
std::string WriteIni(const TestTempDir& dir, const std::string& body) {
  const std::string path = dir.File("ctx.ini");
  std::ofstream(path, std::ios::binary) << body;
  return path;
}

TEST(ContextSectionTest, ShellFormPutsTheTwoNamesOnLinesSixAndSevenAndReadsBackUnchanged) {
  TestTempDir dir;
  const std::string path = WriteIni(dir,
                                    "[CONTEXT]\r\nLoginNodeCode=01\r\nLoginGroupCode=G0101\r\nLoginUserCode=U0001\r\n"
                                    "LoginUserLevel=N\r\nLoginNodeName=中心售票站\r\nLoginOwnerName=KWTF\r\n"
                                    "InDelegateModel=1\r\nLoginUserId=7\r\nLoginTerminal=3\r\n");
  TVKTContext c;
  LoadContextSection(c, path, "CONTEXT", "设置文件", TContextForm::Shell);
  EXPECT_EQ(c.AsString(),
            "01\r\nG0101\r\nU0001\r\nN\r\n\r\n中心售票站\r\nKWTF\r\n-1\r\n\r\n\r\n\r\n\r\n\r\n\r\n7\r\n3\r\n");
  // A context that never saw the file must recognise the shell's form from the text alone.
  TVKTContext again;
  again.SetAsString(c.AsString());
  EXPECT_TRUE(again.InShellForm());
  EXPECT_EQ(again.AsString(), c.AsString());
  EXPECT_EQ(again.LoginUserLevel(), "N");
  EXPECT_EQ(again.LoginUserId(), 7);
}

TEST(ContextSectionTest, ShellFormRefusesANameThatWouldReadAsTheDelegateFlag) {
  TestTempDir dir;
  // Any finite number reads as a flag, not just 0 and 1, hence the negative fraction.
  for (const char* name : {"0", "True", "-1.5"}) {
    SCOPED_TRACE(name);
    const std::string path = WriteIni(dir, std::string("[CONTEXT]\nLoginNodeCode=01\nLoginNodeName=") + name + "\n");
    TVKTContext c;
    // The file holds a valid LoginNodeCode that is read before the name is refused, so "kept"
    // would be lost if values went straight into the caller's context.
    c.SetLoginNodeCode("kept");
    try {
      LoadContextSection(c, path, "CONTEXT", "设置文件", TContextForm::Shell);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_EQ(std::string(e.what()), "设置文件 " + path + " 中 [CONTEXT] LoginNodeName 的值 \"" + name +
                                           "\" 无效，应为名称（不可为 True、False 或数字）。");
    }
    EXPECT_EQ(c.LoginNodeCode(), "kept");
  }
}

// A value that is not of its kind: the message names the file, section,
// key and text, and what the key allows.
struct BadValueCase {
  // Also used as the last part of the test's name, so it must be unique and made of letters and
  // digits.
  const char* name;
  const char* line;  // as it stands in the file
  const char* key;
  const char* text;  // the value as read
  const char* allowed;
};
void PrintTo(const BadValueCase& c, std::ostream* os) {
  *os << c.name << " (";
  // A tab is printed as \t, since it could not be told from blanks in the test output.
  for (const char* p = c.line; *p; ++p) *os << (*p == '\t' ? std::string("\\t") : std::string(1, *p));
  *os << ")";
}

class ContextSectionBadValue : public testing::TestWithParam<BadValueCase> {};

TEST_P(ContextSectionBadValue, IsRefusedNamingWhatTheKeyAllows) {
  const BadValueCase& c = GetParam();
  TestTempDir dir;
  // The heading is written [Context] while the load asks for CONTEXT: the section is still found,
  // and the message shows the name as the caller gave it.
  const std::string path = WriteIni(dir, std::string("[Context]\nLoginNodeCode=05\n") + c.line + "\n");
  TVKTContext keep;
  keep.SetLoginNodeCode("kept");
  try {
    LoadContextSection(keep, path, "CONTEXT", "操作身份文件");
    ADD_FAILURE() << "accepted";
  } catch (const Exception& e) {
    EXPECT_EQ(e.Message(), "操作身份文件 " + path + " 中 [CONTEXT] " + c.key + " 的值 \"" + c.text + "\" 无效，应为" +
                               c.allowed + "。");
  }
  EXPECT_EQ(keep.LoginNodeCode(), "kept");
}

const char kInteger[] = "-2147483648 到 2147483647 之间的整数";
const char kFlag[] = "True、False 或数字（非零为 True）";

// The quoted lines carry a trailing blank or tab past the INI reader, so the integer check itself
// has to refuse it. -2147483649 is one below the smallest 32-bit integer.
INSTANTIATE_TEST_SUITE_P(
    All, ContextSectionBadValue,
    testing::Values(BadValueCase{"Letters", "LoginUserId=4x", "LoginUserId", "4x", kInteger},
                    BadValueCase{"AboveTheRange", "LoginTerminal=99999999999", "LoginTerminal", "99999999999",
                                 kInteger},
                    BadValueCase{"BelowTheRange", "LoginUserId=-2147483649", "LoginUserId", "-2147483649", kInteger},
                    BadValueCase{"TwoSigns", "LoginUserId=+-5", "LoginUserId", "+-5", kInteger},
                    BadValueCase{"QuotedTrailingBlank", "LoginUserId=\"5 \"", "LoginUserId", "5 ", kInteger},
                    BadValueCase{"QuotedTrailingTab", "LoginTerminal='5\t'", "LoginTerminal", "5\t", kInteger},
                    BadValueCase{"Fraction", "LoginTerminal=1.5", "LoginTerminal", "1.5", kInteger},
                    BadValueCase{"FlagWord", "InDelegateModel=yes", "InDelegateModel", "yes", kFlag},
                    BadValueCase{"FlagWithSuffix", "InDelegateModel=1x", "InDelegateModel", "1x", kFlag},
                    BadValueCase{"FlagWithTwoSigns", "InDelegateModel=+-1", "InDelegateModel", "+-1", kFlag}),
    [](const testing::TestParamInfo<BadValueCase>& i) { return std::string(i.param.name); });

TEST(ContextSectionTest, NumbersMayHaveLeadingBlanksAndOneSign) {
  TestTempDir dir;
  // The file's rules drop blanks around a value; inside quotes they stay.
  const std::string path = WriteIni(dir, "[CONTEXT]\nLoginUserId=\"  -7\"\nLoginTerminal=+$1F\nInDelegateModel=0\n");
  TVKTContext c;
  LoadContextSection(c, path, "CONTEXT", "操作身份文件");
  EXPECT_EQ(c.LoginUserId(), -7);
  // $ marks a hexadecimal number: 1F is 1 * 16 + 15 = 31.
  EXPECT_EQ(c.LoginTerminal(), 31);
  EXPECT_FALSE(c.InDelegateModel());
}

}  // namespace
