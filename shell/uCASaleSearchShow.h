// The client accessor of the performance search of the performance chooser:
// the interface ISaleSearchShow, its broker proxy and TCASaleSearchShow,
// which makes a proxy on the process-wide broker client (uCAKernel's ORB())
// for each operation, calls it and frees it. Nothing is caught: failures
// reach the caller as the broker raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "ISaleSearchShow", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "SearchProduct": context (string), condition (packet); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class ISaleSearchShow {
 public:
  virtual ~ISaleSearchShow() = default;
  // The performances that the condition packet (one row: FROMDATE, TODATE, PLACECODE, PRODUCTCLASSCODE,
  // TRADESHOW, CITYCODE) selects.
  virtual Variant SearchProduct(const std::string& context, const Variant& condition) = 0;
};

class TSaleSearchShow_proxy : public TkxORBProxy, public ISaleSearchShow {
 public:
  // Raises EAssertionFailed without a client.
  explicit TSaleSearchShow_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant SearchProduct(const std::string& context, const Variant& condition) override;
};

class TCASaleSearchShow {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant SearchProduct(const std::string& context, const Variant& condition);
};
