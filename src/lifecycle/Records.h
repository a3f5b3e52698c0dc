// Creation of the dictionary records and the value-to-text function of the date
// and time set-variables.
#pragma once

#include "drawing/SysVarInfo.h"
#include "sysvars/RkSysvarInfo.h"

namespace sysvars {

// Each allocates through odrxAlloc and throws OdBadAlloc ("bad allocation") when that
// fails; the new record has every field zero and one reference, held by the result.
OdSysVarInfoPtr createSysVarInfo();
OdSetVarInfoPtr createSetVarInfo();
RkSysvarInfoPtr createRkSysvarInfo();

// The real with exactly eight decimals ("%.8f"), whatever unit the value has.
OdString DateValueToText(const void* unused, const OdResBuf* value);

}  // namespace sysvars
