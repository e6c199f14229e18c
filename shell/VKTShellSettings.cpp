/*
 * Turns an INI file into a settings record and keeps one such record for the whole process.
 * ReadShellSettings builds a fresh record without touching the shared one; ShellSettings fills the
 * shared one on first use, and ReloadShellSettings replaces it. The operator's context takes a
 * separate path into the caller's object and is not kept here.
 */
#include "shell/VKTShellSettings.h"

#include <memory>

#include "client/VKTContextIni.h"
#include "client/VKTNodeSettings.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"

namespace {

std::string FolderOf(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// An empty folder stays empty, so "not set" survives; with base "/opt/shell/", "pictures" becomes
// "/opt/shell/pictures".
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
  const std::string package = ini.ReadString("PACKAGE", "File", "");
  s.PackageFile = package.empty() ? TVKTNodeSettings::ExecutableFolder() + "../reprint/libVKTReprintTick.so"
                                  : Resolve(base, package);
  s.PostPurchaInfo = !SameText(ini.ReadString("ORDERHANDLER", "PostPurchaInfo", "Y"), "N");
  const std::string codes = ini.ReadString("ORDERHANDLER", "PrintNoteOrderFrom", "");
  size_t start = 0;
  // For "02, 03" the passes start at 0 and 3 and give "02" and "03"; start then becomes 7, past
  // the size of 6. An empty string or a trailing comma yields an empty code, which is dropped.
  while (start <= codes.size()) {
    size_t comma = codes.find(',', start);
    if (comma == std::string::npos) comma = codes.size();
    const std::string code = Trim(codes.substr(start, comma - start));
    if (!code.empty()) s.PrintNoteOrderFrom.push_back(code);
    start = comma + 1;
  }
  return s;
}

const TVKTShellSettings& ShellSettings() {
  auto& current = Current();
  if (!current) current = std::make_unique<TVKTShellSettings>(ReadShellSettings(ShellSettingsFileName()));
  return *current;
}

void ReloadShellSettings(const std::string& path) {
  // Destroys the previous record, so a reference from ShellSettings() holds until the next reload
  // at most; TVKTShell keeps a copy.
  Current() = std::make_unique<TVKTShellSettings>(ReadShellSettings(path.empty() ? ShellSettingsFileName() : path));
}

void LoadShellContext(TVKTContext& context, const std::string& path) {
  LoadContextSection(context, path.empty() ? ShellSettingsFileName() : path, "CONTEXT", "设置文件",
                     TContextForm::Shell);
}
