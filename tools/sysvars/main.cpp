// sysvars: loads the module as a host does and reports what it registered.
#include <cstdio>
#include <exception>

#include "drawing/Drawing.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/RkSysvarInfo.h"

namespace {
unsigned entries(const OdChar* key) {
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(key);
  return dict.isNull() ? 0 : dict->numEntries();
}
}  // namespace

int main() {
  try {
    odrxInitialize();
    InitializeSystemVariables();
    std::printf("ODDB_SYSVARDICT: %u variables\n", entries(L"ODDB_SYSVARDICT"));
    std::printf("ODDB_SETVARDICT: %u set-variables\n", entries(L"ODDB_SETVARDICT"));
    std::printf("ORKA_SYSVARTYPESDICT: %u type records\n", entries(ORKA_SYSVARTYPESDICT));
    UninitSystemVariables();
    odrxUninitialize();
    return 0;
  } catch (const OdError& e) {
    std::fprintf(stderr, "sysvars: %ls\n", e.description().c_str());
  } catch (const std::exception& e) {
    std::fprintf(stderr, "sysvars: %s\n", e.what());
  }
  return 1;
}
