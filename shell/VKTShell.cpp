#include "shell/VKTShell.h"

#include <QObject>

#include "client/VKTNodeSettings.h"
#include "client/uCAKernel.h"
#include "platform/forms/Forms.h"
#include "shell/VKTClientCLX.h"
#include "shell/VKTUIOrderHandler.h"

void TVKTShell::LoadSettings(const std::string& file) {
  const std::string path = file.empty() ? ShellSettingsFileName() : file;
  LoadShellContext(context_, path);
  ReloadShellSettings(path);
  settings_ = ShellSettings();
  // The order handler works for the same operator.
  VKTUIOrderHandler::_odrHContext()->SetAsString(context_.AsString());
}

bool TVKTShell::Connect() {
  NodeSettings()->LoadSettings();
  return ConnectServer();
}

TForm* TVKTShell::MainFormVariable() const { return variable_ ? *variable_ : nullptr; }

TForm* TVKTShell::OpenMainForm(const std::string& package) {
  if (!package_.Loaded()) package_.Load(package.empty() ? settings_.PackageFile : package);
  const TFormClass form_class = package_.FormClass(kFormUnit, kFormClass);
  // The variable is declared with the form's own class; its base TForm
  // comes first in that class, so the pointer is the same either way.
  variable_ = static_cast<TForm**>(package_.Variable(kFormUnit, kFormVariable));

  TForm* form = form_class(nullptr);
  *variable_ = form;
  QObject::connect(form, &QObject::destroyed, [this] {
    if (MainFormClosed) MainFormClosed();
  });
  auto* snap_in = dynamic_cast<TVKTCSnapIn*>(form->FindComponent("SnapIn"));
  if (snap_in == nullptr) throw Exception("程序包 " + package_.FileName() + " 的主窗体没有 SnapIn");
  snap_in->SetContext(context_.AsString());
  form->Show();
  return form;
}
