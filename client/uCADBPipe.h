// The client accessor of the data pipe: one GetData call on the
// process-wide broker client, through a proxy created for the call and
// freed after it. Nothing is caught: failures reach the caller as the
// broker raised them.
#pragma once

#include <string>

#include "ORB/kxORBClient.h"
#include "platform/rtl/Variants.h"

class TCADBPipe {
 public:
  // The process-wide broker client (uCAKernel's ORB()).
  TkxORBClient* GetORB();
  // The rows that the server's SQL gives, as a data packet.
  Variant GetData(const std::string& context, const std::string& sql);
};
