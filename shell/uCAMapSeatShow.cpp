/*
 * Fetches one section of a performance by sending context, product and section in that order,
 * through a proxy that lives for the single call.
 */
#include "shell/uCAMapSeatShow.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TMapSeatShow_proxy::GetSection(const std::string& context, const std::string& product,
                                       const std::string& section) {
  TkxDataBuffer& buffer = BeginCall("IMapSeatShow", "GetSection");
  buffer.WriteString(context);
  buffer.WriteString(product);
  buffer.WriteString(section);
  return InvokeForResult();
}

TkxORBClient* TCAMapSeatShow::GetORB() { return ORB(); }

Variant TCAMapSeatShow::GetSection(const std::string& context, const std::string& product, const std::string& section) {
  // Ownership by unique_ptr frees the proxy even if GetSection raises.
  const auto proxy = std::make_unique<TMapSeatShow_proxy>(GetORB());
  return proxy->GetSection(context, product, section);
}
