/*
 * Asks the server for the short lists behind the group, user and terminal choices. The group list
 * needs only the context, and a group code from it can then be passed to the user or terminal
 * call. No list is kept here, so each call goes to the server again.
 */
#include "shell/uCAPrivilegeShow.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TPrivilegeShow_proxy::GetAllGroupBrief(const std::string& context) {
  // The operation name selects the method on the server and must match it exactly, as must the
  // interface name.
  TkxDataBuffer& buffer = BeginCall("IPrivilegeShow", "GetAllGroupBrief");
  buffer.WriteString(context);
  return InvokeForResult();
}

Variant TPrivilegeShow_proxy::GetUserBrief(const std::string& context, const std::string& group) {
  TkxDataBuffer& buffer = BeginCall("IPrivilegeShow", "GetUserBrief");
  buffer.WriteString(context);
  // The group follows the context; both are strings, so swapping them would still compile.
  buffer.WriteString(group);
  return InvokeForResult();
}

Variant TPrivilegeShow_proxy::GetTerminalBrief(const std::string& context, const std::string& group) {
  TkxDataBuffer& buffer = BeginCall("IPrivilegeShow", "GetTerminalBrief");
  buffer.WriteString(context);
  buffer.WriteString(group);
  return InvokeForResult();
}

TkxORBClient* TCAPrivilegeShow::GetORB() { return ORB(); }

Variant TCAPrivilegeShow::GetAllGroupBrief(const std::string& context) {
  // The proxy lasts for this one call and is freed on return or when an exception passes through.
  const auto proxy = std::make_unique<TPrivilegeShow_proxy>(GetORB());
  return proxy->GetAllGroupBrief(context);
}

Variant TCAPrivilegeShow::GetUserBrief(const std::string& context, const std::string& group) {
  const auto proxy = std::make_unique<TPrivilegeShow_proxy>(GetORB());
  return proxy->GetUserBrief(context, group);
}

Variant TCAPrivilegeShow::GetTerminalBrief(const std::string& context, const std::string& group) {
  const auto proxy = std::make_unique<TPrivilegeShow_proxy>(GetORB());
  return proxy->GetTerminalBrief(context, group);
}
