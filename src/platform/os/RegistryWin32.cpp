// The registry calls on Windows: the real registry below HKEY_CURRENT_USER.
#if defined(_WIN32)

#include <windows.h>

#include "platform/os/Registry.h"
#include "sysvars/Host.h"

namespace sysvars {
namespace os {

namespace {
unsigned long gFailedWrites = 0;
}

long regCreateKey(const OdChar* path, RegKey* key) {
  HKEY hk = nullptr;
  LONG rc = RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hk,
                            nullptr);
  *key = rc == ERROR_SUCCESS ? reinterpret_cast<RegKey>(hk) : nullptr;
  return rc;
}

long regQueryValue(RegKey key, const OdChar* name, OdUInt32* type, void* data, OdUInt32* size) {
  DWORD t = 0;
  DWORD n = *size;
  LONG rc = RegQueryValueExW(reinterpret_cast<HKEY>(key), name, nullptr, &t,
                             static_cast<BYTE*>(data), &n);
  if (type) *type = t;
  *size = n;
  return rc;
}

long regSetValue(RegKey key, const OdChar* name, OdUInt32 type, const void* data, OdUInt32 size) {
  LONG rc = RegSetValueExW(reinterpret_cast<HKEY>(key), name, 0, type,
                           static_cast<const BYTE*>(data), size);
  if (rc != ERROR_SUCCESS) ++gFailedWrites;
  return rc;
}

long regCloseKey(RegKey key) { return RegCloseKey(reinterpret_cast<HKEY>(key)); }

unsigned long regFailedWrites() { return gFailedWrites; }

void regNoteFailedWrite() { ++gFailedWrites; }

}  // namespace os

void setHivePath(const std::string&) {}

HiveStatus hiveStatus() {
  HiveStatus s;
  s.path = "HKEY_CURRENT_USER";
  s.open = true;
  s.failedWrites = os::regFailedWrites();
  return s;
}

}  // namespace sysvars

#endif
