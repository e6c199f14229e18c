// The login and operation context: who works where (node, group, user,
// level, owner, delegate flag, working node and domain, terminal, names and
// numbers), and its text form, one value per line, which every request to
// the application server carries as its first argument.
//
// Text form written by AsString: fourteen lines, each ended by CR LF:
//   1 LoginNodeCode      6 InDelegateModel ("-1" / "0")   11 LoginUserName
//   2 LoginGroupCode     7 WorkingNodeCode                12 LoginGroupName
//   3 LoginUserCode      8 WorkingDomainCode              13 LoginUserId (decimal)
//   4 LoginUserLevel     9 TerminalCode                   14 LoginTerminal (decimal)
//   5 LoginOwnerCode    10 TerminalIdentify
//
// SetAsString accepts 8, 12, or 14 and more lines (a line ends at CR, LF or
// CR LF; the text ends at its first NUL). Line 6 must be a Boolean text (a
// number, nonzero = True, or True / False in any letter case), lines 13 and
// 14 integer texts. Each value is stored as soon as its line is read; any
// failure raises Exception "错误的操作上下文!" CR "{" text "}", with the
// values read before it kept.
//
// The client shell's packages write a longer form of 16 lines, with two
// lines more ahead of the delegate flag:
//   1-5 as above, 6-7 two further values (kept, not interpreted),
//   8 InDelegateModel, 9-14 WorkingNodeCode .. LoginGroupName,
//   15 LoginUserId, 16 LoginTerminal.
// A text that the 14-line rules refuse because line 6 is no Boolean text is
// read in this form when it has 16 or more lines, line 8 is a Boolean text
// and lines 15 and 16 are integer texts. A context read in this form writes
// it back in the same form, so such a text passes through unchanged; any
// text read by the 14-line rules returns the context to the 14-line form.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "platform/rtl/Classes.h"

class TVKTContext : public TComponent {
 public:
  using TComponent::TComponent;

  // The failure text for a refused context text.
  static std::string ContextErrorText(std::string_view text);

  std::string AsString() const;
  void SetAsString(std::string_view text);

  const std::string& LoginNodeCode() const { return loginNodeCode_; }
  void SetLoginNodeCode(std::string v) { loginNodeCode_ = std::move(v); }
  const std::string& LoginGroupCode() const { return loginGroupCode_; }
  void SetLoginGroupCode(std::string v) { loginGroupCode_ = std::move(v); }
  const std::string& LoginUserCode() const { return loginUserCode_; }
  void SetLoginUserCode(std::string v) { loginUserCode_ = std::move(v); }
  const std::string& LoginUserLevel() const { return loginUserLevel_; }
  void SetLoginUserLevel(std::string v) { loginUserLevel_ = std::move(v); }
  const std::string& LoginOwnerCode() const { return loginOwnerCode_; }
  void SetLoginOwnerCode(std::string v) { loginOwnerCode_ = std::move(v); }
  bool InDelegateModel() const { return inDelegateModel_; }
  void SetInDelegateModel(bool v) { inDelegateModel_ = v; }
  // True exactly when LoginNodeCode equals WorkingNodeCode, byte for byte.
  bool InLocalModel() const { return loginNodeCode_ == workingNodeCode_; }
  const std::string& WorkingNodeCode() const { return workingNodeCode_; }
  void SetWorkingNodeCode(std::string v) { workingNodeCode_ = std::move(v); }
  const std::string& WorkingDomainCode() const { return workingDomainCode_; }
  void SetWorkingDomainCode(std::string v) { workingDomainCode_ = std::move(v); }
  const std::string& TerminalCode() const { return terminalCode_; }
  void SetTerminalCode(std::string v) { terminalCode_ = std::move(v); }
  const std::string& TerminalIdentify() const { return terminalIdentify_; }
  void SetTerminalIdentify(std::string v) { terminalIdentify_ = std::move(v); }
  const std::string& LoginUserName() const { return loginUserName_; }
  void SetLoginUserName(std::string v) { loginUserName_ = std::move(v); }
  const std::string& LoginGroupName() const { return loginGroupName_; }
  void SetLoginGroupName(std::string v) { loginGroupName_ = std::move(v); }
  int32_t LoginUserId() const { return loginUserId_; }
  void SetLoginUserId(int32_t v) { loginUserId_ = v; }
  int32_t LoginTerminal() const { return loginTerminal_; }
  void SetLoginTerminal(int32_t v) { loginTerminal_ = v; }

  // True while the context holds a text read in the shell's 16-line form;
  // the two lines that form adds (lines 6 and 7).
  bool InShellForm() const { return shellForm_; }
  // Puts the context into the shell's form with these two lines (the
  // shell's own context class writes it so). REQUIRES: neither line is a
  // Boolean text (see SetAsString), or the text form reads back otherwise.
  void SetShellForm(std::string line6, std::string line7) {
    shellForm_ = true;
    shellLine6_ = std::move(line6);
    shellLine7_ = std::move(line7);
  }
  const std::string& ShellLine6() const { return shellLine6_; }
  const std::string& ShellLine7() const { return shellLine7_; }

 private:
  bool ParseShellForm(const std::string_view* lines, size_t count);

  // Held in this order.
  std::string loginNodeCode_;
  std::string loginGroupCode_;
  std::string loginUserCode_;
  std::string loginUserLevel_;
  std::string loginOwnerCode_;
  bool inDelegateModel_ = false;
  std::string workingNodeCode_;
  std::string workingDomainCode_;
  std::string terminalIdentify_;
  std::string loginUserName_;
  std::string terminalCode_;
  std::string loginGroupName_;
  int32_t loginTerminal_ = 0;
  int32_t loginUserId_ = 0;

  bool shellForm_ = false;
  std::string shellLine6_;
  std::string shellLine7_;
};
