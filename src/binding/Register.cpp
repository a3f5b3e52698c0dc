#include <cwchar>

#include "binding/Binding.h"
#include "drawing/OdError.h"
#include "drawing/RxDictionary.h"
#include "lifecycle/Records.h"

namespace sysvars {

namespace {

void registerRows(OdRxDictionary* dict, BindingTable<SysvarBinding> table, OdString& key) {
  for (const SysvarBinding& row : table) {
    key = row.name;
    OdSysVarInfoPtr info = createSysVarInfo();
    info->m_getter = row.getter;
    info->m_setter = row.setter;
    info->m_flags = 0;
    dict->putAt(key, info.get());
  }
}

OdRxDictionaryPtr dictionary(const OdChar* key) {
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(key);
  if (dict.isNull()) throw OdError(eKeyNotFound, OdString(key));
  return dict;
}

}  // namespace

void RegisterRegistrySysvars() {
  OdString key;
  registerRows(dictionary(L"ODDB_SYSVARDICT").get(), registryBindings(), key);
}

void RegisterSessionSysvars() {
  OdRxDictionaryPtr sysvars = dictionary(L"ODDB_SYSVARDICT");
  OdRxDictionaryPtr setvars = dictionary(L"ODDB_SETVARDICT");
  // The set-variables stand in the session table's order; each is put right after its
  // own row, so a failure never leaves a set-variable entry without its getter.
  BindingTable<SetvarBinding> setRows = setvarBindings();
  const SetvarBinding* nextSet = setRows.begin();
  OdString key;
  for (const SysvarBinding& row : sessionBindings()) {
    registerRows(sysvars.get(), {&row, 1}, key);
    if (nextSet == setRows.end() || std::wcscmp(nextSet->name, row.name) != 0) continue;
    OdSetVarInfoPtr info = createSetVarInfo();
    info->m_toText = nextSet->toText;
    info->m_reserved = nullptr;
    setvars->putAt(key, info.get());  // the same name
    ++nextSet;
  }
}

}  // namespace sysvars
