// Introspection over both stores and the drawing variables of the type catalogue.
#include <set>
#include <string>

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

  // Names of the type catalogue that no store serves belong to the drawing.
  std::set<std::wstring> served;
  for (const auto& d : all) served.insert(d.name.str());
  std::size_t count = 0;
  const TypeRow* rows = typeCatalogue(count);
  std::set<std::wstring> drawing;
  for (std::size_t i = 0; i < count; ++i) {
    if (served.count(rows[i].name) || !drawing.insert(rows[i].name).second) continue;
    VariableDescription d;
    d.name = rows[i].name;
    d.store = Store::kDrawing;
    all.push_back(std::move(d));
  }
  return all;
}

std::vector<VariableDescription> describeVariable(const OdString& name) {
  std::vector<VariableDescription> exact, folded;
  for (auto& d : describeAllVariables()) {
    if (d.name == name)
      exact.push_back(d);
    else if (d.name.iCompare(name.c_str()) == 0)
      folded.push_back(d);
  }
  return exact.empty() ? folded : exact;
}

}  // namespace sysvars
