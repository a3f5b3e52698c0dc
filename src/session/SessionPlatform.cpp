// "EXEDIR" and "PLATFORM": what the session store reads from the running system.
#include "session/SessionPlatform.h"

#include <string>
#include <vector>

#include "host/OrkaCommon.h"
#include "session/Defaults.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <sys/utsname.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#endif

namespace sysvars {
namespace session {

namespace {

// Only Windows treats a backslash as a separator; elsewhere it is part of the file name.
bool isSeparator(OdChar c) {
#if defined(_WIN32)
  return c == L'\\' || c == L'/';
#else
  return c == L'/';
#endif
}

// Compares the path's last component with the expected executable name.
bool sameFileName(const std::wstring& a, const OdChar* b) {
#if defined(_WIN32)
  return _wcsicmp(a.c_str(), b) == 0;  // Windows file names ignore case
#else
  return a == b;
#endif
}

#if !defined(_WIN32)
// File names are bytes; shown as text they are UTF-8. A byte that is not part of a
// valid sequence stands for itself (Latin-1), so no path is ever cut short.
std::wstring fromUtf8(const std::string& bytes) {
  std::wstring text;
  for (std::size_t i = 0; i < bytes.size();) {
    const auto lead = static_cast<unsigned char>(bytes[i]);
    // The lead byte's high bits give the sequence length: 0xxxxxxx is one byte, 110xxxxx two,
    // 1110xxxx three and 11110xxx four; a continuation byte or any other lead gives 0, which
    // counts as invalid.
    std::size_t length = lead < 0x80           ? 1
                         : (lead >> 5) == 0x6  ? 2
                         : (lead >> 4) == 0xE  ? 3
                         : (lead >> 3) == 0x1E ? 4
                                               : 0;
    // Keeps the lead's payload bits; with length 0 the value is never used.
    char32_t code = length == 1   ? lead
                    : length == 2 ? lead & 0x1F
                    : length == 3 ? lead & 0x0F
                                  : lead & 0x07;
    // A sequence running past the end of the bytes is invalid, so a lone trailing 0xC3 becomes
    // U+00C3.
    bool valid = length != 0 && i + length <= bytes.size();
    for (std::size_t k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(bytes[i + k]);
      // Every following byte must be 10xxxxxx, and its six low bits are shifted into the code
      // point.
      valid = (next & 0xC0) == 0x80;
      code = (code << 6) | (next & 0x3F);
    }
    if (!valid) {
      // Only the lead byte is consumed on failure, so the bytes after it are decoded afresh: 0xC3
      // followed by '(' gives U+00C3 and then '('.
      text.push_back(static_cast<OdChar>(lead));
      ++i;
      continue;
    }
    text.push_back(static_cast<OdChar>(code));
    i += length;
  }
  return text;
}

std::wstring runningExecutable() {
  std::vector<char> buffer(256);
  for (;;) {
    // readlink writes no terminator, and a result that fills the whole buffer may be cut short, so
    // only a shorter length counts as complete; n == 256 makes the buffer grow to 512 before the
    // next try.
    ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size());
    // A failed readlink gives an empty path, which folderOfHost turns into an empty folder.
    if (n < 0) return std::wstring();
    if (static_cast<std::size_t>(n) < buffer.size())
      return fromUtf8(std::string(buffer.data(), static_cast<std::size_t>(n)));
    buffer.resize(buffer.size() * 2);  // the link may be longer than any fixed limit
  }
}
#endif

}  // namespace

// slash walks back to just past the last separator and so ends as the folder's length:
// "/opt/app/orka" stops at 9, its tail "orka" matches, and the result is "/opt/app/". A path with
// no separator, or with another file name, gives empty.
OdString folderOfHost(const std::wstring& path, const OdChar* hostFileName) {
  std::size_t slash = path.size();
  while (slash > 0 && !isSeparator(path[slash - 1])) --slash;
  if (slash == 0 || !sameFileName(path.substr(slash), hostFileName)) return OdString();
  return OdString(path.substr(0, slash));
}

OdString windowsPlatformText(unsigned long platformId, unsigned long major, unsigned long minor,
                             bool is64) {
  const OdChar* name = platformId == 0   ? L"3.1"
                       : platformId == 1 ? L"95"
                       : platformId == 2 ? L"NT"
                                         : L"";
  OdString text;
  // The numbers are cast to int so that they match %i.
  text.format(L"Microsoft Windows %ls Version %i.%i", name, static_cast<int>(major),
              static_cast<int>(minor));
  if (is64) text += OdString(L" (x64)");
  return text;
}

OdString systemPlatformText(const OdString& system, const OdString& release, bool is64) {
  // The release begins with the major and minor numbers ("6.1.0-13-amd64").
  int numbers[2] = {0, 0};
  const std::wstring& r = release.str();
  std::size_t i = 0;
  for (int& number : numbers) {
    // Accumulation stops once the number reaches 100000, which keeps it well inside int: "1234567"
    // keeps 123456, and the next loop skips the 7.
    while (i < r.size() && r[i] >= L'0' && r[i] <= L'9' && number < 100000)
      number = number * 10 + (r[i++] - L'0');
    while (i < r.size() && r[i] >= L'0' && r[i] <= L'9') ++i;
    // Anything but a dot after the major ends the scan, so "10-rc1" gives 10.0.
    if (i < r.size() && r[i] == L'.')
      ++i;
    else
      break;
  }
  OdString text;
  text.format(L"%ls Version %i.%i", system.c_str(), numbers[0], numbers[1]);
  if (is64) text += OdString(L" (x64)");
  return text;
}

#if defined(_WIN32)

OdString executableFolder() {
  // Only a module loaded under the name orka.exe counts; without one the folder is empty.
  HMODULE host = GetModuleHandleW(L"orka.exe");
  if (!host) return OdString();
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD n = GetModuleFileNameW(host, buffer.data(), static_cast<DWORD>(buffer.size()));
    // 0 means failure. A length equal to the buffer size may be cut short, so the buffer doubles
    // and the call is made again.
    if (n == 0) return OdString();
    if (n < buffer.size()) return folderOfHost(std::wstring(buffer.data(), n), L"orka.exe");
    buffer.resize(buffer.size() * 2);  // long paths are not cut at MAX_PATH
  }
}

OdString platformDescription() {
  // GetVersionExW accepts the structure only once its size field is set.
  OSVERSIONINFOW info = {};
  info.dwOSVersionInfoSize = sizeof(info);
#if defined(_MSC_VER)
#pragma warning(suppress : 4996)  // the version as the process sees it is what is wanted
#endif
  if (!GetVersionExW(&info)) return OdString();
  return windowsPlatformText(info.dwPlatformId, info.dwMajorVersion, info.dwMinorVersion,
                             Is64BitOS());
}

#else

OdString executableFolder() {
  // Elsewhere the executable must be named exactly "orka", case included.
  return folderOfHost(runningExecutable(), L"orka");
}

OdString platformDescription() {
  struct utsname names = {};
  // A failing uname gives an empty description.
  if (uname(&names) != 0) return OdString();
  return systemPlatformText(OdString(fromUtf8(names.sysname)), OdString(fromUtf8(names.release)),
                            Is64BitOS());
}

#endif

}  // namespace session
}  // namespace sysvars
