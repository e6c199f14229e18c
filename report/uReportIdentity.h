// The report's operation identity: the values of its own login context,
// read from the identity file beside the executable.
//
// File "Tallyrun.ini", section [CONTEXT], one key per value (key names match
// without regard to letter case; a missing file, section or key leaves the
// value empty, False or 0):
//   LoginNodeCode, LoginGroupCode, LoginUserCode, LoginUserLevel,
//   LoginOwnerCode, InDelegateModel (True/False or a number, nonzero = True),
//   WorkingNodeCode, WorkingDomainCode, TerminalCode, TerminalIdentify,
//   LoginUserName, LoginGroupName, LoginUserId, LoginTerminal (integers).
#pragma once

#include <string>

class TVKTContext;

// Name of the identity file.
inline constexpr const char* kReportIdentityFile = "Tallyrun.ini";
// Section of the identity file.
inline constexpr const char* kReportIdentitySection = "CONTEXT";

// Path of the identity file beside the running executable.
std::string ReportIdentityFileName();

// Sets every value of `context` from the identity file at `path`. Nothing is
// kept from before: a value the file does not give becomes empty, False or
// 0. Raises Exception naming the file, the key and the text when the flag
// or a number is no valid text; `context` is then left unchanged.
void LoadReportIdentity(TVKTContext& context, const std::string& path);
