/*
 * Wraps the shared broker client in a scoped proxy, so a throwing call releases it too.
 */
#include "client/uCADBPipe.h"

#include <memory>

#include "client/TPDBPipe.h"
#include "client/uCAKernel.h"

TkxORBClient* TCADBPipe::GetORB() { return ORB(); }

Variant TCADBPipe::GetData(const std::string& context, const std::string& sql) {
  const auto pipe = std::make_unique<TTPDBPipe>(GetORB());
  return pipe->GetData(context, sql);
}
