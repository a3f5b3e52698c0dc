// How the targets set SQLite up. For the targets that open a hive file per input or
// write through to the hive on every set, SQLite's own memory taken straight from the C
// library, past the sanitizer's allocator. SQLite is not instrumented, so the sanitizer
// has nothing to check in it, while its many small allocations for every connection,
// statement and page cost those targets more than the module's own code does. The module's memory
// is checked as before; a connection the module leaks shows as memory that grows over a run
// (-rss_limit_mb), and in the store's own tests under the sanitizers, which keep SQLite on the
// sanitizer's allocator.
#pragma once

#include <sqlite3.h>

#include <cstddef>

extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);
extern "C" void __libc_free(void* block);

namespace fuzzsqlite {

// Each block starts with its size, which SQLite asks for.
inline void* allocate(int size) {
  auto* block = static_cast<sqlite3_int64*>(__libc_malloc(static_cast<std::size_t>(size) + 8));
  if (!block) return nullptr;
  *block = size;
  return block + 1;
}
inline void release(void* p) {
  if (p) __libc_free(static_cast<sqlite3_int64*>(p) - 1);
}
inline void* resize(void* p, int size) {
  auto* block = static_cast<sqlite3_int64*>(
      __libc_realloc(static_cast<sqlite3_int64*>(p) - 1, static_cast<std::size_t>(size) + 8));
  if (!block) return nullptr;
  *block = size;
  return block + 1;
}
inline int sizeOf(void* p) {
  return static_cast<int>(static_cast<sqlite3_int64*>(p)[-1]);
}
inline int roundUp(int size) {
  return (size + 7) & ~7;
}
inline int start(void*) {
  return SQLITE_OK;
}
inline void stop(void*) {}

// Before SQLite's first use. A target runs on one thread and never asks SQLite how much
// memory it holds, so the locks and the count SQLite keeps around every allocation and
// every call are work that tests nothing here (most of a per-input open's lock traffic).
// A SQLite built without threads refuses the first and loses nothing; false when it is
// too late.
inline bool useOneThreadWithoutMemoryCounts() {
  sqlite3_config(SQLITE_CONFIG_SINGLETHREAD);
  return sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0) == SQLITE_OK;
}

// Before SQLite's first use; false when it is too late.
inline bool useLibcMemory() {
  static const sqlite3_mem_methods methods = {allocate, release, resize, sizeOf,
                                              roundUp,  start,   stop,   nullptr};
  return sqlite3_config(SQLITE_CONFIG_MALLOC, &methods) == SQLITE_OK;
}

}  // namespace fuzzsqlite
