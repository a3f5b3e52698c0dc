/*
 * Reads where administrator policy is kept and how its files change. On Windows, policy comes from
 * machine registry values, and there are no file stamps. Elsewhere there is a fixed policy folder,
 * no registry, and stamps taken from one stat call. A caller compares two stamps from fileStamp
 * and asks settled whether an equal stamp can be trusted.
 */
#include "platform/os/PolicySources.h"

#if defined(_WIN32)
#include <windows.h>

#include <filesystem>
#else
#include <sys/stat.h>

#include <ctime>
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
  // If this query fails, count stays 0, so the loop never runs and the function returns false.
  LONG rc = RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &count,
                             &maxName, &maxData, nullptr, nullptr);
  // The extra element leaves room for the name's terminating NUL, which maxName does not count.
  std::vector<wchar_t> name(maxName + 1);
  std::vector<BYTE> data(maxData + 1);
  for (DWORD i = 0; rc == ERROR_SUCCESS && i < count; ++i) {
    // Both lengths are reset on every pass, because RegEnumValueW overwrites them with the lengths
    // it read.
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
  // False when any enumeration step fails, even after the key opened; values then holds only what
  // was read before the failure.
  return rc == ERROR_SUCCESS;
}

bool isFolder(const char* path) {
  std::error_code ec;
  return std::filesystem::is_directory(std::filesystem::u8path(path), ec);
}

bool fileStamp(const std::string&, FileStamp& out) {
  out = FileStamp();
  return false;
}

bool settled(const FileStamp&) {
  return false;
}

#else

std::string defaultPolicyFolder() {
  return "/etc/orka/policy.d";
}

bool readMachineKey(const std::wstring&, std::vector<StoredValue>& values) {
  values.clear();
  return false;
}

namespace {
std::int64_t nanoseconds(const struct timespec& t) {
  // For example, 3 s and 5 ns give 3000000005.
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}
}  // namespace

bool isFolder(const char* path) {
  struct stat st;
  return ::stat(path, &st) == 0 && S_ISDIR(st.st_mode);
}

bool fileStamp(const std::string& path, FileStamp& out) {
  out = FileStamp();
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  out.device = static_cast<std::uint64_t>(st.st_dev);
  out.inode = static_cast<std::uint64_t>(st.st_ino);
  out.size = static_cast<std::uint64_t>(st.st_size);
  out.written = nanoseconds(st.st_mtim);
  out.changed = nanoseconds(st.st_ctim);
  return true;
}

bool settled(const FileStamp& stamp) {
  // Two seconds cover the coarsest clock of a file system in use (FAT's). A clock set
  // back only makes files look unsettled: read again, never missed.
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  // With the clock at 100 s, the cutoff is 98 s, so a file written at 99 s is not yet settled.
  const std::int64_t before = nanoseconds(now) - 2000000000LL;
  return stamp.written < before && stamp.changed < before;
}

#endif

}  // namespace os
}  // namespace sysvars
