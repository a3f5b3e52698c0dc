#include "binding/Binding.h"
#include "drawing/OdError.h"
#include "drawing/RxDictionary.h"
#include "lifecycle/Records.h"

namespace sysvars {

namespace {

void registerRows(OdRxDictionary* dict, BindingTable<SysvarBinding> table) {
  for (const SysvarBinding& row : table) {
    OdSysVarInfoPtr info = createSysVarInfo();
    info->m_getter = row.getter;
    info->m_setter = row.setter;
    info->m_flags = 0;
    dict->putAt(row.name, info.get());
  }
}

OdRxDictionaryPtr dictionary(const OdChar* key) {
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(key);
  if (dict.isNull()) throw OdError(eKeyNotFound, OdString(key));
  return dict;
}

}  // namespace

void RegisterRegistrySysvars() {
  registerRows(dictionary(L"ODDB_SYSVARDICT").get(), registryBindings());
}

void RegisterSessionSysvars() {
  registerRows(dictionary(L"ODDB_SYSVARDICT").get(), sessionBindings());
  OdRxDictionaryPtr setvars = dictionary(L"ODDB_SETVARDICT");
  for (const SetvarBinding& row : setvarBindings()) {
    OdSetVarInfoPtr info = createSetVarInfo();
    info->m_toText = row.toText;
    info->m_reserved = nullptr;
    setvars->putAt(row.name, info.get());
  }
}

}  // namespace sysvars
