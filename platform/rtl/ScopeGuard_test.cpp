// Scope guards: clean-up on every exit, or only when an exception leaves.
#include "platform/rtl/ScopeGuard.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

namespace {

TEST(ScopeGuard, RunsOnEveryExitOrOnlyOnFailure) {
  for (bool fail : {false, true}) {
    SCOPED_TRACE(fail ? "leaving by an exception" : "leaving normally");
    std::string done;
    try {
      auto always = OnScopeExit([&] { done += "exit "; });
      auto undo = OnScopeFailure([&] { done += "undo "; });
      if (fail) throw std::runtime_error("failed");
    } catch (const std::runtime_error&) {
    }
    EXPECT_EQ(done, fail ? "undo exit " : "exit ");
  }
}

TEST(ScopeGuard, AGuardMadeWhileUnwindingAndLeftNormallyIsNoFailure) {
  // Clean-up code that runs while another exception unwinds may use guards
  // of its own; leaving them normally is no failure of theirs.
  std::string done;
  struct Cleanup {
    std::string& done;
    ~Cleanup() {
      auto undo = OnScopeFailure([this] { done += "undo "; });
      auto always = OnScopeExit([this] { done += "exit "; });
    }
  };
  try {
    Cleanup c{done};
    throw std::runtime_error("failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(done, "exit ");
}

TEST(ScopeGuard, DismissedGuardsDoNothing) {
  bool ran = false;
  {
    auto g = OnScopeExit([&] { ran = true; });
    g.Dismiss();
  }
  EXPECT_FALSE(ran);
}

}  // namespace
