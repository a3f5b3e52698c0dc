#include "drawing/RxDictionary.h"

#include <algorithm>
#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "drawing/OdError.h"
#include "drawing/SysVarInfo.h"

ODRX_DEFINE_MEMBERS(OdRxDictionary, OdRxObject)
ODRX_DEFINE_MEMBERS(OdRxDictionaryIterator, OdRxObject)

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

// Variable names are short: two characters at a time through a multiply and a fold.
struct KeyHash {
  std::size_t operator()(const std::wstring& key) const noexcept {
    std::uint64_t h = 0x9E3779B97F4A7C15ull ^ key.size();
    std::size_t i = 0;
    for (; i + 1 < key.size(); i += 2) {
      const std::uint64_t pair =
          static_cast<std::uint32_t>(key[i]) |
          (static_cast<std::uint64_t>(static_cast<std::uint32_t>(key[i + 1])) << 32);
      h = (h ^ pair) * 0xFF51AFD7ED558CCDull;
      h ^= h >> 29;
    }
    if (i < key.size()) h = (h ^ static_cast<std::uint32_t>(key[i])) * 0xFF51AFD7ED558CCDull;
    // A full final mix: the table takes the hash modulo a prime, so every bit must count.
    h ^= h >> 33;
    h *= 0xC4CEB9FE1A85EC53ull;
    h ^= h >> 33;
    return static_cast<std::size_t>(h);
  }
};

struct NoLock {
  void lock() {}
  void unlock() {}
};

template <class Mutex>
class Dictionary : public OdRxDictionary {
 public:
  OdRxObjectPtr getAt(const OdString& key) const override {
    std::lock_guard<Mutex> guard(m_mutex);
    auto it = m_map.find(key.str());
    return it == m_map.end() ? OdRxObjectPtr() : it->second.object;
  }
  OdRxObjectPtr putAt(const OdString& key, OdRxObject* object, OdUInt32* retId) override {
    OdRxObjectPtr previous;
    {
      std::lock_guard<Mutex> guard(m_mutex);
      Entry& slot = m_map[key.str()];
      previous = std::move(slot.object);
      slot.object = object;
      slot.cls = object ? object->isA() : nullptr;
    }
    if (retId) *retId = 0;
    return previous;
  }
  OdRxObjectPtr remove(const OdString& key) override {
    OdRxObjectPtr removed;
    std::lock_guard<Mutex> guard(m_mutex);
    auto it = m_map.find(key.str());
    if (it != m_map.end()) {
      removed = std::move(it->second.object);
      m_map.erase(it);
    }
    return removed;
  }
  bool has(const OdString& key) const override {
    std::lock_guard<Mutex> guard(m_mutex);
    return m_map.count(key.str()) != 0;
  }
  OdUInt32 numEntries() const override {
    std::lock_guard<Mutex> guard(m_mutex);
    return static_cast<OdUInt32>(m_map.size());
  }
  // The entry without taking a reference, for the library's own hot paths.
  // The entry and its class, without taking a reference, for the library's hot paths.
  OdRxObject* peek(const OdString& key, const OdRxClass*& cls) const {
    std::lock_guard<Mutex> guard(m_mutex);
    auto it = m_map.find(key.str());
    if (it == m_map.end()) return nullptr;
    cls = it->second.cls;
    return it->second.object.get();
  }
  OdRxDictionaryIteratorPtr newIterator() const override {
    Entries entries;
    {
      std::lock_guard<Mutex> guard(m_mutex);
      entries.reserve(m_map.size());
      for (const auto& e : m_map) entries.emplace_back(OdString(e.first), e.second.object);
    }
    std::sort(entries.begin(), entries.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    auto it = OdRxObjectImpl<SnapshotIterator>::createObject();
    it->init(std::move(entries));
    return it;
  }

 private:
  mutable Mutex m_mutex;
  // The class is noted when an entry is put, so a typed lookup needs no virtual call.
  struct Entry {
    OdRxObjectPtr object;
    const OdRxClass* cls = nullptr;
  };
  std::unordered_map<std::wstring, Entry, KeyHash> m_map;
};

OdRxDictionaryPtr gSysRegistry;
// The library keeps the variable dictionary it created, whatever becomes of the entry
// in the system registry.
OdSmartPtr<Dictionary<NoLock>> gSysVars;

const OdRxClass* gSysVarClass = nullptr;  // OdSysVarInfo::desc(), noted at initialisation

OdSysVarInfo* sysVarRecord(const OdString& name) {
  const OdRxClass* cls = nullptr;
  OdRxObject* entry = gSysVars.isNull() ? nullptr : gSysVars->peek(name, cls);
  if (!entry || (cls != gSysVarClass && !cls->isDerivedFrom(gSysVarClass)))
    throw OdError(eKeyNotFound, OdString(L"unknown system variable ") + name);
  return static_cast<OdSysVarInfo*>(entry);
}

}  // namespace

OdRxDictionaryPtr odrxCreateRxDictionary() {
  return OdRxObjectImpl<Dictionary<NoLock>>::createObject();
}

OdRxDictionaryPtr odrxCreateSyncRxDictionary() {
  return OdRxObjectImpl<Dictionary<std::mutex>>::createObject();
}

OdRxDictionaryPtr odrxSysRegistry() {
  if (gSysRegistry.isNull()) throw OdError(eNotInitializedYet);
  return gSysRegistry;
}

// The library's own drawing variables (DrawingVariables.cpp).
void odrxRegisterDrawingVariables(OdRxDictionary* sysvars, OdRxDictionary* setvars);

void odrxInitialize() {
  OdRxDictionaryPtr registry = odrxCreateSyncRxDictionary();
  OdSmartPtr<Dictionary<NoLock>> sysvars = OdRxObjectImpl<Dictionary<NoLock>>::createObject();
  OdRxDictionaryPtr setvars = odrxCreateRxDictionary();
  odrxRegisterDrawingVariables(sysvars.get(), setvars.get());
  registry->putAt(L"ODDB_SYSVARDICT", sysvars.get());
  registry->putAt(L"ODDB_SETVARDICT", setvars.get());
  gSysRegistry = registry;
  gSysVars = sysvars;
  gSysVarClass = OdSysVarInfo::desc();
}

void odrxUninitialize() {
  gSysVars = nullptr;
  gSysRegistry = nullptr;
}

OdResBufPtr odDbGetSysVar(OdDbDatabase* database, const OdString& name) {
  return sysVarRecord(name)->m_getter(database);
}

void odDbSetSysVar(OdDbDatabase* database, const OdString& name, const OdResBuf* value) {
  sysVarRecord(name)->m_setter(database, value);
}

bool odrxIsInitialized() {
  return !gSysRegistry.isNull();
}
