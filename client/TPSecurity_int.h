// The security service; the system holds its server side only.
// Operations on the wire (after the interface name "ITPSecurity"):
//   "Login"      two strings in, one variant out
//   "Logout"     one string in, nothing out (the reply ends after the
//                environment block)
//   "GetModules" one string in, one variant out
#pragma once

#include <string>

#include "platform/rtl/Variants.h"

inline constexpr const char* IID_ITPSecurity = "{C2BEC349-FE2A-48BD-AC45-EF8D49245555}";

class ITPSecurity {
 public:
  virtual ~ITPSecurity() = default;
  virtual Variant Login(const std::string& first, const std::string& second) = 0;
  virtual void Logout(const std::string& one) = 0;
  virtual Variant GetModules(const std::string& one) = 0;
};
