// Administrator policy as the tool shows it: what is in force for the profile, what a
// policy file would do, and the policy beside a variable.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Commands.h"

namespace tool {

// sysvars policy: the sources read, the settings in force for the profile, the problems.
int policyCommand(Context& c);
// sysvars policy check FILE...: every problem with its line; 1 when there is one.
int policyCheckCommand(Context& c, const std::vector<std::string>& files);

// "locked by policy (FILE)", "default from policy (FILE)", both, or empty.
std::string policyText(const VariableDescription& v);
// null, or {"text", "lockedBy", "defaultFrom", "lockedValue"}.
nlohmann::ordered_json policyJson(const VariableDescription& v);

}  // namespace tool
