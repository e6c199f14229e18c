// The client accessor of the new ticket of a reprinted seat: the interface
// IReprintTicketShow, its broker proxy and TCAReprintTicketShow, which makes
// a proxy on the process-wide broker client (uCAKernel's ORB()) for each
// operation, calls it and frees it. Nothing is caught: failures reach the
// caller as the broker raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "IReprintTicketShow", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "CreateNewTicket": context (string), ticket (packet), remark (packet); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class IReprintTicketShow {
 public:
  virtual ~IReprintTicketShow() = default;
  // Makes the new ticket of the seat whose old ticket the ticket packet's current row names (NODECODE,
  // TICKETCODE, BARCODE); answers its row, or a null variant.
  virtual Variant CreateNewTicket(const std::string& context, const Variant& ticket, const Variant& remark) = 0;
};

class TReprintTicketShow_proxy : public TkxORBProxy, public IReprintTicketShow {
 public:
  // Raises EAssertionFailed without a client.
  explicit TReprintTicketShow_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant CreateNewTicket(const std::string& context, const Variant& ticket, const Variant& remark) override;
};

class TCAReprintTicketShow {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant CreateNewTicket(const std::string& context, const Variant& ticket, const Variant& remark);
};
