/*
 * Turns a context into text and back, one value per line. AsString writes the fields in a fixed
 * order, with two extra lines while shellForm_ is set. SetAsString splits the text and stores
 * values by position; if the sixth line is no Boolean text, it hands the lines to ParseShellForm,
 * which uses the longer layout. The form last read or set thus decides the one written.
 */
#include "client/VKTContext.h"

#include <cmath>
#include <vector>

#include "platform/rtl/SysUtils.h"

namespace {

const char kCrLf[] = "\r\n";

// Splits at CR, LF or CR LF; a final break adds no empty line; the text
// ends at its first NUL.
std::vector<std::string_view> SplitLines(std::string_view text) {
  const size_t nul = text.find('\0');
  if (nul != std::string_view::npos) text = text.substr(0, nul);
  std::vector<std::string_view> lines;
  size_t start = 0;
  size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\r' || c == '\n') {
      // Empty lines are kept, since position gives a value its meaning: "a\r\n\r\nb" yields "a",
      // "" and "b". The views point into text and must not outlive it.
      lines.push_back(text.substr(start, i - start));
      ++i;
      if (c == '\r' && i < text.size() && text[i] == '\n') ++i;
      start = i;
    } else {
      ++i;
    }
  }
  if (start < text.size()) lines.push_back(text.substr(start));
  return lines;
}

// A number (nonzero is True) or the word True / False in any letter case.
bool TryBoolText(std::string_view s, bool& value) {
  if (SameText(s, "True")) {
    value = true;
    return true;
  }
  if (SameText(s, "False")) {
    value = false;
    return true;
  }
  double d = 0;
  // Infinity and NaN are refused, though they may parse as numbers.
  if (!TryStrToFloat(s, d) || !std::isfinite(d)) return false;
  value = d != 0;
  return true;
}

struct ParseFailure {};

int32_t IntLine(std::string_view s) {
  int32_t v = 0;
  if (!TryStrToInt(s, v)) throw ParseFailure{};
  return v;
}

}  // namespace

std::string TVKTContext::ContextErrorText(std::string_view text) {
  std::string m = "错误的操作上下文!\r{";
  m.append(text);
  m.push_back('}');
  return m;
}

std::string TVKTContext::AsString() const {
  std::string s;
  auto line = [&s](std::string_view v) {
    s.append(v);
    s.append(kCrLf);
  };
  line(loginNodeCode_);
  line(loginGroupCode_);
  line(loginUserCode_);
  line(loginUserLevel_);
  line(loginOwnerCode_);
  if (shellForm_) {
    line(shellLine6_);
    line(shellLine7_);
  }
  line(inDelegateModel_ ? "-1" : "0");
  line(workingNodeCode_);
  line(workingDomainCode_);
  line(terminalCode_);
  line(terminalIdentify_);
  line(loginUserName_);
  line(loginGroupName_);
  line(IntToStr(loginUserId_));
  line(IntToStr(loginTerminal_));
  return s;
}

bool TVKTContext::ParseShellForm(const std::string_view* l, size_t count) {
  bool flag = false;
  int32_t a = 0;
  int32_t b = 0;
  if (count < 16 || !TryBoolText(l[7], flag) || !TryStrToInt(l[14], a) || !TryStrToInt(l[15], b)) return false;
  // Lines 1 to 5 are stored already.
  shellLine6_ = std::string(l[5]);
  shellLine7_ = std::string(l[6]);
  inDelegateModel_ = flag;
  workingNodeCode_ = std::string(l[8]);
  workingDomainCode_ = std::string(l[9]);
  terminalCode_ = std::string(l[10]);
  terminalIdentify_ = std::string(l[11]);
  loginUserName_ = std::string(l[12]);
  loginGroupName_ = std::string(l[13]);
  loginUserId_ = a;
  loginTerminal_ = b;
  shellForm_ = true;
  return true;
}

void TVKTContext::SetAsString(std::string_view text) {
  const std::vector<std::string_view> l = SplitLines(text);
  const size_t n = l.size();
  try {
    auto at = [&](size_t i) -> std::string_view {
      if (i >= n) throw ParseFailure{};
      return l[i];
    };
    loginNodeCode_ = std::string(at(0));
    loginGroupCode_ = std::string(at(1));
    loginUserCode_ = std::string(at(2));
    loginUserLevel_ = std::string(at(3));
    loginOwnerCode_ = std::string(at(4));
    bool flag = false;
    if (!TryBoolText(at(5), flag)) {
      if (ParseShellForm(l.data(), n)) return;
      throw ParseFailure{};
    }
    // The two shell lines stay stored, but AsString skips them from now on.
    shellForm_ = false;
    inDelegateModel_ = flag;
    workingNodeCode_ = std::string(at(6));
    workingDomainCode_ = std::string(at(7));
    // Nine to eleven lines fail at the first missing index: with 10, terminalCode_ and
    // terminalIdentify_ are stored before at(10) throws. With exactly 8, the terminal, the names
    // and both numbers keep their earlier values.
    if (n > 8) {
      terminalCode_ = std::string(at(8));
      terminalIdentify_ = std::string(at(9));
      loginUserName_ = std::string(at(10));
      loginGroupName_ = std::string(at(11));
    }
    // Thirteen lines store loginUserId_ and then fail at at(13).
    if (n > 12) {
      loginUserId_ = IntLine(at(12));
      loginTerminal_ = IntLine(at(13));
    }
  } catch (const ParseFailure&) {
    throw Exception(ContextErrorText(text));
  } catch (const std::exception&) {
    throw Exception(ContextErrorText(text));
  }
}
