// Clean-up on leaving a scope: the C++ form of try ... finally, and of the
// clean-up-and-rethrow of try { ... } catch (...) { undo; throw; }.
//
//   auto restore = OnScopeExit([&] { state_ = saved; });      // always
//   auto undo = OnScopeFailure([&] { keys_.clear(); });        // only when an exception leaves
//
// The clean-up runs in the guard's destructor and must not throw. Dismiss()
// cancels it.
#pragma once

#include <exception>
#include <utility>

template <class F, bool kOnlyOnFailure>
class TScopeGuard {
 public:
  explicit TScopeGuard(F fn) : fn_(std::move(fn)), exceptions_(std::uncaught_exceptions()) {}
  ~TScopeGuard() {
    if (active_ && (!kOnlyOnFailure || std::uncaught_exceptions() > exceptions_)) fn_();
  }
  TScopeGuard(const TScopeGuard&) = delete;
  TScopeGuard& operator=(const TScopeGuard&) = delete;
  void Dismiss() { active_ = false; }

 private:
  F fn_;
  int exceptions_;
  bool active_ = true;
};

template <class F>
[[nodiscard]] TScopeGuard<F, false> OnScopeExit(F fn) {
  return TScopeGuard<F, false>(std::move(fn));
}

template <class F>
[[nodiscard]] TScopeGuard<F, true> OnScopeFailure(F fn) {
  return TScopeGuard<F, true>(std::move(fn));
}
