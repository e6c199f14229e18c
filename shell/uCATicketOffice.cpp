/*
 * Sends the request to output a ticket: the accessor creates a proxy for the single call, and the
 * proxy writes the six strings and returns the server's variant unchanged.
 */
#include "shell/uCATicketOffice.h"

#include <memory>

#include "client/uCAKernel.h"

Variant TTicketOffice_proxy::OutputTicket(const std::string& context, const std::string& seatCode,
                                          const std::string& code, const std::string& giftFlag,
                                          const std::string& saleClassCode, const std::string& productCode) {
  TkxDataBuffer& buffer = BeginCall("ITicketOffice", "OutputTicket");
  // The six arguments are all strings and are written in parameter order. Swapping two of them
  // would compile and encode without complaint, but values would change places in the request.
  buffer.WriteString(context);
  buffer.WriteString(seatCode);
  buffer.WriteString(code);
  buffer.WriteString(giftFlag);
  buffer.WriteString(saleClassCode);
  buffer.WriteString(productCode);
  return InvokeForResult();
}

TkxORBClient* TCATicketOffice::GetORB() { return ORB(); }

Variant TCATicketOffice::OutputTicket(const std::string& context, const std::string& seatCode, const std::string& code,
                                      const std::string& giftFlag, const std::string& saleClassCode,
                                      const std::string& productCode) {
  const auto proxy = std::make_unique<TTicketOffice_proxy>(GetORB());
  return proxy->OutputTicket(context, seatCode, code, giftFlag, saleClassCode, productCode);
}
