// The type and range record of one variable, found by name in the dictionary
// "ORKA_SYSVARTYPESDICT" of the system registry. Fields are read directly.
#pragma once

#include "drawing/SysVarInfo.h"
#include "sysvars/SysvarsExport.h"

// Flag bits of RkSysvarInfo::flags; the host gives them their effect.
enum RkSysvarFlags : OdUInt32 {
  kSysvarFlag1 = 0x0001,
  kSysvarNotSaved = 0x0002,
  kSysvarInternal = 0x0010,
  kSysvarInRegistry = 0x0020,
  kSysvarReadOnly = 0x0100,
};

// Getter, setter and third word of the base are always null or zero here.
class SYSVARS_API RkSysvarInfo : public OdSysVarInfo {
  ODRX_DECLARE_MEMBERS(RkSysvarInfo)
 public:
  bool mark = false;
  OdUInt32 flags = 0;
  double minimum = 0.0;  // -1..-1: no range; max -1 over a min >= 0: no upper bound
  double maximum = 0.0;
  OdInt32 resultType = 0;
};
using RkSysvarInfoPtr = OdSmartPtr<RkSysvarInfo>;

// Key of the type dictionary in the system registry.
#define ORKA_SYSVARTYPESDICT L"ORKA_SYSVARTYPESDICT"
