// The registry calls on Windows: the real registry below HKEY_CURRENT_USER.
#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <vector>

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
  if ((rc == ERROR_SUCCESS || rc == ERROR_MORE_DATA) && n > kLargestValue) return kRegTooLarge;
  return rc;
}

long regSetValue(RegKey key, const OdChar* name, OdUInt32 type, const void* data, OdUInt32 size) {
  if (size > kLargestValue) {
    ++gFailedWrites;
    return kRegTooLarge;
  }
  LONG rc = RegSetValueExW(reinterpret_cast<HKEY>(key), name, 0, type,
                           static_cast<const BYTE*>(data), size);
  if (rc != ERROR_SUCCESS) ++gFailedWrites;
  return rc;
}

void regForgetHostSync() {}

// The registry flushes lazily on its own; a default written back is an ordinary write.
long regWriteBackValue(RegKey key, const OdChar* name, OdUInt32 type, const void* data,
                       OdUInt32 size) {
  return regSetValue(key, name, type, data, size);
}

long regWriteBackValueIfAbsent(RegKey key, const OdChar* name, OdUInt32 type, const void* data,
                               OdUInt32 size) {
  DWORD present = 0;
  if (RegQueryValueExW(reinterpret_cast<HKEY>(key), name, nullptr, nullptr, nullptr, &present) ==
      ERROR_SUCCESS)
    return kRegAlreadyExists;
  return regSetValue(key, name, type, data, size);
}

long regCloseKey(RegKey key) {
  return RegCloseKey(reinterpret_cast<HKEY>(key));
}

unsigned long regFailedWrites() {
  return gFailedWrites;
}

void regNoteFailedWrite() {
  ++gFailedWrites;
}

long regEnumValues(RegKey key, std::vector<StoredValue>& out) {
  out.clear();
  HKEY hk = reinterpret_cast<HKEY>(key);
  DWORD count = 0, maxName = 0, maxData = 0;
  LONG rc = RegQueryInfoKeyW(hk, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                             &maxName, &maxData, nullptr, nullptr);
  if (rc != ERROR_SUCCESS) return rc;
  std::vector<wchar_t> name(maxName + 1);
  std::vector<BYTE> data(maxData + 1);
  for (DWORD i = 0; i < count; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = RegEnumValueW(hk, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
    if (rc != ERROR_SUCCESS) return rc;
    StoredValue v;
    v.name.assign(name.data(), nameLen);
    v.type = type;
    v.bytes.assign(reinterpret_cast<const char*>(data.data()), dataLen);
    out.push_back(std::move(v));
  }
  std::sort(out.begin(), out.end(), [](const StoredValue& a, const StoredValue& b) {
    return _wcsicmp(a.name.c_str(), b.name.c_str()) < 0;
  });
  return ERROR_SUCCESS;
}

long regSetStoredValue(RegKey key, const StoredValue& value) {
  return regSetValue(key, value.name.c_str(), value.type, value.bytes.data(),
                     static_cast<OdUInt32>(value.bytes.size()));
}

long regDeleteValue(RegKey key, const OdChar* name) {
  LONG rc = RegDeleteValueW(reinterpret_cast<HKEY>(key), name);
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

namespace {
// Components joined by '\', empty ones dropped, as the hive reads a path.
std::wstring normalisePath(const OdChar* path) {
  std::wstring out;
  for (const OdChar* p = path ? path : L""; *p; ++p) {
    if (*p != L'\\')
      out.push_back(*p);
    else if (!out.empty() && out.back() != L'\\')
      out.push_back(L'\\');
  }
  if (!out.empty() && out.back() == L'\\') out.pop_back();
  return out;
}
}  // namespace

long regEnumSubkeys(const OdChar* path, std::vector<std::wstring>& out) {
  out.clear();
  HKEY hk = nullptr;
  LONG rc = RegOpenKeyExW(HKEY_CURRENT_USER, normalisePath(path).c_str(), 0, KEY_READ, &hk);
  if (rc == ERROR_FILE_NOT_FOUND) return ERROR_SUCCESS;  // a missing key has no subkeys
  if (rc != ERROR_SUCCESS) return rc;
  DWORD count = 0, maxName = 0;
  rc = RegQueryInfoKeyW(hk, nullptr, nullptr, nullptr, &count, &maxName, nullptr, nullptr, nullptr,
                        nullptr, nullptr, nullptr);
  std::vector<wchar_t> name(maxName + 1);
  for (DWORD i = 0; rc == ERROR_SUCCESS && i < count; ++i) {
    DWORD length = static_cast<DWORD>(name.size());
    rc = RegEnumKeyExW(hk, i, name.data(), &length, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_SUCCESS) out.emplace_back(name.data(), length);
  }
  RegCloseKey(hk);
  if (rc != ERROR_SUCCESS) return rc;
  // In upper case, as the hive orders its folded names.
  std::sort(out.begin(), out.end(), [](const std::wstring& a, const std::wstring& b) {
    return CompareStringOrdinal(a.c_str(), -1, b.c_str(), -1, TRUE) == CSTR_LESS_THAN;
  });
  return ERROR_SUCCESS;
}

long regDeleteTree(const OdChar* path) {
  const std::wstring key = normalisePath(path);
  if (key.empty()) return kRegInvalidParameter;  // never everything the user has
  const LONG rc = RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str());
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

// The registry has no transaction a tool can use; each write lands at once.
long regBeginTransaction() {
  return ERROR_SUCCESS;
}
long regCommitTransaction() {
  return ERROR_SUCCESS;
}
long regRollbackTransaction() {
  return ERROR_SUCCESS;
}
// The registry keeps no change counter a poller could read: every call reports a change,
// so a watcher reads the key again each time and finds the differences itself.
OdUInt64 regChangeStamp() {
  static OdUInt64 calls = 0;
  return ++calls;
}

}  // namespace os

void setHivePath(const std::string&, OtherFile) {}
void setHivePath(const std::string&) {}
// The registry decides when its hives reach the disk: a set survives a crash of the
// process, not always a power loss.
void setHiveSync(HiveSync) {}

HiveStatus hiveStatus() {
  HiveStatus s;
  s.path = "HKEY_CURRENT_USER";
  s.open = true;
  s.sync = HiveSync::kNormal;
  s.failedWrites = os::regFailedWrites();
  s.historyProblem = "the Windows registry has no place for a history of changes";
  return s;
}

// The registry keeps its own hives whole; there is no file of ours to check.
HiveCheck checkHive() {
  HiveCheck check;
  check.ok = true;
  return check;
}

}  // namespace sysvars

#endif
