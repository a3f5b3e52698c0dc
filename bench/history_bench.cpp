// The cost of the change history on a persisted set: the same set through the variable's
// setter on a hive file (synchronous=FULL, a commit per set), with history off and with
// history on at its steady state (the table full at its 10,000 rows, trimming as it
// goes), measured in the same run, in rounds of off and on in turn. Prints the ratio
// on/off of the rounds' medians at the end, and beside it what does not depend on the
// disk: the bytes handed to the disk per set over all rounds (in WAL pages).
//
// For instructions, run one round of each under callgrind, a fixed number of sets and
// collection limited to the sets themselves, and divide Ir by the sets:
//   SYSVARS_BENCH_ITERATIONS=500 valgrind --tool=callgrind --toggle-collect='*timedSets*'
//     history_bench --benchmark_filter='HistoryOn/round:0/' (and HistoryOff)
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
#include "platform/os/HiveHistory.h"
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

bool gModuleMade = false;

Module& module() {
  static Module m;
  gModuleMade = true;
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
// Every run starts from a new file: one left by the run before would add a second fill
// to a full table, and the sets would then trim a backlog, not the steady few. The hive
// is closed and opened again before the sets, so that the pages of the fill are copied
// out of the WAL then, not by a checkpoint among the sets.
void openHive(const char* name, const char* limit) {
  ::setenv("SYSVARS_HISTORY_MAX", limit, 1);
  const std::string path = (module().dir / name).string();
  sysvars::setHivePath(":memory:");
  for (const char* suffix : {"", "-wal", "-shm"}) fs::remove(path + suffix);
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Bench");
  if (std::string(limit) != "0") {
    sysvars::HiveTransaction tx;
    for (int i = 0; i < 10050; ++i) setGripsize(1 + i % 2);
    tx.commit();
  }
  sysvars::setHivePath(path);
  // Opens it and brings the connection to the steady state of a long-running host (it
  // records through its triggers after so many changes, in one commit here); the last
  // set, alone, prepares what a change needs: the sets measure no first time.
  {
    sysvars::HiveTransaction tx;
    for (int i = 0; i < sysvars::os::kChangesBeforeTriggers; ++i) setGripsize(1 + i % 2);
    tx.commit();
  }
  setGripsize(5);
}

// Bytes and sets over all rounds, by kind: one steady figure however the rounds fall.
struct Written {
  double bytes = 0, sets = 0;
};
std::map<std::string, Written> gWritten;

// Out of line, so that a profiler can count the sets alone (see the top).
__attribute__((noinline)) void timedSets(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) setGripsize(3 + (i++ % 2));
}

void persistedSet(benchmark::State& state, const char* file, const char* limit) {
  module();
  openHive(file, limit);
  if (sysvars::hiveStatus().history != (std::string(limit) != "0"))
    state.SkipWithError("history not as asked");
  const long long written = bytesWritten();
  timedSets(state);
  // What the disk is given per set: the steady measure beside the noisy times.
  if (written >= 0) {
    const double bytes = static_cast<double>(bytesWritten() - written);
    const double sets = static_cast<double>(state.iterations());
    state.counters["bytes_per_set"] = benchmark::Counter(bytes / sets);
    Written& w = gWritten[file];
    w.bytes += bytes;
    w.sets += sets;
  }
  if (sysvars::hiveStatus().failedWrites) state.SkipWithError("a set was not saved");
  sysvars::setHivePath(":memory:");
  ::unsetenv("SYSVARS_HISTORY_MAX");
}

constexpr int kRounds = 15;

// SYSVARS_BENCH_ITERATIONS=N: every run makes exactly N sets (for callgrind).
void fixedIterations(benchmark::internal::Benchmark* b) {
  if (const char* n = std::getenv("SYSVARS_BENCH_ITERATIONS")) b->Iterations(std::atol(n));
}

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
  static double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
  }
  // The median of on/off within each round: the two runs of a round sit next to each
  // other in time, so they share the disk's state of the moment.
  static double pairedRatio(const std::vector<double>& on, const std::vector<double>& off) {
    std::vector<double> ratios;
    for (std::size_t i = 0; i < on.size() && i < off.size(); ++i)
      if (off[i] > 0) ratios.push_back(on[i] / off[i]);
    return median(ratios);
  }
  std::map<std::string, std::vector<double>> times, cpu;
};

}  // namespace

int main(int argc, char** argv) {
  // Rounds of off and on in turn, so that the drift of a shared machine and its disk
  // falls on both alike; the figures are the ratio of the rounds' medians and the median
  // of the ratio within each round.
  for (int round = 0; round < kRounds; ++round) {
    const std::string suffix = "/round:" + std::to_string(round);
    benchmark::RegisterBenchmark(("BM_PersistedSet_HistoryOff" + suffix).c_str(),
                                 [](benchmark::State& s) { persistedSet(s, "off.sqlite3", "0"); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Apply(fixedIterations);
    benchmark::RegisterBenchmark(
        ("BM_PersistedSet_HistoryOn" + suffix).c_str(),
        [](benchmark::State& s) { persistedSet(s, "on.sqlite3", "10000"); })
        ->Unit(benchmark::kMicrosecond)
        ->UseRealTime()
        ->Apply(fixedIterations);
  }
  benchmark::Initialize(&argc, argv);
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  const std::string off = "BM_PersistedSet_HistoryOff", on = "BM_PersistedSet_HistoryOn";
  const double offReal = RatioReporter::median(reporter.times[off]);
  const double onReal = RatioReporter::median(reporter.times[on]);
  const double offCpu = RatioReporter::median(reporter.cpu[off]);
  const double onCpu = RatioReporter::median(reporter.cpu[on]);
  if (offReal > 0 && offCpu > 0) {
    std::printf(
        "persisted set, history on / off: %.3f real time (target <= 1.1), %.3f CPU time of the "
        "process (%.0f vs %.0f us)\n",
        onReal / offReal, onCpu / offCpu, onCpu, offCpu);
    std::printf("median of the rounds' own ratios: %.3f real time, %.3f CPU time (%d rounds)\n",
                RatioReporter::pairedRatio(reporter.times[on], reporter.times[off]),
                RatioReporter::pairedRatio(reporter.cpu[on], reporter.cpu[off]), kRounds);
  }
  // A WAL frame is a page and its 24-byte header.
  const Written& offBytes = gWritten["off.sqlite3"];
  const Written& onBytes = gWritten["on.sqlite3"];
  const double frame = 4096 + 24;
  if (offBytes.sets > 0 && onBytes.sets > 0 && offBytes.bytes > 0)
    std::printf(
        "bytes to the disk per set, history on / off: %.3f (%.0f vs %.0f, %.2f vs %.2f WAL "
        "pages; %.0f and %.0f sets)\n",
        (onBytes.bytes / onBytes.sets) / (offBytes.bytes / offBytes.sets),
        onBytes.bytes / onBytes.sets, offBytes.bytes / offBytes.sets,
        onBytes.bytes / onBytes.sets / frame, offBytes.bytes / offBytes.sets / frame, onBytes.sets,
        offBytes.sets);
  if (gModuleMade) {  // not when no benchmark ran (a listing, a filter that matched none)
    UninitSystemVariables();
    odrxUninitialize();
  }
  return 0;
}
