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

// Under callgrind the loop counts a fixed number of calls per case (bench::loop); the
// profile load, too slow for that, takes SYSVARS_BENCH_ITERATIONS=N instead, so one load
// is (Ir at 2N - Ir at N) / N whatever the setup costs.
void fixedIterations(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("SYSVARS_BENCH_ITERATIONS")) b->Iterations(std::atol(n));
}

Module& module() {
  static Module m;
  return m;
}

// Each case under its own name, so that scripts/bench.sh puts the policy run beside the
// run without: policy (none, or the 200 settings) and variable (unlocked, locked).
struct Case {
  const char* name;
  bool policy;
  bool locked;
  const char* baseline;
};

void cachedGet(benchmark::State& state, const Case& c) {
  module().use(c.policy);
  const OdString& name = c.locked ? kLocked : kUnlocked;
  odDbGetSysVar(nullptr, name);  // loaded from here on
  bench::against(state, c.baseline, 0);
  bench::loop(state, c.name, [&] {
    OdResBufPtr value = odDbGetSysVar(nullptr, name);
    benchmark::DoNotOptimize(value.get());
  });
}

// The unchanged set: with a lock, the lock's own value (its no-op).
void unchangedSet(benchmark::State& state, const Case& c) {
  module().use(c.policy);
  const OdString& name = c.locked ? kLocked : kUnlocked;
  OdResBufPtr value = odDbGetSysVar(nullptr, name);
  bench::against(state, c.baseline, 0);
  bench::loop(state, c.name, [&] { odDbSetSysVar(nullptr, name, value.get()); });
}

void BM_Baseline_MapLookupPlusAllocation(benchmark::State& state) {
  module().use(false);
  bench::mapLookupPlusAllocation(state, kUnlocked.str());
}

void BM_Baseline_MapLookup(benchmark::State& state) {
  module().use(false);
  bench::mapLookup(state, kUnlocked.str());
}

// A profile as a host loads it: InitializePoll (reading the policy folder), then every
// variable read from the hive once.
void profileLoad(benchmark::State& state, bool policy) {
  module().use(policy);
  for (const auto& row : sysvars::registryBindings()) row.getter(nullptr);  // hive filled
  if (policy) bench::against(state, "BM_ProfileLoad_NoPolicy", 0);
  for (auto _ : state) {
    IOrkaRegVarPoll::InitializePoll(kProfile);
    for (const auto& row : sysvars::registryBindings())
      benchmark::DoNotOptimize(row.getter(nullptr));
  }
}

}  // namespace

int main(int argc, char** argv) {
  static const Case gets[] = {
      {"BM_CachedGet_NoPolicy", false, false, "BM_Baseline_MapLookupPlusAllocation"},
      {"BM_CachedGet_NoPolicy_LockName", false, true, "BM_Baseline_MapLookupPlusAllocation"},
      {"BM_CachedGet_Policy_Unlocked", true, false, "BM_CachedGet_NoPolicy"},
      {"BM_CachedGet_Policy_Locked", true, true, "BM_CachedGet_NoPolicy_LockName"}};
  static const Case sets[] = {
      {"BM_UnchangedSet_NoPolicy", false, false, "BM_Baseline_MapLookup"},
      {"BM_UnchangedSet_NoPolicy_LockName", false, true, "BM_Baseline_MapLookup"},
      {"BM_UnchangedSet_Policy_Unlocked", true, false, "BM_UnchangedSet_NoPolicy"},
      {"BM_UnchangedSet_Policy_Locked", true, true, "BM_UnchangedSet_NoPolicy_LockName"}};
  benchmark::RegisterBenchmark("BM_Baseline_MapLookupPlusAllocation",
                               BM_Baseline_MapLookupPlusAllocation);
  for (const Case& c : gets)
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { cachedGet(s, c); });
  benchmark::RegisterBenchmark("BM_Baseline_MapLookup", BM_Baseline_MapLookup);
  for (const Case& c : sets)
    benchmark::RegisterBenchmark(c.name, [&c](benchmark::State& s) { unchangedSet(s, c); });
  for (bool policy : {false, true})
    benchmark::RegisterBenchmark(policy ? "BM_ProfileLoad_Policy" : "BM_ProfileLoad_NoPolicy",
                                 [policy](benchmark::State& s) { profileLoad(s, policy); })
        ->Unit(benchmark::kMicrosecond)
        ->Apply(fixedIterations);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
