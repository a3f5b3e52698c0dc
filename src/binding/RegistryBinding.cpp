// The registry store's binding: one getter and one setter per variable, which ignore the
// database (a registry variable has one value per user profile) and reach the store.
// The store defines them, beside the family code they write out.
#include "binding/Binding.h"
#include "catalogue/NameIndex.h"
#include "registry/RegVarPoll.h"
#include "sysvars/Profile.h"

namespace sysvars {

namespace {
const SysvarBinding kRegistryRows[] = {
#define REGVAR(Name) \
  {L## #Name, &COrkaRegVarPoll::getRegSysvar_##Name, &COrkaRegVarPoll::setRegSysvar_##Name},
#include "registry/registry_vars.def"
};
}  // namespace

BindingTable<SysvarBinding> registryBindings() {
  return {kRegistryRows, sizeof(kRegistryRows) / sizeof(kRegistryRows[0])};
}

bool registryAccessors(const OdString& name, OdSysVarGetter* getter, OdSysVarSetter* setter) {
  for (const CatalogueName& row : findCatalogueName(name.c_str())) {
    if (row.store != Store::kRegistry || name != row.name) continue;
    if (getter) *getter = kRegistryRows[row.index].getter;
    if (setter) *setter = kRegistryRows[row.index].setter;
    return true;
  }
  return false;
}

}  // namespace sysvars
