// The profile's registry key as a whole, for tools that inspect, export, import and
// watch it: raw values in their registry form, deletion, one transaction around many
// sets, and a stamp that moves whenever another process changes the hive.
#pragma once

#include <vector>

#include "drawing/OdString.h"
#include "drawing/SysVarInfo.h"
#include "sysvars/SysvarsExport.h"

namespace sysvars {

// A value as the registry stores it: REG_SZ data is UTF-16LE with its terminating NUL,
// numbers and points are little-endian bytes.
struct RegistryValue {
  OdString name;
  OdUInt32 type = 0;  // REG_SZ 1, REG_BINARY 3, REG_DWORD 4, ...
  std::vector<unsigned char> data;
};

// The key the registry store uses now: "<profile>\Config\".
SYSVARS_API OdString registryStoreKey();

// Every value under the key, ordered by name; false when the key cannot be read.
SYSVARS_API bool readRegistryKey(const OdString& keyPath, std::vector<RegistryValue>& values);
// Writes one value as given (bypassing the store: for values no variable owns).
SYSVARS_API bool writeRegistryValue(const OdString& keyPath, const RegistryValue& value);
// Removes one value; true also when there was none.
SYSVARS_API bool deleteRegistryValue(const OdString& keyPath, const OdString& name);
// The names of the keys right below the key, ordered by name; none for a missing key,
// which stays missing. False when the hive cannot be read.
SYSVARS_API bool readRegistrySubkeys(const OdString& keyPath, std::vector<OdString>& names);
// Removes the key with every key and value below it; true also when there was none.
// The root (an empty path) is refused.
SYSVARS_API bool deleteRegistryKey(const OdString& keyPath);

// Everything written while it is active lands together at commit, or not at all: a
// crash or a destruction without commit leaves the hive as it was (the store keeps in
// its cache what was set meanwhile; a tool that rolls back reloads). On Windows each
// write lands at once (the registry has no such transaction) and commit reports true.
class SYSVARS_API HiveTransaction {
 public:
  HiveTransaction();
  ~HiveTransaction();
  HiveTransaction(const HiveTransaction&) = delete;
  HiveTransaction& operator=(const HiveTransaction&) = delete;
  bool active() const { return m_active; }
  // False when the hive refused the commit; nothing of the transaction landed then.
  bool commit();

 private:
  bool m_active = false;
};

// Changes whenever another process commits a change to the hive; this process's own
// writes leave it as it is. On Windows it watches the profile in use: it changes when
// another process changes a value or key below it.
SYSVARS_API OdUInt64 hiveChangeStamp();

// The registry store's own getter and setter of a variable (named as the catalogue spells
// it), as its binding registers them. They reach the registry store even where
// "ODDB_SYSVARDICT" routes the name elsewhere: "RENDERUSERLIGHTS" is served by the session
// store, and its profile value only through this pair. False for a name the registry
// store does not keep.
SYSVARS_API bool registryAccessors(const OdString& name, OdSysVarGetter* getter,
                                   OdSysVarSetter* setter);

}  // namespace sysvars
