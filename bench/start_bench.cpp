// Library start, as a host meets it: loading the module, InitializeSystemVariables and
// the first getvar, beside a floor that puts the same number of records into a hash map.
#include <benchmark/benchmark.h>
#include <dlfcn.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "Baselines.h"
#include "drawing/Drawing.h"

namespace {

using Entry = void (*)();
using InitializePoll = void (*)(const OdString&);

// The module's entry points, found by name as a host finds them.
struct Module {
  void* handle = nullptr;
  Entry initialize = nullptr;
  Entry uninitialize = nullptr;
  InitializePoll initializePoll = nullptr;

  void open() {
    handle = dlopen(SYSVARS_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!handle) std::abort();
    initialize = reinterpret_cast<Entry>(dlsym(handle, "_Z25InitializeSystemVariablesv"));
    uninitialize = reinterpret_cast<Entry>(dlsym(handle, "_Z21UninitSystemVariablesv"));
    initializePoll = reinterpret_cast<InitializePoll>(
        dlsym(handle, "_ZN15IOrkaRegVarPoll14InitializePollERK8OdString"));
    if (!initialize || !uninitialize || !initializePoll) std::abort();
  }
  void close() {
    dlclose(handle);
    handle = nullptr;
  }
};

void setUp() {
  static bool done = [] {
    setenv("SYSVARS_HIVE", ":memory:", 1);
    odrxInitialize();
    return true;
  }();
  (void)done;
}

// How many records InitializeSystemVariables allocates from the library's allocator.
long recordsPerInitialisation() {
  static long count = [] {
    Module m;
    m.open();
    OdAllocTesting::setCounting(true);
    const unsigned long before = OdAllocTesting::allocations();
    m.initialize();
    const long n = static_cast<long>(OdAllocTesting::allocations() - before);
    OdAllocTesting::setCounting(false);
    m.uninitialize();
    m.close();
    return n;
  }();
  return count;
}

struct Record {
  void* getter;
  void* setter;
  int flags;
};

// The floor: as many named records, each its own allocation, into a fresh hash map.
void BM_Baseline_MapOfRecords(benchmark::State& state) {
  setUp();
  const long n = recordsPerInitialisation();
  std::vector<std::wstring> names;
  for (long i = 0; i < n; ++i) names.push_back(L"VARIABLE" + std::to_wstring(i));
  for (auto _ : state) {
    std::unordered_map<std::wstring, std::unique_ptr<Record>> map;
    for (const std::wstring& name : names) map.emplace(name, std::make_unique<Record>());
    benchmark::DoNotOptimize(map.size());
    state.PauseTiming();
    map.clear();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * n);
  state.SetLabel(std::to_string(n) + " records");
}
BENCHMARK(BM_Baseline_MapOfRecords)->Unit(benchmark::kMicrosecond);

void BM_Dlopen(benchmark::State& state) {
  setUp();
  for (auto _ : state) {
    Module m;
    m.open();
    state.PauseTiming();
    m.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_Dlopen)->Unit(benchmark::kMicrosecond);

void BM_InitializeSystemVariables(benchmark::State& state) {
  setUp();
  Module m;
  m.open();
  for (auto _ : state) {
    state.PauseTiming();
    m.uninitialize();
    state.ResumeTiming();
    m.initialize();
  }
  m.uninitialize();
  m.close();
  state.SetItemsProcessed(state.iterations() * recordsPerInitialisation());
  bench::against(state, "BM_Baseline_MapOfRecords", 0);
}
BENCHMARK(BM_InitializeSystemVariables)->Unit(benchmark::kMicrosecond);

// Load, register, take the profile and read one value (from a fresh in-memory hive, so
// the value's default is written back), then unload outside the timing.
void BM_LibraryStartToFirstGetvar(benchmark::State& state) {
  setUp();
  const OdString name(L"GRIPSIZE");
  for (auto _ : state) {
    Module m;
    m.open();
    m.initialize();
    m.initializePoll(L"Software\\Orka\\Profiles\\Bench");
    OdResBufPtr value = odDbGetSysVar(nullptr, name);
    benchmark::DoNotOptimize(value.get());
    state.PauseTiming();
    value = nullptr;
    m.uninitialize();
    m.close();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * recordsPerInitialisation());
  bench::against(state, "BM_Baseline_MapOfRecords", 0);
}
BENCHMARK(BM_LibraryStartToFirstGetvar)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
