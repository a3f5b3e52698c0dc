// A hive file with arbitrary bytes in its pages, opened and read through the module.
//
// The run starts by letting the module write a sound hive (every variable's default, a
// text long enough to need overflow pages), repacked into small pages so that a few
// values already make a tree of several levels. Each input is a list of patches to that
// image (bytes put at an offset, or the file cut short); the patched file is opened as
// the hive, some variables are read and set, and the whole key is listed. Nothing may
// crash, every read hands out its result type, and a file found damaged must end moved
// aside byte for byte: never written into.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "FuzzInput.h"
#include "SqliteMemory.h"
#include "drawing/Drawing.h"
#include "drawing/OdError.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/Profile.h"
#include "sysvars/RegVarPoll.h"

namespace {

namespace fs = std::filesystem;

const OdString kProfile(L"Software\\Orka\\Profiles\\Fuzz");
constexpr std::size_t kStoredEvery = 7;  // the sound hive holds every seventh variable

struct Variable {
  OdString name;
  int resultType = 0;
  OdSysVarGetter getter = nullptr;
  OdSysVarSetter setter = nullptr;
};

// In one read where it can: a moved-aside file is read back for every damaged input.
std::string readWhole(const fs::path& file) {
  std::string bytes;
  std::FILE* f = std::fopen(file.c_str(), "rb");
  if (!f) return bytes;
  char buf[1 << 16];
  for (std::size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  return bytes;
}

void writeWhole(const fs::path& file, const std::string& bytes) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  FUZZ_CHECK(out);
}

bool exec(sqlite3* db, const char* sql) {
  return sqlite3_exec(db, sql, nullptr, nullptr, nullptr) == SQLITE_OK;
}

// Whether SQLite itself finds the image sound, read from memory.
bool sound(const std::string& image) {
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(":memory:", &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(db);
    return false;
  }
  auto* copy = static_cast<unsigned char*>(sqlite3_malloc64(image.size() ? image.size() : 1));
  std::memcpy(copy, image.data(), image.size());
  // Memory has no log beside it: a file in WAL mode is read as a rollback-journal one.
  if (image.size() > 19 && copy[18] == 2 && copy[19] == 2) copy[18] = copy[19] = 1;
  bool ok = sqlite3_deserialize(db, "main", copy, static_cast<sqlite3_int64>(image.size()),
                                static_cast<sqlite3_int64>(image.size()),
                                SQLITE_DESERIALIZE_FREEONCLOSE | SQLITE_DESERIALIZE_READONLY) ==
            SQLITE_OK;
  sqlite3_stmt* stmt = nullptr;
  ok = ok && sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &stmt, nullptr) == SQLITE_OK &&
       sqlite3_step(stmt) == SQLITE_ROW &&
       std::string(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0))) == "ok";
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  return ok;
}

struct Setup {
  fs::path folder;
  fs::path hive;
  std::string image;  // the sound hive every input patches
  std::vector<Variable> variables;

  Setup() {
    const char* shm = "/dev/shm";
    std::string base = fs::is_directory(shm) ? shm : fs::temp_directory_path().string();
    std::string pattern = base + "/sysvars-fuzz-hive-XXXXXX";
    FUZZ_CHECK(mkdtemp(pattern.data()));
    folder = pattern;
    hive = folder / "registry.sqlite3";

    FUZZ_CHECK(fuzzsqlite::useOneThreadWithoutMemoryCounts());
    FUZZ_CHECK(fuzzsqlite::useLibcMemory());
    odrxInitialize();
    InitializeSystemVariables();
    for (const auto& d : sysvars::describeAllVariables()) {
      if (d.store != sysvars::Store::kRegistry) continue;
      Variable v;
      v.name = d.name;
      v.resultType = d.resultType;
      FUZZ_CHECK(sysvars::registryAccessors(d.name, &v.getter, &v.setter));
      variables.push_back(v);
    }

    // The module writes a default back as it reads it: a few variables are
    // stored, enough for trees of several levels in small pages while the file stays
    // small; one long text adds overflow pages.
    const fs::path made = folder / "made.sqlite3";
    sysvars::setHivePath(made.string());
    IOrkaRegVarPoll::InitializePoll(kProfile);
    bool longText = false;
    for (std::size_t i = 0; i < variables.size(); i += kStoredEvery) {
      const Variable& v = variables[i];
      v.getter(nullptr);
      if (!longText && v.resultType == OdResBufCode::kRtString) {
        OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtString);
        rb->setString(OdString(std::wstring(1500, L'x')));
        try {
          v.setter(nullptr, rb.get());
          longText = true;
        } catch (const OdError&) {
        }
      }
    }
    FUZZ_CHECK(sysvars::hiveStatus().open);
    sysvars::setHivePath(hive.string());  // closes the made hive, its log merged in

    // Small pages: more of them, and interior pages in both tables.
    sqlite3* db = nullptr;
    FUZZ_CHECK(sqlite3_open(made.c_str(), &db) == SQLITE_OK);
    FUZZ_CHECK(exec(db,
                    "PRAGMA journal_mode=DELETE; PRAGMA page_size=512; VACUUM;"
                    " PRAGMA journal_mode=WAL;"));
    sqlite3_close(db);
    image = readWhole(made);
    fs::remove(made);
    FUZZ_CHECK(image.size() >= 4096 && sound(image));
  }
  ~Setup() {
    sysvars::setHivePath(":memory:");
    std::error_code ec;
    fs::remove_all(folder, ec);
  }

  // Nothing of the last input left beside the hive (a log would be replayed into it).
  void clean(const sysvars::HiveStatus& last) {
    for (const char* suffix : {"-wal", "-shm", "-journal"})
      ::unlink((hive.string() + suffix).c_str());
    if (last.movedAside || !last.open)
      for (const auto& entry : fs::directory_iterator(folder))
        if (entry.path() != hive) fs::remove(entry.path());
  }
};

// The input's patches applied to the sound image.
std::string patched(FuzzInput& in, const std::string& image) {
  std::string bytes = image;
  const int patches = 1 + in.byte() % 8;
  for (int i = 0; i < patches && !in.done(); ++i) {
    const uint8_t how = in.byte();
    const std::size_t at = in.u16() % bytes.size();
    if (how < 240) {
      const std::string put = in.bytes(1 + how % 16);
      bytes.replace(at, std::min(put.size(), bytes.size() - at), put.substr(0, bytes.size() - at));
    } else if (how < 250) {
      bytes.resize(at - at % 512);  // cut at a page boundary
      if (bytes.empty()) break;
    } else {
      bytes.resize(at);  // cut anywhere
      if (bytes.empty()) break;
    }
  }
  return bytes;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
  static Setup s;
  FuzzInput in(data, size);
  const std::string image = patched(in, s.image);

  static sysvars::HiveStatus last;
  s.clean(last);
  writeWhole(s.hive, image);
  sysvars::setHivePath(s.hive.string());
  IOrkaRegVarPoll::InitializePoll(kProfile);

  for (int n = 0; n < 6 && !in.done(); ++n) {
    const uint8_t op = in.byte();
    // Mostly variables the file holds: their rows are what the damage hits.
    const std::size_t pick = in.u16();
    const Variable& v =
        op & 4 ? s.variables[pick % s.variables.size()]
               : s.variables[pick % (s.variables.size() / kStoredEvery) * kStoredEvery];
    if (op % 4 == 3) {
      std::vector<sysvars::RegistryValue> values;
      sysvars::readRegistryKey(sysvars::registryStoreKey(), values);
      continue;
    }
    if (op % 4 == 2) {
      // A set of a value of the variable's own type (a copy of the one read, changed).
      OdResBufPtr rb = v.getter(nullptr);
      rb->setInt32(rb->getInt32() ^ 1);
      rb->setDouble(rb->getDouble() + 1);
      rb->setString(rb->getString() + OdString(L"z"));
      try {
        v.setter(nullptr, rb.get());
      } catch (const OdError&) {
      }
    }
    OdResBufPtr rb = v.getter(nullptr);
    FUZZ_CHECK(!rb.isNull() && rb->restype() == v.resultType);
  }
  const sysvars::HiveStatus status = last = sysvars::hiveStatus();
  sysvars::setHivePath(s.hive.string());  // closes the hive: whatever it wrote is in the file now
  FUZZ_CHECK(!status.movedAside || fs::exists(status.movedTo));

  // A file found damaged is kept aside as it was. What went into it before anything
  // showed the damage is in its log, which goes aside beside it, unless the file says
  // it keeps a rollback journal: then those writes are in the file itself.
  const bool logged = image.size() > 19 && image[18] == 2 && image[19] == 2;
  if (status.movedAside && logged) FUZZ_CHECK(readWhole(status.movedTo) == image);
  return 0;
}
