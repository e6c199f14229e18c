// The client accessor of one section of a performance with its floors and
// rows, for the order chooser: the interface IMapSeatShow, its broker proxy
// and TCAMapSeatShow, which makes a proxy on the process-wide broker client
// (uCAKernel's ORB()) for each operation, calls it and frees it. Nothing is
// caught: failures reach the caller as the broker raised them.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "IMapSeatShow", then the operation name and its arguments in order;
//   strings in the broker string encoding, a Boolean as one byte, a data
//   packet as a byte-array variant (0x2011; any other variant is written as
//   it is, a null one for no packet):
//   "GetSection": context (string), product (string), section (string); reply: one variant
// A packet answer is a byte-array variant; vkt-appserver answers a refused
// request with an exception reply naming what is wrong.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class IMapSeatShow {
 public:
  virtual ~IMapSeatShow() = default;
  // The section with its floors nested in qryFloor and each floor's rows nested in qryRow.
  virtual Variant GetSection(const std::string& context, const std::string& product, const std::string& section) = 0;
};

class TMapSeatShow_proxy : public TkxORBProxy, public IMapSeatShow {
 public:
  // Raises EAssertionFailed without a client.
  explicit TMapSeatShow_proxy(TkxORBClient* client) : TkxORBProxy(client) {}
  Variant GetSection(const std::string& context, const std::string& product, const std::string& section) override;
};

class TCAMapSeatShow {
 public:
  // The process-wide broker client.
  TkxORBClient* GetORB();
  Variant GetSection(const std::string& context, const std::string& product, const std::string& section);
};
