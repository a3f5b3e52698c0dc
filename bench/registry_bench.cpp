// Registry store costs, each beside a baseline measured in the same run, so that the
// ratios hold on any machine:
//   cached get through "ODDB_SYSVARDICT"  vs  unordered_map<wstring> lookup + allocation
//   set of an unchanged value            vs  unordered_map<wstring> lookup
// Loads report values per second (items); every benchmark has the same columns, so every
// output format (console, JSON, CSV) works.
#include <benchmark/benchmark.h>

#include "Baselines.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "binding/Binding.h"
#include "drawing/Drawing.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/RegVarPoll.h"

namespace {

struct Module {
  Module() {
    odrxInitialize();
    sysvars::setHivePath(":memory:");
    InitializeSystemVariables();
    IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Bench");
  }
};

Module& module() {
  static Module m;
  return m;
}

const OdString kName(L"GRIPSIZE");

void BM_Baseline_MapLookupPlusAllocation(benchmark::State& state) {
  module();
  bench::mapLookupPlusAllocation(state, kName.str());
}
BENCHMARK(BM_Baseline_MapLookupPlusAllocation);

// The library's own road (getvar): the record under the name, its getter called.
void BM_CachedGetThroughDictionary(benchmark::State& state) {
  module();
  odDbGetSysVar(nullptr, kName);  // loaded from here on
  bench::against(state, "BM_Baseline_MapLookupPlusAllocation", 1.2);
  bench::loop(state, "BM_CachedGetThroughDictionary", [] {
    OdResBufPtr value = odDbGetSysVar(nullptr, kName);
    benchmark::DoNotOptimize(value.get());
  });
}
BENCHMARK(BM_CachedGetThroughDictionary);

// The same through the public dictionary interface, with its reference counting.
void BM_CachedGetThroughDictionaryInterface(benchmark::State& state) {
  module();
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  bench::loop(state, "BM_CachedGetThroughDictionaryInterface", [&] {
    OdSysVarInfoPtr info = dict->getAt(kName);
    OdResBufPtr value = info->m_getter(nullptr);
    benchmark::DoNotOptimize(value.get());
  });
}
BENCHMARK(BM_CachedGetThroughDictionaryInterface);

void BM_Baseline_MapLookup(benchmark::State& state) {
  module();
  bench::mapLookup(state, kName.str());
}
BENCHMARK(BM_Baseline_MapLookup);

void BM_UnchangedSetThroughDictionary(benchmark::State& state) {
  module();
  OdResBufPtr value = odDbGetSysVar(nullptr, kName);
  bench::against(state, "BM_Baseline_MapLookup", 1.2);
  bench::loop(state, "BM_UnchangedSetThroughDictionary",
              [&] { odDbSetSysVar(nullptr, kName, value.get()); });
}
BENCHMARK(BM_UnchangedSetThroughDictionary);

// Loads from hive files, beside SQLite itself, are in hive_bench.

}  // namespace

BENCHMARK_MAIN();
