#include "shell/VKTShellSettings.h"

#include <memory>

#include "client/VKTNodeSettings.h"
#include "platform/rtl/IniFiles.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

std::string Resolve(const std::string& base, const std::string& folder) {
  if (folder.empty() || folder.front() == '/') return folder;
  return base + folder;
}

std::unique_ptr<TVKTShellSettings>& Current() {
  static std::unique_ptr<TVKTShellSettings> settings;
  return settings;
}

}  // namespace

std::string ShellSettingsFileName() { return TVKTNodeSettings::ExecutableFolder() + kShellSettingsFile; }

TVKTShellSettings ReadShellSettings(const std::string& path) {
  const TIniFile ini(path);
  const std::string base = FolderOf(path);
  TVKTShellSettings s;
  s.FileName = path;
  s.PicturesFolder = Resolve(base, ini.ReadString("PRINT", "PicturesFolder", ""));
  s.TicketFolder = Resolve(base, ini.ReadString("PRINT", "TicketFolder", ""));
  return s;
}

const TVKTShellSettings& ShellSettings() {
  auto& current = Current();
  if (!current) current = std::make_unique<TVKTShellSettings>(ReadShellSettings(ShellSettingsFileName()));
  return *current;
}

void ReloadShellSettings(const std::string& path) {
  Current() = std::make_unique<TVKTShellSettings>(ReadShellSettings(path.empty() ? ShellSettingsFileName() : path));
}
