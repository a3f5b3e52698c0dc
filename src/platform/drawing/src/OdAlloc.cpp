#include "drawing/OdAlloc.h"

#include <atomic>
#include <cstdlib>

namespace {
std::atomic<unsigned long> gAllocations{0};
std::atomic<unsigned long> gFrees{0};
std::atomic<unsigned long> gFailAt{0};  // absolute allocation number to refuse; 0 = none
}  // namespace

void* odrxAlloc(std::size_t size) {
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

void odrxFree(void* p) {
  if (!p) return;
  ++gFrees;
  std::free(p);
}

const char* OdBadAlloc::what() const noexcept {
  return "bad allocation";
}

namespace OdAllocTesting {
void failAllocation(unsigned long n) {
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
