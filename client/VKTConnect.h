// Process-wide lists of the client framework's connect unit: a list of
// names and a list of classes. Created at start-up, freed at shutdown;
// nothing in the programs fills or reads them.
#pragma once

#include <typeinfo>
#include <vector>

#include "platform/rtl/Classes.h"

// A list of class references.
using TClassList = std::vector<const std::type_info*>;

TStringList* ConnectNames();   // nullptr outside start-up .. shutdown
TClassList* ConnectClasses();  // nullptr outside start-up .. shutdown

void Initialize_VKTConnect();
void Finalize_VKTConnect();
