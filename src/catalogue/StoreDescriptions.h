// What each store contributes to the introspection API.
#pragma once

#include <cstddef>
#include <vector>

#include "sysvars/Catalogue.h"

namespace sysvars {

// All variables of the store, in its catalogue order.
std::vector<VariableDescription> describeRegistryVariables();
std::vector<VariableDescription> describeSessionVariables();
// One variable of the store: the row of its list (catalogue/NameIndex.h finds it).
VariableDescription describeRegistryVariable(std::size_t index);
VariableDescription describeSessionVariable(std::size_t index);

}  // namespace sysvars
