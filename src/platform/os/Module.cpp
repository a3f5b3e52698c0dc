#include "platform/os/Module.h"

#include "platform/os/Text.h"

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace sysvars {
namespace os {

void* loadLibrary(const OdString& fileName) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(LoadLibraryW(fileName.c_str()));
#else
  std::string path = toUtf8(fileName.str());
  // A bare name is looked for beside this module, in one open: the add-ons are installed
  // there, and dlopen's own search tries dozens of directories for a library that is
  // usually absent.
  Dl_info self{};
  if (path.find('/') == std::string::npos && dladdr(reinterpret_cast<void*>(&loadLibrary), &self) &&
      self.dli_fname) {
    const std::string module = self.dli_fname;
    const std::size_t slash = module.rfind('/');
    if (slash != std::string::npos) path = module.substr(0, slash + 1) + path;
  }
  return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

}  // namespace os
}  // namespace sysvars
