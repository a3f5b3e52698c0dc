#include "platform/os/Module.h"

#include "platform/os/Text.h"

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
  return dlopen(toUtf8(fileName.str()).c_str(), RTLD_NOW | RTLD_LOCAL);
#endif
}

}  // namespace os
}  // namespace sysvars
