// The settings loader reads VKTCLIENT.LIC beside this test program. Only
// this test program writes that file; its cases may run as parallel
// processes, so each holds a lock file while it uses the settings file.
#include "client/VKTNodeSettings.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <string>

#include "client/VKTClientRuntime.h"
#include "client/VKTStartup.h"
#include "testing/TempDir.h"

namespace {

class NodeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    path = TVKTNodeSettings::SettingsFileName();
    lockFd = open((path + ".lock").c_str(), O_RDWR | O_CREAT, 0600);
    ASSERT_GE(lockFd, 0);
    ASSERT_EQ(flock(lockFd, LOCK_EX), 0);
    std::remove(path.c_str());
  }
  void TearDown() override {
    rmdir(path.c_str());
    std::remove(path.c_str());
    if (lockFd >= 0) close(lockFd);  // releases the lock
  }
  void Write(const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
  }
  TVKTContext* Ctx() { return ClientRuntime()->Context(); }

  TVKTUnits units;
  std::string path;
  int lockFd = -1;
};

TEST_F(NodeSettingsTest, DefaultsWithoutAFile) {
  ClientRuntime()->SetNodeIcon("old");
  EXPECT_TRUE(NodeSettings()->LoadSettings());
  EXPECT_EQ(Ctx()->LoginNodeCode(), "01");
  EXPECT_EQ(Ctx()->LoginOwnerCode(), "KWTF");
  EXPECT_EQ(Ctx()->TerminalCode(), "00001");
  EXPECT_EQ(ClientRuntime()->NodeServer(), "127.0.0.1");
  EXPECT_EQ(ClientRuntime()->NodePort(), "10000");
  EXPECT_EQ(ClientRuntime()->NodeIcon(), "");
  EXPECT_EQ(ClientRuntime()->NodeName(), "");
  EXPECT_EQ(ClientRuntime()->NodeConnect(), "");
}

TEST_F(NodeSettingsTest, FoundBesideTheExecutableFromAnotherFolder) {
  Write(
      "[node]\r\n"
      "code=\r\n"
      "Owner =  \"OWN1\"  \r\n"
      "TERMINAL='00009'\r\n"
      "ICON=icon.png\r\n"
      "NAME=北京售票点\r\n"
      "CONNECT=direct\r\n"
      "SERVER = 10.0.0.5\r\n"
      "PORT=abc\r\n");
  TestTempDir elsewhere;
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(chdir(elsewhere.Path().c_str()), 0);
  NodeSettings()->LoadSettings();
  ASSERT_EQ(chdir(cwd), 0);
  EXPECT_EQ(Ctx()->LoginNodeCode(), "") << "present but empty is empty, not the default";
  EXPECT_EQ(Ctx()->LoginOwnerCode(), "OWN1");
  EXPECT_EQ(Ctx()->TerminalCode(), "00009");
  EXPECT_EQ(ClientRuntime()->NodeIcon(), "icon.png");
  EXPECT_EQ(ClientRuntime()->NodeName(), "北京售票点");
  EXPECT_EQ(ClientRuntime()->NodeConnect(), "direct");
  EXPECT_EQ(ClientRuntime()->NodeServer(), "10.0.0.5");
  EXPECT_EQ(ClientRuntime()->NodePort(), "abc") << "loaded unchanged";
}

TEST_F(NodeSettingsTest, EveryLoadReadsAfresh) {
  Write("[NODE]\nCODE=05\nPORT=9000\nNAME=x\n");
  NodeSettings()->LoadSettings();
  EXPECT_EQ(Ctx()->LoginNodeCode(), "05");
  EXPECT_EQ(ClientRuntime()->NodePort(), "9000");
  Write("[NODE]\nSERVER=host2\n");
  NodeSettings()->LoadSettings();
  EXPECT_EQ(Ctx()->LoginNodeCode(), "01");
  EXPECT_EQ(ClientRuntime()->NodePort(), "10000");
  EXPECT_EQ(ClientRuntime()->NodeName(), "");
  EXPECT_EQ(ClientRuntime()->NodeServer(), "host2");
}

TEST_F(NodeSettingsTest, BadFilesGiveDefaultsOrWhatWasRead) {
  // GBK text, a huge line, binary junk, a folder in place of the file.
  Write(std::string("[NODE]\r\nNAME=\xb1\xb1\xbe\xa9\r\nICON=") + std::string(1 << 20, 'i') + "\r\nCODE=07\r\n");
  NodeSettings()->LoadSettings();
  EXPECT_EQ(ClientRuntime()->NodeName(), "北京");
  EXPECT_EQ(ClientRuntime()->NodeIcon().size(), 2047u);
  EXPECT_EQ(Ctx()->LoginNodeCode(), "07");

  std::string junk;
  for (int i = 0; i < 10000; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  Write(junk);
  NodeSettings()->LoadSettings();
  EXPECT_EQ(Ctx()->LoginNodeCode(), "01");

  std::remove(path.c_str());
  ASSERT_EQ(mkdir(path.c_str(), 0700), 0);
  NodeSettings()->LoadSettings();
  EXPECT_EQ(ClientRuntime()->NodePort(), "10000");
  rmdir(path.c_str());
}

}  // namespace
