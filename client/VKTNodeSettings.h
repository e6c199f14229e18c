// The node settings loader: reads the settings file VKTCLIENT.LIC in the
// folder of the running executable (whatever the working folder), section
// NODE, into the runtime's login context and node settings:
//
//   CODE     "01"          -> Context.LoginNodeCode
//   OWNER    "KWTF"        -> Context.LoginOwnerCode
//   TERMINAL "00001"       -> Context.TerminalCode
//   ICON     ""            -> NodeIcon
//   NAME     ""            -> NodeName
//   CONNECT  ""            -> NodeConnect
//   SERVER   "127.0.0.1"   -> NodeServer
//   PORT     "10000"       -> NodePort (text; converted by ConnectServer)
//
// The file follows the profile-file rules of TIniFile (IniFiles.h); a
// missing or unreadable file gives every default. Each load reads the file
// afresh and overwrites all eight targets.
#pragma once

#include <string>

class TVKTNodeSettings {
 public:
  static constexpr const char* kFileName = "VKTCLIENT.LIC";

  // Reads the file into the runtime; answers True.
  bool LoadSettings();

  // The folder of the running executable, with a trailing separator.
  static std::string ExecutableFolder();
  // ExecutableFolder() + "VKTCLIENT.LIC".
  static std::string SettingsFileName();
};

// The one loader; the first call creates it.
TVKTNodeSettings* NodeSettings();

// Frees the loader (shutdown, VKTStartup.h).
void Finalize_VKTNodeSettings();
