// The client accessor of the ticket faces of a performance: the interface
// ITicketFaceShow, its broker proxy and TCATicketFaceShow, which makes a
// proxy on the process-wide broker client (uCAKernel's ORB()) for each
// operation, calls it and frees it. Nothing is caught: failures reach the
// caller as the broker raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "ITicketFaceShow", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "GetTicketFace": context (string), product (string); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class ITicketFaceShow {
 public:
  virtual ~ITicketFaceShow() = default;
  // The performance's faces, each with its elements nested in qryElement.
  virtual Variant GetTicketFace(const std::string& context, const std::string& product) = 0;
};

class TTicketFaceShow_proxy : public TkxORBProxy, public ITicketFaceShow {
 public:
  // Raises EAssertionFailed without a client.
  explicit TTicketFaceShow_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant GetTicketFace(const std::string& context, const std::string& product) override;
};

class TCATicketFaceShow {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant GetTicketFace(const std::string& context, const std::string& product);
};
