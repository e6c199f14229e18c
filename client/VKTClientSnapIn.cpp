/*
 * Owns one process-wide component; setting the same object again returns early, or the slot would
 * keep a freed pointer.
 */
#include "client/VKTClientSnapIn.h"

namespace {
TComponent* snapIn = nullptr;
}

TComponent* ClientSnapIn() { return snapIn; }

void SetClientSnapIn(TComponent* object) {
  if (object == snapIn) return;
  delete snapIn;
  snapIn = object;
}

void Finalize_VKTClientSnapIn() {
  delete snapIn;
  snapIn = nullptr;
}
