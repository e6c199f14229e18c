// The client accessor of the issue of a ticket for a seat that has none: the
// interface ITicketOffice, its broker proxy and TCATicketOffice, which makes
// a proxy on the process-wide broker client (uCAKernel's ORB()) for each
// operation, calls it and frees it. Nothing is caught: failures reach the
// caller as the broker raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "ITicketOffice", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "OutputTicket": context (string), seatCode (string), code (string), giftFlag (string), saleClassCode (string),
//   productCode (string); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class ITicketOffice {
 public:
  virtual ~ITicketOffice() = default;
  // Issues the seat's ticket and answers its row.
  virtual Variant OutputTicket(const std::string& context, const std::string& seatCode, const std::string& code,
                               const std::string& giftFlag, const std::string& saleClassCode,
                               const std::string& productCode) = 0;
};

class TTicketOffice_proxy : public TkxORBProxy, public ITicketOffice {
 public:
  // Raises EAssertionFailed without a client.
  explicit TTicketOffice_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant OutputTicket(const std::string& context, const std::string& seatCode, const std::string& code,
                       const std::string& giftFlag, const std::string& saleClassCode,
                       const std::string& productCode) override;
};

class TCATicketOffice {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant OutputTicket(const std::string& context, const std::string& seatCode, const std::string& code,
                       const std::string& giftFlag, const std::string& saleClassCode, const std::string& productCode);
};
