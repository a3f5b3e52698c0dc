// Where administrator policy lives on each system.
#pragma once

#include <string>
#include <vector>

#include "platform/os/Registry.h"

namespace sysvars {
namespace os {

// The folder of policy files when $SYSVARS_POLICY_DIR does not name one: /etc/orka/policy.d;
// none on Windows, where policy lives in the registry.
std::string defaultPolicyFolder();
// The values of a key below HKEY_LOCAL_MACHINE, read only; false when there is no such
// key (always, where there is no registry).
bool readMachineKey(const std::wstring& path, std::vector<StoredValue>& values);

}  // namespace os
}  // namespace sysvars
