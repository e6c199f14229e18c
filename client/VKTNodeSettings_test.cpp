// The settings loader reads VKTCLIENT.LIC beside this test program; the file
// is held under its lock while a case uses it (testing/ExecutableFolderFile.h).
#include "client/VKTNodeSettings.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

#include "client/VKTClientRuntime.h"
#include "client/VKTStartup.h"
#include "testing/ExecutableFolderFile.h"
#include "testing/ReadmeExample.h"
#include "testing/TempDir.h"

namespace {

// Gives each case the settings path with no file in place, and access to the runtime that the
// loader fills. What one case loaded is not reset here; a load overwrites all the values that the
// cases check.
class NodeSettingsTest : public ::testing::Test {
 protected:
  void SetUp() override { std::remove(file_.Path().c_str()); }
  // rmdir takes away only an empty folder. It clears the one that a case puts in the file's place,
  // should that case stop early, and leaves a regular file alone.
  void TearDown() override { rmdir(file_.Path().c_str()); }
  void Write(const std::string& text) { file_.Write(text); }
  TVKTContext* Ctx() { return ClientRuntime()->Context(); }

  // Members are built in this order and destroyed in reverse, so units outlives file_.
  TVKTUnits units;
  ExecutableFolderFile file_{TVKTNodeSettings::SettingsFileName()};
};

// `example` with the value of every "key=value" line replaced by value(key).
std::string ReplaceValues(const std::string& example, const std::function<std::string(const std::string&)>& value) {
  std::istringstream in(example);
  std::string out, line;
  while (std::getline(in, line)) {
    const size_t eq = line.find('=');
    // Headings have no "=" and pass through unchanged, as do lines starting with ";". The key is
    // the text up to "=", taken as it stands, blanks included.
    if (eq != std::string::npos && line[0] != ';') line = line.substr(0, eq + 1) + value(line.substr(0, eq));
    out += line + "\n";
  }
  return out;
}

TEST_F(NodeSettingsTest, DefaultsWithoutAFile) {
  // Without this, an icon that was merely left alone could pass for one set to its empty default.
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
  // The heading and some keys differ in letter case from what the loader asks for. Blanks around
  // "=" and the enclosing quotes, double or single, must not reach the values.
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
  // The working folder belongs to the whole process, so it is saved here and restored before the
  // checks, and before the temporary folder goes away.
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
  // The new file names none of the earlier keys, so CODE, PORT and NAME must fall back to their
  // defaults instead of keeping 05, 9000 and x.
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
  // The value of 1048576 characters is cut to 2047, and the rest of the line is skipped: CODE on
  // the next line is still read.
  EXPECT_EQ(ClientRuntime()->NodeIcon().size(), 2047u);
  EXPECT_EQ(Ctx()->LoginNodeCode(), "07");

  std::string junk;
  // 131 is odd, so each run of 256 steps yields every byte value once, NUL and line breaks
  // included. The junk is the same on every run.
  for (int i = 0; i < 10000; ++i) junk.push_back(static_cast<char>((i * 131 + 7) & 0xFF));
  Write(junk);
  NodeSettings()->LoadSettings();
  EXPECT_EQ(Ctx()->LoginNodeCode(), "01");

  // mkdir fails while something of that name exists, so the junk file has to go first.
  std::remove(file_.Path().c_str());
  ASSERT_EQ(mkdir(file_.Path().c_str(), 0700), 0);
  NodeSettings()->LoadSettings();
  EXPECT_EQ(ClientRuntime()->NodePort(), "10000");
  rmdir(file_.Path().c_str());
}

TEST_F(NodeSettingsTest, TheReadmeExampleReadsAsTheReadmeSays) {
  const std::string example = ReadmeExample("Node settings: VKTCLIENT.LIC");
  ASSERT_NE(example, "") << "no example under that heading in " << ReadmeFileName();
  // Joins the eight values with bars, so one comparison covers them all and an empty value shows
  // as two bars in a row.
  auto loaded = [&] {
    return Ctx()->LoginNodeCode() + "|" + Ctx()->LoginOwnerCode() + "|" + Ctx()->TerminalCode() + "|" +
           ClientRuntime()->NodeIcon() + "|" + ClientRuntime()->NodeName() + "|" + ClientRuntime()->NodeConnect() +
           "|" + ClientRuntime()->NodeServer() + "|" + ClientRuntime()->NodePort();
  };
  Write(example);
  NodeSettings()->LoadSettings();
  EXPECT_EQ(loaded(), "01|KWTF|00001||||127.0.0.1|10000") << example;

  // The documented values are the defaults: each line of the example must
  // also be one the loader reads, in its section.
  Write(ReplaceValues(example, [](const std::string& key) { return "x-" + key; }));
  NodeSettings()->LoadSettings();
  // The first load could not tell a misspelt key from a good one, since both give the default.
  // Here such a key would show its default in place of the "x-" text.
  EXPECT_EQ(loaded(), "x-CODE|x-OWNER|x-TERMINAL|x-ICON|x-NAME|x-CONNECT|x-SERVER|x-PORT") << example;
}

}  // namespace
