#include "report/uReportIdentity.h"

#include <QCoreApplication>
#include <QString>
#include <cmath>

#include "client/VKTContext.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"

namespace {

[[noreturn]] void BadValue(const std::string& path, const char* key, const std::string& text,
                           const char* expected) {
  throw Exception("操作身份文件 " + path + " 中 [" + kReportIdentitySection + "] " + key +
                  " 的值 \"" + text + "\" 不是" + expected + "。");
}

}  // namespace

std::string ReportIdentityFileName() {
  return QCoreApplication::applicationDirPath().toStdString() + "/" + kReportIdentityFile;
}

void LoadReportIdentity(TVKTContext& context, const std::string& path) {
  const TIniFile ini(path);
  auto text = [&](const char* key) { return ini.ReadString(kReportIdentitySection, key, ""); };

  TVKTContext read;
  read.SetLoginNodeCode(text("LoginNodeCode"));
  read.SetLoginGroupCode(text("LoginGroupCode"));
  read.SetLoginUserCode(text("LoginUserCode"));
  read.SetLoginUserLevel(text("LoginUserLevel"));
  read.SetLoginOwnerCode(text("LoginOwnerCode"));

  const std::string flag = text("InDelegateModel");
  if (SameText(flag, "True")) {
    read.SetInDelegateModel(true);
  } else if (!flag.empty() && !SameText(flag, "False")) {
    double d = 0;
    if (!TryStrToFloat(flag, d) || !std::isfinite(d)) BadValue(path, "InDelegateModel", flag, "True 或 False");
    read.SetInDelegateModel(d != 0);
  }

  read.SetWorkingNodeCode(text("WorkingNodeCode"));
  read.SetWorkingDomainCode(text("WorkingDomainCode"));
  read.SetTerminalCode(text("TerminalCode"));
  read.SetTerminalIdentify(text("TerminalIdentify"));
  read.SetLoginUserName(text("LoginUserName"));
  read.SetLoginGroupName(text("LoginGroupName"));

  auto number = [&](const char* key) {
    const std::string t = text(key);
    int32_t v = 0;
    if (!t.empty() && !TryStrToInt(t, v)) BadValue(path, key, t, "整数");
    return v;
  };
  read.SetLoginUserId(number("LoginUserId"));
  read.SetLoginTerminal(number("LoginTerminal"));

  // Through the text form, so that the context is in its own 14-line form.
  context.SetAsString(read.AsString());
}
