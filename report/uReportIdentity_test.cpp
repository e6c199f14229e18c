// The report's operation identity read from its identity file: every value,
// the failures, a folder in place of the file, and the README's example.
#include "report/uReportIdentity.h"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "client/VKTContext.h"
#include "platform/rtl/SysUtils.h"
#include "testing/ReadmeExample.h"
#include "testing/TempDir.h"

namespace {

void WriteFile(const std::string& path, const std::string& text) {
  // The temporary stream is closed at the end of the statement, so the text is on disk before a
  // test loads it. Binary mode keeps the line ends as given.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

TEST(ReportIdentityTest, ReadsEveryValueAndRefusesBadNumbers) {
  TestTempDir tmp;
  const std::string path = tmp.File("Tallyrun.ini");
  // The section name and the key loginuserid are in lower case on purpose, to show that letter
  // case does not matter.
  WriteFile(path,
            "[context]\n"
            "LoginNodeCode=01\nLoginGroupCode=G1\nLoginUserCode=U7\nLoginUserLevel=3\n"
            "LoginOwnerCode=KWTF\nInDelegateModel=true\nWorkingNodeCode=02\nWorkingDomainCode=D\n"
            "TerminalCode=00001\nTerminalIdentify=T-1\nLoginUserName=张三\nLoginGroupName=财务组\n"
            "loginuserid=42\nLoginTerminal=-5\n");
  TVKTContext ctx;
  LoadReportIdentity(ctx, path);
  // The values are joined in a fixed order, each followed by CR LF, and the flag True is written
  // as -1.
  EXPECT_EQ(ctx.AsString(),
            "01\r\nG1\r\nU7\r\n3\r\nKWTF\r\n-1\r\n02\r\nD\r\n00001\r\nT-1\r\n张三\r\n财务组\r\n42\r\n-5\r\n");

  // Without a file nothing is filled in, also what was there before.
  LoadReportIdentity(ctx, tmp.File("missing.ini"));
  EXPECT_EQ(ctx.AsString(), TVKTContext().AsString());

  struct Case {
    const char* line;
    const char* key;
  };
  // One case each for a trailing letter, a number too large for the integer, and a word the flag
  // does not accept.
  const Case bad[] = {{"LoginUserId=4x", "LoginUserId"},
                      {"LoginTerminal=99999999999", "LoginTerminal"},
                      {"InDelegateModel=yes", "InDelegateModel"}};
  for (const Case& c : bad) {
    SCOPED_TRACE(c.line);
    // The valid node code stands before the bad line. A loader that stored values while reading
    // would leave "05" in the context instead of "kept".
    WriteFile(path, std::string("[CONTEXT]\nLoginNodeCode=05\n") + c.line + "\n");
    TVKTContext keep;
    keep.SetLoginNodeCode("kept");
    try {
      LoadReportIdentity(keep, path);
      ADD_FAILURE() << "accepted";
    } catch (const Exception& e) {
      EXPECT_NE(std::string(e.what()).find(c.key), std::string::npos) << e.what();
      EXPECT_NE(std::string(e.what()).find(path), std::string::npos) << e.what();
      // Finding the label at position 0 means that the message starts with it.
      EXPECT_EQ(std::string(e.what()).rfind("操作身份文件 ", 0), 0u) << e.what();
    }
    EXPECT_EQ(keep.LoginNodeCode(), "kept");
  }
}

TEST(ReportIdentityTest, AFolderInPlaceOfTheIdentityFileCountsAsNoFile) {
  TestTempDir tmp;
  const std::string path = tmp.File("Tallyrun.ini");
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  TVKTContext ctx;
  ctx.SetLoginNodeCode("05");
  LoadReportIdentity(ctx, path);
  // The node code "05" set above must be gone as well, just as with a missing file.
  EXPECT_EQ(ctx.AsString(), TVKTContext().AsString());
}

TEST(ReportIdentityTest, TheReadmeExampleReadsAsTheReadmeSays) {
  const std::string example = ReadmeExample("Operation identity of the report: Tallyrun.ini");
  ASSERT_NE(example, "") << "no example under that heading in " << ReadmeFileName();
  TestTempDir tmp;
  const std::string path = tmp.File(kReportIdentityFile);
  WriteFile(path, example);
  TVKTContext ctx;
  // No value for this key is expected from the example, so the old text has to be cleared.
  ctx.SetLoginUserCode("from before");
  LoadReportIdentity(ctx, path);
  // Node 01; every other text empty, the flag False, both numbers 0.
  EXPECT_EQ(ctx.AsString(), "01\r\n\r\n\r\n\r\n\r\n0\r\n\r\n\r\n\r\n\r\n\r\n\r\n0\r\n0\r\n") << example;
}

}  // namespace
