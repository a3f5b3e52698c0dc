// One exported constant per variable name (k_RK_ORTHOMODE, k_RK_RGRIPSIZE, k_RK_DIMadec),
// laid out in one contiguous block between two empty marks.
#pragma once

#include "host/RkString.h"
#include "sysvars/SysvarsExport.h"

extern SYSVARS_API const RkString k_QStartSysvarMark;
#define SYSVAR_NAME(Symbol, Text) extern SYSVARS_API const RkConstString k_RK_##Symbol;
#include "sysvars/name_constants.def"
extern SYSVARS_API const RkString k_QEndSysvarMark;
