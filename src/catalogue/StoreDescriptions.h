// What each store contributes to the introspection API.
#pragma once

#include <vector>

#include "sysvars/Catalogue.h"

namespace sysvars {

// All variables of the store, in its catalogue order.
std::vector<VariableDescription> describeRegistryVariables();
std::vector<VariableDescription> describeSessionVariables();

}  // namespace sysvars
