// A minimal host process for tests that need a second process on the same hive:
//   hive_writer HIVE PROFILE get NAME            prints the value of an integer variable
//   hive_writer HIVE PROFILE set NAME VALUE ...  sets integer variables, prints "ok"
//   hive_writer HIVE PROFILE stream N NAME...    sets NAME[i % k] = i for i < N, printing
//                                                "ack i" after each set has returned
//   hive_writer HIVE PROFILE settled-stream N NAME...
//                                                the same, once the connection has made
//                                                the changes after which it records
//                                                changes the way a long-running host does
//   hive_writer HIVE PROFILE batch N NAME...     sets every NAME to i in one transaction
//                                                for i < N, printing "ack i" after commit
//   hive_writer HIVE PROFILE reset N             resets the profile to its defaults N times
//                                                through the store's own road
//   hive_writer HIVE PROFILE watch N NAME A B    reads the string NAME afresh N times and
//                                                fails unless each read is A or B
//   hive_writer HIVE PROFILE setstring NAME TEXT sets a string variable
//   hive_writer HIVE PROFILE setraw NAME VALUE ...
//                                                writes DWORDs as raw registry data,
//                                                past the variables' setters
//   hive_writer HIVE PROFILE check               checks the hive, salvaging a damaged one;
//                                                prints where the damaged file went, and
//                                                copies it and its log as found there at
//                                                once to FILE.as-moved
// Exits with 2 when a value could not be saved.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "drawing/Drawing.h"
#include "platform/os/HiveHistory.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

namespace {

OdSysVarInfoPtr lookup(const char* name) {
  std::wstring wide(name, name + std::char_traits<char>::length(name));
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  OdSysVarInfoPtr info = dict->getAt(wide.c_str());
  if (info.isNull()) {
    std::fprintf(stderr, "unknown variable %s\n", name);
    std::exit(1);
  }
  return info;
}

void setInt(const char* name, long value) {
  OdSysVarInfoPtr info = lookup(name);
  const int code = info->m_getter(nullptr)->restype();
  OdResBufPtr rb = OdResBuf::newRb(code);
  if (code == OdResBufCode::kRtInt16)
    rb->setInt16(static_cast<OdInt16>(value));
  else
    rb->setInt32(static_cast<OdInt32>(value));
  info->m_setter(nullptr, rb.get());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) return 1;
  odrxInitialize();
  sysvars::setHivePath(argv[1]);
  InitializeSystemVariables();
  std::string profile(argv[2]);
  IOrkaRegVarPoll::InitializePoll(OdString(std::wstring(profile.begin(), profile.end())));
  const std::string command = argv[3];
  const unsigned long failedBefore = sysvars::hiveStatus().failedWrites;

  if (command == "get") {
    OdResBufPtr rb = lookup(argv[4])->m_getter(nullptr);
    std::printf("%d\n", rb->restype() == OdResBufCode::kRtInt16 ? rb->getInt16() : rb->getInt32());
  } else if (command == "set") {
    for (int i = 4; i + 1 < argc; i += 2) setInt(argv[i], std::atol(argv[i + 1]));
    std::printf("ok\n");
  } else if (command == "batch") {
    const long count = std::atol(argv[4]);
    for (long i = 0; i < count; ++i) {
      sysvars::HiveTransaction tx;
      for (int n = 5; n < argc; ++n) setInt(argv[n], i);
      if (!tx.commit()) return 2;
      std::printf("ack %ld\n", i);
      std::fflush(stdout);
    }
  } else if (command == "reset") {
    // Every variable announced is read while reads take defaults: the profile's reset.
    struct Reader : IOrkaRegVarPollEnv {
      void onChanging(const RkConstString&) override {}
      void onChanged(const RkConstString& name) override { odDbGetSysVar(nullptr, OdString(name)); }
    } reader;
    IOrkaRegVarPoll::addReactor(&reader);
    const long count = std::atol(argv[4]);
    const OdString profileKey(std::wstring(profile.begin(), profile.end()));
    for (long i = 0; i < count; ++i) IOrkaRegVarPoll::ReInitializePoll(profileKey, true, true);
    IOrkaRegVarPoll::removeReactor(&reader);
    std::printf("ok\n");
  } else if (command == "watch") {
    const long count = std::atol(argv[4]);
    const std::string a = argv[6], b = argv[7];
    const OdString profileKey(std::wstring(profile.begin(), profile.end()));
    for (long i = 0; i < count; ++i) {
      IOrkaRegVarPoll::InitializePoll(profileKey);  // read afresh from the hive
      const OdString v = lookup(argv[5])->m_getter(nullptr)->getString();
      const std::wstring w = v.str();
      if (w != std::wstring(a.begin(), a.end()) && w != std::wstring(b.begin(), b.end())) {
        std::printf("torn %ls\n", v.c_str());
        return 3;
      }
    }
    std::printf("ok\n");
  } else if (command == "setstring") {
    OdSysVarInfoPtr info = lookup(argv[4]);
    OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtString);
    const std::string text = argv[5];
    rb->setString(OdString(std::wstring(text.begin(), text.end())));
    info->m_setter(nullptr, rb.get());
    std::printf("ok\n");
  } else if (command == "setraw") {
    for (int arg = 4; arg + 1 < argc; arg += 2) {
      const std::string name = argv[arg];
      const OdUInt32 word = static_cast<OdUInt32>(std::atol(argv[arg + 1]));
      sysvars::RegistryValue value;
      value.name = OdString(std::wstring(name.begin(), name.end()));
      value.type = 4;
      for (int i = 0; i < 4; ++i) value.data.push_back(static_cast<unsigned char>(word >> (8 * i)));
      if (!sysvars::writeRegistryValue(sysvars::registryStoreKey(), value)) return 2;
    }
    std::printf("ok\n");
  } else if (command == "check") {
    const bool whole = sysvars::checkHive().ok;
    const sysvars::HiveStatus status = sysvars::hiveStatus();
    std::printf("%s\n", whole ? "whole" : status.movedTo.c_str());
    for (const std::string& file : {status.movedTo, status.movedTo + "-wal"}) {
      std::FILE* in = whole ? nullptr : std::fopen(file.c_str(), "rb");
      std::FILE* out = in ? std::fopen((file + ".as-moved").c_str(), "wb") : nullptr;
      char buffer[1 << 16];
      for (std::size_t n; in && out && (n = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
        std::fwrite(buffer, 1, n, out);
      if (in) std::fclose(in);
      if (out) std::fclose(out);
    }
  } else if (command == "stream" || command == "settled-stream") {
    if (command == "settled-stream") {
      // Changes of a value of its own, in one transaction: quick, and on a name no
      // caller watches.
      sysvars::HiveTransaction tx;
      for (int n = 0; n < sysvars::os::kChangesBeforeTriggers; ++n) {
        sysvars::RegistryValue v{
            L"HIVE_WRITER_SETTLE", 4, {static_cast<unsigned char>(n % 2), 0, 0, 0}};
        if (!sysvars::writeRegistryValue(sysvars::registryStoreKey(), v)) return 2;
      }
      if (!tx.commit()) return 2;
    }
    const long count = std::atol(argv[4]);
    std::vector<const char*> names(argv + 5, argv + argc);
    for (long i = 0; i < count; ++i) {
      setInt(names[static_cast<std::size_t>(i) % names.size()], i);
      std::printf("ack %ld\n", i);
      std::fflush(stdout);
    }
  }
  std::fflush(stdout);
  const bool lost = sysvars::hiveStatus().failedWrites != failedBefore;
  UninitSystemVariables();
  odrxUninitialize();
  return lost ? 2 : 0;
}
