/*
 * Turns each order search into one broker request and hands the reply variant back unchanged. The
 * accessor methods create a proxy, and the proxy method fills the buffer from BeginCall and then
 * invokes.
 */
#include "shell/uCABackGroundReclaim.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TBackGroundReclaim_proxy::GetOrderBySaleInfo(const std::string& context, const Variant& condition) {
  TkxDataBuffer& buffer = BeginCall("IBackGroundReclaim", "GetOrderBySaleInfo");
  // The arguments carry no names on the wire, so the context must be written before the condition.
  buffer.WriteString(context);
  buffer.WriteOleVariant(condition);
  return InvokeForResult();
}

Variant TBackGroundReclaim_proxy::GetOrderBySeatInfo(const std::string& context, const Variant& condition) {
  TkxDataBuffer& buffer = BeginCall("IBackGroundReclaim", "GetOrderBySeatInfo");
  buffer.WriteString(context);
  buffer.WriteOleVariant(condition);
  return InvokeForResult();
}

TkxORBClient* TCABackGroundReclaim::GetORB() { return ORB(); }

Variant TCABackGroundReclaim::GetOrderBySaleInfo(const std::string& context, const Variant& condition) {
  // The unique_ptr frees the proxy after the result is returned and also when the call raises.
  const auto proxy = std::make_unique<TBackGroundReclaim_proxy>(GetORB());
  return proxy->GetOrderBySaleInfo(context, condition);
}

Variant TCABackGroundReclaim::GetOrderBySeatInfo(const std::string& context, const Variant& condition) {
  const auto proxy = std::make_unique<TBackGroundReclaim_proxy>(GetORB());
  return proxy->GetOrderBySeatInfo(context, condition);
}
