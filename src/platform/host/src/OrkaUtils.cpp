/*
 * Reads a loaded module's four-part file version into sVersionInfo, returning 1 on success and 0
 * on any failure, with info untouched on failure. On Windows it takes the fixed version block of
 * the module's file. Elsewhere it resolves the module's path through dlinfo and realpath and
 * parses a trailing "a.b.c.d" from the file name. Either way, two 16-bit parts are packed into
 * each of dwFileVersionMS and dwFileVersionLS.
 */
#include "host/OrkaUtils.h"

#if defined(_WIN32)
#include <windows.h>

#include <vector>

int OrkaUtilFileInfo::GetModuleVersion(OrkaModuleHandle module, sVersionInfo& info) {
  wchar_t path[MAX_PATH * 4];
  DWORD n = GetModuleFileNameW(static_cast<HMODULE>(module), path, sizeof(path) / sizeof(path[0]));
  // A count equal to the buffer size means the path was truncated.
  if (n == 0 || n >= sizeof(path) / sizeof(path[0])) return 0;
  DWORD ignored = 0;
  DWORD size = GetFileVersionInfoSizeW(path, &ignored);
  if (size == 0) return 0;
  std::vector<unsigned char> data(size);
  if (!GetFileVersionInfoW(path, 0, size, data.data())) return 0;
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT fixedSize = 0;
  // "\\" asks for the root block; its size is checked before the fields are read.
  if (!VerQueryValueW(data.data(), L"\\", reinterpret_cast<void**>(&fixed), &fixedSize) || !fixed ||
      fixedSize < sizeof(VS_FIXEDFILEINFO))
    return 0;
  info.dwFileVersionMS = fixed->dwFileVersionMS;
  info.dwFileVersionLS = fixed->dwFileVersionLS;
  return 1;
}

#else
#include <dlfcn.h>
#include <limits.h>
#include <link.h>
#include <stdlib.h>

#include <string>

namespace {
// Reads "a.b.c.d" at the end of a file name, each part a 16-bit number.
bool parseTrailingVersion(const std::string& name, unsigned parts[4]) {
  std::size_t slash = name.rfind('/');
  std::string base = slash == std::string::npos ? name : name.substr(slash + 1);
  std::size_t end = base.size();
  for (int i = 3; i >= 0; --i) {
    std::size_t dot = base.rfind('.', end - 1);
    if (dot == std::string::npos || dot + 1 >= end) return false;
    std::string digits = base.substr(dot + 1, end - dot - 1);
    // At most 5 digits are read, so v cannot overflow before the 0xFFFF check.
    if (digits.empty() || digits.size() > 5) return false;
    unsigned long v = 0;
    for (char c : digits) {
      if (c < '0' || c > '9') return false;
      v = v * 10 + static_cast<unsigned long>(c - '0');
    }
    if (v > 0xFFFF) return false;
    parts[i] = static_cast<unsigned>(v);
    end = dot;
    // Also keeps end - 1 from wrapping on the next rfind.
    if (end == 0) return false;
  }
  return true;
}
}  // namespace

int OrkaUtilFileInfo::GetModuleVersion(OrkaModuleHandle module, sVersionInfo& info) {
  if (!module) return 0;
  struct link_map* map = nullptr;
  if (dlinfo(module, RTLD_DI_LINKMAP, &map) != 0 || !map || !map->l_name) return 0;
  char resolved[PATH_MAX];
  // Symlinks are resolved, so the version comes from the real file's name, not the link's.
  if (!realpath(map->l_name, resolved)) return 0;
  unsigned parts[4];
  if (!parseTrailingVersion(resolved, parts)) return 0;
  // Parts 1, 2, 3, 4 give MS 0x00010002 and LS 0x00030004.
  info.dwFileVersionMS = (parts[0] << 16) | parts[1];
  info.dwFileVersionLS = (parts[2] << 16) | parts[3];
  return 1;
}
#endif
