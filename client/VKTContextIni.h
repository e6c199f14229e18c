// The values of a login context as one section of an INI file gives them:
// the report's identity file and the shell's settings file both use it.
//
// Keys (names match without regard to letter case; a missing file, section
// or key leaves the value empty, False or 0):
//   LoginNodeCode, LoginGroupCode, LoginUserCode, LoginUserLevel,
//   LoginOwnerCode, InDelegateModel (True/False or a number, nonzero =
//   True), WorkingNodeCode, WorkingDomainCode, TerminalCode,
//   TerminalIdentify, LoginUserName, LoginGroupName, LoginUserId,
//   LoginTerminal (integers).
// With the shell's form two keys more give lines 6 and 7 of the 16-line
// text form (VKTContext.h): LoginNodeName and LoginOwnerName. They may not
// be Boolean texts, or the text form would read as the 14-line form.
#pragma once

#include <string>

class TVKTContext;

enum class TContextForm { Plain, Shell };

// Sets every value of `context` from section `section` of the INI file at
// `path`; nothing is kept from before. Raises Exception naming the file
// (introduced by `file_kind`, e.g. "操作身份文件"), the section, the key, the
// text and what the key allows when a value is not of its kind, e.g.
//   操作身份文件 /x/Tallyrun.ini 中 [CONTEXT] LoginUserId 的值 "4x" 无效，
//   应为-2147483648 到 2147483647 之间的整数。
// (one line); `context` is then unchanged. Integers are read as StrToInt
// reads them (SysUtils.h).
void LoadContextSection(TVKTContext& context, const std::string& path, const std::string& section,
                        const std::string& file_kind, TContextForm form = TContextForm::Plain);
