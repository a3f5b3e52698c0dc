// Registry store costs, each beside a baseline measured in the same run, so that the
// ratios hold on any machine:
//   cached get through "ODDB_SYSVARDICT"  vs  unordered_map<wstring> lookup + allocation
//   set of an unchanged value            vs  unordered_map<wstring> lookup
//   cold load of all 521 (default write-back) on a hive file  vs  raw SQLite INSERT
//   warm load of all 521 from an existing hive
// Loads report values per second (items); every benchmark has the same columns, so every
// output format (console, JSON, CSV) works.
#include <benchmark/benchmark.h>

#include <sqlite3.h>
#include <unistd.h>
#include "Baselines.h"

#include <filesystem>
#include <memory>
#include <string>
#include <unordered_map>

#include "binding/Binding.h"
#include "drawing/Drawing.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/RegVarPoll.h"

namespace fs = std::filesystem;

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

// Hive files live in the system's temporary folder, one per benchmark.
std::string hivePath(const char* tag) {
  return (fs::temp_directory_path() /
          ("sysvars-bench-" + std::to_string(getpid()) + "-" + tag + ".sqlite3"))
      .string();
}

void removeHive(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
}

void readAll() {
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  for (const auto& row : sysvars::registryBindings()) benchmark::DoNotOptimize(row.getter(nullptr));
}

// 521 raw INSERTs in autocommit into a fresh hive file, as the cold load finds it, on a
// connection of its own with the hive's settings.
void BM_Baseline_RawSqliteInsert(benchmark::State& state) {
  module();
  const std::string path = hivePath("raw");
  for (auto _ : state) {
    state.PauseTiming();
    removeHive(path);
    sysvars::setHivePath(path);
    sysvars::hiveStatus();  // creates the file with its tables
    sysvars::setHivePath(":memory:");
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "PRAGMA synchronous=FULL", nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                       " VALUES('SOFTWARE\\ORKA\\PROFILES\\BENCH\\CONFIG', ?1, ?1, 4, ?2)",
                       -1, &insert, nullptr);
    state.ResumeTiming();
    for (int i = 0; i < 521; ++i) {
      const std::string name = "V" + std::to_string(i);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, &i, 4, SQLITE_STATIC);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * 521);  // the same columns in every format
  removeHive(path);
}
BENCHMARK(BM_Baseline_RawSqliteInsert)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_ColdLoadAll(benchmark::State& state) {
  module();
  const std::string path = hivePath("cold");
  bench::against(state, "BM_Baseline_RawSqliteInsert", 0);
  for (auto _ : state) {
    state.PauseTiming();
    removeHive(path);
    sysvars::setHivePath(path);
    IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Bench");
    sysvars::hiveStatus();  // open the file outside the timing
    state.ResumeTiming();
    readAll();  // every variable missing: default taken and written back
  }
  state.SetItemsProcessed(state.iterations() * 521);  // the same columns in every format
  sysvars::setHivePath(":memory:");
  removeHive(path);
}
BENCHMARK(BM_ColdLoadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmLoadAll(benchmark::State& state) {
  module();
  const std::string path = hivePath("warm");
  removeHive(path);
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Bench");
  readAll();
  for (auto _ : state) {
    IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Bench");
    readAll();
  }
  state.SetItemsProcessed(state.iterations() * 521);  // the same columns in every format
  sysvars::setHivePath(":memory:");
  removeHive(path);
}
BENCHMARK(BM_WarmLoadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
