/*
 * Turns the two list requests into broker calls: the accessor passes its arguments to a
 * short-lived proxy, which names the operation, writes the arguments and returns the server's
 * answer.
 */
#include "shell/uCAProductShow.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TProductShow_proxy::GetValidPlaceBrief(const std::string& context, bool valid) {
  // The call has to be begun first, as it supplies the buffer that the arguments go into.
  TkxDataBuffer& buffer = BeginCall("IProductShow", "GetValidPlaceBrief");
  buffer.WriteString(context);
  buffer.WriteBoolean(valid);
  return InvokeForResult();
}

Variant TProductShow_proxy::GetProductClassBrief(const std::string& context) {
  TkxDataBuffer& buffer = BeginCall("IProductShow", "GetProductClassBrief");
  buffer.WriteString(context);
  return InvokeForResult();
}

TkxORBClient* TCAProductShow::GetORB() { return ORB(); }

Variant TCAProductShow::GetValidPlaceBrief(const std::string& context, bool valid) {
  // The unique_ptr frees the proxy even when the call throws.
  const auto proxy = std::make_unique<TProductShow_proxy>(GetORB());
  return proxy->GetValidPlaceBrief(context, valid);
}

Variant TCAProductShow::GetProductClassBrief(const std::string& context) {
  const auto proxy = std::make_unique<TProductShow_proxy>(GetORB());
  return proxy->GetProductClassBrief(context);
}
