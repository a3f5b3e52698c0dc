// Arbitrary bytes as a .reg file, through the one reader of the module: it must answer
// with a file or a clear error; a file it reads must come back whole from an export, and
// the importer must check and apply (or refuse) it without crashing, whatever the file
// holds, in either of the forms it takes (a registry file or NAME value lines).
// The bytes reach the importer as its standard input ("import -"), so no file is written;
// the hive is in memory and its profile emptied after every import that may have changed it.
#include <cstdint>
#include <iostream>
#include <streambuf>
#include <string>
#include <vector>

#include "Commands.h"
#include "Failure.h"
#include "FuzzInput.h"
#include "RegFile.h"
#include "SqliteMemory.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

namespace {

// The input's bytes as a stream, without a copy.
class Bytes : public std::streambuf {
 public:
  Bytes(const uint8_t* data, std::size_t size) {
    char* begin = const_cast<char*>(reinterpret_cast<const char*>(data));
    setg(begin, begin, begin + size);
  }
  bool touched() const { return gptr() != eback(); }
};

struct Setup {
  Setup() : host(options()), variables(host), context{host, variables, false} {
    // Reports and refusals are not what is tested; a failed stream formats nothing.
    std::cout.setstate(std::ios::badbit);
    std::cerr.setstate(std::ios::badbit);
  }
  static tool::HostOptions options() {
    // Before the host opens its hive.
    FUZZ_CHECK(fuzzsqlite::useOneThreadWithoutMemoryCounts());
    FUZZ_CHECK(fuzzsqlite::useLibcMemory());
    tool::HostOptions o;
    o.hive = ":memory:";
    o.profile = "Software\\Orka\\Profiles\\Fuzz";
    return o;
  }
  tool::Host host;
  tool::Variables variables;
  tool::Context context;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Setup s;
  tool::RegFile parsed;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  try {
    parsed = tool::parseRegFile(bytes, "fuzz.reg");
  } catch (const tool::Failure&) {
    // The importer reads these same bytes the same way when they are a registry file: it
    // would refuse them alike. Others it reads as the text form.
    if (sysvars::looksLikeRegFile(bytes)) return 0;
  }
  try {
    // What an export writes of the values read must read back the same.
    std::vector<sysvars::RegistryValue> values;
    for (const auto& section : parsed.sections)
      for (const auto& value : section.values)
        if (!value.remove) values.push_back({value.name, value.type, value.data});
    const std::string exported =
        tool::writeRegFile(tool::RegFormat::kVersion5, "HKEY_CURRENT_USER\\Fuzz", values);
    tool::RegFile again;
    try {
      again = tool::parseRegFile(exported, "exported.reg");
    } catch (const tool::Failure&) {
      FUZZ_CHECK(!"an exported file reads back");
    }
    FUZZ_CHECK(again.sections.size() == 1 && again.sections[0].values.size() == values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const tool::RegValueLine& read = again.sections[0].values[i];
      FUZZ_CHECK(read.name == values[i].name && read.type == values[i].type &&
                 read.data == values[i].data);
    }
  } catch (const tool::Failure&) {
  }

  // One import per input; its length picks a dry run, a forced or a plain import.
  const bool dryRun = size % 8 == 6;
  const bool force = size % 2 == 1;
  Bytes in(data, size);
  std::streambuf* stdinBuffer = std::cin.rdbuf(&in);
  std::cin.clear();
  try {
    tool::importCommand(s.context, "-", force, dryRun);
  } catch (const tool::Failure&) {
  }
  std::cin.rdbuf(stdinBuffer);
  // An importer that stopped reading standard input would make this target fuzz nothing.
  FUZZ_CHECK(size == 0 || in.touched());
  if (!dryRun) {
    // An empty profile for the next input, and nothing of this one cached. The hive
    // itself stays open: opening one costs more than most imports.
    FUZZ_CHECK(sysvars::deleteRegistryKey(s.host.profile()));
    IOrkaRegVarPoll::InitializePoll(s.host.profile());
  }
  return 0;
}
