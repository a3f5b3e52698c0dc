#include "platform/os/PolicySources.h"

#if defined(_WIN32)
#include <windows.h>
#endif

namespace sysvars {
namespace os {

#if defined(_WIN32)

std::string defaultPolicyFolder() {
  return "";
}

bool readMachineKey(const std::wstring& path, std::vector<StoredValue>& values) {
  values.clear();
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS)
    return false;
  DWORD count = 0, maxName = 0, maxData = 0;
  LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                             &maxName, &maxData, nullptr, nullptr);
  std::vector<wchar_t> name(maxName + 1);
  std::vector<BYTE> data(maxData + 1);
  for (DWORD i = 0; rc == ERROR_SUCCESS && i < count; ++i) {
    DWORD nameLen = static_cast<DWORD>(name.size()), dataLen = static_cast<DWORD>(data.size());
    DWORD type = 0;
    rc = RegEnumValueW(key, i, name.data(), &nameLen, nullptr, &type, data.data(), &dataLen);
    if (rc != ERROR_SUCCESS) break;
    StoredValue v;
    v.name.assign(name.data(), nameLen);
    v.type = type;
    v.bytes.assign(reinterpret_cast<const char*>(data.data()), dataLen);
    values.push_back(std::move(v));
  }
  RegCloseKey(key);
  return rc == ERROR_SUCCESS;
}

#else

std::string defaultPolicyFolder() {
  return "/etc/orka/policy.d";
}

bool readMachineKey(const std::wstring&, std::vector<StoredValue>& values) {
  values.clear();
  return false;
}

#endif

}  // namespace os
}  // namespace sysvars
