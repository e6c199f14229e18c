/*
 * Guards the units' set-up and tear-down with a nesting count, so that only the outermost pair of
 * calls does work.
 */
#include "client/VKTStartup.h"

#include "ORB/kxORBServer.h"
#include "client/TPDBPipe.h"
#include "client/TPSecurity.h"
#include "client/VKTClientConfig.h"
#include "client/VKTClientRuntime.h"
#include "client/VKTClientSnapIn.h"
#include "client/VKTConnect.h"
#include "client/VKTDialog.h"
#include "client/VKTNodeSettings.h"
#include "client/uCAKernel.h"

namespace {
int initCount = 0;
}

void VKTInitialize() {
  if (initCount++ != 0) return;
  Initialize_VKTConnect();
  Initialize_VKTClientConfig();
  Initialize_uCAKernel();
  ORBMetaList();
  Initialize_TPSecurity();
  Initialize_VKTDialog();
  Initialize_TPDBPipe();
}

void VKTFinalize() {
  // Testing for zero first keeps a surplus call from driving the count to -1, which would make the
  // next VKTInitialize skip its work.
  if (initCount == 0 || --initCount != 0) return;
  Finalize_VKTNodeSettings();
  Finalize_VKTDialog();
  ORBMetaList().Clear();
  Finalize_uCAKernel();
  Finalize_VKTClientRuntime();
  Finalize_VKTClientSnapIn();
  Finalize_VKTClientConfig();
  Finalize_VKTConnect();
}
