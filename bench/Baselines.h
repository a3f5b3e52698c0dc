// What every benchmark shares: the loop that also counts instructions under callgrind,
// and the baselines the figures are read against, measured in the same run.
//
// Each micro-benchmark names its baseline and target in its label ("vs <baseline> <= x"),
// so scripts/bench.sh can put every figure beside its floor. Under callgrind
// (RUNNING_ON_VALGRIND) the loop first runs the body a fixed number of times with
// collection on and dumps the count under the benchmark's name.
#pragma once

#include <benchmark/benchmark.h>
#include <valgrind/callgrind.h>

#include <memory>
#include <set>
#include <string>
#include <unordered_map>

#include "drawing/RxDictionary.h"

namespace bench {

constexpr int kCountedCalls = 10000;

template <class Body>
void loop(benchmark::State& state, const char* name, Body&& body) {
  if (RUNNING_ON_VALGRIND) {
    static std::set<std::string> counted;
    if (counted.insert(name).second) {
      for (int i = 0; i < 100; ++i) body();  // warm
      CALLGRIND_TOGGLE_COLLECT;
      for (int i = 0; i < kCountedCalls; ++i) body();
      CALLGRIND_TOGGLE_COLLECT;
      CALLGRIND_DUMP_STATS_AT(name);
    }
  }
  for (auto _ : state) body();
}

// For benchmarks too long to run ten thousand times: under callgrind, the instructions of
// `calls` runs of `body` alone, each after a `setup` that is not counted. The dump's name
// carries the count ("name@calls") for scripts/bench.sh to divide by.
template <class Setup, class Body>
void countRuns(const char* name, int calls, Setup&& setup, Body&& body) {
  if (!RUNNING_ON_VALGRIND) return;
  static std::set<std::string> counted;
  if (!counted.insert(name).second) return;
  setup();
  body();  // warm
  for (int i = 0; i < calls; ++i) {
    setup();
    CALLGRIND_TOGGLE_COLLECT;
    body();
    CALLGRIND_TOGGLE_COLLECT;
  }
  const std::string dump = std::string(name) + "@" + std::to_string(calls);
  CALLGRIND_DUMP_STATS_AT(dump.c_str());
}

// The label scripts/bench.sh reads: which benchmark is this one's floor, and the ratio
// it must stay within.
// A target of 0: shown beside the baseline, with no bound of its own.
inline void against(benchmark::State& state, const char* baseline, double target) {
  std::string label = std::string("vs ") + baseline;
  if (target > 0) label += " <= " + std::to_string(target).substr(0, 4);
  state.SetLabel(label);
}

// Every name "ODDB_SYSVARDICT" holds, in a plain hash map.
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

// A cached get at its floor: find the name, make a small value.
inline void mapLookupPlusAllocation(benchmark::State& state, const std::wstring& key) {
  const auto& map = nameMap();
  loop(state, "BM_Baseline_MapLookupPlusAllocation", [&] {
    auto it = map.find(key);
    auto value = std::make_unique<int>(it->second);
    benchmark::DoNotOptimize(value.get());
  });
}

// An unchanged set at its floor: find the name.
inline void mapLookup(benchmark::State& state, const std::wstring& key) {
  const auto& map = nameMap();
  loop(state, "BM_Baseline_MapLookup", [&] {
    auto it = map.find(key);
    benchmark::DoNotOptimize(it->second);
  });
}

}  // namespace bench
