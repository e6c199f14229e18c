#include "client/VKTContextIni.h"

#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "client/VKTContext.h"
#include "testing/TempDir.h"

namespace {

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
  EXPECT_EQ(c.AsString(), "01\r\nG0101\r\nU0001\r\nN\r\n\r\n中心售票站\r\nKWTF\r\n-1\r\n\r\n\r\n\r\n\r\n\r\n\r\n7\r\n3\r\n");
  TVKTContext again;
  again.SetAsString(c.AsString());
  EXPECT_TRUE(again.InShellForm());
  EXPECT_EQ(again.AsString(), c.AsString());
  EXPECT_EQ(again.LoginUserLevel(), "N");
  EXPECT_EQ(again.LoginUserId(), 7);
}

TEST(ContextSectionTest, ShellFormRefusesANameThatWouldReadAsTheDelegateFlag) {
  TestTempDir dir;
  for (const char* name : {"0", "True", "-1.5"}) {
    SCOPED_TRACE(name);
    const std::string path = WriteIni(dir, std::string("[CONTEXT]\nLoginNodeCode=01\nLoginNodeName=") + name + "\n");
    TVKTContext c;
    c.SetLoginNodeCode("kept");
    try {
      LoadContextSection(c, path, "CONTEXT", "设置文件", TContextForm::Shell);
      ADD_FAILURE() << "accepted";
    } catch (const std::exception& e) {
      EXPECT_NE(std::string(e.what()).find("LoginNodeName"), std::string::npos) << e.what();
    }
    EXPECT_EQ(c.LoginNodeCode(), "kept");
  }
}

}  // namespace
