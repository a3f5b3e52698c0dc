#include "sysvars/Lifecycle.h"

#include "binding/Binding.h"
#include "catalogue/TypeDictionary.h"
#include "drawing/OdError.h"
#include "drawing/RxDictionary.h"
#include "sysvars/RkSysvarInfo.h"

namespace {

const OdChar* const kPurgeList[] = {
#define PURGE_NAME(Text) L##Text,
#include "lifecycle/purge_list.def"
};

// The two dictionaries of the drawing library must exist; a missing one fails the
// teardown before it removes anything.
OdRxDictionaryPtr requiredDictionary(const OdRxDictionaryPtr& registry, const OdChar* key) {
  OdRxDictionaryPtr dict = registry->getAt(key);
  if (dict.isNull()) throw OdError(eKeyNotFound, OdString(key));
  return dict;
}

}  // namespace

void UninitSystemVariables() {
  OdRxDictionaryPtr registry = odrxSysRegistry();
  OdRxDictionaryPtr sysvars = requiredDictionary(registry, L"ODDB_SYSVARDICT");
  OdRxDictionaryPtr setvars = requiredDictionary(registry, L"ODDB_SETVARDICT");
  OdRxDictionaryPtr types = registry->getAt(ORKA_SYSVARTYPESDICT);

  // Session names first, then registry names; a name in both is simply not found the
  // second time. Set-variables all stand in the session list.
  // One key string for every name: its buffer is reused, so the passes allocate nothing.
  OdString key;
  for (auto table : {sysvars::sessionBindings(), sysvars::registryBindings()}) {
    for (const sysvars::SysvarBinding& row : table) {
      key = row.name;
      sysvars->remove(key);
      setvars->remove(key);
    }
  }

  for (const OdChar* name : kPurgeList) {
    key = name;
    setvars->remove(key.makeUpper());
  }

  if (!types.isNull()) {
    std::size_t count = 0;
    const sysvars::TypeRow* rows = sysvars::typeCatalogue(count);
    for (std::size_t i = 0; i < count && !types.isNull(); ++i) {
      key = rows[i].name;
      types->remove(key);
    }
  }
  registry->remove(ORKA_SYSVARTYPESDICT);
}

void InitializeSystemVariables() {
  // A failure of any step ends the initialisation there; what was put stays put and
  // the host is not told (it has no way to act on it at start-up).
  try {
    UninitSystemVariables();
    sysvars::buildTypeDictionary();
    sysvars::RegisterRegistrySysvars();
    sysvars::RegisterSessionSysvars();
  } catch (...) {
  }
}
