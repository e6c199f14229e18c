// Process-wide lists of the client framework's configuration unit: a list
// of names and a list of classes. Created at start-up, freed at shutdown;
// nothing in the programs fills or reads them.
#pragma once

#include "client/VKTConnect.h"
#include "platform/rtl/Classes.h"

TStringList* ConfigNames();   // nullptr outside start-up .. shutdown
TClassList* ConfigClasses();  // nullptr outside start-up .. shutdown

void Initialize_VKTClientConfig();
void Finalize_VKTClientConfig();
