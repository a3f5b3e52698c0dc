// The registry store on a hive file against SQLite itself on the same disk, in the same
// run, in both durability modes (argument 0: full, 1: normal):
//   W1 cold load: every variable missing, its default written back   vs  raw autocommit INSERTs
//   W2 warm load: a new profile load reads all 521                   vs  raw SELECTs
//   W4 persisted set: one value changed and saved                     vs  raw autocommit UPSERT
//      (the store alone, history off; and with its change history on vs the same set)
// and how the costs grow with the number of profiles in one hive (1, 100, 10,000).
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "Baselines.h"
#include "binding/Binding.h"
#include "drawing/Drawing.h"
#include "platform/os/HiveHistory.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

namespace fs = std::filesystem;

namespace {

const OdChar* const kProfile = L"Software\\Orka\\Profiles\\Bench";
const char* const kKeyFold = "SOFTWARE\\ORKA\\PROFILES\\BENCH\\CONFIG";

struct Module {
  Module() {
    odrxInitialize();
    sysvars::setHivePath(":memory:");
    InitializeSystemVariables();
  }
};

void module() {
  static Module m;
}

sysvars::HiveSync modeOf(const benchmark::State& state) {
  return state.range(0) ? sysvars::HiveSync::kNormal : sysvars::HiveSync::kFull;
}
const char* pragmaOf(const benchmark::State& state) {
  return state.range(0) ? "PRAGMA synchronous=NORMAL" : "PRAGMA synchronous=FULL";
}

// Hive files live in the system's temporary folder, one per benchmark.
std::string hivePath(const std::string& tag) {
  return (fs::temp_directory_path() /
          ("sysvars-hivebench-" + std::to_string(getpid()) + "-" + tag + ".sqlite3"))
      .string();
}

void removeHive(const std::string& path) {
  for (const char* suffix : {"", "-wal", "-shm", "-journal"}) fs::remove(path + suffix);
}

// A fresh hive file with its tables, made by the store and closed again.
void freshHive(const std::string& path) {
  removeHive(path);
  sysvars::setHivePath(path);
  sysvars::hiveStatus();
  sysvars::setHivePath(":memory:");
}

__attribute__((noinline)) void readAll() {
  for (const auto& row : sysvars::registryBindings()) benchmark::DoNotOptimize(row.getter(nullptr));
}

// Loads count values (items per second); every benchmark has the same columns, so every
// output format works.
void perValue(benchmark::State& state) {
  state.SetItemsProcessed(state.iterations() * 521);
}

sqlite3* openRaw(const std::string& path, const char* synchronous) {
  sqlite3* db = nullptr;
  sqlite3_open(path.c_str(), &db);
  sqlite3_exec(db, synchronous, nullptr, nullptr, nullptr);
  return db;
}

// W1.
__attribute__((noinline)) void rawInsertAll(sqlite3_stmt* insert) {
  for (int i = 0; i < 521; ++i) {
    const std::string name = "V" + std::to_string(i);
    sqlite3_bind_text(insert, 1, kKeyFold, -1, SQLITE_STATIC);
    sqlite3_bind_text(insert, 2, name.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_blob(insert, 3, &i, 4, SQLITE_STATIC);
    sqlite3_step(insert);
    sqlite3_reset(insert);
  }
}

constexpr int kCountedLoads = 20;

void BM_Baseline_RawColdInsert(benchmark::State& state) {
  module();
  const std::string path = hivePath("raw-cold");
  {
    sqlite3* db = nullptr;
    sqlite3_stmt* insert = nullptr;
    const auto close = [&] {
      sqlite3_finalize(insert);
      sqlite3_close(db);
      insert = nullptr;
      db = nullptr;
    };
    bench::countRuns(
        state.range(0) ? "BM_Baseline_RawColdInsert_Normal" : "BM_Baseline_RawColdInsert_Full",
        kCountedLoads,
        [&] {
          close();
          freshHive(path);
          db = openRaw(path, pragmaOf(state));
          sqlite3_prepare_v2(db,
                             "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                             " VALUES(?1, ?2, ?2, 4, ?3)",
                             -1, &insert, nullptr);
        },
        [&] { rawInsertAll(insert); });
    close();
  }
  for (auto _ : state) {
    state.PauseTiming();
    freshHive(path);
    sqlite3* db = openRaw(path, pragmaOf(state));
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                       " VALUES(?1, ?2, ?2, 4, ?3)",
                       -1, &insert, nullptr);
    state.ResumeTiming();
    rawInsertAll(insert);
    state.PauseTiming();
    sqlite3_finalize(insert);
    sqlite3_close(db);
    state.ResumeTiming();
  }
  perValue(state);
  removeHive(path);
}
// Each mode under a name of its own: the tables read benchmarks by name.
#define IN_BOTH_MODES(Bench, TimeUnit)                                                      \
  BENCHMARK(Bench)->Name(#Bench "_Full")->Arg(0)->Unit(benchmark::TimeUnit)->UseRealTime(); \
  BENCHMARK(Bench)->Name(#Bench "_Normal")->Arg(1)->Unit(benchmark::TimeUnit)->UseRealTime()
IN_BOTH_MODES(BM_Baseline_RawColdInsert, kMillisecond);

void BM_ColdLoad(benchmark::State& state) {
  module();
  const std::string path = hivePath("cold");
  bench::against(state, "BM_Baseline_RawColdInsert_Normal", 1.2);
  sysvars::setHiveSync(modeOf(state));
  bench::countRuns(
      state.range(0) ? "BM_ColdLoad_Normal" : "BM_ColdLoad_Full", kCountedLoads,
      [&] {
        freshHive(path);
        sysvars::setHivePath(path);
        IOrkaRegVarPoll::InitializePoll(kProfile);
        sysvars::hiveStatus();
      },
      readAll);
  for (auto _ : state) {
    state.PauseTiming();
    freshHive(path);
    sysvars::setHivePath(path);
    IOrkaRegVarPoll::InitializePoll(kProfile);
    sysvars::hiveStatus();  // the file opened outside the timing, as for the baseline
    state.ResumeTiming();
    readAll();
  }
  perValue(state);
  sysvars::setHivePath(":memory:");
  sysvars::setHiveSync(sysvars::HiveSync::kFull);
  removeHive(path);
}
IN_BOTH_MODES(BM_ColdLoad, kMillisecond);

// W2. A hive holding the profile's 521 values (as the store writes them).
std::string warmHive(const std::string& tag) {
  const std::string path = hivePath(tag);
  freshHive(path);
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  readAll();
  sysvars::setHivePath(":memory:");
  return path;
}

// Kept out of line so that an instruction count can be taken of it (and of readAll).
__attribute__((noinline)) void rawReadAll(sqlite3_stmt* select,
                                          const std::vector<std::string>& names) {
  for (const std::string& name : names) {
    sqlite3_bind_text(select, 1, kKeyFold, -1, SQLITE_STATIC);
    sqlite3_bind_text(select, 2, name.c_str(), -1, SQLITE_STATIC);
    if (sqlite3_step(select) == SQLITE_ROW) {
      benchmark::DoNotOptimize(sqlite3_column_int(select, 0));
      benchmark::DoNotOptimize(sqlite3_column_blob(select, 1));
      benchmark::DoNotOptimize(sqlite3_column_bytes(select, 1));
    }
    sqlite3_reset(select);
  }
}

void BM_Baseline_RawWarmRead(benchmark::State& state) {
  module();
  const std::string path = warmHive("raw-warm");
  sqlite3* db = openRaw(path, "PRAGMA synchronous=NORMAL");
  std::vector<std::string> names;
  sqlite3_stmt* list = nullptr;
  sqlite3_prepare_v2(db, "SELECT name_fold FROM reg_values", -1, &list, nullptr);
  while (sqlite3_step(list) == SQLITE_ROW)
    names.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(list, 0)));
  sqlite3_finalize(list);
  sqlite3_stmt* select = nullptr;
  sqlite3_prepare_v3(db, "SELECT type, data FROM reg_values WHERE path_fold=?1 AND name_fold=?2",
                     -1, SQLITE_PREPARE_PERSISTENT, &select, nullptr);
  bench::countRuns(
      "BM_Baseline_RawWarmRead", kCountedLoads, [] {}, [&] { rawReadAll(select, names); });
  for (auto _ : state) rawReadAll(select, names);
  perValue(state);
  sqlite3_finalize(select);
  sqlite3_close(db);
  removeHive(path);
}
BENCHMARK(BM_Baseline_RawWarmRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_WarmLoad(benchmark::State& state) {
  module();
  const std::string path = warmHive("warm");
  bench::against(state, "BM_Baseline_RawWarmRead", 1.2);
  sysvars::setHivePath(path);
  sysvars::hiveStatus();  // the file opened outside the timing, as for the baseline
  const auto load = [] {
    IOrkaRegVarPoll::InitializePoll(kProfile);
    readAll();
  };
  bench::countRuns(
      "BM_WarmLoad", kCountedLoads, [] {}, load);
  for (auto _ : state) load();
  perValue(state);
  sysvars::setHivePath(":memory:");
  removeHive(path);
}
BENCHMARK(BM_WarmLoad)->Unit(benchmark::kMillisecond)->UseRealTime();

// W4. Alternating values so that each one is a change.
void BM_Baseline_RawSet(benchmark::State& state) {
  module();
  const std::string path = warmHive("raw-set");
  sqlite3* db = openRaw(path, pragmaOf(state));
  sqlite3_stmt* upsert = nullptr;
  sqlite3_prepare_v3(db,
                     "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                     " VALUES(?1, 'GRIPSIZE', 'GRIPSIZE', 4, ?2) ON CONFLICT(path_fold, name_fold)"
                     " DO UPDATE SET type=excluded.type, data=excluded.data",
                     -1, SQLITE_PREPARE_PERSISTENT, &upsert, nullptr);
  int value = 0;
  for (auto _ : state) {
    value = value == 6 ? 7 : 6;
    sqlite3_bind_text(upsert, 1, kKeyFold, -1, SQLITE_STATIC);
    sqlite3_bind_blob(upsert, 2, &value, 4, SQLITE_STATIC);
    sqlite3_step(upsert);
    sqlite3_reset(upsert);
  }
  sqlite3_finalize(upsert);
  sqlite3_close(db);
  removeHive(path);
}
IN_BOTH_MODES(BM_Baseline_RawSet, kMicrosecond);

// The store's own set, with the change history off, against raw SQLite; and the same set
// with the history on (its default) against the set without it.
void persistedSet(benchmark::State& state, bool history) {
  module();
  const std::string path = warmHive(history ? "set-history" : "set");
  const bool normal = state.range(0) != 0;
  if (history)
    bench::against(state, normal ? "BM_PersistedSet_Normal" : "BM_PersistedSet_Full", 1.1);
  else if (normal)
    bench::against(state, "BM_Baseline_RawSet_Normal", 1.2);
  else
    bench::against(state, "BM_Baseline_RawSet_Full", 1.1);
  if (!history) ::setenv("SYSVARS_HISTORY_MAX", "0", 1);
  sysvars::setHiveSync(modeOf(state));
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  const OdString name(L"GRIPSIZE");
  OdResBufPtr six = OdResBuf::newRb(OdResBufCode::kRtInt16);
  OdResBufPtr seven = OdResBuf::newRb(OdResBufCode::kRtInt16);
  six->setInt16(6);
  seven->setInt16(7);
  bool flip = false;
  // The steady state of a long-running host: the changes after which the connection
  // records through its triggers, in one commit, and the first change alone.
  {
    sysvars::HiveTransaction tx;
    for (int n = 0; n <= sysvars::os::kChangesBeforeTriggers; ++n) {
      flip = !flip;
      odDbSetSysVar(nullptr, name, flip ? six.get() : seven.get());
    }
    tx.commit();
  }
  flip = !flip;
  odDbSetSysVar(nullptr, name, flip ? six.get() : seven.get());
  for (auto _ : state) {
    flip = !flip;
    odDbSetSysVar(nullptr, name, flip ? six.get() : seven.get());
  }
  if (sysvars::hiveStatus().history != history) state.SkipWithError("history not as asked");
  sysvars::setHivePath(":memory:");
  sysvars::setHiveSync(sysvars::HiveSync::kFull);
  ::unsetenv("SYSVARS_HISTORY_MAX");
  removeHive(path);
}

void BM_PersistedSet(benchmark::State& state) {
  persistedSet(state, false);
}
IN_BOTH_MODES(BM_PersistedSet, kMicrosecond);

void BM_PersistedSetWithHistory(benchmark::State& state) {
  persistedSet(state, true);
}
IN_BOTH_MODES(BM_PersistedSetWithHistory, kMicrosecond);

// Cost growth: the same profile among 1, 100 or 10,000 profiles of 521 values each. The
// other profiles are copies of the first, made in one transaction.
const std::string& crowdedHive(int profiles) {
  static std::map<int, std::string> made;
  auto it = made.find(profiles);
  if (it != made.end()) return it->second;
  const std::string path = warmHive("profiles-" + std::to_string(profiles));
  sqlite3* db = openRaw(path, "PRAGMA synchronous=NORMAL");
  const std::string copy =
      "BEGIN; WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
      std::to_string(profiles - 1) +
      ") INSERT INTO reg_values SELECT 'SOFTWARE\\ORKA\\PROFILES\\P' || i || '\\CONFIG',"
      " name_fold, name, type, data FROM reg_values, n WHERE path_fold = '" +
      std::string(kKeyFold) +
      "'; INSERT INTO reg_keys SELECT DISTINCT path_fold, path_fold FROM reg_values WHERE true"
      " ON CONFLICT DO NOTHING; COMMIT; PRAGMA wal_checkpoint(TRUNCATE);";
  if (profiles > 1) sqlite3_exec(db, copy.c_str(), nullptr, nullptr, nullptr);
  sqlite3_close(db);
  return made[profiles] = path;
}

// Each count under a name of its own, read against the hive of one profile.
#define AT_PROFILE_COUNTS(Bench, TimeUnit)                                                   \
  BENCHMARK(Bench)->Name(#Bench "_1")->Arg(1)->Unit(benchmark::TimeUnit)->UseRealTime();     \
  BENCHMARK(Bench)->Name(#Bench "_100")->Arg(100)->Unit(benchmark::TimeUnit)->UseRealTime(); \
  BENCHMARK(Bench)->Name(#Bench "_10000")->Arg(10000)->Unit(benchmark::TimeUnit)->UseRealTime()

void againstOneProfile(benchmark::State& state, const char* bench, const std::string& path) {
  std::error_code ec;
  const double kib = static_cast<double>(fs::file_size(path, ec)) / 1024.0;
  state.SetLabel("vs " + std::string(bench) + "_1; hive " +
                 std::to_string(static_cast<long>(kib / static_cast<double>(state.range(0)))) +
                 " KiB per profile");
}

void BM_WarmLoadAmongProfiles(benchmark::State& state) {
  module();
  const std::string& path = crowdedHive(static_cast<int>(state.range(0)));
  sysvars::setHivePath(path);
  for (auto _ : state) {
    IOrkaRegVarPoll::InitializePoll(kProfile);
    readAll();
  }
  perValue(state);
  againstOneProfile(state, "BM_WarmLoadAmongProfiles", path);
  sysvars::setHivePath(":memory:");
}
AT_PROFILE_COUNTS(BM_WarmLoadAmongProfiles, kMillisecond);

void BM_CachedGetAmongProfiles(benchmark::State& state) {
  module();
  const std::string& path = crowdedHive(static_cast<int>(state.range(0)));
  againstOneProfile(state, "BM_CachedGetAmongProfiles", path);
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  const OdString name(L"GRIPSIZE");
  for (auto _ : state) benchmark::DoNotOptimize(odDbGetSysVar(nullptr, name).get());
  sysvars::setHivePath(":memory:");
}
AT_PROFILE_COUNTS(BM_CachedGetAmongProfiles, kNanosecond);

void BM_PersistedSetAmongProfiles(benchmark::State& state) {
  module();
  const std::string& path = crowdedHive(static_cast<int>(state.range(0)));
  againstOneProfile(state, "BM_PersistedSetAmongProfiles", path);
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  const OdString name(L"GRIPSIZE");
  OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtInt16);
  OdInt16 v = 6;
  for (auto _ : state) {
    v = v == 6 ? 7 : 6;
    value->setInt16(v);
    odDbSetSysVar(nullptr, name, value.get());
  }
  sysvars::setHivePath(":memory:");
}
AT_PROFILE_COUNTS(BM_PersistedSetAmongProfiles, kMicrosecond);

// A switch to another profile and back, with reload: every variable announced.
void BM_ProfileSwitchAmongProfiles(benchmark::State& state) {
  module();
  const std::string& path = crowdedHive(static_cast<int>(state.range(0)));
  againstOneProfile(state, "BM_ProfileSwitchAmongProfiles", path);
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  const OdString other(L"Software\\Orka\\Profiles\\P1");
  bool there = false;
  for (auto _ : state) {
    there = !there;
    IOrkaRegVarPoll::ReInitializePoll(there ? other : OdString(kProfile), true, false);
  }
  sysvars::setHivePath(":memory:");
}
AT_PROFILE_COUNTS(BM_ProfileSwitchAmongProfiles, kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
