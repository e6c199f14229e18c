/*
 * Fetches the ticket faces of one performance: the accessor passes context and performance code to
 * a proxy made for the call, which sends them and returns the answer.
 */
#include "shell/uCATicketFaceShow.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TTicketFaceShow_proxy::GetTicketFace(const std::string& context, const std::string& product) {
  TkxDataBuffer& buffer = BeginCall("ITicketFaceShow", "GetTicketFace");
  buffer.WriteString(context);
  buffer.WriteString(product);
  return InvokeForResult();
}

TkxORBClient* TCATicketFaceShow::GetORB() { return ORB(); }

Variant TCATicketFaceShow::GetTicketFace(const std::string& context, const std::string& product) {
  // The proxy is freed when this scope ends, by return or by exception.
  const auto proxy = std::make_unique<TTicketFaceShow_proxy>(GetORB());
  return proxy->GetTicketFace(context, product);
}
