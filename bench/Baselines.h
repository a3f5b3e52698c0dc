// The baselines the benchmarks are read against, measured in the same run: a hash-map
// lookup of a variable name among all the names "ODDB_SYSVARDICT" holds, with and without
// one small heap allocation (what a getter must at least do: find the name, make a value).
#pragma once

#include <benchmark/benchmark.h>

#include <memory>
#include <string>
#include <unordered_map>

#include "drawing/RxDictionary.h"

namespace bench {

inline const std::unordered_map<std::wstring, int>& nameMap() {
  static const std::unordered_map<std::wstring, int> map = [] {
    std::unordered_map<std::wstring, int> m;
    OdRxDictionaryPtr sysvars = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
    for (OdRxDictionaryIteratorPtr it = sysvars->newIterator(); !it->done(); it->next())
      m.emplace(it->getKey().str(), 1);
    return m;
  }();
  return map;
}

inline void mapLookupPlusAllocation(benchmark::State& state, const std::wstring& key) {
  const auto& map = nameMap();
  for (auto _ : state) {
    auto it = map.find(key);
    auto value = std::make_unique<int>(it->second);
    benchmark::DoNotOptimize(value.get());
  }
}

inline void mapLookup(benchmark::State& state, const std::wstring& key) {
  const auto& map = nameMap();
  for (auto _ : state) {
    auto it = map.find(key);
    benchmark::DoNotOptimize(it->second);
  }
}

}  // namespace bench
