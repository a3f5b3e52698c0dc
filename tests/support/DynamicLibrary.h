// Loading a shared library in-process the way a host does, on either system.
#pragma once

#include <string>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace testing_support {

inline void* openLibrary(const char* path) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(LoadLibraryA(path));
#else
  return dlopen(path, RTLD_NOW | RTLD_LOCAL);
#endif
}

inline void* librarySymbol(void* library, const char* name) {
#if defined(_WIN32)
  return reinterpret_cast<void*>(GetProcAddress(static_cast<HMODULE>(library), name));
#else
  return dlsym(library, name);
#endif
}

// True when the library was unloaded (nothing else held it).
inline bool closeLibrary(void* library, const char* path) {
#if defined(_WIN32)
  FreeLibrary(static_cast<HMODULE>(library));
  return GetModuleHandleA(path) == nullptr;
#else
  dlclose(library);
  return dlopen(path, RTLD_NOW | RTLD_NOLOAD) == nullptr;
#endif
}

inline std::string lastError() {
#if defined(_WIN32)
  return "error " + std::to_string(GetLastError());
#else
  const char* e = dlerror();
  return e ? e : "";
#endif
}

}  // namespace testing_support
