// The profile's key as a whole, for tools.
#include "sysvars/Profile.h"

#include "platform/os/Registry.h"
#include "platform/os/Text.h"
#include "registry/RegVarPoll.h"

namespace sysvars {

namespace {
// Every access opens and closes the key, as the store's own do.
class Key : public os::ScopedKey {
 public:
  explicit Key(const OdString& path) : os::ScopedKey(path.c_str()) {}
};
}  // namespace

OdString registryStoreKey() {
  return gOrkaRegistrySysvarPoll.profileKey();
}

// Clears values first, so a key that does not open or fails to enumerate returns false with an
// empty vector; each value's name, type and raw bytes are copied unchanged.
bool readRegistryKey(const OdString& keyPath, std::vector<RegistryValue>& values) {
  values.clear();
  Key key(keyPath);
  std::vector<os::StoredValue> stored;
  if (!key.get() || os::regEnumValues(key.get(), stored) != os::kRegOk) return false;
  for (auto& s : stored) {
    RegistryValue v;
    v.name = OdString(s.name);
    v.type = s.type;
    v.data.assign(s.bytes.begin(), s.bytes.end());
    values.push_back(std::move(v));
  }
  return true;
}

// Only a key that cannot be opened is passed to regNoteFailedWrite; a failing regSetStoredValue
// just returns false.
bool writeRegistryValue(const OdString& keyPath, const RegistryValue& value) {
  Key key(keyPath);
  if (!key.get()) {
    os::regNoteFailedWrite();
    return false;
  }
  os::StoredValue s;
  s.name = value.name.str();
  s.type = value.type;
  s.bytes.assign(value.data.begin(), value.data.end());
  return os::regSetStoredValue(key.get(), s) == os::kRegOk;
}

bool deleteRegistryValue(const OdString& keyPath, const OdString& name) {
  Key key(keyPath);
  return key.get() && os::regDeleteValue(key.get(), name.c_str()) == os::kRegOk;
}

// Enumerates by path without opening a Key; names is cleared first, so it is empty on failure.
bool readRegistrySubkeys(const OdString& keyPath, std::vector<OdString>& names) {
  names.clear();
  std::vector<std::wstring> found;
  if (os::regEnumSubkeys(keyPath.c_str(), found) != os::kRegOk) return false;
  for (const std::wstring& name : found) names.emplace_back(name);
  return true;
}

bool deleteRegistryKey(const OdString& keyPath) {
  return os::regDeleteTree(keyPath.c_str()) == os::kRegOk;
}

// m_active is true only when the transaction began, so the destructor rolls back only a
// transaction that this object started and did not commit.
HiveTransaction::HiveTransaction() : m_active(os::regBeginTransaction() == os::kRegOk) {}

HiveTransaction::~HiveTransaction() {
  if (m_active) os::regRollbackTransaction();
}

bool HiveTransaction::commit() {
  if (!m_active) return false;
  // Cleared before committing so the destructor does not roll back a second time; a failed commit
  // is rolled back here, and any later commit returns false.
  m_active = false;
  if (os::regCommitTransaction() == os::kRegOk) return true;
  os::regRollbackTransaction();
  return false;
}

OdUInt64 hiveChangeStamp() {
  return os::regChangeStamp();
}

}  // namespace sysvars
