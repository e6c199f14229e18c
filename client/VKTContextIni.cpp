/*
 * Reads one INI section into a scratch context, checks the values that have a set kind, and hands
 * the result to the caller's context as text in one last step. A bad flag or integer leaves
 * through BadValue, which throws before the caller's context is touched. In the shell's form the
 * two names are checked as well, because a name that reads as a flag would change how the text is
 * parsed.
 */
#include "client/VKTContextIni.h"

#include <cmath>

#include "client/VKTContext.h"
#include "platform/rtl/IniFiles.h"
#include "platform/rtl/SysUtils.h"

namespace {

// What each kind of value may be, as the failure message names it.
const char kAllowedFlag[] = "True、False 或数字（非零为 True）";
const char kAllowedInteger[] = "-2147483648 到 2147483647 之间的整数";
const char kAllowedName[] = "名称（不可为 True、False 或数字）";

[[noreturn]] void BadValue(const std::string& file_kind, const std::string& path, const std::string& section,
                           const char* key, const std::string& text, const char* allowed) {
  throw Exception(file_kind + " " + path + " 中 [" + section + "] " + key + " 的值 \"" + text + "\" 无效，应为" +
                  allowed + "。");
}

// True / False in any letter case, or a finite number.
bool IsBooleanText(const std::string& text, bool* value) {
  bool v = false;
  if (SameText(text, "True")) {
    v = true;
  } else if (!SameText(text, "False")) {
    double d = 0;
    // NaN must be refused here: it compares unequal to 0 and would otherwise count as True. On
    // refusal *value is left unwritten.
    if (!TryStrToFloat(text, d) || !std::isfinite(d)) return false;
    v = d != 0;
  }
  if (value) *value = v;
  return true;
}

}  // namespace

void LoadContextSection(TVKTContext& context, const std::string& path, const std::string& section,
                        const std::string& file_kind, TContextForm form) {
  const TIniFile ini(path);
  auto text = [&](const char* key) { return ini.ReadString(section, key, ""); };

  TVKTContext read;
  read.SetLoginNodeCode(text("LoginNodeCode"));
  read.SetLoginGroupCode(text("LoginGroupCode"));
  read.SetLoginUserCode(text("LoginUserCode"));
  read.SetLoginUserLevel(text("LoginUserLevel"));
  read.SetLoginOwnerCode(text("LoginOwnerCode"));

  const std::string flag = text("InDelegateModel");
  bool delegate = false;
  // An absent or empty flag skips the check and stays False.
  if (!flag.empty() && !IsBooleanText(flag, &delegate))
    BadValue(file_kind, path, section, "InDelegateModel", flag, kAllowedFlag);
  read.SetInDelegateModel(delegate);

  read.SetWorkingNodeCode(text("WorkingNodeCode"));
  read.SetWorkingDomainCode(text("WorkingDomainCode"));
  read.SetTerminalCode(text("TerminalCode"));
  read.SetTerminalIdentify(text("TerminalIdentify"));
  read.SetLoginUserName(text("LoginUserName"));
  read.SetLoginGroupName(text("LoginGroupName"));

  // An empty text gives 0, so a missing key is no error. Other texts must convert as a whole:
  // "1.5" throws instead of becoming 1.
  auto number = [&](const char* key) {
    const std::string t = text(key);
    int32_t v = 0;
    if (!t.empty() && !TryStrToInt(t, v)) BadValue(file_kind, path, section, key, t, kAllowedInteger);
    return v;
  };
  read.SetLoginUserId(number("LoginUserId"));
  read.SetLoginTerminal(number("LoginTerminal"));

  if (form == TContextForm::Shell) {
    const char* const keys[] = {"LoginNodeName", "LoginOwnerName"};
    std::string lines[2];
    for (int i = 0; i < 2; ++i) {
      lines[i] = text(keys[i]);
      // LoginNodeName is checked first, so it is the one named when both are bad.
      if (IsBooleanText(lines[i], nullptr)) BadValue(file_kind, path, section, keys[i], lines[i], kAllowedName);
    }
    read.SetShellForm(lines[0], lines[1]);
  }

  // Through the text form, so that the context takes the form it states.
  context.SetAsString(read.AsString());
}
