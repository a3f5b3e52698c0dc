// The library's allocator. Every rx object lives in memory from here, so tests can
// count live objects and make a chosen allocation fail.
#pragma once

#include <atomic>
#include <cstdlib>
#include <new>

#include "drawing/DrawingExport.h"
#include "drawing/OdTypes.h"

DRAWING_API void* odrxAlloc(std::size_t size);
DRAWING_API void odrxFree(void* p);

namespace OdAllocDetail {
// On while tests count or fail allocations (OdAllocTesting).
extern DRAWING_API std::atomic<bool> gCounting;

// odrxAlloc and odrxFree as the library's own objects use them. Where every module shares
// the process's C allocator, while nothing is counted, straight to it, as odrxAlloc and
// odrxFree would go; on Windows, where a module may have a C runtime of its own, always
// through the library.
inline void* allocate(std::size_t size) {
#if !defined(_WIN32)
  if (!gCounting.load(std::memory_order_relaxed)) return std::malloc(size ? size : 1);
#endif
  return odrxAlloc(size);
}
inline void release(void* p) {
#if !defined(_WIN32)
  if (!gCounting.load(std::memory_order_relaxed)) return std::free(p);
#endif
  odrxFree(p);
}
}  // namespace OdAllocDetail

// The standard allocation failure as the library raises it.
class DRAWING_API OdBadAlloc : public std::bad_alloc {
 public:
  const char* what() const noexcept override;
};

namespace OdAllocTesting {
// Counting and failing allocations costs time; it is off until a test turns it on.
// Blocks allocated while it is off and freed while it is on skew liveBlocks().
DRAWING_API void setCounting(bool on);
// Makes the calling thread's n-th allocation from now (1 = the next one) return null;
// 0 disarms.
// Turns counting on.
DRAWING_API void failAllocation(unsigned long n);
// Allocations made and freed since the process started, and those alive now.
DRAWING_API unsigned long allocations();
DRAWING_API unsigned long frees();
DRAWING_API long liveBlocks();
}  // namespace OdAllocTesting
