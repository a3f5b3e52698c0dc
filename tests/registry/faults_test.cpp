// Storage faults beneath the hive: a full disk, failing writes, syncs and checkpoints, a
// read-only file, a folder that cannot be made, a hive locked by another process. In
// each case the store keeps the value, announces it, counts it as not saved, and the
// hive opens afterwards with every earlier value.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "registry/FaultVfs.h"
#include "registry/RegistryFixture.h"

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
  poll.set_GRIPSIZE(12);
  EXPECT_EQ(poll.get_GRIPSIZE(), 12);
  EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed + 1);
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

}  // namespace
