// The client framework's snap-in unit: one process-wide object slot, freed
// at shutdown when set. Nothing in the programs sets it.
#pragma once

#include "platform/rtl/Classes.h"

TComponent* ClientSnapIn();
// Takes over `object`, freeing any object held before.
void SetClientSnapIn(TComponent* object);

void Finalize_VKTClientSnapIn();
