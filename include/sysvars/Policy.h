// Administrator policy for the registry store: defaults that replace the catalogue's and
// locks that hold a variable at a value, read at InitializePoll and ReInitializePoll from
// the policy folder (/etc/orka/policy.d/*.reg, or $SYSVARS_POLICY_DIR) and, on Windows,
// from HKEY_LOCAL_MACHINE\Software\Policies.
#pragma once

#include <string>
#include <vector>

#include "drawing/ResBuf.h"
#include "sysvars/SysvarsExport.h"

namespace sysvars {

struct PolicyProblem {
  std::string source;  // the file or registry key
  int line = 0;        // 0 where there are no lines (registry keys)
  std::string message;
  bool warning = false;  // ignored without spoiling the rest of its file
};

struct PolicySetting {
  OdString name;        // as the catalogue spells it
  bool locked = false;  // a lock; otherwise a default
  std::string profile;  // the profile key path the source names ("...\*" for every profile)
  std::string source;
  int line = 0;
  OdResBufPtr value;  // in the code the variable's getter hands out
};

struct PolicyStatus {
  std::string folder;                // where policy files were looked for, or empty
  std::vector<std::string> sources;  // files and keys read, in the order they apply
  std::vector<PolicyProblem> problems;
  std::vector<PolicySetting> settings;  // one per variable and kind, the one that wins
};

// The policy in force for the registry store's profile, as last read.
SYSVARS_API PolicyStatus policyStatus();
// Reads the given files as policy, for every profile they name, without applying them.
SYSVARS_API PolicyStatus checkPolicyFiles(const std::vector<std::string>& files);

}  // namespace sysvars
