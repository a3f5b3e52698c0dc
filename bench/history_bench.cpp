// The cost of the change history on a persisted set: the same set through the variable's
// setter on a hive file (synchronous=FULL, a commit per set), with history off and with
// history on at its steady state (the table full at its 10,000 rows, trimming as it
// goes), measured in the same run, in rounds of off and on in turn. Prints the ratio
// on/off of the rounds' medians at the end.
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "drawing/Drawing.h"
#include "sysvars/History.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

namespace fs = std::filesystem;

namespace {

const OdString kName(L"GRIPSIZE");

struct Module {
  Module() {
    odrxInitialize();
    sysvars::setHivePath(":memory:");
    InitializeSystemVariables();
    dir = fs::temp_directory_path() / ("sysvars-history-bench-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  ~Module() { fs::remove_all(dir); }
  fs::path dir;
};

Module& module() {
  static Module m;
  return m;
}

void setGripsize(int value) {
  OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtInt16);
  rb->setInt16(static_cast<OdInt16>(value));
  odDbSetSysVar(nullptr, kName, rb.get());
}

// Bytes this process has handed to write() so far (Linux), or -1.
long long bytesWritten() {
  std::FILE* f = std::fopen("/proc/self/io", "r");
  if (!f) return -1;
  long long n = -1;
  char line[128];
  while (std::fgets(line, sizeof line, f))
    if (std::sscanf(line, "wchar: %lld", &n) == 1) break;
  std::fclose(f);
  return n;
}

// A fresh hive file with history at the given limit; with history on, filled to it.
void openHive(const char* name, const char* limit) {
  ::setenv("SYSVARS_HISTORY_MAX", limit, 1);
  sysvars::setHivePath((module().dir / name).string());
  IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Bench");
  if (std::string(limit) != "0") {
    sysvars::HiveTransaction tx;
    for (int i = 0; i < 10050; ++i) setGripsize(1 + i % 2);
    tx.commit();
  }
}

void persistedSet(benchmark::State& state, const char* file, const char* limit) {
  module();
  openHive(file, limit);
  if (sysvars::hiveStatus().history != (std::string(limit) != "0"))
    state.SkipWithError("history not as asked");
  const long long written = bytesWritten();
  int i = 0;
  for (auto _ : state) setGripsize(3 + (i++ % 2));
  // What the disk is given per set: the steady measure beside the noisy times.
  if (written >= 0)
    state.counters["bytes_per_set"] = benchmark::Counter(
        static_cast<double>(bytesWritten() - written) / static_cast<double>(state.iterations()));
  if (sysvars::hiveStatus().failedWrites) state.SkipWithError("a set was not saved");
  sysvars::setHivePath(":memory:");
  ::unsetenv("SYSVARS_HISTORY_MAX");
}

constexpr int kRounds = 7;

class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      const std::string& name = r.run_name.function_name;
      times[name.substr(0, name.find('/'))].push_back(r.GetAdjustedRealTime());
      cpu[name.substr(0, name.find('/'))].push_back(r.GetAdjustedCPUTime());
    }
  }
  static double median(std::vector<double>& v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  std::map<std::string, std::vector<double>> times, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  // Rounds of off and on in turn, so that the drift of a shared machine and its disk
  // falls on both alike; the ratio compares the medians of the rounds.
  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_PersistedSet_HistoryOff" + suffix).c_str(),
                                 [](benchmark::State& s) { persistedSet(s, "off.sqlite3", "0"); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
    benchmark::RegisterBenchmark(
        ("BM_PersistedSet_HistoryOn" + suffix).c_str(),
        [](benchmark::State& s) { persistedSet(s, "on.sqlite3", "10000"); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime();
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string off = "BM_PersistedSet_HistoryOff", on = "BM_PersistedSet_HistoryOn";
  const double offReal = RatioReporter::median(reporter.times[off]);
  const double onReal = RatioReporter::median(reporter.times[on]);
  const double offCpu = RatioReporter::median(reporter.cpu[off]);
  const double onCpu = RatioReporter::median(reporter.cpu[on]);
  if (offReal > 0 && offCpu > 0)
    std::printf(
        "persisted set, history on / off: %.3f real time (target <= 1.1), %.3f CPU time of the "
        "process (%.0f vs %.0f us)\n",
        onReal / offReal, onCpu / offCpu, onCpu, offCpu);
  UninitSystemVariables();
  odrxUninitialize();
  return 0;
}
