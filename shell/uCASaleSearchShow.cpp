/*
 * Carries a performance search to the server: the accessor makes a proxy for the one call, and the
 * proxy sends the context and the condition and returns the answer.
 */
#include "shell/uCASaleSearchShow.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TSaleSearchShow_proxy::SearchProduct(const std::string& context, const Variant& condition) {
  TkxDataBuffer& buffer = BeginCall("ISaleSearchShow", "SearchProduct");
  buffer.WriteString(context);
  buffer.WriteOleVariant(condition);
  return InvokeForResult();
}

TkxORBClient* TCASaleSearchShow::GetORB() { return ORB(); }

Variant TCASaleSearchShow::SearchProduct(const std::string& context, const Variant& condition) {
  // Owned by the unique_ptr, so a failing search frees it too.
  const auto proxy = std::make_unique<TSaleSearchShow_proxy>(GetORB());
  return proxy->SearchProduct(context, condition);
}
