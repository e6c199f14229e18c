// The data-pipe service: the application server runs an SQL text for a
// login context and answers the rows as a data packet.
//
// Wire form of a request (after version, kind 0 and the environment block):
//   "ITPDBPipe", "GetData", the context text, the SQL text   (strings), or
//   "ITPDBPipe", "SetData", string A, the bytes of B as a string (unconverted).
// The reply carries one variant: for GetData the data packet as a byte
// array (tag 0x2011).
#pragma once

#include <string>

#include "platform/rtl/Variants.h"

// Interface identifier of ITPDBPipe.
inline constexpr const char* IID_ITPDBPipe = "{6BDCBF80-4A53-4B58-9733-A5CFA52BC412}";

class ITPDBPipe {
 public:
  virtual ~ITPDBPipe() = default;
  // A string and a byte array (a one-dimensional array of bytes) in.
  virtual Variant SetData(const std::string& a, const Variant& b) = 0;
  // The context text and the SQL text in; the rows as a data packet out.
  virtual Variant GetData(const std::string& context, const std::string& sql) = 0;
};
