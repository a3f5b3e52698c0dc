#include "drawing/OdAlloc.h"

#include <atomic>
#include <cstdlib>

// Counting costs locked instructions on every allocation, so only tests switch it on.
std::atomic<bool> OdAllocDetail::gCounting{false};

namespace {
using OdAllocDetail::gCounting;
std::atomic<unsigned long> gAllocations{0};
std::atomic<unsigned long> gFrees{0};
std::atomic<unsigned long> gFailAt{0};  // absolute allocation number to refuse; 0 = none
}  // namespace

void* odrxAlloc(std::size_t size) {
  if (gCounting.load(std::memory_order_relaxed)) {
    unsigned long n = ++gAllocations;
    unsigned long failAt = gFailAt.load();
    if (failAt != 0 && n == failAt) {
      gFailAt = 0;
      --gAllocations;  // a refused request allocates nothing
      return nullptr;
    }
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
  gFailAt = n == 0 ? 0 : gAllocations.load() + n;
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
