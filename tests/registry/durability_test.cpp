// What each write costs the disk: defaults written back are never synced on their own,
// a user's set is synced before it returns in the full mode and not in the normal one.
#include <sqlite3.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

#include "binding/Binding.h"
#include "registry/FaultVfs.h"
#include "registry/RegistryFixture.h"

namespace fs = std::filesystem;

namespace {

class HiveDurabilityTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    dir = fs::temp_directory_path() /
          ("sysvars-durability-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    faults::install();
  }
  void TearDown() override {
    sysvars::setHivePath(":memory:");
    sysvars::os::regForgetHostSync();
    faults::uninstall();
    ::unsetenv("SYSVARS_HIVE_SYNC");
    fs::remove_all(dir);
    RegistryTest::TearDown();
  }
  std::string file(const char* name) const { return (dir / name).string(); }

  // A fresh hive file with its tables, closed again.
  void makeHive(const std::string& path) {
    sysvars::setHivePath(path);
    ASSERT_TRUE(sysvars::hiveStatus().open);
    sysvars::setHivePath(":memory:");
  }

  // Syncs a fresh profile costs: every registry variable read once, each missing.
  int coldLoadSyncs(const std::string& path) {
    makeHive(path);
    sysvars::setHivePath(path);
    IOrkaRegVarPoll::InitializePoll(kProfile);
    sysvars::hiveStatus();  // opened outside the count
    const int before = faults::syncs();
    for (const auto& row : sysvars::registryBindings()) row.getter(nullptr);
    return faults::syncs() - before;
  }

  // What SQLite itself costs for as many autocommit inserts into the same tables.
  int rawInsertSyncs(const std::string& path, const char* synchronous) {
    makeHive(path);
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, synchronous, nullptr, nullptr, nullptr);
    sqlite3_stmt* insert = nullptr;
    sqlite3_prepare_v2(db,
                       "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                       " VALUES('SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG', ?1, ?1, 4, ?2)",
                       -1, &insert, nullptr);
    const int before = faults::syncs();
    const std::size_t count = sysvars::registryBindings().count;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string name = "V" + std::to_string(i);
      sqlite3_bind_text(insert, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_bind_blob(insert, 2, &i, 4, SQLITE_TRANSIENT);
      sqlite3_step(insert);
      sqlite3_reset(insert);
    }
    const int syncs = faults::syncs() - before;
    sqlite3_finalize(insert);
    sqlite3_close(db);
    return syncs;
  }

  fs::path dir;
};

TEST_F(HiveDurabilityTest, FreshProfileSyncsNoMoreThanRawSqliteInNormalMode) {
  const int raw = rawInsertSyncs(file("raw.sqlite3"), "PRAGMA synchronous=NORMAL");
  const int ours = coldLoadSyncs(file("ours.sqlite3"));
  EXPECT_LE(ours, raw);
  // ... and far fewer than one per value, which a sync per write-back would cost.
  EXPECT_LT(ours, 10);
  // Every default landed all the same.
  sysvars::setHivePath(file("ours.sqlite3"));
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 5u);
}

TEST_F(HiveDurabilityTest, EachModeSyncsWhatItPromises) {
  struct Case {
    const char* what;
    sysvars::HiveSync sync;
    bool viaEnvironment;
    bool setSynced;
  };
  const Case cases[] = {
      {"full by default", sysvars::HiveSync::kFull, false, true},
      {"normal from the host", sysvars::HiveSync::kNormal, false, false},
      {"normal from SYSVARS_HIVE_SYNC", sysvars::HiveSync::kNormal, true, false},
  };
  int n = 0;
  for (const Case& c : cases) {
    const std::string path = file(("mode" + std::to_string(n++) + ".sqlite3").c_str());
    if (c.viaEnvironment)
      ::setenv("SYSVARS_HIVE_SYNC", "normal", 1);
    else if (c.sync == sysvars::HiveSync::kNormal)
      sysvars::setHiveSync(c.sync);
    sysvars::setHivePath(path);
    IOrkaRegVarPoll::InitializePoll(kProfile);
    EXPECT_EQ(sysvars::hiveStatus().sync, c.sync) << c.what;
    poll.get_GRIPSIZE();  // a default written back first: the set below changes the value
    const int before = faults::syncs();
    poll.set_GRIPSIZE(12);
    EXPECT_EQ(faults::syncs() > before, c.setSynced) << c.what;
    EXPECT_EQ(rawDword(L"GRIPSIZE"), 12u) << c.what;
    ::unsetenv("SYSVARS_HIVE_SYNC");
    sysvars::os::regForgetHostSync();
  }
}

// The key of a profile is looked up once per connection; a key another process removed
// meanwhile comes back with the next value written below it.
TEST_F(HiveDurabilityTest, KeyRemovedByAnotherProcessReturnsWithTheNextValue) {
  const std::string path = file("keys.sqlite3");
  sysvars::setHivePath(path);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  poll.set_GRIPSIZE(6);
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(other, "DELETE FROM reg_values; DELETE FROM reg_keys", nullptr, nullptr,
                         nullptr),
            SQLITE_OK);
  poll.set_GRIPSIZE(7);
  int keys = 0;
  sqlite3_exec(
      other,
      "SELECT count(*) FROM reg_keys WHERE path_fold='SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG'",
      [](void* out, int, char** v, char**) {
        *static_cast<int*>(out) = std::atoi(v[0]);
        return 0;
      },
      &keys, nullptr);
  sqlite3_close(other);
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 7u);
}

}  // namespace

namespace {

// After a missing variable the store offers defaults first; a value that is there all the
// same is read, never overwritten.
TEST_F(HiveDurabilityTest, DefaultsOfferedFirstNeverReplaceAStoredValue) {
  sysvars::setHivePath(file("fresh.sqlite3"));
  IOrkaRegVarPoll::InitializePoll(kProfile);
  const OdInt32 nine = 9;
  writeRaw(kConfigKey, L"GRIPSIZE", sysvars::os::kRegDword, &nine, 4);
  EXPECT_EQ(poll.get_PICKBOX(), 3);  // missing: written back
  EXPECT_EQ(rawDword(L"PICKBOX"), 3u);
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);  // present
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 9u);
  const OdInt32 wrongSize = 0;
  writeRaw(kConfigKey, L"APERTURE", sysvars::os::kRegBinary, &wrongSize, 2);
  EXPECT_EQ(poll.get_TOOLTIPS(), 1);
  EXPECT_EQ(poll.get_APERTURE(), 10);  // of the wrong size: the default replaces it
  EXPECT_EQ(rawDword(L"APERTURE"), 10u);
}

}  // namespace
