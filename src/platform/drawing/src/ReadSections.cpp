#include "ReadSections.h"

#include <new>
#include <thread>

#include "drawing/RxObject.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#elif defined(__linux__)
#include <linux/membarrier.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace drawing_detail {

#if defined(__GNUC__) && !defined(_WIN32)
__thread ReaderSlot* tReaderSlot __attribute__((tls_model("initial-exec"))) = nullptr;
#else
thread_local ReaderSlot* tReaderSlot = nullptr;
#endif

namespace {

// Slots are never freed: a thread that ends gives its slot back for the next one.
std::atomic<ReaderSlot*> gSlots{nullptr};
// What writers retired. Never destroyed: dictionaries held by other libraries' static
// objects may still retire at process exit.
struct Retired {
  std::vector<void*> memory;
  std::vector<OdRxObject*> references;
};
Retired& retired() {
  static Retired* lists = new Retired;
  return *lists;
}
// Whether anything waits in the lists, readable without the writer mutex.
std::atomic<bool> gPending{false};

constexpr std::size_t kBatch = 256;

enum class Barrier { kUnknown, kProcessWide, kNone };
Barrier gBarrier = Barrier::kUnknown;  // decided under the writer mutex, once

Barrier detectBarrier() {
#if defined(_WIN32)
  return Barrier::kProcessWide;
#elif defined(__linux__) && defined(__NR_membarrier)
  const long supported = syscall(__NR_membarrier, MEMBARRIER_CMD_QUERY, 0);
  if (supported < 0 || !(supported & MEMBARRIER_CMD_PRIVATE_EXPEDITED)) return Barrier::kNone;
  if (syscall(__NR_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0) != 0)
    return Barrier::kNone;
  return Barrier::kProcessWide;
#else
  return Barrier::kNone;
#endif
}

// Every thread of the process passes a full memory barrier before this returns.
void processWideBarrier() {
#if defined(_WIN32)
  FlushProcessWriteBuffers();
#elif defined(__linux__) && defined(__NR_membarrier)
  syscall(__NR_membarrier, MEMBARRIER_CMD_PRIVATE_EXPEDITED, 0);
#endif
}

// Gives the slot back when its thread ends.
#if defined(_WIN32)
// Destructors of thread_local objects are unreliable in DLLs built with mingw-w64; a
// fiber-local value's callback runs at every thread's end, and once more for each thread
// when the library is unloaded.
void WINAPI giveBack(void* slot) {
  if (slot) static_cast<ReaderSlot*>(slot)->inUse.store(false, std::memory_order_release);
}
struct FiberLocal {
  DWORD index = FlsAlloc(&giveBack);
  ~FiberLocal() {
    if (index != FLS_OUT_OF_INDEXES) FlsFree(index);
  }
};
FiberLocal gFiberLocal;
void ownSlot(ReaderSlot* slot) {
  if (gFiberLocal.index != FLS_OUT_OF_INDEXES) FlsSetValue(gFiberLocal.index, slot);
}
#else
struct SlotOwner {
  ReaderSlot* slot = nullptr;
  ~SlotOwner() {
    if (!slot) return;
    std::lock_guard<std::mutex> lock(writerMutex());
    tReaderSlot = nullptr;
    slot->inUse.store(false, std::memory_order_release);
  }
};
thread_local SlotOwner tSlotOwner;
void ownSlot(ReaderSlot* slot) {
  tSlotOwner.slot = slot;
}
#endif

bool otherReaders(const ReaderSlot* own) {
  for (ReaderSlot* s = gSlots.load(std::memory_order_acquire); s; s = s->next)
    if (s != own && s->inUse.load(std::memory_order_relaxed)) return true;
  return false;
}

// Waits until every section open now has ended. Sections are a few loads long.
void waitForReaders(const ReaderSlot* own) {
  if (gBarrier == Barrier::kProcessWide) processWideBarrier();
  for (ReaderSlot* s = gSlots.load(std::memory_order_acquire); s; s = s->next) {
    if (s == own || !s->inUse.load(std::memory_order_relaxed)) continue;
    const std::uint64_t seen = s->state.load(std::memory_order_seq_cst);
    if (!(seen & 1)) continue;
    while (s->state.load(std::memory_order_acquire) == seen) std::this_thread::yield();
  }
}

}  // namespace

std::mutex& writerMutex() {
  static std::mutex* mutex = new std::mutex;  // outlives every thread's SlotOwner
  return *mutex;
}

ReaderSlot* threadSlot() {
  std::lock_guard<std::mutex> lock(writerMutex());
  if (gBarrier == Barrier::kUnknown) gBarrier = detectBarrier();
  ReaderSlot* slot = nullptr;
  for (ReaderSlot* s = gSlots.load(std::memory_order_relaxed); s && !slot; s = s->next)
    if (!s->inUse.load(std::memory_order_relaxed)) slot = s;
  if (!slot) {
    slot = new ReaderSlot;
    slot->next = gSlots.load(std::memory_order_relaxed);
    gSlots.store(slot, std::memory_order_release);
  }
  slot->fenced = gBarrier != Barrier::kProcessWide;
  slot->inUse.store(true, std::memory_order_relaxed);
  ownSlot(slot);
  tReaderSlot = slot;
  return slot;
}

void retireMemory(void* memory) {
  retired().memory.push_back(memory);
  gPending.store(true, std::memory_order_relaxed);
}

void retireReference(OdRxObject* object) {
  if (!object) return;
  retired().references.push_back(object);
  gPending.store(true, std::memory_order_relaxed);
}

bool retiredPending() {
  return gPending.load(std::memory_order_relaxed);
}

bool soleReader() {
  return !otherReaders(tReaderSlot);
}

void reclaim(std::vector<OdRxObject*>& drop, bool force) {
  Retired& r = retired();
  if (r.memory.empty() && r.references.empty()) return;
  const ReaderSlot* own = tReaderSlot;
  if (otherReaders(own)) {
    if (!force && r.memory.size() + r.references.size() < kBatch) return;
    waitForReaders(own);
  }
  for (void* memory : r.memory) ::operator delete(memory);
  r.memory.clear();
  drop.insert(drop.end(), r.references.begin(), r.references.end());
  r.references.clear();
  gPending.store(false, std::memory_order_relaxed);
}

}  // namespace drawing_detail
