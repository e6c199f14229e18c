/*
 * Checks the text form of TVKTContext, which AsString writes and SetAsString reads, with 14 lines
 * and with the shell's 16. The cases look at which values a text sets, which it leaves alone and
 * how far reading got before a refusal, because lines ahead of the failing one stay stored.
 * ParseError turns a refusal into its message, so that it can be compared with the one expected
 * for the same input.
 */
#include "client/VKTContext.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

// The separator follows the last line too, as it does in the text AsString writes.
std::string Lines(const std::vector<std::string>& lines, const char* sep = "\r\n") {
  std::string s;
  for (const std::string& l : lines) s += l + sep;
  return s;
}

// A context with every value set to something recognisable.
void Fill(TVKTContext& c) {
  c.SetLoginNodeCode("01");
  c.SetLoginGroupCode("G1");
  c.SetLoginUserCode("U7");
  c.SetLoginUserLevel("9");
  c.SetLoginOwnerCode("KWTF");
  c.SetInDelegateModel(true);
  c.SetWorkingNodeCode("02");
  c.SetWorkingDomainCode("D");
  c.SetTerminalCode("00001");
  c.SetTerminalIdentify("TID");
  c.SetLoginUserName("张三");
  c.SetLoginGroupName("售票组");
  c.SetLoginUserId(-42);
  c.SetLoginTerminal(7);
}

// Gives a marker text when nothing is thrown, so that a wrongly accepted input fails the
// comparison. The context comes by reference because callers then check what was stored before the
// failure.
std::string ParseError(TVKTContext& c, const std::string& text) {
  try {
    c.SetAsString(text);
  } catch (const Exception& e) {
    return e.Message();
  }
  return "<no failure>";
}

TEST(VKTContext, NewContextTextAndLocalModel) {
  TVKTContext c;
  EXPECT_EQ(c.AsString(), "\r\n\r\n\r\n\r\n\r\n0\r\n\r\n\r\n\r\n\r\n\r\n\r\n0\r\n0\r\n");
  EXPECT_TRUE(c.InLocalModel());
  // The node codes are compared with regard to letter case, so "ab" and "AB" are different nodes.
  // The two empty codes of a new context count as equal.
  c.SetLoginNodeCode("ab");
  c.SetWorkingNodeCode("AB");
  EXPECT_FALSE(c.InLocalModel());
  c.SetWorkingNodeCode("ab");
  EXPECT_TRUE(c.InLocalModel());
}

TEST(VKTContext, TextFormOrderAndRoundTrip) {
  TVKTContext c;
  Fill(c);
  const std::string text = c.AsString();
  // True is written as -1, whichever accepted spelling set it.
  EXPECT_EQ(text,
            Lines({"01", "G1", "U7", "9", "KWTF", "-1", "02", "D", "00001", "TID", "张三", "售票组", "-42", "7"}));
  TVKTContext d;
  d.SetAsString(text);
  EXPECT_EQ(d.AsString(), text);
  EXPECT_EQ(d.LoginUserName(), "张三");
  EXPECT_EQ(d.LoginUserId(), -42);
  EXPECT_TRUE(d.InDelegateModel());
}

TEST(VKTContext, BooleanLineSix) {
  struct Case {
    const char* text;
    bool ok;
    bool value;
  } cases[] = {{"-1", true, true}, {"1", true, true},      {"true", true, true},   {"TrUe", true, true},
               {"0", true, false}, {"false", true, false}, {"FALSE", true, false}, {"2.5", true, true},
               {"", false, false}, {"yes", false, false},  {"nan", false, false},  {"+-1", false, false}};
  for (const Case& k : cases) {
    TVKTContext c;
    // Starts from the opposite value, so that a parse which left the flag alone would be noticed.
    c.SetInDelegateModel(!k.value);
    const std::string text = Lines({"n", "g", "u", "l", "o", k.text, "w", "d"});
    if (k.ok) {
      EXPECT_NO_THROW(c.SetAsString(text)) << k.text;
      EXPECT_EQ(c.InDelegateModel(), k.value) << k.text;
    } else {
      EXPECT_EQ(ParseError(c, text), TVKTContext::ContextErrorText(text)) << k.text;
      EXPECT_EQ(c.LoginOwnerCode(), "o") << "lines before the failure stay stored";
    }
  }
}

TEST(VKTContext, LineCounts) {
  const std::vector<std::string> all = {"n", "g", "u", "l", "o", "0", "w", "d", "t", "ti", "un", "gn", "5", "6"};
  for (size_t count = 0; count <= 16; ++count) {
    std::vector<std::string> lines(all.begin(), all.begin() + std::min(count, all.size()));
    while (lines.size() < count) lines.push_back("extra");
    TVKTContext c;
    Fill(c);
    const std::string text = Lines(lines);
    const bool accepted = count == 8 || count == 12 || count >= 14;
    if (!accepted) {
      EXPECT_EQ(ParseError(c, text), TVKTContext::ContextErrorText(text)) << count;
      if (count == 9) {
        EXPECT_EQ(c.TerminalCode(), "t") << "stored before line 10 was found missing";
      }
      if (count == 13) {
        EXPECT_EQ(c.LoginUserId(), 5);
      }
      if (count > 0) {
        EXPECT_EQ(c.LoginNodeCode(), "n");
      }
      continue;
    }
    ASSERT_NO_THROW(c.SetAsString(text)) << count;
    EXPECT_EQ(c.WorkingDomainCode(), "d");
    // Values beyond the lines present keep what they held.
    EXPECT_EQ(c.TerminalCode(), count >= 12 ? "t" : "00001") << count;
    EXPECT_EQ(c.LoginGroupName(), count >= 12 ? "gn" : "售票组") << count;
    // With 12 lines the names are replaced, but both integers still hold the -42 and 7 that Fill
    // gave them.
    EXPECT_EQ(c.LoginUserId(), count >= 14 ? 5 : -42) << count;
    EXPECT_EQ(c.LoginTerminal(), count >= 14 ? 6 : 7) << count;
  }
}

TEST(VKTContext, LineBreaksAndNul) {
  const std::vector<std::string> v = {"n", "g", "u", "l", "o", "-1", "w", "d", "t", "ti", "un", "gn", "5", "6"};
  // Each of the three ends one line, the CR LF pair counting once. AsString writes CR LF whatever
  // was read.
  for (const char* sep : {"\n", "\r", "\r\n"}) {
    TVKTContext c;
    c.SetAsString(Lines(v, sep));
    EXPECT_EQ(c.AsString(), Lines(v)) << "separator " << static_cast<int>(sep[0]);
  }
  // No break after the last line; the text ends at a NUL.
  TVKTContext c;
  std::string text = Lines(v);
  text.pop_back();
  text.pop_back();
  c.SetAsString(text);
  EXPECT_EQ(c.LoginTerminal(), 6);
  // The NUL is added as a string of one character, because a literal would end at it. If the text
  // did not stop there it would have ten lines, a count that is refused, so the call returning at
  // all shows the rule.
  std::string withNul = Lines({"n", "g", "u", "l", "o", "0", "w", "d"}) + std::string(1, '\0') + "t\r\nx\r\n";
  c.SetAsString(withNul);  // eight lines before the NUL
  EXPECT_EQ(c.TerminalCode(), "t");
  EXPECT_EQ(c.LoginNodeCode(), "n");
}

TEST(VKTContext, IntegerLinesAndFailureText) {
  TVKTContext c;
  c.SetLoginUserId(11);
  const std::string text = Lines({"n", "g", "u", "l", "o", "0", "w", "d", "t", "ti", "un", "gn", "x1", "6"});
  const std::string msg = ParseError(c, text);
  // The message quotes the whole text, not just the line "x1" that failed.
  EXPECT_EQ(msg, "错误的操作上下文!\r{" + text + "}");
  EXPECT_EQ(c.LoginUserId(), 11);
  EXPECT_EQ(c.LoginGroupName(), "gn");
  const std::string text2 = Lines({"n", "g", "u", "l", "o", "0", "w", "d", "t", "ti", "un", "gn", "1", "99999999999"});
  EXPECT_NE(ParseError(c, text2), "<no failure>");
  EXPECT_EQ(c.LoginUserId(), 1);

  // An integer line is read as the class library reads integer texts:
  // blanks may lead, nothing may follow the digits, one sign at most.
  struct Case {
    const char* line;
    bool ok;
    int32_t value;
  } cases[] = {{" 5", true, 5},   {"+5", true, 5},   {"-5", true, -5},  {"$1F", true, 31},
               {"5 ", false, 0},  {"5\t", false, 0}, {"\t5", false, 0}, {"+-5", false, 0},
               {"--5", false, 0}, {"5.0", false, 0}, {"", false, 0},    {"2147483648", false, 0}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.line);
    for (size_t at : {size_t{12}, size_t{13}}) {
      std::vector<std::string> lines = {"n", "g", "u", "l", "o", "0", "w", "d", "t", "ti", "un", "gn", "7", "8"};
      lines[at] = k.line;
      TVKTContext d;
      d.SetLoginUserId(11);
      d.SetLoginTerminal(12);
      const std::string t = Lines(lines);
      if (k.ok) {
        ASSERT_NO_THROW(d.SetAsString(t)) << "line " << at + 1;
        EXPECT_EQ(at == 12 ? d.LoginUserId() : d.LoginTerminal(), k.value) << "line " << at + 1;
      } else {
        EXPECT_EQ(ParseError(d, t), TVKTContext::ContextErrorText(t)) << "line " << at + 1;
        EXPECT_EQ(d.LoginTerminal(), 12) << "line " << at + 1;
      }
    }
  }
}

TEST(VKTContext, FailureTextRepeatsTheWholeTextAlsoAfterANul) {
  static const char raw[] = "n\r\ng\r\nu\r\nl\r\no\r\n0\r\nw\0d\r\nx\r\n";
  // The length is passed so that the NUL inside is kept; the 1 taken off is the literal's closing
  // NUL.
  const std::string text(raw, sizeof raw - 1);
  TVKTContext c;
  // Seven lines before the NUL: line 8 is missing.
  EXPECT_EQ(ParseError(c, text), std::string("错误的操作上下文!\r{") + text + "}");
  EXPECT_EQ(c.WorkingNodeCode(), "w");
  EXPECT_EQ(c.WorkingDomainCode(), "");
}

TEST(VKTContext, ValueWithLineBreakShiftsLaterValues) {
  TVKTContext c;
  c.SetLoginUserName("a\n5");
  c.SetLoginGroupName("8");
  c.SetLoginUserId(3);
  TVKTContext d;
  d.SetAsString(c.AsString());  // 15 lines: every later value moves down one
  EXPECT_EQ(d.LoginUserName(), "a");
  EXPECT_EQ(d.LoginGroupName(), "5");
  EXPECT_EQ(d.LoginUserId(), 8);
  EXPECT_EQ(d.LoginTerminal(), 3);
  c.SetLoginGroupName("g");
  EXPECT_THROW(d.SetAsString(c.AsString()), Exception) << "a text now on an integer line";
}

TEST(VKTContext, ShellFormPassesThrough) {
  const std::string shell =
      Lines({"01", "G1", "U7", "3", "KWTF", "x6", "x7", "0", "02", "D", "00001", "TID", "李四", "组", "12", "34"});
  TVKTContext c;
  c.SetAsString(shell);
  EXPECT_TRUE(c.InShellForm());
  EXPECT_EQ(c.LoginNodeCode(), "01");
  EXPECT_EQ(c.LoginGroupCode(), "G1");
  EXPECT_EQ(c.LoginUserCode(), "U7");
  EXPECT_EQ(c.LoginUserLevel(), "3");
  EXPECT_EQ(c.LoginUserId(), 12);
  EXPECT_EQ(c.LoginTerminal(), 34);
  EXPECT_EQ(c.AsString(), shell);

  // The plug-in's initial context in the long form.
  const std::string empty = Lines({"", "", "", "", "", "", "", "0", "", "", "", "", "", "", "0", "0"});
  TVKTContext e;
  e.SetAsString(empty);
  EXPECT_EQ(e.AsString(), empty);

  // A text read by the 14-line rules returns to the 14-line form.
  TVKTContext f;
  Fill(f);
  c.SetAsString(f.AsString());
  EXPECT_FALSE(c.InShellForm());
  EXPECT_EQ(c.AsString(), f.AsString());

  // Sixteen lines whose eighth line is no Boolean text stay refused.
  const std::string bad =
      Lines({"01", "G1", "U7", "3", "KWTF", "x6", "x7", "maybe", "02", "D", "1", "T", "n", "g", "12", "34"});
  TVKTContext g;
  EXPECT_EQ(ParseError(g, bad), TVKTContext::ContextErrorText(bad));
  EXPECT_EQ(g.LoginOwnerCode(), "KWTF");
  EXPECT_FALSE(g.InShellForm());
}

TEST(VKTContext, ArbitraryBytesNeverCrash) {
  // Every text is parsed or refused with the context failure.
  std::string text;
  // A fixed seed gives the same texts on every run, so a failure can be repeated.
  uint32_t seed = 12345;
  for (int round = 0; round < 2000; ++round) {
    // The unsigned product wraps at 32 bits by definition. The bits from 16 up are used because
    // the low bits of such a generator repeat after short periods.
    seed = seed * 1103515245u + 12345u;
    const size_t len = (seed >> 16) % 200;
    text.clear();
    for (size_t i = 0; i < len; ++i) {
      seed = seed * 1103515245u + 12345u;
      const unsigned r = (seed >> 16) & 0xFF;
      // Of 256 values, 60 give LF, 20 give CR and 40 give "0"; the other 136 are bytes from 120
      // up. The weights yield many short lines and zeros, so that parsing gets past the first few
      // lines.
      text.push_back(r < 60 ? '\n' : r < 80 ? '\r' : r < 120 ? '0' : static_cast<char>(r));
    }
    TVKTContext c;
    try {
      c.SetAsString(text);
    } catch (const Exception& e) {
      // Only Exception is caught, so a throw of an unrelated type fails the test.
      ASSERT_EQ(e.Message(), TVKTContext::ContextErrorText(text));
    }
  }
}

}  // namespace
