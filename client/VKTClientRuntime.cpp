/*
 * Holds the runtime in one pointer, null until ClientRuntime is first called and again after
 * finalizing.
 */
#include "client/VKTClientRuntime.h"

namespace {
TVKTClientRuntime* runtime = nullptr;
}

TVKTClientRuntime::TVKTClientRuntime()
    : context_(std::make_unique<TVKTContext>(nullptr)),
      clientDataSet_(std::make_unique<TVKTClientDataSet>(nullptr)),
      packageManager_(std::make_unique<TVKTPackageManager>(nullptr)),
      list1_(std::make_unique<TStringList>()),
      list2_(std::make_unique<TStringList>()),
      list3_(std::make_unique<TStringList>()) {}

TVKTClientRuntime::~TVKTClientRuntime() {
  // Explicit, because destroying the members in reverse of their declaration would free the
  // package manager before the data set and the context.
  list3_.reset();
  list2_.reset();
  list1_.reset();
  clientDataSet_.reset();
  context_.reset();
  packageManager_.reset();
}

TVKTClientRuntime* ClientRuntime() {
  if (runtime == nullptr) runtime = new TVKTClientRuntime;
  return runtime;
}

void Finalize_VKTClientRuntime() {
  delete runtime;
  runtime = nullptr;
}
