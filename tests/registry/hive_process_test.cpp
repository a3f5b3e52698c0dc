// The hive file shared by processes: persistence across processes, concurrent writers,
// a writer killed in the middle of a stream, and a file that is not a hive.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// Profile key that each spawned writer receives right after the hive path.
const char* const kProfile = "Software\\Orka\\Profiles\\Test";

using testing_support::Child;
using testing_support::finish;
using testing_support::run;
using testing_support::spawn;

class HiveFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Adding the test name keeps each test's files apart, even within one process.
    dir = fs::temp_directory_path() /
          ("sysvars-hive-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    // The "nested" folder is not created here, so the first writer must create it.
    hive = (dir / "nested" / "registry.sqlite3").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> writer(std::vector<std::string> args) const {
    args.insert(args.begin(), {SYSVARS_HIVE_WRITER, hive, kProfile});
    return args;
  }
  // Runs a child process and parses what it prints. std::stol throws if the child prints nothing
  // numeric, which fails the test.
  long get(const std::string& name) const { return std::stol(run(writer({"get", name}))); }
  // Returns an empty string when the file cannot be opened, so a missing hive never compares equal
  // to "ok".
  std::string integrity() const {
    sqlite3* db = nullptr;
    std::string result;
    if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
      sqlite3_exec(
          db, "PRAGMA integrity_check",
          [](void* out, int, char** values, char**) {
            *static_cast<std::string*>(out) += values[0] ? values[0] : "";
            return 0;
          },
          &result, nullptr);
    }
    sqlite3_close(db);
    return result;
  }

  fs::path dir;
  std::string hive;
};

TEST_F(HiveFile, ValueSetByOneProcessIsReadByTheNext) {
  int code = -1;
  EXPECT_EQ(run(writer({"set", "OSMODE", "-77", "GRIPSIZE", "12"}), &code), "ok\n");
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(fs::exists(hive)) << "the folder is created";
  EXPECT_EQ(get("OSMODE"), -77);
  EXPECT_EQ(get("GRIPSIZE"), 12);
  // PICKBOX is never set, so 3 comes from its default.
  EXPECT_EQ(get("PICKBOX"), 3);
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(HiveFile, ConcurrentWritersLoseNothing) {
  const std::vector<std::vector<std::string>> sets = {
      {"OSMODE", "TREEMAX"}, {"PREVIEW_HEIGHT", "PREVIEW_WIDTH"}, {"MTEXTOBLIQUECOLOR"}};
  // The hive is created before the three writers start, so they do not race to create it.
  run(writer({"get", "OSMODE"}));  // create the hive first
  std::vector<Child> children;
  for (const auto& names : sets) {
    std::vector<std::string> args = {"stream", "300"};
    args.insert(args.end(), names.begin(), names.end());
    children.push_back(spawn(writer(args)));
  }
  for (Child& c : children) EXPECT_EQ(finish(c), 0) << "a write was refused";
  // Each writer's last values: i = 299, 298 for two names; 299 for one.
  EXPECT_EQ(get("TREEMAX"), 299);
  EXPECT_EQ(get("OSMODE"), 298);
  EXPECT_EQ(get("PREVIEW_WIDTH"), 299);
  EXPECT_EQ(get("PREVIEW_HEIGHT"), 298);
  EXPECT_EQ(get("MTEXTOBLIQUECOLOR"), 299);
  EXPECT_EQ(integrity(), "ok");
}

TEST_F(HiveFile, KilledWriterKeepsEveryAcknowledgedSet) {
  const std::vector<std::string> names = {"OSMODE", "TREEMAX", "ANNOSCALELIMIT"};
  std::mt19937 random(12345);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::string> args = {"stream", "1000000"};
    args.insert(args.end(), names.begin(), names.end());
    Child c = spawn(writer(args));
    // Reads between 5 and 204 acks before the kill.
    const int acksBeforeKill = 5 + static_cast<int>(random() % 200);
    std::map<std::string, long> acked;
    char line[64];
    for (int n = 0; n < acksBeforeKill && std::fgets(line, sizeof line, c.out); ++n) {
      long i = std::atol(line + 4);
      // Acks arrive in increasing order, so each name keeps the latest acknowledged i. For
      // example, ack 7 gives 7 % 3 = 1, so TREEMAX maps to 7.
      acked[names[static_cast<std::size_t>(i) % names.size()]] = i;
    }
    kill(c.pid, SIGKILL);
    finish(c);
    ASSERT_EQ(integrity(), "ok") << "round " << round;
    for (const auto& [name, value] : acked)
      EXPECT_GE(get(name), value) << name << " lost in round " << round;
  }
}

// One process finds the hive damaged and moves it aside while others have it open and
// write: each of their acknowledged sets is in the hive at the path afterwards, and the
// file moved aside takes nothing more.
TEST_F(HiveFile, RepairByOneProcessLosesNoOtherProcessesSet) {
  const std::vector<std::vector<std::string>> names = {{"TREEMAX", "OSMODE"}, {"ANNOSCALELIMIT"}};
  for (int round = 0; round < 3; ++round) {
    // Each round starts from a fresh folder and a fresh hive.
    fs::remove_all(dir);
    run(writer({"get", "OSMODE"}));
    {
      sqlite3* db = nullptr;
      ASSERT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
      // Rows over many pages, after the writers' own, and one leaf among them damaged.
      ASSERT_EQ(sqlite3_exec(db,
                             "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i+1 FROM n"
                             " WHERE i<3000) INSERT INTO reg_values SELECT"
                             " 'SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG', printf('Z%05d', i),"
                             " printf('Z%05d', i), 3, zeroblob(20) FROM n",
                             nullptr, nullptr, nullptr),
                SQLITE_OK);
      sqlite3_stmt* q = nullptr;
      // The dbstat table lists the pages of reg_values. OFFSET 5 picks the sixth-highest leaf
      // page.
      sqlite3_prepare_v2(db,
                         "SELECT pageno FROM dbstat WHERE name='reg_values' AND pagetype='leaf'"
                         " ORDER BY pageno DESC LIMIT 1 OFFSET 5",
                         -1, &q, nullptr);
      ASSERT_EQ(sqlite3_step(q), SQLITE_ROW);
      const long page = sqlite3_column_int64(q, 0);
      sqlite3_finalize(q);
      // The connection is closed before the bytes are overwritten, so it holds no pages that would
      // be written back over the damage.
      sqlite3_close(db);
      std::fstream file(hive, std::ios::in | std::ios::out | std::ios::binary);
      // Pages are numbered from 1, so page n starts at (n - 1) * 4096. The write begins past the
      // leaf page's 8-byte header. The stream is flushed when it leaves this block, before any
      // writer starts.
      file.seekp((page - 1) * 4096 + 8);
      file << std::string(400, '\x5A');
    }
    std::vector<Child> writers;
    for (const auto& group : names) {
      std::vector<std::string> args = {"stream", "400"};
      args.insert(args.end(), group.begin(), group.end());
      writers.push_back(spawn(writer(args)));
    }
    char line[64];
    // Waits for 50 acks from each writer, so every writer has the hive open and has written before
    // the check moves it.
    for (Child& c : writers)
      for (int n = 0; n < 50 && std::fgets(line, sizeof line, c.out); ++n) {
      }
    // Prints "whole", or the path the damaged file was moved to followed by a newline.
    const std::string moved = run(writer({"check"}));
    ASSERT_NE(moved, "whole\n") << "round " << round;
    for (Child& c : writers) EXPECT_EQ(finish(c), 0) << "a set was not saved, round " << round;
    // With {"TREEMAX","OSMODE"}, the last set, i = 399, goes to index 1 (OSMODE), and i = 398 goes
    // to TREEMAX.
    EXPECT_EQ(get("TREEMAX"), 398) << "round " << round;
    EXPECT_EQ(get("OSMODE"), 399) << "round " << round;
    EXPECT_EQ(get("ANNOSCALELIMIT"), 399) << "round " << round;
    EXPECT_EQ(integrity(), "ok");
    // Drops the trailing newline.
    const std::string movedTo = moved.substr(0, moved.size() - 1);
    for (const std::string& file : {movedTo, movedTo + "-wal"}) {
      // Compares each moved file with the copy taken when it was moved. If a file is absent, both
      // reads are empty and compare equal.
      std::ifstream now(file, std::ios::binary), then(file + ".as-moved", std::ios::binary);
      const std::string a((std::istreambuf_iterator<char>(now)), std::istreambuf_iterator<char>());
      const std::string b((std::istreambuf_iterator<char>(then)), std::istreambuf_iterator<char>());
      EXPECT_TRUE(a == b) << file << " changed after it was moved aside, round " << round;
    }
  }
}

TEST_F(HiveFile, FileThatIsNotAHiveIsMovedAsideNotOverwritten) {
  fs::create_directories(fs::path(hive).parent_path());
  const std::string garbage(5000, 'x');
  // 5000 bytes that are not a database.
  std::ofstream(hive) << garbage;
  EXPECT_EQ(get("GRIPSIZE"), 5);  // runs on defaults
  std::vector<fs::path> aside;
  for (const auto& e : fs::directory_iterator(fs::path(hive).parent_path()))
    if (e.path().filename().string().rfind("registry.sqlite3.corrupt-", 0) == 0)
      aside.push_back(e.path());
  ASSERT_EQ(aside.size(), 1u);
  std::ifstream kept(aside[0]);
  std::string content((std::istreambuf_iterator<char>(kept)), std::istreambuf_iterator<char>());
  // The moved file holds the original bytes, untouched.
  EXPECT_EQ(content, garbage);
  EXPECT_EQ(integrity(), "ok");
  // The replacement hive accepts writes.
  EXPECT_EQ(run(writer({"set", "GRIPSIZE", "9"})), "ok\n");
  EXPECT_EQ(get("GRIPSIZE"), 9);
}

TEST_F(HiveFile, ForeignDatabaseIsNotTakenForAHive) {
  fs::create_directories(fs::path(hive).parent_path());
  sqlite3* db = nullptr;
  // A valid SQLite file that lacks the hive's tables.
  ASSERT_EQ(sqlite3_open(hive.c_str(), &db), SQLITE_OK);
  sqlite3_exec(db, "CREATE TABLE notes(text); INSERT INTO notes VALUES('keep me')", nullptr,
               nullptr, nullptr);
  sqlite3_close(db);
  EXPECT_EQ(get("GRIPSIZE"), 5);
  int moved = 0;
  for (const auto& e : fs::directory_iterator(fs::path(hive).parent_path()))
    moved += e.path().filename().string().find(".corrupt-") != std::string::npos;
  EXPECT_EQ(moved, 1);
}

}  // namespace
