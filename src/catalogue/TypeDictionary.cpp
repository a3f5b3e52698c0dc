/*
 * Turns the rows of the type catalogue into RkSysvarInfo records in the system registry.
 * typeCatalogue hands the same rows out for introspection. buildTypeDictionary first puts a fresh
 * dictionary under the key, then fills it in table order.
 */
#include "catalogue/TypeDictionary.h"

#include <cfloat>

#include "drawing/RxDictionary.h"
#include "lifecycle/Records.h"

namespace sysvars {

namespace {
const TypeRow kTypeRows[] = {
#define SYSVAR_TYPE(Name, ResultType, Flags, Mark, Min, Max) \
  {L##Name, ResultType, Flags, Mark, Min, Max},
#include "catalogue/type_dict.def"
};
}  // namespace

const TypeRow* typeCatalogue(std::size_t& count) {
  count = sizeof(kTypeRows) / sizeof(kTypeRows[0]);
  return kTypeRows;
}

void buildTypeDictionary() {
  const OdString key(ORKA_SYSVARTYPESDICT);
  odrxSysRegistry()->putAt(key, odrxCreateSyncRxDictionary().get());
  // Taken back from the registry, so the records go into what now stands under the key.
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(key);
  OdString name;
  for (const TypeRow& row : kTypeRows) {
    RkSysvarInfoPtr info = createRkSysvarInfo();
    info->flags = row.flags;
    info->minimum = row.minimum;
    info->maximum = row.maximum;
    info->mark = row.mark;
    info->resultType = row.resultType;
    name = row.name;
    dict->putAt(name, info.get());
  }
}

}  // namespace sysvars
