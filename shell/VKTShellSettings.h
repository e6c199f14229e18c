// The shell's own settings: vkt-shell.ini beside the executable (an INI file
// read with the profile-file rules, UTF-8 or GBK, like VKTCLIENT.LIC).
//
//   [PRINT]
//   ; the folder of the pictures that ticket faces and sections name
//   PicturesFolder=pictures
//   ; when set, every printed ticket becomes a new PDF file in this folder
//   ; instead of a print job
//   TicketFolder=
//
//   [PACKAGE]
//   ; the plug-in package vkt-shell loads; default: the one of the build
//   ; tree (../reprint/libVKTReprintTick.so from the executable's folder)
//   File=
//
//   [ORDERHANDLER]
//   ; whether members' sales are reported to the member system (Y/N, default Y)
//   PostPurchaInfo=Y
//   ; the order-from codes ("02", "03", ...) of orders for which a note is
//   ; printed with the member report, separated by commas; default none
//   PrintNoteOrderFrom=
//
//   [CONTEXT]
//   ; the operator's login context (keys as client/VKTContextIni.h gives
//   ; them, the shell's 16-line form); read by LoadShellContext
//
// (A comment must stand on a line of its own: the profile-file rules keep
// everything after "=" as the value.)
// A relative folder is taken relative to the folder of the settings file.
// A missing file, section or key gives "" for each value. The file is read
// at first use and again by ReloadShellSettings.
#pragma once

#include <string>
#include <vector>

class TVKTContext;

struct TVKTShellSettings {
  std::string FileName;        // the file read
  std::string PicturesFolder;  // absolute, or ""
  std::string TicketFolder;    // absolute, or ""
  std::string PackageFile;     // absolute
  bool PostPurchaInfo = true;
  std::vector<std::string> PrintNoteOrderFrom;
};

// Name of the settings file and its path beside the running executable.
inline constexpr const char* kShellSettingsFile = "vkt-shell.ini";
std::string ShellSettingsFileName();

// The process's settings, read from ShellSettingsFileName() at first use.
const TVKTShellSettings& ShellSettings();
// Reads the settings again, from `path` ("" = ShellSettingsFileName()).
void ReloadShellSettings(const std::string& path = std::string());

// Reads a settings file without touching the process's settings.
TVKTShellSettings ReadShellSettings(const std::string& path);

// Loads the operator's context (section CONTEXT of the settings file at
// `path`, "" = ShellSettingsFileName()) into `context`, in the shell's
// 16-line form. Raises Exception naming the file, key and value when a
// value is not of its kind.
void LoadShellContext(TVKTContext& context, const std::string& path = std::string());
