// The memory `sysvars import` takes for a large .reg file: the peak resident set of the
// program (the kernel's high-water mark, from wait4) over the file's size, for the shapes
// a large file takes: many short lines, and one value of many megabytes on one line or
// wrapped as the registry editor wraps it. Beside them, the peak of a run that reads one
// value, the process's own size that every ratio includes. Last, the CPU time of refusing
// a file of 50,000 unknown names, beside the one get's. Each file is 60 MiB (set
// SYSVARS_BENCH_IMPORT_MIB for another size; the tool takes up to 64 MiB).
//
// Counters: peak_MiB, and for imports file_MiB and peak_per_file_byte; the label names
// the target ("rss <= 2": at most twice the file's size), which scripts/bench.sh reads.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

std::size_t fileBytes() {
  const char* mib = std::getenv("SYSVARS_BENCH_IMPORT_MIB");
  return static_cast<std::size_t>((mib && *mib ? std::atof(mib) : 60.0) * kMiB);
}

fs::path workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("sysvars-import-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

const std::string kKey = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Default\\Config]\r\n";

// The 5.00 form: UTF-16LE after its byte-order mark (ASCII text only here).
std::string utf16(const std::string& ascii) {
  std::string out = "\xFF\xFE";
  for (char c : ascii) {
    out.push_back(c);
    out.push_back('\0');
  }
  return out;
}

std::string manyLines(std::size_t size, bool version5) {
  const std::string line = "\"GRIPSIZE\"=dword:00000005\r\n";
  std::string text =
      (version5 ? "Windows Registry Editor Version 5.00\r\n\r\n" : "REGEDIT4\r\n\r\n") + kKey;
  const std::size_t unit = version5 ? 2 : 1;
  while ((text.size() + line.size()) * unit <= size) text += line;
  return version5 ? utf16(text) : text;
}

std::string oneHugeValue(std::size_t size, bool wrapped) {
  std::string text = "REGEDIT4\r\n\r\n" + kKey + "\"BASEFILE\"=hex(1):";
  for (std::size_t i = 0; text.size() + 8 < size; ++i)
    text += wrapped && i % 25 == 24 ? "41,\\\r\n  " : "41,";
  return text + "00\r\n";
}

// A file of unknown names only, which import refuses whole.
std::string unknownNames(std::size_t count) {
  std::string text = "REGEDIT4\r\n\r\n" + kKey;
  for (std::size_t i = 0; i < count; ++i)
    text += "\"NOSUCHNAME" + std::to_string(i) + "\"=dword:00000001\r\n";
  return text;
}

double gLastCpuSeconds = 0;  // of the last run, user and system

// Runs the tool and returns its peak resident set in bytes.
long peakOfRun(const std::vector<std::string>& args) {
  const pid_t pid = fork();
  if (pid == 0) {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    if (!std::freopen("/dev/null", "w", stdout) || !std::freopen("/dev/null", "w", stderr))
      _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  int status = 0;
  rusage usage{};
  if (pid < 0 || wait4(pid, &status, 0, &usage) != pid) return -1;
  gLastCpuSeconds = static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
                    static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  return usage.ru_maxrss * 1024L;  // kilobytes on Linux
}

double gBaselineCpuSeconds = 0;

// The child's peak counts the pages it shares with this process until its exec: the
// file's text is gone before the fork.
void measure(benchmark::State& state, const std::string& name, std::string content,
             const std::vector<std::string>& command) {
  const fs::path file = workDir() / (name + ".reg");
  std::ofstream(file, std::ios::binary) << content;
  std::string().swap(content);
  long peak = 0;
  for (auto _ : state) {
    const fs::path hive = workDir() / (name + ".sqlite3");
    fs::remove(hive);
    std::vector<std::string> args = {SYSVARS_TOOL, "--hive", hive.string()};
    args.insert(args.end(), command.begin(), command.end());
    if (command.front() == "import") args.push_back(file.string());
    peak = peakOfRun(args);
    if (peak < 0) state.SkipWithError("the tool did not run");
  }
  state.counters["peak_MiB"] = static_cast<double>(peak) / kMiB;
  state.counters["cpu_s"] = gLastCpuSeconds;
  if (name == "baseline") gBaselineCpuSeconds = gLastCpuSeconds;
  if (name == "unknown") {
    // A refusal costs its reading, not a spelling search per name.
    state.counters["cpu_over_one_get"] =
        gBaselineCpuSeconds > 0 ? gLastCpuSeconds / gBaselineCpuSeconds : 0;
    state.SetLabel("cpu_s <= 0.5");
  } else if (command.front() == "import") {
    const double size = static_cast<double>(fs::file_size(file));
    state.counters["file_MiB"] = size / kMiB;
    state.counters["peak_per_file_byte"] = static_cast<double>(peak) / size;
    state.SetLabel("rss <= 2");
  }
  fs::remove(file);
}

void BM_Baseline_OneGet(benchmark::State& state) {
  measure(state, "baseline", manyLines(1 << 20, false), {"get", "GRIPSIZE"});
}
void BM_Import_ManyLines_Regedit4(benchmark::State& state) {
  measure(state, "lines4", manyLines(fileBytes(), false), {"import"});
}
void BM_Import_ManyLines_Version5(benchmark::State& state) {
  measure(state, "lines5", manyLines(fileBytes(), true), {"import"});
}
void BM_Import_OneHugeValue_OneLine(benchmark::State& state) {
  measure(state, "hexline", oneHugeValue(fileBytes(), false), {"import"});
}
void BM_Import_OneHugeValue_Wrapped(benchmark::State& state) {
  measure(state, "hexwrapped", oneHugeValue(fileBytes(), true), {"import"});
}
void BM_Import_50000UnknownNames(benchmark::State& state) {
  measure(state, "unknown", unknownNames(50000), {"import"});
}

}  // namespace

BENCHMARK(BM_Baseline_OneGet)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(BM_Import_ManyLines_Regedit4)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Import_ManyLines_Version5)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Import_OneHugeValue_OneLine)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();
BENCHMARK(BM_Import_OneHugeValue_Wrapped)
    ->Iterations(1)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime();

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::error_code ec;
  fs::remove_all(workDir(), ec);
  return 0;
}
BENCHMARK(BM_Import_50000UnknownNames)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();
