// Arbitrary bytes as a .reg file: the reader must answer with a file or a clear error, and
// the importer must check and apply (or refuse) without crashing, whatever the file holds.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>

#include "Commands.h"
#include "Failure.h"
#include "RegFile.h"

namespace {
struct Setup {
  Setup() : host(options()), variables(host), context{host, variables, false} {
    // The importer reports on stdout; the fuzzer's own output stays readable.
    if (!std::freopen("/dev/null", "w", stdout)) std::perror("freopen");
  }
  static tool::HostOptions options() {
    tool::HostOptions o;
    o.hive = ":memory:";
    o.profile = "Software\\Orka\\Profiles\\Fuzz";
    return o;
  }
  tool::Host host;
  tool::Variables variables;
  tool::Context context;
  std::string file = "/tmp/sysvars-fuzz-" + std::to_string(getpid()) + ".reg";
};
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Setup s;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    tool::RegFile parsed = tool::parseRegFile(bytes, "fuzz.reg");
    for (const auto& section : parsed.sections)
      for (const auto& value : section.values) {
        sysvars::RegistryValue v{value.name, value.type, value.data};
        if (!value.remove) tool::regValueText(v);  // what an export would write again
      }
  } catch (const tool::Failure&) {
  }
  std::ofstream(s.file, std::ios::binary) << bytes;
  for (bool dryRun : {true, false}) {
    try {
      tool::importCommand(s.context, s.file, /*force=*/size % 2 == 1, dryRun);
    } catch (const tool::Failure&) {
    }
  }
  return 0;
}
