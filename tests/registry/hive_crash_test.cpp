// Crash consistency and concurrency of the hive file: writers killed at random moments
// (single sets and transactions of several), several writers on the same variables, and
// a reader while another process resets the profile.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/ChildProcess.h"

namespace fs = std::filesystem;

namespace {

// Profile key that each spawned writer receives right after the hive path.
const char* const kProfile = "Software\\Orka\\Profiles\\Crash";

using testing_support::Child;
using testing_support::finish;
using testing_support::run;
using testing_support::spawn;

// Each test gets its own temporary hive. Children run the writer binary through writer(); once
// they have died or exited, inspect and checkHistory read the file directly through SQLite.
class HiveCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is keyed by process id so that test processes running at the same time never
    // share a hive. remove_all first clears anything an earlier run left under the same id.
    dir = fs::temp_directory_path() / ("sysvars-crash-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    hive = (dir / "registry.sqlite3").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  // Prepends the binary, hive path and profile, so that callers pass only the command and its
  // operands. For example, {"get","OSMODE"} becomes {SYSVARS_HIVE_WRITER, hive, kProfile, "get",
  // "OSMODE"}.
  std::vector<std::string> writer(std::vector<std::string> args) const {
    args.insert(args.begin(), {SYSVARS_HIVE_WRITER, hive, kProfile});
    return args;
  }

  // Opens the hive as SQLite sees it: integrity, and the DWORD values by name.
  bool inspect(std::map<std::string, long>& values, std::string& integrity) const {
    sqlite3* db = nullptr;
    // Returns false only when the open fails. Closing the handle on failure still releases
    // whatever the failed open allocated.
    if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return false;
    }
    integrity.clear();
    // The callback appends the first column of each row. A sound file yields the single row "ok",
    // so several reported problems run together and never compare equal to "ok".
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** v, char**) {
          *static_cast<std::string*>(out) += v[0];
          return 0;
        },
        &integrity, nullptr);
    sqlite3_stmt* q = nullptr;
    // Type 4 selects the DWORD rows. If the prepare fails, q stays null, the loop reads nothing
    // and values is left as it was passed.
    sqlite3_prepare_v2(db, "SELECT name, data FROM reg_values WHERE type=4", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) {
      int32_t v = 0;
      // Data of any length other than four bytes is recorded as 0 rather than skipped.
      if (sqlite3_column_bytes(q, 1) == 4) std::memcpy(&v, sqlite3_column_blob(q, 1), 4);
      // Keyed by name alone, so rows with the same name under different keys collapse into one
      // entry, and the last row stepped wins.
      values[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))] = v;
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return true;
  }

  // The history's account of each value: every row's value before is the one the row
  // before it left, and the newest row's value after is what the hive holds. A write
  // without its row, or a row without its write, breaks the chain. Returns the problem.
  std::string checkHistory(const std::vector<std::string>& names, long* rows = nullptr) const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return "cannot open the hive";
    }
    std::string problem;
    // A NULL column reads as "(absent)", so a missing value matches a NULL before_data or
    // after_data. Bytes are taken by length, so embedded zero bytes are compared too.
    const auto blob = [](sqlite3_stmt* q, int column) {
      if (sqlite3_column_type(q, column) == SQLITE_NULL) return std::string("(absent)");
      const char* b = static_cast<const char*>(sqlite3_column_blob(q, column));
      return std::string(b ? b : "", static_cast<std::size_t>(sqlite3_column_bytes(q, column)));
    };
    for (const std::string& name : names) {
      // Stays "(absent)" when reg_values has no row for the name. The last history row must then
      // record the value as absent.
      std::string current = "(absent)";
      sqlite3_stmt* q = nullptr;
      sqlite3_prepare_v2(db, "SELECT data FROM reg_values WHERE name=?1", -1, &q, nullptr);
      sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(q) == SQLITE_ROW) current = blob(q, 0);
      sqlite3_finalize(q);
      sqlite3_prepare_v2(db,
                         "SELECT id, before_data, after_data FROM reg_history WHERE name=?1"
                         " ORDER BY id",
                         -1, &q, nullptr);
      sqlite3_bind_text(q, 1, name.c_str(), -1, SQLITE_TRANSIENT);
      std::string last;
      bool any = false;
      while (q && sqlite3_step(q) == SQLITE_ROW) {
        // The first row's before_data is never checked, because the rows before it may already
        // have been trimmed. Only the first problem found across all names is kept.
        if (any && blob(q, 1) != last && problem.empty())
          problem = name + ": row " + std::to_string(sqlite3_column_int64(q, 0)) +
                    " does not start where the row before it ended";
        last = blob(q, 2);
        any = true;
      }
      sqlite3_finalize(q);
      // For example, rows 7 (1→2) and 8 (2→3) agree with a hive holding 3. If the hive held 4, a
      // write landed without its row.
      if (any && last != current && problem.empty())
        problem = name + ": the hive holds a value no row records";
    }
    if (rows) {
      sqlite3_stmt* q = nullptr;
      // Ids 201..300 give count 100 and span 100. If row 1 survived beside rows 202..300, the
      // count is still 100 but the span is 300, so an old row outlived newer ones. An empty table
      // gives a NULL span, which reads as 0 and equals the count 0.
      sqlite3_prepare_v2(db, "SELECT count(*), max(id) - min(id) + 1 FROM reg_history", -1, &q,
                         nullptr);
      if (q && sqlite3_step(q) == SQLITE_ROW) {
        *rows = sqlite3_column_int(q, 0);
        if (sqlite3_column_int(q, 1) != *rows && problem.empty())
          problem = "the rows kept are not the newest ones";
      }
      sqlite3_finalize(q);
    }
    sqlite3_close(db);
    return problem;
  }

  fs::path dir;
  std::string hive;
};

// Both durability modes promise that a set survives the death of its process.
class HiveCrashInMode : public HiveCrash, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    HiveCrash::SetUp();
    // Set before any child is spawned. Each parameter value runs the whole suite once.
    setenv("SYSVARS_HIVE_SYNC", GetParam(), 1);  // the writers inherit it
  }
  void TearDown() override {
    // Removed so that tests run later in the same process see no mode set.
    unsetenv("SYSVARS_HIVE_SYNC");
    HiveCrash::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Sync, HiveCrashInMode, ::testing::Values("full", "normal"));

TEST_P(HiveCrashInMode, KilledWritersLoseNoAcknowledgedSetAndNoTransactionIsHalfApplied) {
  const std::vector<std::string> singles = {"OSMODE", "TREEMAX", "ANNOSCALELIMIT"};
  const std::vector<std::string> batch = {"PREVIEW_WIDTH", "PREVIEW_HEIGHT", "MTEXTOBLIQUECOLOR",
                                          "MTEXTSTACKEDCOLOR"};
  // A fixed seed repeats the same ack counts and pauses on every run, though the process timing
  // still varies.
  std::mt19937 random(20261212);
  const int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    // Rounds 2, 5, 8 and so on run the transactional writer; the others write single sets.
    const bool transactional = round % 3 == 2;
    // The count is far beyond what a round reaches, so every writer dies by the kill and never
    // finishes on its own.
    std::vector<std::string> args = {transactional ? "batch" : "stream", "100000000"};
    const auto& names = transactional ? batch : singles;
    args.insert(args.end(), names.begin(), names.end());
    Child c = spawn(writer(args));
    // Ranges from 0 to 39 acks. With 0, the kill comes without waiting for any ack, and last stays
    // -1.
    const int acks = static_cast<int>(random() % 40);
    char line[64];
    long last = -1;
    for (int n = 0; n < acks && std::fgets(line, sizeof line, c.out); ++n)
      last = std::atol(line + 4);
    // Half of the rounds wait up to 3 ms more, so the kill also lands while a set past the last
    // ack read is in progress.
    if (random() % 2) usleep(static_cast<useconds_t>(random() % 3000));
    // SIGKILL cannot be caught, so the writer runs none of its shutdown code.
    kill(c.pid, SIGKILL);
    finish(c);

    std::map<std::string, long> values;
    std::string integrity;
    ASSERT_TRUE(inspect(values, integrity)) << "round " << round;
    ASSERT_EQ(integrity, "ok") << "round " << round;
    if (transactional) {
      // All or nothing: every name of the batch carries the same generation.
      std::set<long> generations;
      for (const auto& n : batch)
        if (values.count(n)) generations.insert(values[n]);
      // Names missing from the hive are skipped, so a round that committed nothing also passes
      // here.
      ASSERT_LE(generations.size(), 1u) << "half a transaction in round " << round;
      if (last >= 0) {
        ASSERT_FALSE(generations.empty()) << "round " << round;
        // Commit `last` had returned before its ack was printed, so the hive holds that generation
        // or a later one. Earlier rounds' commits also count.
        EXPECT_GE(*generations.begin(), last) << "round " << round;
      }
    } else if (last >= 0) {
      // A later round may have written more, so present means "at least".
      const std::string& name = names[static_cast<std::size_t>(last) % names.size()];
      // operator[] inserts 0 for a missing name, so a lost value fails this check whenever last is
      // above 0.
      EXPECT_GE(values[name], last) << name << " lost in round " << round;
    }
  }
  RecordProperty("kill_rounds", rounds);
}

TEST_F(HiveCrash, KilledWritersLeaveNoRowWithoutItsWriteAndNoWriteWithoutItsRow) {
  const std::vector<std::string> singles = {"OSMODE", "TREEMAX", "ANNOSCALELIMIT"};
  const std::vector<std::string> batch = {"PREVIEW_WIDTH", "PREVIEW_HEIGHT"};
  std::vector<std::string> all = singles;
  all.insert(all.end(), batch.begin(), batch.end());
  std::mt19937 random(20261213);
  const int rounds = 150;
  for (int round = 0; round < rounds; ++round) {
    // Round % 3 picks the writer: 0 is stream, 1 is settled-stream and 2 is batch.
    const bool transactional = round % 3 == 2;
    // Single sets alternate between a fresh writer and one that records as a
    // long-running host does.
    std::vector<std::string> args = {transactional    ? "batch"
                                     : round % 3 == 1 ? "settled-stream"
                                                      : "stream",
                                     "100000000"};
    const auto& names = transactional ? batch : singles;
    args.insert(args.end(), names.begin(), names.end());
    Child c = spawn(writer(args));
    const int acks = static_cast<int>(random() % 40);
    char line[64];
    // The acks only pace the kill; this test checks the history chain, not the values.
    for (int n = 0; n < acks && std::fgets(line, sizeof line, c.out); ++n) {
    }
    if (random() % 2) usleep(static_cast<useconds_t>(random() % 3000));
    kill(c.pid, SIGKILL);
    finish(c);
    std::map<std::string, long> values;
    std::string integrity;
    ASSERT_TRUE(inspect(values, integrity)) << "round " << round;
    ASSERT_EQ(integrity, "ok") << "round " << round;
    // All five names are checked every round, whichever writer ran, so damage left by an earlier
    // round keeps failing.
    const std::string problem = checkHistory(all);
    ASSERT_EQ(problem, "") << "round " << round;
  }
  RecordProperty("kill_rounds", rounds);
}

TEST_F(HiveCrash, HistoryStaysBoundedAndWholeUnderManyWriters) {
  ::setenv("SYSVARS_HISTORY_MAX", "100", 1);  // the children inherit it
  // The hive exists before the four writers start, so they do not all create it at once.
  Child create = spawn(writer({"get", "OSMODE"}));
  ASSERT_EQ(finish(create), 0);
  std::vector<Child> children;
  // Half of them record as a long-running host does.
  for (int w = 0; w < 4; ++w)
    children.push_back(
        spawn(writer({w % 2 ? "settled-stream" : "stream", "250", "OSMODE", "TREEMAX"})));
  // An exit code of 2 means the writer saw a write fail.
  for (Child& c : children) EXPECT_EQ(finish(c), 0) << "a write was not saved";
  ::unsetenv("SYSVARS_HISTORY_MAX");
  std::map<std::string, long> values;
  std::string integrity;
  ASSERT_TRUE(inspect(values, integrity));
  EXPECT_EQ(integrity, "ok");
  long rows = 0;
  // rows counts the whole history table, which includes the settle writes of the settled-stream
  // writers, not only these two names.
  EXPECT_EQ(checkHistory({"OSMODE", "TREEMAX"}, &rows), "");
  EXPECT_GE(rows, 100);
  // The history must keep at least the cap of 100 rows and may run past it by at most 16.
  EXPECT_LE(rows, 100 + 16);
}

TEST_F(HiveCrash, WritersOnTheSameVariablesAllLand) {
  Child create = spawn(writer({"get", "OSMODE"}));
  ASSERT_EQ(finish(create), 0);
  std::vector<Child> children;
  // All four writers run the identical stream, so the final values do not depend on which writer
  // finished last.
  for (int w = 0; w < 4; ++w)
    children.push_back(spawn(writer({"stream", "250", "OSMODE", "TREEMAX"})));
  for (Child& c : children) EXPECT_EQ(finish(c), 0) << "a write was not saved";
  std::map<std::string, long> values;
  std::string integrity;
  ASSERT_TRUE(inspect(values, integrity));
  EXPECT_EQ(integrity, "ok");
  // Each writer's last values are 248 and 249; whichever landed last, nothing is torn.
  EXPECT_EQ(values["OSMODE"], 248);
  EXPECT_EQ(values["TREEMAX"], 249);
}

TEST_F(HiveCrash, ReaderNeverSeesATornValueWhileAnotherProcessResets) {
  const std::string path(3000, 'p');  // longer than one page of the hive
  // Stored before the reader starts, so its first reads find the long path.
  Child set = spawn(writer({"setstring", "SRCHPATH", path}));
  ASSERT_EQ(finish(set), 0);
  // Each of the 300 reads must equal the path or the empty string, which is the default.
  Child reader = spawn(writer({"watch", "300", "SRCHPATH", path, ""}));
  // Twenty resets run while the reader is reading.
  Child resetter = spawn(writer({"reset", "20"}));
  EXPECT_EQ(finish(resetter), 0);
  EXPECT_EQ(finish(reader), 0) << "a read was neither the value nor the default";
}

}  // namespace
