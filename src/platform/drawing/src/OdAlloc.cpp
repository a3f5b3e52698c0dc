#include "drawing/OdAlloc.h"

#include <atomic>
#include <cstdlib>

// Counting costs locked instructions on every allocation, so only tests switch it on.
std::atomic<bool> OdAllocDetail::gCounting{false};

namespace {
using OdAllocDetail::gCounting;
std::atomic<unsigned long> gAllocations{0};
std::atomic<unsigned long> gFrees{0};
// Counted on the arming thread only, so a test's chosen failure is not taken by an
// allocation another thread happens to make meanwhile; 0 = none.
thread_local unsigned long tFailIn = 0;
}  // namespace

void* odrxAlloc(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    if (tFailIn != 0 && --tFailIn == 0) return nullptr;  // a refused request allocates nothing
    ++gAllocations;
    void* p = std::malloc(size ? size : 1);
    if (!p) --gAllocations;
    return p;
  }
  return std::malloc(size ? size : 1);
}

void odrxFree(void* p) {
  if (!p) return;
  if (gCounting.load(std::memory_order_relaxed)) ++gFrees;
  std::free(p);
}

const char* OdBadAlloc::what() const noexcept {
  return "bad allocation";
}

namespace OdAllocTesting {
void setCounting(bool on) {
  gCounting = on;
}
void failAllocation(unsigned long n) {
  if (n) gCounting = true;
  tFailIn = n;
}
unsigned long allocations() {
  return gAllocations.load();
}
unsigned long frees() {
  return gFrees.load();
}
long liveBlocks() {
  return static_cast<long>(gAllocations.load() - gFrees.load());
}
}  // namespace OdAllocTesting
