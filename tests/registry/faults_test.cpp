// Storage faults beneath the hive: a full disk, failing writes, syncs and checkpoints, a
// read-only file or folder, a folder that cannot be made, a hive locked or changed by
// another process, damaged pages. In each case the store keeps the value, announces it,
// counts it as not saved, never writes a default over what the hive holds, and the hive
// opens afterwards with every earlier value.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "platform/os/Text.h"
#include "registry/FaultVfs.h"
#include "registry/RegistryFixture.h"
#include "sysvars/Profile.h"

namespace fs = std::filesystem;

namespace {

class HiveFaultTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    dir = fs::temp_directory_path() /
          ("sysvars-faults-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
    path = (dir / "registry.sqlite3").string();
    faults::install();
    open();
    poll.set_GRIPSIZE(9);  // earlier values, saved before anything fails
    poll.set_BASEFILE(L"kept.dwt");
    addEnv(&env);
  }
  void TearDown() override {
    sysvars::setHivePath(":memory:");  // closes the file
    faults::uninstall();
    ::unsetenv("SYSVARS_HIVE_BUSY_MS");
    ::unsetenv("SYSVARS_HIVE_NETWORK");
    fs::remove_all(dir);
    RegistryTest::TearDown();
  }
  void open() {
    sysvars::setHivePath(path);
    IOrkaRegVarPoll::InitializePoll(kProfile);
  }
  // Reopens the hive as a new process would and checks it holds the earlier values.
  void expectIntactWithEarlierValues() {
    faults::disarm();
    open();
    EXPECT_TRUE(sysvars::hiveStatus().open);
    EXPECT_EQ(poll.get_BASEFILE(), L"kept.dwt");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    std::string result;
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** v, char**) {
          *static_cast<std::string*>(out) += v[0];
          return 0;
        },
        &result, nullptr);
    sqlite3_close(db);
    EXPECT_EQ(result, "ok");
  }

  // Another process's connection to the same file.
  void otherExec(const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    char* error = nullptr;
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &error), SQLITE_OK)
        << (error ? error : "");
    sqlite3_free(error);
    sqlite3_close(db);
  }
  // The stored bytes of a value, read past the store (empty when absent).
  std::string storedBytes(const char* name) {
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT data FROM reg_values WHERE name_fold=?1", -1, &stmt, nullptr);
    sqlite3_bind_text(stmt, 1, name, -1, SQLITE_STATIC);
    std::string out;
    if (sqlite3_step(stmt) == SQLITE_ROW)
      out.assign(static_cast<const char*>(sqlite3_column_blob(stmt, 0)),
                 static_cast<std::size_t>(sqlite3_column_bytes(stmt, 0)));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return out;
  }
  unsigned long failedWrites() { return sysvars::hiveStatus().failedWrites; }

  // A fresh hive with GRIPSIZE 9, BASEFILE and kRows more values over dozens of pages,
  // closed. Each added value holds its own name, so any row read back can be checked.
  static constexpr int kRows = 3000;
  void fillManyPages() {
    sysvars::setHivePath(":memory:");
    fs::remove_all(dir);
    fs::create_directories(dir);
    open();
    poll.set_GRIPSIZE(9);
    poll.set_BASEFILE(L"kept.dwt");
    otherExec(
        "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n WHERE i<" +
        std::to_string(kRows) +
        ") INSERT INTO reg_values SELECT 'SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG',"
        " printf('N%05d', i), printf('N%05d', i), 3, CAST(printf('N%05d', i) AS BLOB) FROM n");
    sysvars::setHivePath(":memory:");  // closed: everything is in the main file
  }
  // The values' leaf pages in the closed file, each with how many rows it holds.
  std::vector<std::pair<long, long>> leafPages() {
    std::vector<std::pair<long, long>> leaves;
    sqlite3* db = nullptr;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT pageno, ncell FROM dbstat WHERE name='reg_values'"
                       " AND pagetype='leaf' ORDER BY pageno",
                       -1, &stmt, nullptr);
    while (sqlite3_step(stmt) == SQLITE_ROW)
      leaves.emplace_back(sqlite3_column_int64(stmt, 0), sqlite3_column_int64(stmt, 1));
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    return leaves;
  }
  // Random bytes over the pages (page 1 keeps its file header); the file as left.
  std::string damage(const std::vector<long>& pages) {
    std::string damaged;
    {
      std::ifstream in(path, std::ios::binary);
      damaged.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    }
    unsigned seed = 12345;
    for (long p : pages)
      for (std::size_t i = p == 1 ? 100 : 0; i < 4096; ++i) {
        seed = seed * 1103515245u + 12345u;
        damaged[static_cast<std::size_t>(p - 1) * 4096 + i] = static_cast<char>(seed >> 16);
      }
    std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    return damaged;
  }

  fs::path dir;
  std::string path;
  RecordingEnv env;
};

TEST_F(HiveFaultTest, FailedWritesKeepTheCacheAnnounceAndCount) {
  struct Case {
    const char* what;
    faults::Target target;
    faults::Operation op;
    int error;
    bool mayLand;  // a failed sync can still leave the commit in the journal
  };
  const Case cases[] = {
      {"disk full", faults::Target::kWal, faults::Operation::kWrite, SQLITE_FULL, false},
      {"write error", faults::Target::kAny, faults::Operation::kWrite, SQLITE_IOERR_WRITE, false},
      {"sync error", faults::Target::kAny, faults::Operation::kSync, SQLITE_IOERR_FSYNC, true},
  };
  for (const Case& c : cases) {
    open();
    poll.get_GRIPSIZE();
    env.changed.clear();
    const unsigned long failed = sysvars::hiveStatus().failedWrites;
    const int injected = faults::failuresInjected();
    faults::arm(c.target, c.op, c.error);
    poll.set_GRIPSIZE(11);
    EXPECT_GT(faults::failuresInjected(), injected) << c.what;
    EXPECT_EQ(poll.get_GRIPSIZE(), 11) << c.what;
    EXPECT_EQ(env.changed, std::vector<std::wstring>{L"GRIPSIZE"}) << c.what;
    EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed + 1) << c.what;
    // Asked again for the value it holds but could not save: tried again, not announced.
    poll.set_GRIPSIZE(11);
    EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed + 2) << c.what;
    EXPECT_EQ(env.changed.size(), 1u) << c.what;

    expectIntactWithEarlierValues();
    const OdInt32 grip = poll.get_GRIPSIZE();
    EXPECT_TRUE(grip == 9 || (c.mayLand && grip == 11)) << c.what << ": " << grip;
    poll.set_GRIPSIZE(9);
  }
}

TEST_F(HiveFaultTest, FailedCheckpointLeavesEverythingInTheJournal) {
  poll.set_PICKBOX(7);
  faults::arm(faults::Target::kMainDb, faults::Operation::kWrite, SQLITE_IOERR_WRITE);
  sysvars::setHivePath(":memory:");  // closing checkpoints into the main file, which fails
  expectIntactWithEarlierValues();
  EXPECT_EQ(poll.get_PICKBOX(), 7);
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
}

TEST_F(HiveFaultTest, ReadOnlyHiveIsReadAndRefusesWrites) {
  sysvars::setHivePath(":memory:");
  faults::armReadOnly();
  open();
  EXPECT_TRUE(sysvars::hiveStatus().readOnly);
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  const unsigned long failed = sysvars::hiveStatus().failedWrites;
  poll.set_GRIPSIZE(12);
  EXPECT_EQ(poll.get_GRIPSIZE(), 12);
  EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed + 1);
  EXPECT_EQ(poll.get_PICKBOX(), 3);  // a default it could not write back
  const unsigned long afterDefault = failedWrites();
  poll.set_PICKBOX(3);  // equal to the default in the cache, but not in the hive: not saved
  EXPECT_EQ(failedWrites(), afterDefault + 1);
  expectIntactWithEarlierValues();
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
}

TEST_F(HiveFaultTest, FolderThatCannotBeCreated) {
  std::ofstream(dir / "plain-file") << "x";
  sysvars::setHivePath((dir / "plain-file" / "orka" / "registry.sqlite3").string());
  IOrkaRegVarPoll::InitializePoll(kProfile);
  const sysvars::HiveStatus status = sysvars::hiveStatus();
  EXPECT_FALSE(status.open);
  EXPECT_NE(status.lastError.find("cannot create folder"), std::string::npos) << status.lastError;
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);  // defaults, nothing written
  const unsigned long failed = status.failedWrites;
  poll.set_GRIPSIZE(5);  // the default it holds is in no hive: not saved
  EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed + 1);
  poll.set_GRIPSIZE(12);
  EXPECT_EQ(poll.get_GRIPSIZE(), 12);
  EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed + 2);
}

TEST_F(HiveFaultTest, HiveLockedByAnotherProcessPastTheTimeout) {
  ::setenv("SYSVARS_HIVE_BUSY_MS", "300", 1);
  open();  // the new timeout applies to the new connection
  int ready[2];
  ASSERT_EQ(pipe(ready), 0);
  pid_t locker = fork();
  if (locker == 0) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db, "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr);
    if (write(ready[1], "L", 1) != 1) _exit(1);
    pause();
    _exit(0);
  }
  char c;
  ASSERT_EQ(read(ready[0], &c, 1), 1);
  const unsigned long failed = sysvars::hiveStatus().failedWrites;
  poll.set_GRIPSIZE(13);
  EXPECT_EQ(poll.get_GRIPSIZE(), 13);
  EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed + 1);
  EXPECT_EQ(poll.get_PICKBOX(), 3);  // its default could not be written back
  const unsigned long afterDefault = failedWrites();
  poll.set_PICKBOX(3);
  EXPECT_EQ(failedWrites(), afterDefault + 1);
  kill(locker, SIGKILL);
  waitpid(locker, nullptr, 0);
  close(ready[0]);
  close(ready[1]);
  expectIntactWithEarlierValues();
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
}

TEST_F(HiveFaultTest, NetworkFilesystemsUseTheRollbackJournal) {
  EXPECT_EQ(sysvars::hiveStatus().journalMode, "wal");
  sysvars::setHivePath(":memory:");
  ::setenv("SYSVARS_HIVE_NETWORK", "1", 1);
  open();
  EXPECT_EQ(sysvars::hiveStatus().journalMode, "delete");
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  poll.set_GRIPSIZE(14);
  sysvars::setHivePath(":memory:");
  EXPECT_FALSE(fs::exists(path + "-wal"));
  open();
  EXPECT_EQ(poll.get_GRIPSIZE(), 14);
}

TEST_F(HiveFaultTest, UnchangedSetIsWrittenWhenAnotherProcessChangedTheHive) {
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  // Nothing changed since the value was loaded: the shortcut writes nothing at all.
  faults::arm(faults::Target::kAny, faults::Operation::kWrite, SQLITE_FULL);
  const int injected = faults::failuresInjected();
  const unsigned long failed = failedWrites();
  poll.set_GRIPSIZE(9);
  EXPECT_EQ(faults::failuresInjected(), injected);
  EXPECT_EQ(failedWrites(), failed);
  faults::disarm();

  otherExec("UPDATE reg_values SET data=x'06000000' WHERE name_fold='GRIPSIZE'");
  poll.set_GRIPSIZE(9);  // the user's explicit set, equal to what this process loaded
  EXPECT_EQ(storedBytes("GRIPSIZE"), std::string("\x09\0\0\0", 4));
  EXPECT_TRUE(env.asked.empty());
  EXPECT_TRUE(env.changed.empty());  // unchanged for this process: not announced
  EXPECT_EQ(failedWrites(), failed);
}

TEST_F(HiveFaultTest, ValueAboveTheLimitIsKeptNotReplacedByTheDefault) {
  // Written by some other program past the store's limit: the store cannot take it, and
  // leaves it where it is.
  const std::string huge(sysvars::os::kLargestValue + 2, 'p');
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "INSERT INTO reg_values VALUES('SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG',"
                     " 'SRCHPATH', 'SRCHPATH', 1, ?1)",
                     -1, &stmt, nullptr);
  sqlite3_bind_blob(stmt, 1, huge.data(), static_cast<int>(huge.size()), SQLITE_STATIC);
  ASSERT_EQ(sqlite3_step(stmt), SQLITE_DONE);
  sqlite3_finalize(stmt);
  sqlite3_close(db);

  open();
  EXPECT_TRUE(poll.get_SRCHPATH().isEmpty());  // the default, for this process only
  EXPECT_TRUE(storedBytes("SRCHPATH") == huge);
  poll.set_SRCHPATH(L"");  // the user's set of the default does land
  EXPECT_EQ(storedBytes("SRCHPATH").size(), 2u);
}

TEST_F(HiveFaultTest, ReadOnlyFolderIsReadAsItIs) {
  sysvars::setHivePath(":memory:");  // closed: its journal files are gone
  ASSERT_FALSE(fs::exists(path + "-wal"));
  faults::armReadOnlyFolder();
  open();
  const sysvars::HiveStatus status = sysvars::hiveStatus();
  EXPECT_TRUE(status.open) << status.lastError;
  EXPECT_TRUE(status.readOnly);
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  EXPECT_EQ(poll.get_BASEFILE(), L"kept.dwt");

  const unsigned long failed = failedWrites();
  poll.set_GRIPSIZE(12);
  EXPECT_EQ(failedWrites(), failed + 1);
  const std::string error = sysvars::hiveStatus().lastError;
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("read-only"), std::string::npos) << error;
  expectIntactWithEarlierValues();
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
}

// Random bytes over pages of a hive whose header is whole: the first statement that
// meets them ends the file's use. What can still be read goes into a fresh hive, the
// damaged file is kept aside byte for byte, and nothing more is written into it.
TEST_F(HiveFaultTest, DamagedPagesAreSalvagedIntoAFreshHive) {
  struct Case {
    const char* what;
    bool oneLeaf;      // else pages first to last
    long first, last;  // page 1 keeps its 100-byte file header
    bool foundByCheck;
    bool inTransaction;  // met inside a tool's transaction, which then cannot commit
  };
  const Case cases[] = {{"one leaf, met by a read", true, 0, 0, false, false},
                        {"one leaf, met in a transaction", true, 0, 0, false, true},
                        {"pages 3 to 14, met by the check", false, 3, 14, true, false},
                        {"the schema page, met at open", false, 1, 1, false, false}};
  for (const Case& c : cases) {
    fillManyPages();
    std::vector<long> pages;
    long lostAtMost = 0;
    const std::vector<std::pair<long, long>> leaves = leafPages();
    ASSERT_GT(leaves.size(), 20u);
    if (c.oneLeaf) {
      pages.push_back(leaves[leaves.size() / 2].first);
      lostAtMost = leaves[leaves.size() / 2].second;
    } else {
      for (long p = c.first; p <= c.last; ++p) pages.push_back(p);
    }
    const std::string damaged = damage(pages);

    open();
    std::vector<sysvars::RegistryValue> values;
    if (c.inTransaction) {
      sysvars::HiveTransaction transaction;
      ASSERT_TRUE(transaction.active()) << c.what;
      EXPECT_FALSE(sysvars::readRegistryKey(kConfigKey, values)) << c.what;
      sysvars::RegistryValue extra;
      extra.name = L"EXTRA";
      extra.type = 4;
      extra.data = {1, 0, 0, 0};
      EXPECT_FALSE(sysvars::writeRegistryValue(kConfigKey, extra)) << c.what;
      EXPECT_FALSE(transaction.commit()) << c.what;
    }
    if (c.foundByCheck) {
      const sysvars::HiveCheck check = sysvars::checkHive();
      EXPECT_FALSE(check.ok) << c.what;
      EXPECT_FALSE(check.problems.empty()) << c.what;
      EXPECT_TRUE(sysvars::readRegistryKey(kConfigKey, values)) << c.what;
    } else {
      EXPECT_TRUE(sysvars::readRegistryKey(kConfigKey, values)) << c.what;
    }
    const sysvars::HiveStatus status = sysvars::hiveStatus();
    EXPECT_TRUE(status.open) << c.what;
    EXPECT_TRUE(status.salvaged) << c.what;
    ASSERT_TRUE(status.movedAside) << c.what;
    EXPECT_EQ(status.salvagedValues, static_cast<long>(values.size())) << c.what;
    EXPECT_TRUE(status.lostValues == -1 || status.lostValues + status.salvagedValues == kRows + 2)
        << c.what << ": " << status.lostValues;
    for (const auto& v : values) {
      EXPECT_NE(v.name, L"EXTRA") << c.what;
      const std::string name = sysvars::os::toUtf8(v.name.str());
      if (name[0] == 'N') {
        EXPECT_EQ(std::string(v.data.begin(), v.data.end()), name) << c.what;
      }
    }
    // Below a damaged interior page, the leaves are read page by page.
    EXPECT_GT(values.size(), static_cast<std::size_t>(kRows / 2)) << c.what;
    if (c.oneLeaf) {
      EXPECT_GE(static_cast<long>(values.size()), kRows + 2 - lostAtMost) << c.what;
      EXPECT_LT(static_cast<long>(values.size()), kRows + 2) << c.what;
      EXPECT_EQ(poll.get_GRIPSIZE(), 9) << c.what;
    }
    // The user's sets go into the fresh hive; the damaged file stays as it was found.
    poll.set_GRIPSIZE(15);
    EXPECT_EQ(storedBytes("GRIPSIZE"), std::string("\x0F\0\0\0", 4)) << c.what;
    std::ifstream aside(status.movedTo, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(aside)),
                           std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == damaged) << c.what;
    EXPECT_TRUE(sysvars::checkHive().ok) << c.what;
  }
}

// Damage met inside a transaction, and the hive closed before anything else touches it:
// what was committed into the log before stays in the log, not copied into the damaged
// file, and the next start salvages it with the rest.
TEST_F(HiveFaultTest, HiveClosedRightAfterMeetingDamageKeepsTheFileAsItWas) {
  fillManyPages();
  const std::vector<std::pair<long, long>> leaves = leafPages();
  ASSERT_GT(leaves.size(), 20u);
  const std::string damaged = damage({leaves[leaves.size() / 2].first});
  open();
  poll.set_GRIPSIZE(11);  // committed, in the log
  {
    sysvars::HiveTransaction transaction;
    std::vector<sysvars::RegistryValue> values;
    EXPECT_FALSE(sysvars::readRegistryKey(kConfigKey, values));
  }
  sysvars::setHivePath(":memory:");
  {
    std::ifstream in(path, std::ios::binary);
    const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_TRUE(kept == damaged);
  }
  open();
  std::vector<sysvars::RegistryValue> values;
  EXPECT_TRUE(sysvars::readRegistryKey(kConfigKey, values));  // meets the damage again
  EXPECT_EQ(poll.get_GRIPSIZE(), 11);
  const sysvars::HiveStatus status = sysvars::hiveStatus();
  EXPECT_TRUE(status.salvaged);
  std::ifstream aside(status.movedTo, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(aside)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(kept == damaged);
}

}  // namespace

namespace {

// Where the damaged file cannot be moved aside (a folder even root cannot change), it is
// read as it is and never written.
TEST_F(HiveFaultTest, DamagedHiveThatCannotBeMovedAsideIsOnlyRead) {
  fillManyPages();
  const std::vector<std::pair<long, long>> leaves = leafPages();
  ASSERT_GT(leaves.size(), 20u);
  const std::string damaged = damage({leaves[leaves.size() / 2].first});
  const std::string freeze = "chattr +i '" + dir.string() + "' 2>/dev/null";
  if (std::system(freeze.c_str()) != 0) GTEST_SKIP() << "chattr is not available here";
  open();
  std::vector<sysvars::RegistryValue> values;
  sysvars::readRegistryKey(kConfigKey, values);  // meets the damaged page
  const sysvars::HiveStatus status = sysvars::hiveStatus();
  EXPECT_TRUE(status.open);
  EXPECT_TRUE(status.readOnly);
  EXPECT_FALSE(status.salvaged);
  EXPECT_NE(status.lastError.find("cannot move"), std::string::npos) << status.lastError;
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  const unsigned long failed = failedWrites();
  poll.set_GRIPSIZE(10);
  EXPECT_EQ(failedWrites(), failed + 1);
  sysvars::setHivePath(":memory:");
  std::system(("chattr -i '" + dir.string() + "'").c_str());
  std::ifstream in(path, std::ios::binary);
  const std::string kept((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(kept == damaged);
}

}  // namespace
