// Start-up services over the variables: the version variables and the resolution of
// the conflict between "ORTHOMODE" and bit 8 of "AUTOSNAP".
#pragma once

#include "sysvars/SysvarsExport.h"

// Sets "_SOURCEREVISION", "_SOURCEBRANCH", "_VERNUM", "ORKAVER", "_VENDORNAME", "_ODAVER"
// and, when the raster add-on library loads and its version can be read, "_RASTERVERNUM",
// by name through the host's variable manager. Call after InitializeSystemVariables and
// once the registry store has its profile. Without a manager nothing is set.
SYSVARS_API void InitVersionSysvars();

class SYSVARS_API SysVarsTool {
 public:
  enum SysVarsConflicts {
    kOrthoModeSet = 0,     // "ORTHOMODE" was switched on: bit 8 of "AUTOSNAP" yields
    kAutoSnapBit8Set = 1,  // bit 8 of "AUTOSNAP" was switched on: "ORTHOMODE" yields
  };
  // Switches off the setting that yields, through the host's variable manager.
  static void checkAndResolveConflict(SysVarsConflicts conflict);
};
