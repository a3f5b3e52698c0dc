/*
 * Sets the version variables through the host's variable manager and settles the clash between
 * "ORTHOMODE" and bit 8 of "AUTOSNAP". The fixed name and value rows drive both InitVersionSysvars
 * and isVersionVariable, so a new row is both set at start and reported as a version variable.
 * "_RASTERVERNUM" stands beside the rows because its value is read from the raster library's file
 * version. setRasterLibraryName can replace that library's file name before InitVersionSysvars
 * loads it.
 */
#include "sysvars/Version.h"

#include "catalogue/Version.h"
#include "host/OrkaCommon.h"
#include "host/OrkaUtils.h"
#include "platform/os/Module.h"
#include "sysvars/History.h"
#include "sysvars/NameConstants.h"

#ifndef SYSVARS_VENDOR_NAME
#define SYSVARS_VENDOR_NAME L"Orka Systems"
#endif
#ifndef SYSVARS_RASTER_LIBRARY
#if defined(_WIN32)
#define SYSVARS_RASTER_LIBRARY L"OrkaRaster.dll"
#else
#define SYSVARS_RASTER_LIBRARY L"liborkaraster.so.5"
#endif
#endif

namespace sysvars {

namespace {
// A function-local static exists on first use, whatever the order of static initialisation.
OdString& rasterName() {
  static OdString name(SYSVARS_RASTER_LIBRARY);
  return name;
}

struct VersionRow {
  const OdChar* name;
  const OdChar* value;
};
const VersionRow kVersionRows[] = {
    {L"_SOURCEREVISION", L"0"},
    {L"_SOURCEBRANCH", L"Not set"},
    {L"_VERNUM", L"19.220.0.I.VC11.x86.RF84"},
    {L"ORKAVER", L"19"},
    {L"_VENDORNAME", SYSVARS_VENDOR_NAME},
    {L"_ODAVER", L"Teigha\u00AE 4.02.0.0"},
};
}  // namespace

const OdString& rasterLibraryName() {
  return rasterName();
}
void setRasterLibraryName(const OdString& name) {
  rasterName() = name;
}

bool isVersionVariable(const OdChar* name) {
  const OdString given(name);
  // The comparison ignores case.
  if (given.iCompare(L"_RASTERVERNUM") == 0) return true;
  for (const auto& row : kVersionRows)
    if (given.iCompare(row.name) == 0) return true;
  return false;
}

}  // namespace sysvars

void InitVersionSysvars() {
  IOrkaSysvarManager* manager = getSysvarManagerInterface(getOrkaInterfaces());
  if (!manager) return;
  // The host states what it is at every start, as it states defaults: nobody's change.
  sysvars::HistoryCause cause(sysvars::ChangeCause::kNotRecorded);
  for (const auto& row : sysvars::kVersionRows) {
    RkString name(row.name), value(row.value);
    manager->setVarString(name, value, 0, 1);
  }
  // The library stays loaded for the life of the process.
  OrkaModuleHandle raster = sysvars::os::loadLibrary(sysvars::rasterLibraryName());
  if (!raster) return;
  sVersionInfo info;
  if (OrkaUtilFileInfo::GetModuleVersion(raster, info)) {
    OdString text;
    text.format(L"%d.%d.%d.%d", static_cast<int>(info.dwFileVersionMS >> 16),
                static_cast<int>(info.dwFileVersionMS & 0xFFFF),
                static_cast<int>(info.dwFileVersionLS >> 16),
                static_cast<int>(info.dwFileVersionLS & 0xFFFF));
    manager->setVarString(RkString(L"_RASTERVERNUM"), RkString(text), 0, 1);
  }
}

void SysVarsTool::checkAndResolveConflict(SysVarsConflicts conflict) {
  // Any other value of the enum does nothing.
  if (conflict != kOrthoModeSet && conflict != kAutoSnapBit8Set) return;
  IOrkaSysvarManager* manager = getSysvarManagerInterface(getOrkaInterfaces());
  if (!manager) return;
  const RkString ortho(k_RK_ORTHOMODE), autosnap(k_RK_RAUTOSNAP);
  constexpr int kRead = IOrkaSysvarManager::kOk;
  int orthoValue = 0, snapValue = 0;
  if (conflict == kOrthoModeSet) {
    // Acts only when "ORTHOMODE" reads exactly 1 and "AUTOSNAP" has bit 8 set; a failed read
    // changes nothing. For example, "AUTOSNAP" 63 becomes 55.
    if (manager->getVarInt(ortho, &orthoValue, 0) != kRead || orthoValue != 1) return;
    if (manager->getVarInt(autosnap, &snapValue, 0) != kRead || !(snapValue & 8)) return;
    manager->setVarInt(autosnap, snapValue & ~8, 0, 1);
  } else {
    if (manager->getVarInt(autosnap, &snapValue, 0) != kRead || !(snapValue & 8)) return;
    // Here any non-zero "ORTHOMODE" yields, not only 1.
    if (manager->getVarInt(ortho, &orthoValue, 0) != kRead || orthoValue == 0) return;
    manager->setVarInt(ortho, 0, 0, 1);
  }
}
