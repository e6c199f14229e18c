// The client accessor of the lists of places and of product classes for the
// performance chooser: the interface IProductShow, its broker proxy and
// TCAProductShow, which makes a proxy on the process-wide broker client
// (uCAKernel's ORB()) for each operation, calls it and frees it. Nothing is
// caught: failures reach the caller as the broker raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "IProductShow", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "GetValidPlaceBrief": context (string), valid (Boolean); reply: one variant
//   "GetProductClassBrief": context (string); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class IProductShow {
 public:
  virtual ~IProductShow() = default;
  // The places of the context's node (PLACECODE, CNAME, ENAME, CITYCODE); `valid` True: only the valid ones.
  virtual Variant GetValidPlaceBrief(const std::string& context, bool valid) = 0;
  // The product classes (PRODUCTCLASSCODE, CNAME, ENAME).
  virtual Variant GetProductClassBrief(const std::string& context) = 0;
};

class TProductShow_proxy : public TkxORBProxy, public IProductShow {
 public:
  // Raises EAssertionFailed without a client.
  explicit TProductShow_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant GetValidPlaceBrief(const std::string& context, bool valid) override;
  Variant GetProductClassBrief(const std::string& context) override;
};

class TCAProductShow {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant GetValidPlaceBrief(const std::string& context, bool valid);
  Variant GetProductClassBrief(const std::string& context);
};
