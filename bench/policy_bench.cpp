// What administrator policy costs the registry store: the same operations with no policy
// and with a policy of 100 locks and 100 defaults, in one run, beside the usual baseline.
//   cached get of an unlocked and of a locked variable   (decided at load: no extra cost)
//   set of an unchanged value, and a locked one set to its own value
//   profile load: InitializePoll (which reads the policy) and a read of all 521
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "Baselines.h"
#include "binding/Binding.h"
#include "catalogue/StoreDescriptions.h"
#include "drawing/Drawing.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Policy.h"
#include "sysvars/RegVarPoll.h"

namespace fs = std::filesystem;

namespace {

const OdChar* const kProfile = L"Software\\Orka\\Profiles\\Bench";
const OdString kLocked(L"GRIPSIZE");   // among the locks
const OdString kUnlocked(L"PICKBOX");  // under no policy

struct Module {
  std::string empty, policy;
  Module() {
    odrxInitialize();
    sysvars::setHivePath(":memory:");
    InitializeSystemVariables();
    const fs::path base =
        fs::temp_directory_path() / ("sysvars-policy-bench-" + std::to_string(getpid()));
    empty = (base / "none").string();
    policy = (base / "policy").string();
    fs::create_directories(empty);
    fs::create_directories(policy);
    // 100 integer variables locked and the next 100 defaulted, each at its catalogue
    // default (always in range), GRIPSIZE first; PICKBOX left alone.
    std::string locks = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\*\\Config\\Locked]\r\n";
    std::string defaults = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\*\\Config]\r\n";
    int locked = 0, defaulted = 0;
    const auto line = [](const sysvars::VariableDescription& d) {
      char data[16];
      std::snprintf(data, sizeof data, "%08x", static_cast<unsigned>(d.defaultValue->getInt32()));
      std::string name;
      for (OdChar c : d.name.str()) name.push_back(static_cast<char>(c));
      return "\"" + name + "\"=dword:" + data + "\r\n";
    };
    for (const auto& d : sysvars::describeRegistryVariables()) {
      if (d.name == kLocked) locks += line(d), ++locked;
    }
    for (const auto& d : sysvars::describeRegistryVariables()) {
      const bool whole =
          d.resultType == OdResBufCode::kRtInt16 || d.resultType == OdResBufCode::kRtInt32;
      if (!whole || d.defaultValue.isNull() || d.name == kLocked || d.name == kUnlocked) continue;
      if (locked < 100)
        locks += line(d), ++locked;
      else if (defaulted < 100)
        defaults += line(d), ++defaulted;
    }
    std::ofstream(policy + "/50-bench.reg", std::ios::binary)
        << "Windows Registry Editor Version 5.00\r\n\r\n"
        << locks << "\r\n"
        << defaults;
    use(false);
  }
  ~Module() {
    std::error_code ec;
    fs::remove_all(fs::path(empty).parent_path(), ec);
  }
  void use(bool withPolicy) {
    setenv("SYSVARS_POLICY_DIR", (withPolicy ? policy : empty).c_str(), 1);
    IOrkaRegVarPoll::InitializePoll(kProfile);
    if (withPolicy && sysvars::policyStatus().settings.size() != 200) std::abort();
  }
};

// Under callgrind: SYSVARS_BENCH_ITERATIONS=N runs each benchmark exactly N times, so the
// instructions of one operation are (Ir at 2N - Ir at N) / N, whatever the setup costs.
void fixedIterations(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("SYSVARS_BENCH_ITERATIONS")) b->Iterations(std::atol(n));
}

Module& module() {
  static Module m;
  return m;
}

void BM_Baseline_MapLookupPlusAllocation(benchmark::State& state) {
  module().use(false);
  bench::mapLookupPlusAllocation(state, kUnlocked.str());
}
BENCHMARK(BM_Baseline_MapLookupPlusAllocation)->Apply(fixedIterations);

// Arguments: policy (0 none, 1 the 200 settings), variable (0 unlocked, 1 locked).
void BM_CachedGet(benchmark::State& state) {
  module().use(state.range(0) != 0);
  const OdString& name = state.range(1) ? kLocked : kUnlocked;
  odDbGetSysVar(nullptr, name);  // loaded from here on
  for (auto _ : state) {
    OdResBufPtr value = odDbGetSysVar(nullptr, name);
    benchmark::DoNotOptimize(value.get());
  }
}
BENCHMARK(BM_CachedGet)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Apply(fixedIterations);

void BM_Baseline_MapLookup(benchmark::State& state) {
  module().use(false);
  bench::mapLookup(state, kUnlocked.str());
}
BENCHMARK(BM_Baseline_MapLookup)->Apply(fixedIterations);

// The unchanged set: with a lock, the lock's own value (its no-op).
void BM_UnchangedSet(benchmark::State& state) {
  module().use(state.range(0) != 0);
  const OdString& name = state.range(1) ? kLocked : kUnlocked;
  OdResBufPtr value = odDbGetSysVar(nullptr, name);
  for (auto _ : state) odDbSetSysVar(nullptr, name, value.get());
}
BENCHMARK(BM_UnchangedSet)
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Args({1, 1})
    ->Apply(fixedIterations);

// A profile as a host loads it: InitializePoll (reading the policy folder), then every
// variable read from the hive once.
void BM_ProfileLoad(benchmark::State& state) {
  module().use(state.range(0) != 0);
  for (const auto& row : sysvars::registryBindings()) row.getter(nullptr);  // hive filled
  for (auto _ : state) {
    IOrkaRegVarPoll::InitializePoll(kProfile);
    for (const auto& row : sysvars::registryBindings())
      benchmark::DoNotOptimize(row.getter(nullptr));
  }
}
BENCHMARK(BM_ProfileLoad)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond)->Apply(fixedIterations);

}  // namespace

BENCHMARK_MAIN();
