// The registry store's view of administrator policy: per variable of the active profile,
// a default that replaces the catalogue's and a lock, each with its typed value. Looked
// up when a variable loads and when it is set, never on a get of a loaded value.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "drawing/CmColor.h"
#include "drawing/Ge.h"
#include "drawing/OdString.h"
#include "platform/os/PolicySources.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Policy.h"

namespace sysvars {

using PolicyValue = std::variant<OdInt32, double, OdString, OdGePoint3d, OdGePoint2d, OdCmColor>;

struct PolicyEntry {
  PolicyValue value;
  std::string source;
  std::vector<unsigned char> stored;  // the registry form, to tell a changed lock
};

// What a load read from: the profile, the policy files with their stamps, the machine
// keys of the profile with what each held.
struct PolicyInputs {
  std::wstring profile;
  std::string folder;
  std::vector<std::pair<std::string, os::FileStamp>> files;
  bool settled = false;  // every file's stamp tells whether it changed
  std::shared_ptr<const std::vector<std::wstring>> machineKeys;  // the same for the profile
  std::vector<bool> machineFound;
  std::vector<std::vector<os::StoredValue>> machineValues;
  // Whether the machine keys hold what they held (read again).
  bool sameMachineKeys() const;
};

class Policy {
 public:
  // A file's stamp, true when it is settled: the stamp tells whether the file changed.
  using StampFile = bool (*)(const std::string& file, os::FileStamp& stamp);

  Policy();
  explicit Policy(StampFile stamp);  // for tests, which cannot wait for files to settle
  ~Policy();
  Policy(const Policy&) = delete;
  Policy& operator=(const Policy&) = delete;
  // Reads the sources for the profile, anew unless none can have changed since the last
  // load. Returns the names whose lock appeared, went or changed its value.
  std::set<std::wstring> load(const OdString& profile);

  template <class T>
  const T* locked(const OdChar* name) const {
    return m_locks.empty() ? nullptr : find<T>(m_locks, name);
  }
  template <class T>
  const T* defaultValue(const OdChar* name) const {
    return m_defaults.empty() ? nullptr : find<T>(m_defaults, name);
  }
  // The source that locks the variable, or empty.
  std::string lockSource(const OdChar* name) const;
  const PolicyStatus& status() const { return m_status; }

 private:
  using Entries = std::map<std::wstring, PolicyEntry, std::less<>>;
  template <class T>
  static const T* find(const Entries& entries, const OdChar* name) {
    const auto it = entries.find(std::wstring_view(name));
    return it == entries.end() ? nullptr : std::get_if<T>(&it->second.value);
  }

  Entries m_defaults, m_locks;
  PolicyStatus m_status;
  StampFile m_stamp;
  std::unique_ptr<const PolicyInputs> m_inputs;  // none before the first load
};

// The one policy of the registry store.
Policy& registryPolicy();

// Adds the policy in force to the registry variables among the descriptions.
void describePolicy(std::vector<VariableDescription>& descriptions);

}  // namespace sysvars
