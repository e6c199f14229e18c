// The client accessor of the order search by sale conditions or by seat
// conditions for the order chooser: the interface IBackGroundReclaim, its
// broker proxy and TCABackGroundReclaim, which makes a proxy on the process-
// wide broker client (uCAKernel's ORB()) for each operation, calls it and
// frees it. Nothing is caught: failures reach the caller as the broker
// raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "IBackGroundReclaim", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "GetOrderBySaleInfo": context (string), condition (packet); reply: one variant
//   "GetOrderBySeatInfo": context (string), condition (packet); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class IBackGroundReclaim {
 public:
  virtual ~IBackGroundReclaim() = default;
  // The orders that the sale condition packet selects.
  virtual Variant GetOrderBySaleInfo(const std::string& context, const Variant& condition) = 0;
  // The orders that the seat condition packet selects.
  virtual Variant GetOrderBySeatInfo(const std::string& context, const Variant& condition) = 0;
};

class TBackGroundReclaim_proxy : public TkxORBProxy, public IBackGroundReclaim {
 public:
  // Raises EAssertionFailed without a client.
  explicit TBackGroundReclaim_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant GetOrderBySaleInfo(const std::string& context, const Variant& condition) override;
  Variant GetOrderBySeatInfo(const std::string& context, const Variant& condition) override;
};

class TCABackGroundReclaim {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant GetOrderBySaleInfo(const std::string& context, const Variant& condition);
  Variant GetOrderBySeatInfo(const std::string& context, const Variant& condition);
};
