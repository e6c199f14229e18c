/*
 * Creates and frees two process-wide lists; the null checks keep a repeated initialization from
 * replacing, and so leaking, a list already there.
 */
#include "client/VKTConnect.h"

namespace {
TStringList* names = nullptr;
TClassList* classes = nullptr;
}  // namespace

TStringList* ConnectNames() { return names; }
TClassList* ConnectClasses() { return classes; }

void Initialize_VKTConnect() {
  if (names == nullptr) names = new TStringList;
  if (classes == nullptr) classes = new TClassList;
}

void Finalize_VKTConnect() {
  delete classes;
  classes = nullptr;
  delete names;
  names = nullptr;
}
