/*
 * Owns two process-wide lists; finalizing sets both pointers back to null, so a later start-up
 * creates fresh lists instead of keeping freed ones.
 */
#include "client/VKTClientConfig.h"

namespace {
TStringList* names = nullptr;
TClassList* classes = nullptr;
}  // namespace

TStringList* ConfigNames() { return names; }
TClassList* ConfigClasses() { return classes; }

void Initialize_VKTClientConfig() {
  if (names == nullptr) names = new TStringList;
  if (classes == nullptr) classes = new TClassList;
}

void Finalize_VKTClientConfig() {
  delete classes;
  classes = nullptr;
  delete names;
  names = nullptr;
}
