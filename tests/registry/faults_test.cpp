// Storage faults beneath the hive: a full disk, failing writes, syncs and checkpoints, a
// read-only file or folder, a folder that cannot be made, a hive locked or changed by
// another process, damaged pages. In each case the store keeps the value, announces it,
// counts it as not saved, never writes a default over what the hive holds, and the hive
// opens afterwards with every earlier value.
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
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

namespace {

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Something at the hive's path that is no file: SQLite would block for ever on a FIFO.
// It is refused at once, and left as it is.
TEST_F(HiveFaultTest, PathThatIsNotAFileIsRefusedAtOnce) {
  sysvars::setHivePath(":memory:");
  const std::string fifo = (dir / "fifo").string(), folder = (dir / "folder").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  fs::create_directory(folder);
  const struct {
    std::string path;
    const char* kind;
  } cases[] = {{fifo, "a FIFO"}, {folder, "a folder"}, {"/dev/null", "a device"}};
  for (const auto& c : cases) {
    sysvars::setHivePath(c.path);
    IOrkaRegVarPoll::InitializePoll(kProfile);
    const sysvars::HiveStatus status = sysvars::hiveStatus();
    EXPECT_FALSE(status.open) << c.path;
    EXPECT_NE(status.lastError.find(c.kind), std::string::npos) << status.lastError;
    EXPECT_EQ(poll.get_GRIPSIZE(), 5) << c.path;
    const sysvars::HiveCheck check = sysvars::checkHive();
    EXPECT_FALSE(check.ok) << c.path;
    EXPECT_FALSE(sysvars::hiveStatus().movedAside) << c.path;
  }
  EXPECT_TRUE(fs::is_fifo(fifo));
  EXPECT_TRUE(fs::is_directory(folder));
}

// Damage to the file's header or schema that SQLite reports as something else (a file
// too new to write, a logic error): found at open, salvaged, never called read-only.
TEST_F(HiveFaultTest, DamagedHeaderOrSchemaIsSalvagedLikeAnyDamage) {
  struct Case {
    const char* what;
    long offset;  // a header byte to change, or -1
    char byte;
    const char* sql;  // or a statement past the store
    bool valuesKept;
  };
  const Case cases[] = {{"write version 3", 18, 3, nullptr, true},
                        {"read version 9", 19, 9, nullptr, true},
                        {"schema format 9", 47, 9, nullptr, true},
                        {"values table dropped", -1, 0, "DROP TABLE reg_values", false},
                        {"keys table dropped", -1, 0, "DROP TABLE reg_keys", true}};
  for (const Case& c : cases) {
    fillManyPages();
    if (c.sql) otherExec(c.sql);
    std::string damaged = readFile(path);
    if (c.offset >= 0) {
      damaged[static_cast<std::size_t>(c.offset)] = c.byte;
      std::ofstream(path, std::ios::binary | std::ios::trunc) << damaged;
    }
    open();
    const unsigned long failed = failedWrites();
    if (c.valuesKept) {
      EXPECT_EQ(poll.get_GRIPSIZE(), 9) << c.what;
    }
    const sysvars::HiveStatus status = sysvars::hiveStatus();
    EXPECT_TRUE(status.open) << c.what;
    EXPECT_FALSE(status.readOnly) << c.what;
    EXPECT_TRUE(status.salvaged) << c.what;
    ASSERT_TRUE(status.movedAside) << c.what << ": " << status.lastError;
    EXPECT_TRUE(readFile(status.movedTo) == damaged) << c.what;
    poll.set_GRIPSIZE(12);
    EXPECT_EQ(failedWrites(), failed) << c.what << ": " << sysvars::hiveStatus().lastError;
    EXPECT_EQ(storedBytes("GRIPSIZE"), std::string("\x0C\0\0\0", 4)) << c.what;
    EXPECT_TRUE(sysvars::checkHive().ok) << c.what;
  }
}

// Changes committed in the log but not yet copied into the file, when the log's header
// is damaged: SQLite would take the log for empty and delete it. It is kept aside byte
// for byte, and where its frames still agree with each other they are recovered.
TEST_F(HiveFaultTest, LogWithADamagedHeaderIsKeptAndItsChangesRecovered) {
  struct Case {
    const char* what;
    bool framesToo;  // the first frame damaged as well: nothing can be rebuilt
  };
  for (const Case c : {Case{"header zeroed", false}, Case{"header and first frame", true}}) {
    sysvars::setHivePath(":memory:");
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    sqlite3_exec(db, "PRAGMA wal_autocheckpoint=0", nullptr, nullptr, nullptr);
    for (const char* value : {"X'4D000000'", "X'09000000'", "X'4D000000'"})  // 77, 9, 77
      ASSERT_EQ(sqlite3_exec(db,
                             (std::string("UPDATE reg_values SET data=") + value +
                              " WHERE name_fold='GRIPSIZE'")
                                 .c_str(),
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
    sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    sqlite3_close(db);
    std::string wal = readFile(path + "-wal");
    ASSERT_GT(wal.size(), 32u + 24 + 4096);
    std::fill(wal.begin(), wal.begin() + 32, '\0');
    if (c.framesToo) wal[32 + 24 + 100] ^= 0x55;
    std::ofstream(path + "-wal", std::ios::binary | std::ios::trunc) << wal;

    open();
    EXPECT_EQ(poll.get_GRIPSIZE(), c.framesToo ? 9 : 77) << c.what;
    const sysvars::HiveStatus status = sysvars::hiveStatus();
    ASSERT_EQ(status.notes.size(), 1u) << c.what;
    const std::string& note = status.notes[0];
    EXPECT_NE(note.find(c.framesToo ? "could not be recovered" : "3 committed transactions"),
              std::string::npos)
        << note;
    const std::string keptAt = note.substr(note.find("kept as ") + 8);
    EXPECT_TRUE(readFile(keptAt.substr(0, keptAt.find(';'))) == wal) << note;
    poll.set_GRIPSIZE(13);
    sysvars::setHivePath(":memory:");
    open();
    EXPECT_EQ(poll.get_GRIPSIZE(), 13) << c.what;
    EXPECT_TRUE(sysvars::hiveStatus().notes.empty()) << c.what;
    poll.set_GRIPSIZE(9);
  }
}

// A full disk: the hive cannot grow its index beside the log, so a writer cannot open
// it. It is read as stored, and every set says the disk is full.
TEST_F(HiveFaultTest, HiveOnAFullDiskIsReadAndSaysSo) {
  sysvars::setHivePath(":memory:");  // closed: the next opener builds the index afresh
  faults::arm(faults::Target::kAny, faults::Operation::kShmGrow, SQLITE_FULL);
  open();
  const sysvars::HiveStatus status = sysvars::hiveStatus();
  EXPECT_TRUE(status.open);
  EXPECT_TRUE(status.readOnly);
  EXPECT_FALSE(status.movedAside);
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  EXPECT_EQ(poll.get_BASEFILE(), L"kept.dwt");
  EXPECT_TRUE(sysvars::checkHive().ok);
  const unsigned long failed = failedWrites();
  poll.set_GRIPSIZE(14);
  EXPECT_EQ(failedWrites(), failed + 1);
  EXPECT_NE(sysvars::hiveStatus().lastError.find("is full"), std::string::npos)
      << sysvars::hiveStatus().lastError;
  EXPECT_EQ(sysvars::hiveStatus().lastError.find("read-only"), std::string::npos);
  expectIntactWithEarlierValues();
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
}

// Interior pages whose child pointers are broken hide every leaf from SQLite, while every
// row is still whole (a WITHOUT ROWID table keeps rows in interior cells too). The page
// reader must bring back every one of them, the first and last cell of each page
// included.
TEST_F(HiveFaultTest, PageReaderBringsBackEveryRowOfWholePages) {
  fillManyPages();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* stmt = nullptr;
  sqlite3_prepare_v2(db,
                     "SELECT pageno FROM dbstat WHERE name='reg_values' AND pagetype='internal'",
                     -1, &stmt, nullptr);
  std::vector<long> interior;
  while (sqlite3_step(stmt) == SQLITE_ROW) interior.push_back(sqlite3_column_int64(stmt, 0));
  sqlite3_finalize(stmt);
  sqlite3_close(db);
  ASSERT_FALSE(interior.empty());
  std::string file = readFile(path);
  const auto pointTo = [&](std::size_t at) {  // a page the file does not have
    for (int i = 0; i < 4; ++i) file[at + i] = static_cast<char>(0x7F);
  };
  for (long p : interior) {
    const std::size_t page = static_cast<std::size_t>(p - 1) * 4096;
    const auto* h = reinterpret_cast<const unsigned char*>(file.data() + page);
    const std::size_t cells = h[3] << 8 | h[4];
    pointTo(page + 8);  // the right-most child
    for (std::size_t i = 0; i < cells; ++i) pointTo(page + (h[12 + 2 * i] << 8 | h[13 + 2 * i]));
  }
  std::ofstream(path, std::ios::binary | std::ios::trunc) << file;
  open();
  std::vector<sysvars::RegistryValue> values;
  EXPECT_TRUE(sysvars::readRegistryKey(kConfigKey, values));
  ASSERT_TRUE(sysvars::hiveStatus().salvaged);
  EXPECT_EQ(values.size(), static_cast<std::size_t>(kRows + 2));
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
}

}  // namespace

namespace {

// A damaged divider key in an interior page sends lookups of GRIPSIZE to another leaf:
// the set lands there as a second copy, while the first stays where a page scan meets it
// first. Salvage keeps the newest: the change history's, else the index's.
TEST_F(HiveFaultTest, SalvageKeepsTheNewestOfTwoCopies) {
  for (const bool withHistory : {true, false}) {
    fillManyPages();
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "SELECT rootpage FROM sqlite_master WHERE name='reg_values'", -1, &stmt,
                       nullptr);
    ASSERT_EQ(sqlite3_step(stmt), SQLITE_ROW);
    const long root = sqlite3_column_int64(stmt, 0);
    sqlite3_finalize(stmt);
    sqlite3_close(db);
    if (!withHistory) {
      otherExec("DROP TABLE reg_history");
      ::setenv("SYSVARS_HISTORY_MAX", "0", 1);
    }
    // The root's first divider, "N0...." made "A0....": GRIPSIZE now sorts after it.
    std::string file = readFile(path);
    const std::size_t page = static_cast<std::size_t>(root - 1) * 4096;
    const auto* h = reinterpret_cast<const unsigned char*>(file.data() + page);
    ASSERT_EQ(h[0], 0x02);
    const std::size_t cell = page + (h[12] << 8 | h[13]);
    const std::size_t name = file.find("CONFIGN0", cell) + 6;
    ASSERT_LT(name, page + 4096);
    file[name] = 'A';
    std::ofstream(path, std::ios::binary | std::ios::trunc) << file;

    open();
    poll.set_GRIPSIZE(200);  // not found where the index leads: a second row
    EXPECT_EQ(poll.get_GRIPSIZE(), 200);
    // A text the history keeps only as its size and digest, the same way.
    const std::wstring large(3000, L'x');
    if (withHistory) poll.set_BASEFILE(OdString(large));
    EXPECT_FALSE(sysvars::checkHive().ok);
    const sysvars::HiveStatus status = sysvars::hiveStatus();
    ASSERT_TRUE(status.salvaged) << withHistory;
    EXPECT_EQ(storedBytes("GRIPSIZE"), std::string("\xC8\0\0\0", 4)) << withHistory;
    ASSERT_EQ(status.notes.size(), withHistory ? 2u : 1u);
    for (const std::string& note : status.notes)
      EXPECT_NE(note.find(withHistory ? "change history" : "index"), std::string::npos) << note;
    EXPECT_NE(status.notes.back().find("(9, 200)"), std::string::npos) << status.notes.back();
    if (withHistory) {
      std::string utf16;
      for (wchar_t ch : large + L'\0') utf16 += {static_cast<char>(ch), '\0'};
      EXPECT_TRUE(storedBytes("BASEFILE") == utf16) << status.notes[0];
    }
    ::unsetenv("SYSVARS_HISTORY_MAX");
  }
}

}  // namespace
