/*
 * Finds the settings file through the path of the running executable and copies its values, or
 * their defaults, into the shared runtime. The single loader is created on first use; finalizing
 * clears the pointer after freeing it, so a later NodeSettings call makes a new one.
 */
#include "client/VKTNodeSettings.h"

#include <unistd.h>

#include <climits>
#include <memory>

#include "client/VKTClientRuntime.h"
#include "platform/rtl/IniFiles.h"

namespace {
TVKTNodeSettings* settings = nullptr;
const char kSection[] = "NODE";
}  // namespace

std::string TVKTNodeSettings::ExecutableFolder() {
  char buf[PATH_MAX + 1];
  // readlink writes no closing NUL, so the string below is built from the returned length.
  const ssize_t n = readlink("/proc/self/exe", buf, PATH_MAX);
  // On failure the folder falls back to the working folder.
  if (n <= 0) return "./";
  std::string path(buf, static_cast<size_t>(n));
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string("./") : path.substr(0, slash + 1);
}

std::string TVKTNodeSettings::SettingsFileName() { return ExecutableFolder() + kFileName; }

bool TVKTNodeSettings::LoadSettings() {
  const auto ini = std::make_unique<TIniFile>(SettingsFileName());
  // A default stands in for an absent key only: "CODE=" gives an empty code, not "01".
  ClientRuntime()->Context()->SetLoginNodeCode(ini->ReadString(kSection, "CODE", "01"));
  ClientRuntime()->Context()->SetLoginOwnerCode(ini->ReadString(kSection, "OWNER", "KWTF"));
  ClientRuntime()->Context()->SetTerminalCode(ini->ReadString(kSection, "TERMINAL", "00001"));
  ClientRuntime()->SetNodeIcon(ini->ReadString(kSection, "ICON", ""));
  ClientRuntime()->SetNodeName(ini->ReadString(kSection, "NAME", ""));
  ClientRuntime()->SetNodeConnect(ini->ReadString(kSection, "CONNECT", ""));
  ClientRuntime()->SetNodeServer(ini->ReadString(kSection, "SERVER", "127.0.0.1"));
  ClientRuntime()->SetNodePort(ini->ReadString(kSection, "PORT", "10000"));
  return true;
}

TVKTNodeSettings* NodeSettings() {
  if (settings == nullptr) settings = new TVKTNodeSettings;
  return settings;
}

void Finalize_VKTNodeSettings() {
  delete settings;
  settings = nullptr;
}
