// Entry points that make the module's variables reachable by name through the
// drawing library's system registry, and take them away again.
#pragma once

#include "sysvars/SysvarsExport.h"

// Registers every variable of the module: the type dictionary "ORKA_SYSVARTYPESDICT",
// the registry and session variables in "ODDB_SYSVARDICT", the set-variables in
// "ODDB_SETVARDICT". Starts with a full teardown, so calling it again rebuilds
// everything. Never throws: a failure stops the registration where it happened.
SYSVARS_API void InitializeSystemVariables();

// Removes every entry of the module (and the library's set-variable entries the module
// replaces) and the type dictionary. Throws what the drawing library throws, e.g. when
// "ODDB_SYSVARDICT" or "ODDB_SETVARDICT" is missing.
SYSVARS_API void UninitSystemVariables();
