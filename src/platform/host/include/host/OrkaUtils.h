// The host's utility library: file version of a loaded module.
#pragma once

#include "drawing/OdString.h"
#include "host/HostExport.h"

using OrkaModuleHandle = void*;  // HMODULE on Windows, a dlopen handle elsewhere

struct sVersionInfo {
  OdString sCompanyName;
  OdString sProductName;
  OdString sFileDescription;
  OdString sLegalCopyright;
  OdUInt32 dwFileVersionMS = 0;  // major << 16 | minor
  OdUInt32 dwFileVersionLS = 0;  // build << 16 | revision
};

class HOST_API OrkaUtilFileInfo {
 public:
  // Non-zero when the module's file version was read into info. On Windows from the
  // version resource; elsewhere from the four numbers that end the loaded file's real
  // name (libX.so.5.2.7.1).
  static int GetModuleVersion(OrkaModuleHandle module, sVersionInfo& info);
};
