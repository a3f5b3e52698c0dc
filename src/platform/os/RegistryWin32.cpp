// The registry calls on Windows: the real registry below HKEY_CURRENT_USER.
#if defined(_WIN32)

#include <windows.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/Registry.h"
#include "sysvars/Host.h"

namespace sysvars {
namespace os {

namespace {
unsigned long gFailedWrites = 0;
unsigned long gValueWrites = 0;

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

// The change stamp: a change notification on the profile's key, with every key below it,
// asked without waiting. It moves when another process (or a handle past this layer)
// changed something there. A write of our own fires the notification too, and is taken
// back at once, so that, as on the hive, our own writes leave the stamp where it is; a
// foreign change landing between our write and that take-back goes unseen, as the
// registry cannot tell the two apart. A profile whose key does not exist yet is watched
// through the nearest key above it that does.
class ProfileWatch {
 public:
  void watch(const OdChar* profile) {
    std::lock_guard<std::mutex> lock(m_mutex);
    close(m_current);
    m_path = normalisePath(profile);
    m_current = open();
    ++m_stamp;  // nothing is known of the new key
  }

  OdUInt64 stamp() {
    std::lock_guard<std::mutex> lock(m_mutex);
    noteForeignChanges();
    return m_stamp;
  }

  // Runs one write of ours.
  template <class Write>
  LONG write(Write w) {
    std::lock_guard<std::mutex> lock(m_mutex);
    noteForeignChanges();  // a change before ours still counts
    const LONG rc = w();
    if (m_current.event && fired(m_current) && !arm(m_current)) m_current = open();
    return rc;
  }

 private:
  struct Registration {
    HKEY key = nullptr;
    HANDLE event = nullptr;
    bool exact = false;  // the profile's own key, not one above it
  };

  void noteForeignChanges() {
    if (!m_current.event) {
      // Not watched (the notification could not be set up): every call is a change.
      ++m_stamp;
      m_current = open();
      return;
    }
    if (!m_current.exact) {
      // Once the profile's key exists, it is watched itself; the one above hands over
      // only what it saw before.
      Registration own = open(true);
      if (own.event) {
        if (fired(m_current)) ++m_stamp;
        close(m_current);
        m_current = own;
        return;
      }
    }
    if (!fired(m_current)) return;
    // Armed again before the stamp moves: a change after this is seen next time.
    if (!arm(m_current)) m_current = open();
    ++m_stamp;
  }

  static bool fired(const Registration& r) {
    return WaitForSingleObject(r.event, 0) == WAIT_OBJECT_0;
  }

  // The profile's key, or else the nearest key above it (only the profile's, when
  // exactOnly); a watch makes no key.
  Registration open(bool exactOnly = false) {
    Registration r;
    std::wstring path = m_path;
    for (;;) {
      if (RegOpenKeyExW(HKEY_CURRENT_USER, path.c_str(), 0, KEY_NOTIFY, &r.key) == ERROR_SUCCESS)
        break;
      r.key = nullptr;
      if (exactOnly || path.empty()) return r;
      const std::size_t cut = path.find_last_of(L'\\');
      path.erase(cut == std::wstring::npos ? 0 : cut);
    }
    r.exact = path == m_path;
    r.event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    if (!r.event || !arm(r)) close(r);
    return r;
  }

  // A registration ends with the thread that made it, which fires the event: one change
  // too many, never one missed. False (and closed) when the key went away.
  static bool arm(Registration& r) {
    ResetEvent(r.event);
    if (RegNotifyChangeKeyValue(r.key, TRUE, REG_NOTIFY_CHANGE_NAME | REG_NOTIFY_CHANGE_LAST_SET,
                                r.event, TRUE) == ERROR_SUCCESS)
      return true;
    close(r);
    return false;
  }

  static void close(Registration& r) {
    if (r.key) RegCloseKey(r.key);
    if (r.event) CloseHandle(r.event);
    r = Registration();
  }

  std::mutex m_mutex;
  std::wstring m_path;
  Registration m_current;
  OdUInt64 m_stamp = 1;
};

ProfileWatch& profileWatch() {
  static ProfileWatch* watch = new ProfileWatch;  // outlives every static that writes
  return *watch;
}
}  // namespace

long regCreateKey(const OdChar* path, RegKey* key) {
  HKEY hk = nullptr;
  // Making a key is a change of its parent's.
  LONG rc = profileWatch().write([&] {
    return RegCreateKeyExW(HKEY_CURRENT_USER, path, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &hk,
                           nullptr);
  });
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
  ++gValueWrites;
  LONG rc = profileWatch().write([&] {
    return RegSetValueExW(reinterpret_cast<HKEY>(key), name, 0, type,
                          static_cast<const BYTE*>(data), size);
  });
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

unsigned long regValueWrites() {
  return gValueWrites;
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
  LONG rc =
      profileWatch().write([&] { return RegDeleteValueW(reinterpret_cast<HKEY>(key), name); });
  return rc == ERROR_FILE_NOT_FOUND ? ERROR_SUCCESS : rc;
}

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
  const LONG rc =
      profileWatch().write([&] { return RegDeleteTreeW(HKEY_CURRENT_USER, key.c_str()); });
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
void regWatchProfile(const OdChar* profile) {
  profileWatch().watch(profile);
}

OdUInt64 regChangeStamp() {
  return profileWatch().stamp();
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
