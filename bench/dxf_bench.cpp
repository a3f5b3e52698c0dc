// Drawing variables in a large DXF drawing (200 MiB; SYSVARS_BENCH_DXF_MIB for another
// size), each beside the plain file work it should cost, in the same run:
//   ReadHeaderBytes    reading the file's bytes up to the end of its HEADER
//   GetHeaderVariable  opening the drawing and getting LTSCALE            (<= 2x)
//   ReadViewportBytes  reading up to the end of the active viewport's entry
//   GetViewportVariable opening the drawing and getting VIEWCTR           (<= 2x)
//   CopyAndSync        copying the file and syncing the copy (cp; sync)
//   SetAndSave         opening, setting LTSCALE and saving: a streamed copy with one
//                      value's bytes changed, synced and renamed over the file (<= 2x)
// and the peak memory of `sysvars --drawing FILE set LTSCALE`, for the large drawing
// and one a tenth of its size: the set streams, so the two peaks are about the same;
//   CatDrawings        cat over a project of 1,000 drawings of 1 MiB
//   CheckDrawings      sysvars check-drawings of the project against a standard (<= 2x)
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "Baselines.h"
#include "drawing/Drawing.h"
#include "drawing/DxfDrawing.h"
#include "drawing/DxfFiles.h"

namespace fs = std::filesystem;

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

fs::path workDir() {
  static const fs::path dir = [] {
    fs::path d = fs::temp_directory_path() / ("sysvars-dxf-bench-" + std::to_string(getpid()));
    fs::create_directories(d);
    return d;
  }();
  return dir;
}

struct Drawing {
  fs::path path;
  std::size_t headerEnd = 0, viewportEnd = 0, size = 0;
};

// Every header variable the format has, at its new-drawing value, as a drawing written
// by a CAD program holds them: the HEADER is tens of kilobytes, not a few lines.
dxftest::Tags fullHeader() {
  dxftest::Tags tags;
  std::size_t count = 0;
  const DxfVariable* table = dxfVariables(count);
  for (std::size_t i = 0; i < count; ++i) {
    const DxfVariable& v = table[i];
    if (v.home != DxfHome::kHeader || !*v.defaultValue) continue;
    tags.emplace_back(9, v.dxfName);
    if (v.dims == 0) {
      tags.emplace_back(v.code, v.defaultValue);
      continue;
    }
    std::string rest = v.defaultValue;
    for (int axis = 0; axis < v.dims; ++axis) {
      const std::size_t comma = rest.find(',');
      tags.emplace_back(v.code + 10 * axis, rest.substr(0, comma));
      rest = comma == std::string::npos ? "0" : rest.substr(comma + 1);
    }
  }
  return tags;
}

// A drawing of the given size: a full header and tables as the tests make them, then
// lines.
Drawing makeDrawing(const std::string& name, std::size_t bytes) {
  Drawing d;
  d.path = workDir() / name;
  const std::string whole = dxftest::ascii(dxftest::drawing("AC1032", fullHeader()));
  const std::size_t entities = whole.find("ENTITIES\n") + 9;
  const std::string head = whole.substr(0, entities), tail = "  0\nENDSEC\n  0\nEOF\n";
  d.headerEnd = whole.find("ENDSEC\n") + 7;
  d.viewportEnd = whole.find("ENDTAB\n", whole.find("*ACTIVE")) + 7;
  const std::string line =
      "  0\nLINE\n  8\n0\n 10\n12.5\n 20\n-3.25\n 30\n0.0\n 11\n100.125\n 21\n47.5\n 31\n0.0\n";
  std::ofstream out(d.path, std::ios::binary);
  out << head;
  std::string block;
  while (block.size() < (1 << 20)) block += line;
  std::size_t written = head.size();
  while (written + block.size() + tail.size() <= bytes) {
    out << block;
    written += block.size();
  }
  while (written + line.size() + tail.size() <= bytes) {
    out << line;
    written += line.size();
  }
  out << tail;
  d.size = written + tail.size();
  return d;
}

std::size_t drawingBytes() {
  const char* mib = std::getenv("SYSVARS_BENCH_DXF_MIB");
  return static_cast<std::size_t>((mib && *mib ? std::atof(mib) : 200.0) * kMiB);
}

const Drawing& large() {
  static const Drawing d = makeDrawing("large.dxf", drawingBytes());
  return d;
}

void readBytes(const fs::path& path, std::size_t count) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  static char buffer[1 << 16];
  for (std::size_t done = 0; done < count;) {
    const ssize_t n = ::read(fd, buffer, std::min(sizeof buffer, count - done));
    if (n <= 0) break;
    done += static_cast<std::size_t>(n);
  }
  ::close(fd);
}

// As `sysvars --drawing FILE get NAME` reads it.
void get(const wchar_t* name) {
  auto drawing = DxfDrawing::open(large().path.string(), DxfRead::kAsked);
  benchmark::DoNotOptimize(drawing->get(*dxfVariable(OdString(name))));
}

// Under callgrind (scripts/bench.sh) these four also count their instructions.
void ReadHeaderBytes(benchmark::State& state) {
  bench::loop(state, "ReadHeaderBytes", [] { readBytes(large().path, large().headerEnd); });
}
BENCHMARK(ReadHeaderBytes)->Unit(benchmark::kMicrosecond);

void GetHeaderVariable(benchmark::State& state) {
  bench::loop(state, "GetHeaderVariable", [] { get(L"LTSCALE"); });
  state.SetLabel("vs ReadHeaderBytes <= 2");
}
BENCHMARK(GetHeaderVariable)->Unit(benchmark::kMicrosecond);

void ReadViewportBytes(benchmark::State& state) {
  bench::loop(state, "ReadViewportBytes", [] { readBytes(large().path, large().viewportEnd); });
}
BENCHMARK(ReadViewportBytes)->Unit(benchmark::kMicrosecond);

void GetViewportVariable(benchmark::State& state) {
  bench::loop(state, "GetViewportVariable", [] { get(L"VIEWCTR"); });
  state.SetLabel("vs ReadViewportBytes <= 2");
}
BENCHMARK(GetViewportVariable)->Unit(benchmark::kMicrosecond);

// cp, then sync of the copy.
void CopyAndSync(benchmark::State& state) {
  const fs::path copy = workDir() / "copy.dxf";
  std::vector<char> buffer(1 << 20);
  for (auto _ : state) {
    const int in = ::open(large().path.c_str(), O_RDONLY | O_CLOEXEC);
    const int out = ::open(copy.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    for (ssize_t n; (n = ::read(in, buffer.data(), buffer.size())) > 0;)
      if (::write(out, buffer.data(), static_cast<std::size_t>(n)) != n) break;
    ::fsync(out);
    ::close(out);
    ::close(in);
    fs::remove(copy);
  }
}
BENCHMARK(CopyAndSync)->Unit(benchmark::kMillisecond)->UseRealTime();

void SetAndSave(benchmark::State& state) {
  int n = 0;
  for (auto _ : state) {
    auto drawing = DxfDrawing::open(large().path.string());
    OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtDouble);
    value->setDouble(++n % 2 ? 2.0 : 1.0);
    drawing->set(*dxfVariable(OdString(L"LTSCALE")), *value);
    drawing->save();
  }
  state.SetLabel("vs CopyAndSync <= 2");
}
BENCHMARK(SetAndSave)->Unit(benchmark::kMillisecond)->UseRealTime();

// The peak resident set of the tool setting a value in the drawing (from wait4).
double toolPeakMiB(const fs::path& drawing) {
  const std::string hive = (workDir() / "hive.sqlite3").string();
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    ::execl(SYSVARS_TOOL, SYSVARS_TOOL, "--hive", hive.c_str(), "--drawing", drawing.c_str(), "set",
            "LTSCALE", "3", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = 0;
  struct rusage usage {};
  ::wait4(pid, &status, 0, &usage);
  return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

void peakOfSet(benchmark::State& state, const Drawing& d) {
  double peak = 0;
  for (auto _ : state) peak = toolPeakMiB(d.path);
  state.counters["peak_MiB"] = peak;
  state.counters["file_MiB"] = static_cast<double>(d.size) / kMiB;
  state.counters["peak_per_file_byte"] = peak * kMiB / static_cast<double>(d.size);
}
void SetPeakMemoryLarge(benchmark::State& state) {
  peakOfSet(state, large());
}
BENCHMARK(SetPeakMemoryLarge)->Iterations(1)->Unit(benchmark::kMillisecond);
void SetPeakMemoryTenth(benchmark::State& state) {
  static const Drawing tenth = makeDrawing("tenth.dxf", drawingBytes() / 10);
  peakOfSet(state, tenth);
}
BENCHMARK(SetPeakMemoryTenth)->Iterations(1)->Unit(benchmark::kMillisecond);

// A project of drawings of 1 MiB each (SYSVARS_BENCH_DRAWINGS of them, 1,000 by default),
// half of them off the standard: cat over all of them, against check-drawings.
const fs::path& project() {
  static const fs::path dir = [] {
    const char* n = std::getenv("SYSVARS_BENCH_DRAWINGS");
    const int count = n && *n ? std::atoi(n) : 1000;
    const fs::path d = workDir() / "project";
    fs::create_directories(d);
    const Drawing one = makeDrawing("one.dxf", 1 << 20);
    for (int i = 0; i < count; ++i) {
      const fs::path to = d / ("plan" + std::to_string(i) + ".dxf");
      fs::copy_file(one.path, to);
      if (i % 2) {
        auto drawing = DxfDrawing::open(to.string());
        OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtDouble);
        value->setDouble(2.0);
        drawing->set(*dxfVariable(OdString(L"LTSCALE")), *value);
        drawing->save();
      }
    }
    std::ofstream(workDir() / "office.std") << "LTSCALE 1\nINSUNITS 4\n";
    return d;
  }();
  return dir;
}

std::vector<std::string> projectFiles() {
  std::vector<std::string> files;
  for (const auto& e : fs::directory_iterator(project())) files.push_back(e.path().string());
  return files;
}

// Runs a program with the given arguments, its output to /dev/null.
void runQuietly(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const pid_t pid = ::fork();
  if (pid == 0) {
    std::freopen("/dev/null", "w", stdout);
    std::freopen("/dev/null", "w", stderr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
}

void CatDrawings(benchmark::State& state) {
  std::vector<std::string> args = projectFiles();
  args.insert(args.begin(), "cat");
  for (auto _ : state) runQuietly(args);
}
BENCHMARK(CatDrawings)->Unit(benchmark::kMillisecond)->UseRealTime();

void CheckDrawings(benchmark::State& state) {
  const std::string hive = (workDir() / "hive.sqlite3").string();
  const std::string standard = (workDir() / "office.std").string();
  for (auto _ : state)
    runQuietly({SYSVARS_TOOL, "--hive", hive, "check-drawings", "--standard", standard,
                project().string()});
  state.SetLabel("vs CatDrawings <= 2");
}
BENCHMARK(CheckDrawings)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  odrxInitialize();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  odrxUninitialize();
  fs::remove_all(workDir());
  return 0;
}
