// Per-user registry access with the Win32 calling conventions: open (or create) a key
// below the current user, query a value into the caller's buffer, set a value, close.
// On Windows these are the real registry calls; elsewhere they reach the portable hive.
#pragma once

#include <string>
#include <vector>

#include "drawing/OdTypes.h"

namespace sysvars {
namespace os {

using RegKey = void*;

// Status codes, numerically those of Win32.
enum : long {
  kRegOk = 0,
  kRegNotFound = 2,
  kRegAccessDenied = 5,
  kRegInvalidParameter = 87,
  kRegAlreadyExists = 183,
  kRegBusy = 170,
  kRegTooLarge = 223,  // ERROR_FILE_TOO_LARGE: above kLargestValue
  kRegMoreData = 234,
  kRegFailure = 1359,  // ERROR_INTERNAL_ERROR: the hive could not do it
  kRegCorrupt = 1392,  // ERROR_FILE_CORRUPT: the hive file is damaged
};

// Value types, numerically those of Win32.
enum : OdUInt32 {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegMultiSz = 7,
  kRegQword = 11,
};

// The largest value the store writes or reads, in bytes as stored (REG_SZ text as
// UTF-16 with its NUL), the same on every system: 1 MiB, the registry's own limit for a
// value in its standard format. Writes above it are refused and reads above it report
// kRegTooLarge, so whatever was accepted can be read back.
constexpr OdUInt32 kLargestValue = 1u << 20;

// Opens the key at path (components separated by '\', empty ones ignored) below the
// current user, creating it when missing.
long regCreateKey(const OdChar* path, RegKey* key);
// With data null, reports the size only. Data larger than *size is not copied and the
// result is kRegMoreData with *size set to what is needed. String types (REG_SZ and
// kin) are exchanged as OdChar text whatever the width of OdChar; sizes are in bytes of
// the caller's representation.
long regQueryValue(RegKey key, const OdChar* name, OdUInt32* type, void* data, OdUInt32* size);
long regSetValue(RegKey key, const OdChar* name, OdUInt32 type, const void* data, OdUInt32 size);
// The same for a value nobody set: a default written back. It need not be on disk when
// the call returns (the next durable write or the close carries it there), since losing
// it loses nothing the next read would not write again.
long regWriteBackValue(RegKey key, const OdChar* name, OdUInt32 type, const void* data,
                       OdUInt32 size);
// A default written back only where the key has no value of that name; kRegAlreadyExists
// when it has one (which is left as it is).
long regWriteBackValueIfAbsent(RegKey key, const OdChar* name, OdUInt32 type, const void* data,
                               OdUInt32 size);
long regCloseKey(RegKey key);

// Every value of the key, in name order, as the registry stores it (strings as UTF-16LE).
struct StoredValue {
  std::wstring name;
  OdUInt32 type = 0;
  std::string bytes;
};
long regEnumValues(RegKey key, std::vector<StoredValue>& out);
// Writes and deletes values given in their stored form.
long regSetStoredValue(RegKey key, const StoredValue& value);
long regDeleteValue(RegKey key, const OdChar* name);
// The names of the keys right below path, in name order; a missing key has none. Only
// reads: unlike regCreateKey, it makes no key.
long regEnumSubkeys(const OdChar* path, std::vector<std::wstring>& out);
// Deletes the key at path with every key and value below it; kRegOk also when there was
// none. The root (an empty path) is refused.
long regDeleteTree(const OdChar* path);

// One transaction around many writes (the hive only).
long regBeginTransaction();
long regCommitTransaction();
long regRollbackTransaction();
// Moves when another connection commits (on Windows: when another process changes the
// watched profile); our own writes leave it where it is.
#if defined(_WIN32)
OdUInt64 regChangeStamp();
// The profile whose key the stamp watches, with every key below it.
void regWatchProfile(const OdChar* profile);
// Values this process has written to the registry, refused or not.
unsigned long regValueWrites();
#else
// The hive's stamp covers the whole file.
inline void regWatchProfile(const OdChar*) {}
// While the hive is an open in-memory one, which no other connection can reach, its stamp
// is 1 for as long as it is not found damaged: this points at the hive's flag of damage
// then, and is null otherwise. A file hive is asked every time.
extern const bool* gHiveStampFixedUnlessDamaged;
OdUInt64 regQueryChangeStamp();
inline OdUInt64 regChangeStamp() {
  const bool* damaged = gHiveStampFixedUnlessDamaged;
  return damaged && !*damaged ? 1 : regQueryChangeStamp();
}
#endif
// Forgets the host's durability choice: SYSVARS_HIVE_SYNC decides again (the hive only).
void regForgetHostSync();

// A key open for one access: opened (or created) when made, closed when it goes.
class ScopedKey {
 public:
  explicit ScopedKey(const OdChar* path) {
    if (regCreateKey(path, &m_key) != kRegOk) m_key = nullptr;
  }
  ~ScopedKey() {
    if (m_key) regCloseKey(m_key);
  }
  ScopedKey(const ScopedKey&) = delete;
  ScopedKey& operator=(const ScopedKey&) = delete;
  RegKey get() const { return m_key; }
  explicit operator bool() const { return m_key != nullptr; }

 private:
  RegKey m_key = nullptr;
};

// Registry writes refused since the process started; a tool compares it around a set
// to tell whether the value reached the disk.
unsigned long regFailedWrites();
// Counts a value that could not be saved because its key could not be opened.
void regNoteFailedWrite();

}  // namespace os
}  // namespace sysvars
