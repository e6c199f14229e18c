// The shell's settings file as the README gives it, read through the
// shell's own loaders.
#include "shell/VKTShellSettings.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "client/VKTContext.h"
#include "client/VKTNodeSettings.h"
#include "testing/ReadmeExample.h"
#include "testing/TempDir.h"

namespace {

TEST(ShellSettingsTest, TheReadmeExampleReadsAsTheReadmeSays) {
  const std::string example = ReadmeExample("The shell: vkt-shell.ini");
  ASSERT_NE(example, "") << "no example under that heading in " << ReadmeFileName();
  TestTempDir tmp;
  const std::string path = tmp.File(kShellSettingsFile);
  std::ofstream(path, std::ios::binary) << example;

  const TVKTShellSettings s = ReadShellSettings(path);
  // Relative folders are taken relative to the settings file's folder.
  EXPECT_EQ(s.PicturesFolder, tmp.File("pictures"));
  EXPECT_EQ(s.TicketFolder, tmp.File("tickets"));
  EXPECT_EQ(s.PackageFile, TVKTNodeSettings::ExecutableFolder() + "../reprint/libVKTReprintTick.so")
      << "an empty File is the default";
  EXPECT_TRUE(s.PostPurchaInfo);
  EXPECT_EQ(s.PrintNoteOrderFrom, (std::vector<std::string>{"02", "03"}));

  // The context in the shell's 16-line form: the two names on lines 6 and 7.
  TVKTContext c;
  LoadShellContext(c, path);
  EXPECT_TRUE(c.InShellForm());
  EXPECT_EQ(c.AsString(),
            "01\r\nG0101\r\nU0001\r\nN\r\n\r\n中心售票站\r\nKWTF\r\n0\r\n\r\n\r\nT0001\r\n\r\n\r\n\r\n0\r\n0\r\n")
      << example;
}

}  // namespace
