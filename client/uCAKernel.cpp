/*
 * Keeps one lazily created broker client behind a raw pointer and points it at the runtime's
 * server settings on request.
 */
#include "client/uCAKernel.h"

#include "client/VKTClientRuntime.h"
#include "platform/rtl/SysUtils.h"

namespace {
TkxORBClient* orb = nullptr;
}

TkxORBClient* ORB() {
  if (orb == nullptr) orb = new TkxORBClient;
  return orb;
}

bool ConnectServer() {
  try {
    TkxORBClient* client = ORB();
    TVKTClientRuntime* runtime = ClientRuntime();
    client->SetHost(runtime->NodeServer());
    client->SetPort(StrToInt(runtime->NodePort()));
    // The socket layer refuses a port outside 1..65535 as a failed connect.
    client->SetConnected(true);
    return true;
  } catch (...) {
    return false;
  }
}

void Initialize_uCAKernel() { ORB(); }

void Finalize_uCAKernel() {
  delete orb;
  // Cleared so that a later ORB() call builds a new client instead of returning the freed one.
  orb = nullptr;
}
