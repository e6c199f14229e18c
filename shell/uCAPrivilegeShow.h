// The client accessor of the lists of groups, of a group's users and of a
// group's terminals for the order chooser: the interface IPrivilegeShow, its
// broker proxy and TCAPrivilegeShow, which makes a proxy on the process-wide
// broker client (uCAKernel's ORB()) for each operation, calls it and frees
// it. Nothing is caught: failures reach the caller as the broker raised
// them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "IPrivilegeShow", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "GetAllGroupBrief": context (string); reply: one variant
//   "GetUserBrief": context (string), group (string); reply: one variant
//   "GetTerminalBrief": context (string), group (string); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class IPrivilegeShow {
 public:
  virtual ~IPrivilegeShow() = default;
  // The groups of the context's node (GROUPCODE, CNAME, ENAME).
  virtual Variant GetAllGroupBrief(const std::string& context) = 0;
  // The group's users (CODE, CNAME, ENAME).
  virtual Variant GetUserBrief(const std::string& context, const std::string& group) = 0;
  // The group's terminals (CODE, CNAME, ENAME).
  virtual Variant GetTerminalBrief(const std::string& context, const std::string& group) = 0;
};

class TPrivilegeShow_proxy : public TkxORBProxy, public IPrivilegeShow {
 public:
  // Raises EAssertionFailed without a client.
  explicit TPrivilegeShow_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant GetAllGroupBrief(const std::string& context) override;
  Variant GetUserBrief(const std::string& context, const std::string& group) override;
  Variant GetTerminalBrief(const std::string& context, const std::string& group) override;
};

class TCAPrivilegeShow {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant GetAllGroupBrief(const std::string& context);
  Variant GetUserBrief(const std::string& context, const std::string& group);
  Variant GetTerminalBrief(const std::string& context, const std::string& group);
};
