// Read sections without locked instructions, and reclamation that waits for them.
//
// A reader marks its thread busy with two plain stores to a slot of its own. A writer
// that has unpublished memory retires it; the memory is freed, and the retired object
// references dropped, only once no reader that might have seen it is still in a section.
// The reader's store must be seen before its later loads: instead of a fence on every
// read, the writer makes every running thread pass a full barrier (membarrier on Linux,
// FlushProcessWriteBuffers on Windows) before it looks at the slots. Where that is not
// available, readers fall back to a locked exchange.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <vector>

class OdRxObject;

namespace drawing_detail {

struct alignas(64) ReaderSlot {
  std::atomic<std::uint64_t> state{0};  // odd while the owning thread is in a section
  std::atomic<bool> inUse{false};
  bool fenced = false;  // this slot's reader enters with a locked exchange
  ReaderSlot* next = nullptr;
};

ReaderSlot* threadSlot();  // the calling thread's slot, registered on first use

#if defined(__GNUC__) && !defined(_WIN32)
extern __thread ReaderSlot* tReaderSlot __attribute__((tls_model("initial-exec")));
#else
extern thread_local ReaderSlot* tReaderSlot;
#endif

// Everything a reader loads inside a section stays allocated until the section ends.
// Sections do not nest and never call out to code that could write a dictionary.
class ReadSection {
 public:
  ReadSection() {
    ReaderSlot* slot = tReaderSlot;
    m_slot = slot ? slot : threadSlot();
    m_state = m_slot->state.load(std::memory_order_relaxed) + 1;
    if (m_slot->fenced)
      m_slot->state.exchange(m_state, std::memory_order_seq_cst);
    else
      m_slot->state.store(m_state, std::memory_order_relaxed);
    std::atomic_signal_fence(std::memory_order_seq_cst);
  }
  ~ReadSection() {
    std::atomic_signal_fence(std::memory_order_seq_cst);
    m_slot->state.store(m_state + 1, std::memory_order_release);
  }
  ReadSection(const ReadSection&) = delete;
  ReadSection& operator=(const ReadSection&) = delete;

 private:
  ReaderSlot* m_slot;
  std::uint64_t m_state;
};

// Held by every writer of a synchronised dictionary; retire() and reclaim() need it.
std::mutex& writerMutex();

// Memory the caller has unpublished (freed with ::operator delete), or a reference it no
// longer holds in any published place (released).
void retireMemory(void* memory);
void retireReference(OdRxObject* object);

// Frees what is safe to free and moves the references that may be dropped into `drop`,
// for the caller to release once it has let go of the writer mutex. With no other reader
// thread, everything retired is safe at once; otherwise the work waits for a batch
// (or is forced), then for every section that was open when it began.
void reclaim(std::vector<OdRxObject*>& drop, bool force);
// Whether anything retired waits to be let go (read without the mutex: a writer that
// retires meanwhile reclaims after itself).
bool retiredPending();

// With the writer mutex held: whether no other thread holds a reader slot. None can take
// one meanwhile (that takes the mutex), so the writer may change what readers would see
// in place.
bool soleReader();

}  // namespace drawing_detail
