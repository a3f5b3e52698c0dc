/*
 * Creates the sysvar dictionary records through OdRxObjectImpl and turns date values into plain
 * real text.
 */
#include "lifecycle/Records.h"

ODRX_DEFINE_MEMBERS(RkSysvarInfo, OdSysVarInfo)

namespace sysvars {

OdSysVarInfoPtr createSysVarInfo() {
  return OdRxObjectImpl<OdSysVarInfo>::createObject();
}

OdSetVarInfoPtr createSetVarInfo() {
  return OdRxObjectImpl<OdSetVarInfo>::createObject();
}

RkSysvarInfoPtr createRkSysvarInfo() {
  return OdRxObjectImpl<RkSysvarInfo>::createObject();
}

OdString DateValueToText(const void* /*unused*/, const OdResBuf* value) {
  OdString text;
  // A null value prints as 0.00000000; 2460000.5 prints as 2460000.50000000.
  text.format(L"%.8f", value ? value->getDouble() : 0.0);
  return text;
}

}  // namespace sysvars
