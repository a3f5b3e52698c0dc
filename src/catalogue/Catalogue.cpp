// Introspection over both stores and the drawing variables of the type catalogue.
#include <cwchar>
#include <string>

#include "catalogue/NameIndex.h"
#include "catalogue/StoreDescriptions.h"
#include "catalogue/TypeDictionary.h"
#include "registry/Policy.h"
#include "sysvars/Catalogue.h"

namespace sysvars {

std::vector<VariableDescription> describeAllVariables() {
  std::vector<VariableDescription> all = describeRegistryVariables();
  describePolicy(all);
  std::vector<VariableDescription> session = describeSessionVariables();
  all.insert(all.end(), session.begin(), session.end());

  // Names of the type catalogue that no store serves belong to the drawing, once per
  // spelling: the name index says so without a set of every name.
  std::size_t count = 0;
  const TypeRow* rows = typeCatalogue(count);
  for (std::size_t i = 0; i < count; ++i) {
    bool taken = false;
    for (const CatalogueName& other : findCatalogueName(rows[i].name))
      taken = taken || (std::wcscmp(other.name, rows[i].name) == 0 &&
                        (other.store != Store::kDrawing || other.index < i));
    if (taken) continue;
    VariableDescription d;
    d.name = rows[i].name;
    d.store = Store::kDrawing;
    all.push_back(std::move(d));
  }
  return all;
}

std::vector<VariableDescription> describeVariable(const OdString& name) {
  // Only the rows of this name are described: a lookup costs what one variable costs.
  const CatalogueMatches matches = findCatalogueName(name.c_str());
  std::vector<VariableDescription> found;
  for (const CatalogueName& row : matches) {
    if (row.store == Store::kRegistry) found.push_back(describeRegistryVariable(row.index));
    if (row.store == Store::kSession) found.push_back(describeSessionVariable(row.index));
    if (row.store != Store::kDrawing) continue;
    // As in describeAllVariables: a type row no store serves, once per spelling.
    bool taken = false;
    for (const CatalogueName& other : matches)
      taken = taken || (&other != &row && std::wcscmp(other.name, row.name) == 0 &&
                        (other.store != Store::kDrawing || other.index < row.index));
    if (taken) continue;
    VariableDescription d;
    d.name = row.name;
    d.store = Store::kDrawing;
    found.push_back(std::move(d));
  }
  describePolicy(found);
  std::vector<VariableDescription> exact, folded;
  for (auto& d : found) (d.name == name ? exact : folded).push_back(std::move(d));
  return exact.empty() ? folded : exact;
}

}  // namespace sysvars
