#include "drawing/RxDictionary.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <new>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ReadSections.h"
#include "drawing/OdError.h"
#include "drawing/SysVarInfo.h"

ODRX_DEFINE_MEMBERS(OdRxDictionary, OdRxObject)
ODRX_DEFINE_MEMBERS(OdRxDictionaryIterator, OdRxObject)

// The lookup of the library's own getvar and setvar is written out in place.
#if defined(_MSC_VER)
#define DRAWING_INLINE __forceinline
#else
#define DRAWING_INLINE inline __attribute__((always_inline))
#endif

namespace {

using Entries = std::vector<std::pair<OdString, OdRxObjectPtr>>;

class SnapshotIterator : public OdRxDictionaryIterator {
 public:
  void init(Entries entries) { m_entries = std::move(entries); }
  bool done() const override { return m_pos >= m_entries.size(); }
  bool next() override {
    if (m_pos < m_entries.size()) ++m_pos;
    return !done();
  }
  OdString getKey() const override { return done() ? OdString() : m_entries[m_pos].first; }
  OdRxObjectPtr object() const override {
    return done() ? OdRxObjectPtr() : m_entries[m_pos].second;
  }

 private:
  Entries m_entries;
  std::size_t m_pos = 0;
};

inline std::uint64_t load64(const unsigned char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}
inline std::uint32_t load32(const unsigned char* p) {
  std::uint32_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// The high and low halves of the full product, folded: every bit of either factor
// reaches every bit of the result.
inline std::uint64_t fold(std::uint64_t a, std::uint64_t b) noexcept {
#if defined(__SIZEOF_INT128__)
  __extension__ using Wide = unsigned __int128;
  const Wide product = static_cast<Wide>(a) * b;
  return static_cast<std::uint64_t>(product) ^ static_cast<std::uint64_t>(product >> 64);
#else
  const std::uint64_t aLo = a & 0xFFFFFFFFu, aHi = a >> 32, bLo = b & 0xFFFFFFFFu, bHi = b >> 32;
  const std::uint64_t ll = aLo * bLo, lh = aLo * bHi, hl = aHi * bLo, hh = aHi * bHi;
  const std::uint64_t mid = (ll >> 32) + (lh & 0xFFFFFFFFu) + (hl & 0xFFFFFFFFu);
  const std::uint64_t lo = (mid << 32) | (ll & 0xFFFFFFFFu);
  const std::uint64_t hi = hh + (lh >> 32) + (hl >> 32) + (mid >> 32);
  return lo ^ hi;
#endif
}

// Variable names are short: sixteen bytes a step, one full multiply each, the last step
// over the last sixteen bytes (overlapping the one before when the length is not a
// multiple of sixteen); keys of up to 32 bytes, most names, take their two steps without
// a loop. Shorter keys read their first and last eight (or four) bytes; wide characters
// are 2 or 4 bytes, so a key of fewer than four bytes is one character or none. Both
// halves of every product reach the result, so its low bits depend on all of the key:
// tables take the hash modulo a prime or a power of two.
inline std::size_t hashKey(const OdChar* key, std::size_t length) noexcept {
  constexpr std::uint64_t k0 = 0xA0761D6478BD642Full, k1 = 0xE7037ED1A0B428DBull,
                          k2 = 0x8EBC6AF09C88C6E3ull;
  const auto* p = reinterpret_cast<const unsigned char*>(key);
  const std::size_t bytes = length * sizeof(OdChar);
  // The length multiplied, not merely xored: keys whose overlapping reads differ only
  // where their lengths' bits do must not meet ("TP" and "TPP").
  std::uint64_t h = k2 ^ bytes * k0;
  std::uint64_t a, b;
  if (bytes > 16) {
    const unsigned char* last = p + bytes - 16;
    h = fold(load64(p) ^ k0, load64(p + 8) ^ h);
    for (p += 16; p < last; p += 16) h = fold(load64(p) ^ k0, load64(p + 8) ^ h);
    a = load64(last);
    b = load64(last + 8);
  } else if (bytes >= 8) {
    a = load64(p);
    b = load64(p + bytes - 8);
  } else if (bytes >= 4) {
    a = load32(p);
    b = load32(p + bytes - 4);
  } else {
    a = bytes ? (static_cast<std::uint64_t>(p[0]) | static_cast<std::uint64_t>(p[1]) << 8) : 0;
    b = 0;
  }
  return static_cast<std::size_t>(fold(a ^ k1, b ^ h));
}

// Equal keys of the same length, sixteen bytes at a time and the last sixteen (or eight,
// or four) overlapping: names are short and a call to memcmp costs more.
inline bool sameKey(const OdChar* a, const OdChar* b, std::size_t length) noexcept {
  const auto* p = reinterpret_cast<const unsigned char*>(a);
  const auto* q = reinterpret_cast<const unsigned char*>(b);
  const std::size_t bytes = length * sizeof(OdChar);
  const auto differ16 = [](const unsigned char* x, const unsigned char* y) {
    return (load64(x) ^ load64(y)) | (load64(x + 8) ^ load64(y + 8));
  };
  if (bytes > 16) {
    const std::size_t tail = bytes - 16;
    if (differ16(p, q)) return false;
    for (std::size_t at = 16; at < tail; at += 16)
      if (differ16(p + at, q + at)) return false;
    return differ16(p + tail, q + tail) == 0;
  }
  if (bytes >= 8)
    return ((load64(p) ^ load64(q)) | (load64(p + bytes - 8) ^ load64(q + bytes - 8))) == 0;
  if (bytes >= 4)
    return ((load32(p) ^ load32(q)) | (load32(p + bytes - 4) ^ load32(q + bytes - 4))) == 0;
  return bytes < 2 || (p[0] == q[0] && p[1] == q[1]);  // wide characters are 2 or 4 bytes
}

struct KeyHash {
  std::size_t operator()(const std::wstring& key) const noexcept {
    return hashKey(key.data(), key.size());
  }
};

OdRxDictionaryIteratorPtr snapshotIterator(Entries entries) {
  std::sort(entries.begin(), entries.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  auto it = OdRxObjectImpl<SnapshotIterator>::createObject();
  it->init(std::move(entries));
  return it;
}

// The dictionary of one thread at a time.
class PlainDictionary : public OdRxDictionary {
 public:
  OdRxObjectPtr getAt(const OdString& key) const override {
    auto it = m_map.find(key.str());
    return it == m_map.end() ? OdRxObjectPtr() : it->second;
  }
  OdRxObjectPtr putAt(const OdString& key, OdRxObject* object, OdUInt32* retId) override {
    OdRxObjectPtr& slot = m_map[key.str()];
    OdRxObjectPtr previous = std::move(slot);
    slot = object;
    if (retId) *retId = 0;
    return previous;
  }
  OdRxObjectPtr remove(const OdString& key) override {
    OdRxObjectPtr removed;
    auto it = m_map.find(key.str());
    if (it != m_map.end()) {
      removed = std::move(it->second);
      m_map.erase(it);
    }
    return removed;
  }
  bool has(const OdString& key) const override { return m_map.count(key.str()) != 0; }
  OdUInt32 numEntries() const override { return static_cast<OdUInt32>(m_map.size()); }
  OdRxDictionaryIteratorPtr newIterator() const override {
    Entries entries;
    entries.reserve(m_map.size());
    for (const auto& e : m_map) entries.emplace_back(OdString(e.first), e.second);
    return snapshotIterator(std::move(entries));
  }

 private:
  std::unordered_map<std::wstring, OdRxObjectPtr, KeyHash> m_map;
};

using drawing_detail::ReadSection;

// The dictionary any thread may use. Lookups take no lock and no locked instruction: each
// bucket holds an immutable chain, which a writer replaces whole by one atomic store
// (copying only the nodes in front of the one it changes), and a grown table is published
// by one atomic store too. Writers take one mutex. What they unpublish, and the references
// the dictionary held through it, are let go only when no lookup can still see them, so a
// lookup finds a name absent or bound to a complete, live object.
class SyncDictionary : public OdRxDictionary {
 public:
  SyncDictionary() : m_table(Table::create(16)) {}
  ~SyncDictionary() override {
    std::vector<OdRxObject*> drop;
    {
      std::lock_guard<std::mutex> lock(drawing_detail::writerMutex());
      Table* table = m_table.load(std::memory_order_relaxed);
      for (std::size_t b = 0; b <= table->mask; ++b) {
        for (Node* n = table->bucket(b).load(std::memory_order_relaxed); n;) {
          Node* next = n->next;
          drawing_detail::retireReference(n->object);
          drawing_detail::retireMemory(n);
          n = next;
        }
      }
      drawing_detail::retireMemory(table);
      drawing_detail::reclaim(drop, true);
    }
    for (OdRxObject* o : drop) o->release();
  }

  OdRxObjectPtr getAt(const OdString& key) const override {
    ReadSection section;
    const Node* n = find(key);
    return n ? OdRxObjectPtr(n->object) : OdRxObjectPtr();
  }
  bool has(const OdString& key) const override {
    ReadSection section;
    return find(key) != nullptr;
  }
  OdUInt32 numEntries() const override {
    return static_cast<OdUInt32>(m_count.load(std::memory_order_relaxed));
  }
  OdRxDictionaryIteratorPtr newIterator() const override {
    Entries entries;
    {
      ReadSection section;
      const Table* table = m_table.load(std::memory_order_seq_cst);
      for (std::size_t b = 0; b <= table->mask; ++b)
        for (const Node* n = table->bucket(b).load(std::memory_order_seq_cst); n; n = n->next)
          entries.emplace_back(OdString(n->key(), n->length), OdRxObjectPtr(n->object));
    }
    return snapshotIterator(std::move(entries));
  }

  OdRxObjectPtr putAt(const OdString& key, OdRxObject* object, OdUInt32* retId) override {
    if (retId) *retId = 0;
    return write(key, object);
  }
  OdRxObjectPtr remove(const OdString& key) override {
    // An absent key takes no lock when nothing waits to be reclaimed: a teardown before
    // any registration removes hundreds of names that are not there.
    if (!drawing_detail::retiredPending() && !has(key)) return OdRxObjectPtr();
    return write(key, nullptr);
  }

  // The entry and its class, for the library's own hot paths: `use` runs inside the
  // lookup's read section and must copy out what it needs; the entry may be gone after.
  template <class Use>
  DRAWING_INLINE auto peek(const OdString& key, Use&& use) const {
    ReadSection section;
    const Node* n = find(key);
    return n ? use(n->object, n->cls) : use(nullptr, nullptr);
  }

 private:
  struct Node {
    Node* next;
    std::size_t hash;
    OdRxObject* object;  // the dictionary's reference; shared by a node's copies
    const OdRxClass* cls;
    std::size_t length;
    const OdChar* key() const { return reinterpret_cast<const OdChar*>(this + 1); }

    static Node* create(const OdChar* key, std::size_t length, std::size_t hash, OdRxObject* object,
                        const OdRxClass* cls, Node* next) {
      void* memory = ::operator new(sizeof(Node) + length * sizeof(OdChar));
      Node* n = new (memory) Node{next, hash, object, cls, length};
      std::copy(key, key + length, reinterpret_cast<OdChar*>(n + 1));
      return n;
    }
    static Node* copy(const Node* n, Node* next) {
      return create(n->key(), n->length, n->hash, n->object, n->cls, next);
    }
  };
  static_assert(sizeof(Node) % alignof(OdChar) == 0, "the key follows the node");

  // The bucket heads follow the table in the same block.
  struct Table {
    std::size_t mask;
    std::atomic<Node*>& bucket(std::size_t i) const {
      return reinterpret_cast<std::atomic<Node*>*>(const_cast<Table*>(this) + 1)[i];
    }
    static Table* create(std::size_t buckets) {
      void* memory = ::operator new(sizeof(Table) + buckets * sizeof(std::atomic<Node*>));
      Table* t = new (memory) Table{buckets - 1};
      for (std::size_t i = 0; i < buckets; ++i) new (&t->bucket(i)) std::atomic<Node*>(nullptr);
      return t;
    }
  };

  DRAWING_INLINE const Node* find(const OdString& key) const noexcept {
    const std::wstring& k = key.str();
    const std::size_t hash = hashKey(k.data(), k.size());
    const Table* table = m_table.load(std::memory_order_seq_cst);
    for (const Node* n = table->bucket(hash & table->mask).load(std::memory_order_seq_cst); n;
         n = n->next) {
      if (n->hash == hash && n->length == k.size() && sameKey(k.data(), n->key(), k.size()))
        return n;
    }
    return nullptr;
  }

  // Puts (object non-null) or removes the entry under key; hands back the entry it
  // replaced or removed, with a reference of the caller's own.
  OdRxObjectPtr write(const OdString& key, OdRxObject* object) {
    const std::wstring& k = key.str();
    const std::size_t hash = hashKey(k.data(), k.size());
    OdRxObjectPtr previous;
    std::vector<OdRxObject*> drop;
    {
      std::lock_guard<std::mutex> lock(drawing_detail::writerMutex());
      Table* table = m_table.load(std::memory_order_relaxed);
      Node* first = table->bucket(hash & table->mask).load(std::memory_order_relaxed);
      Node* found = first;
      for (; found; found = found->next)
        if (found->hash == hash && found->length == k.size() &&
            sameKey(k.data(), found->key(), k.size()))
          break;
      if (found || object) publish(table, hash, k, object, first, found, previous);
      drawing_detail::reclaim(drop, false);
    }
    for (OdRxObject* o : drop) o->release();
    return previous;
  }

  // Replaces the bucket's chain by one without `found` and, with an object, with a new
  // node for it; retires what the old chain alone held.
  void publish(Table* table, std::size_t hash, const std::wstring& k, OdRxObject* object,
               Node* first, Node* found, OdRxObjectPtr& previous) {
    // The new chain: the new node, copies of the nodes in front of the old one, and the
    // old chain's tail behind it, shared.
    Node* chain = found ? copyFront(first, found, found->next) : first;
    if (object) {
      chain = Node::create(k.data(), k.size(), hash, object, object->isA(), chain);
      object->addRef();
    }
    table->bucket(hash & table->mask).store(chain, std::memory_order_seq_cst);

    if (found) {
      previous = found->object;  // the caller's reference
      drawing_detail::retireReference(found->object);
      for (Node* n = first; n != found->next;) {
        Node* next = n->next;
        drawing_detail::retireMemory(n);
        n = next;
      }
    }
    const std::size_t count =
        m_count.load(std::memory_order_relaxed) + (object ? 1 : 0) - (found ? 1 : 0);
    m_count.store(count, std::memory_order_relaxed);
    // At most one entry per two buckets: a lookup seldom walks past its first node.
    if (count * 2 > table->mask + 1) grow(table);
  }

  static Node* copyFront(const Node* n, const Node* stop, Node* tail) {
    return n == stop ? tail : Node::copy(n, copyFront(n->next, stop, tail));
  }

  // Twice the buckets, every node copied into the new table, the old one retired whole.
  // With no reader on another thread, the nodes move instead: nobody walks the old chains.
  void grow(Table* old) {
    Table* table = Table::create((old->mask + 1) * 2);
    const bool move = drawing_detail::soleReader();
    for (std::size_t b = 0; b <= old->mask; ++b) {
      for (Node* n = old->bucket(b).load(std::memory_order_relaxed); n;) {
        std::atomic<Node*>& head = table->bucket(n->hash & table->mask);
        Node* next = n->next;
        if (move) {
          n->next = head.load(std::memory_order_relaxed);
          head.store(n, std::memory_order_relaxed);
        } else {
          head.store(Node::copy(n, head.load(std::memory_order_relaxed)),
                     std::memory_order_relaxed);
          drawing_detail::retireMemory(n);
        }
        n = next;
      }
    }
    m_table.store(table, std::memory_order_seq_cst);
    drawing_detail::retireMemory(old);
  }

  std::atomic<Table*> m_table;
  std::atomic<std::size_t> m_count{0};
};

// Both outlive the process's static objects: one that ends without odrxUninitialize has
// no use for freeing every entry first.
OdRxDictionaryPtr& gSysRegistry = *new OdRxDictionaryPtr;
// The library keeps the variable dictionary it created, whatever becomes of the entry
// in the system registry; getvar and setvar read it through the plain pointer.
OdSmartPtr<SyncDictionary>& gSysVars = *new OdSmartPtr<SyncDictionary>;
std::atomic<const SyncDictionary*> gSysVarsRead{nullptr};

const OdRxClass* gSysVarClass = nullptr;  // OdSysVarInfo::desc(), noted at initialisation

// Out of line: building the message would otherwise cost every lookup a larger frame.
[[noreturn]] void throwUnknownSysVar(const OdString& name) {
  throw OdError(eKeyNotFound, OdString(L"unknown system variable ") + name);
}

// The getter or setter of the record under the name, copied out while the lookup can
// still see the record: the caller calls it after the record may have been removed.
template <class Function>
Function sysVarFunction(const OdString& name, Function OdSysVarInfo::*field) {
  const SyncDictionary* dict = gSysVarsRead.load(std::memory_order_acquire);
  Function f = nullptr;
  if (dict)
    f = dict->peek(name, [field](OdRxObject* entry, const OdRxClass* cls) -> Function {
      if (!entry) return nullptr;
      // OdRxClass::isDerivedFrom, written out: the walk ends at once for a record of
      // the class itself.
      for (const OdRxClass* c = cls; c != gSysVarClass; c = c->myParent())
        if (!c) return nullptr;
      return static_cast<OdSysVarInfo*>(entry)->*field;
    });
  if (!f) throwUnknownSysVar(name);
  return f;
}

}  // namespace

OdRxDictionaryPtr odrxCreateRxDictionary() {
  return OdRxObjectImpl<PlainDictionary>::createObject();
}

OdRxDictionaryPtr odrxCreateSyncRxDictionary() {
  return OdRxObjectImpl<SyncDictionary>::createObject();
}

OdRxDictionaryPtr odrxSysRegistry() {
  if (gSysRegistry.isNull()) throw OdError(eNotInitializedYet);
  return gSysRegistry;
}

// The library's own drawing variables (DrawingVariables.cpp).
void odrxRegisterDrawingVariables(OdRxDictionary* sysvars, OdRxDictionary* setvars);

// The two variable dictionaries are synchronised: add-ons fill and empty them while any
// thread may look a name up.
void odrxInitialize() {
  OdRxDictionaryPtr registry = odrxCreateSyncRxDictionary();
  OdSmartPtr<SyncDictionary> sysvars = OdRxObjectImpl<SyncDictionary>::createObject();
  OdRxDictionaryPtr setvars = odrxCreateSyncRxDictionary();
  odrxRegisterDrawingVariables(sysvars.get(), setvars.get());
  registry->putAt(L"ODDB_SYSVARDICT", sysvars.get());
  registry->putAt(L"ODDB_SETVARDICT", setvars.get());
  gSysVarClass = OdSysVarInfo::desc();
  gSysRegistry = registry;
  gSysVars = sysvars;
  gSysVarsRead.store(sysvars.get(), std::memory_order_release);
}

void odrxUninitialize() {
  gSysVarsRead.store(nullptr, std::memory_order_release);
  gSysVars = nullptr;
  gSysRegistry = nullptr;
}

OdResBufPtr odDbGetSysVar(OdDbDatabase* database, const OdString& name) {
  return sysVarFunction(name, &OdSysVarInfo::m_getter)(database);
}

void odDbSetSysVar(OdDbDatabase* database, const OdString& name, const OdResBuf* value) {
  sysVarFunction(name, &OdSysVarInfo::m_setter)(database, value);
}

bool odrxIsInitialized() {
  return !gSysRegistry.isNull();
}
