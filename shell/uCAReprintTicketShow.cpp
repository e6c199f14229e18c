/*
 * Sends the request for a replacement ticket: the accessor hands its arguments to a proxy made for
 * this one call, and the proxy writes them and waits for the answer.
 */
#include "shell/uCAReprintTicketShow.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TReprintTicketShow_proxy::CreateNewTicket(const std::string& context, const Variant& ticket,
                                                  const Variant& remark) {
  TkxDataBuffer& buffer = BeginCall("IReprintTicketShow", "CreateNewTicket");
  buffer.WriteString(context);
  // Both packets have the same type, so swapping these two writes would still compile; ticket must
  // precede remark.
  buffer.WriteOleVariant(ticket);
  buffer.WriteOleVariant(remark);
  return InvokeForResult();
}

TkxORBClient* TCAReprintTicketShow::GetORB() { return ORB(); }

Variant TCAReprintTicketShow::CreateNewTicket(const std::string& context, const Variant& ticket,
                                              const Variant& remark) {
  const auto proxy = std::make_unique<TReprintTicketShow_proxy>(GetORB());
  return proxy->CreateNewTicket(context, ticket, remark);
}
