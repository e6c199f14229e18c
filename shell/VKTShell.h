// The client shell's work for the reprint plug-in: it points the process's
// broker client at the node's server, loads the plug-in package, creates
// the package's main form into the package's variable, hands it the
// operator's login context and shows it.
//
//   TVKTShell shell;
//   shell.LoadSettings();        // vkt-shell.ini and VKTCLIENT.LIC beside the executable
//   shell.Connect();             // false: the server cannot be reached now
//   TForm* form = shell.OpenMainForm();
//
// The main form is the plug-in's to free (closing it frees it and clears
// its variable); the shell watches it and tells through MainFormClosed.
// Main thread only.
#pragma once

#include <functional>
#include <string>

#include "client/VKTContext.h"
#include "shell/VKTPackageLoader.h"
#include "shell/VKTShellSettings.h"

class TForm;

class TVKTShell {
 public:
  // Where the package keeps its main form.
  static constexpr const char* kFormUnit = "uUIReprintTicket";
  static constexpr const char* kFormClass = "TUIReprintTicket";
  static constexpr const char* kFormVariable = "UIReprintTicket";

  TVKTShell() = default;
  TVKTShell(const TVKTShell&) = delete;
  TVKTShell& operator=(const TVKTShell&) = delete;

  // Reads the shell's settings (file "" = vkt-shell.ini beside the
  // executable) and the operator's context from its CONTEXT section.
  // Raises when the context holds an invalid value.
  void LoadSettings(const std::string& file = std::string());
  const TVKTShellSettings& Settings() const { return settings_; }
  // The operator's context (the shell's 16-line form).
  TVKTContext& Context() { return context_; }

  // Reads the node settings and connects the broker client; answers
  // whether it is connected (a call made later connects again).
  bool Connect();

  // Loads `package` ("" = the settings' package file), creates the main
  // form, stores it in the package's variable, hands it the context through
  // its snap-in (the component named "SnapIn") and shows it. Raises when
  // the package cannot be loaded or lacks an export, naming the file and
  // the symbol, or when the form has no snap-in.
  TForm* OpenMainForm(const std::string& package = std::string());

  // The package's variable of the main form (nullptr before OpenMainForm).
  TForm* MainFormVariable() const;
  TVKTPackage& Package() { return package_; }

  // Called once the main form is gone.
  std::function<void()> MainFormClosed;

 private:
  TVKTShellSettings settings_;
  TVKTContext context_;
  TVKTPackage package_;
  TForm** variable_ = nullptr;
};
