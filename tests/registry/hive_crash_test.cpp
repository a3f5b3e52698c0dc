// Crash consistency and concurrency of the hive file: writers killed at random moments
// (single sets and transactions of several), several writers on the same variables, and
// a reader while another process resets the profile.
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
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

const char* const kProfile = "Software\\Orka\\Profiles\\Crash";

using testing_support::Child;
using testing_support::finish;
using testing_support::run;
using testing_support::spawn;

class HiveCrash : public ::testing::Test {
 protected:
  void SetUp() override {
    dir = fs::temp_directory_path() / ("sysvars-crash-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    hive = (dir / "registry.sqlite3").string();
  }
  void TearDown() override { fs::remove_all(dir); }

  std::vector<std::string> writer(std::vector<std::string> args) const {
    args.insert(args.begin(), {SYSVARS_HIVE_WRITER, hive, kProfile});
    return args;
  }

  // Opens the hive as SQLite sees it: integrity, and the DWORD values by name.
  bool inspect(std::map<std::string, long>& values, std::string& integrity) const {
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
      sqlite3_close(db);
      return false;
    }
    integrity.clear();
    sqlite3_exec(
        db, "PRAGMA integrity_check",
        [](void* out, int, char** v, char**) {
          *static_cast<std::string*>(out) += v[0];
          return 0;
        },
        &integrity, nullptr);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT name, data FROM reg_values WHERE type=4", -1, &q, nullptr);
    while (q && sqlite3_step(q) == SQLITE_ROW) {
      int32_t v = 0;
      if (sqlite3_column_bytes(q, 1) == 4) std::memcpy(&v, sqlite3_column_blob(q, 1), 4);
      values[reinterpret_cast<const char*>(sqlite3_column_text(q, 0))] = v;
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return true;
  }

  fs::path dir;
  std::string hive;
};

// Both durability modes promise that a set survives the death of its process.
class HiveCrashInMode : public HiveCrash, public ::testing::WithParamInterface<const char*> {
 protected:
  void SetUp() override {
    HiveCrash::SetUp();
    setenv("SYSVARS_HIVE_SYNC", GetParam(), 1);  // the writers inherit it
  }
  void TearDown() override {
    unsetenv("SYSVARS_HIVE_SYNC");
    HiveCrash::TearDown();
  }
};

INSTANTIATE_TEST_SUITE_P(Sync, HiveCrashInMode, ::testing::Values("full", "normal"));

TEST_P(HiveCrashInMode, KilledWritersLoseNoAcknowledgedSetAndNoTransactionIsHalfApplied) {
  const std::vector<std::string> singles = {"OSMODE", "TREEMAX", "ANNOSCALELIMIT"};
  const std::vector<std::string> batch = {"PREVIEW_WIDTH", "PREVIEW_HEIGHT", "MTEXTOBLIQUECOLOR",
                                          "MTEXTSTACKEDCOLOR"};
  std::mt19937 random(20261212);
  const int rounds = 300;
  for (int round = 0; round < rounds; ++round) {
    const bool transactional = round % 3 == 2;
    std::vector<std::string> args = {transactional ? "batch" : "stream", "100000000"};
    const auto& names = transactional ? batch : singles;
    args.insert(args.end(), names.begin(), names.end());
    Child c = spawn(writer(args));
    const int acks = static_cast<int>(random() % 40);
    char line[64];
    long last = -1;
    for (int n = 0; n < acks && std::fgets(line, sizeof line, c.out); ++n)
      last = std::atol(line + 4);
    if (random() % 2) usleep(static_cast<useconds_t>(random() % 3000));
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
      ASSERT_LE(generations.size(), 1u) << "half a transaction in round " << round;
      if (last >= 0) {
        ASSERT_FALSE(generations.empty()) << "round " << round;
        EXPECT_GE(*generations.begin(), last) << "round " << round;
      }
    } else if (last >= 0) {
      // A later round may have written more, so present means "at least".
      const std::string& name = names[static_cast<std::size_t>(last) % names.size()];
      EXPECT_GE(values[name], last) << name << " lost in round " << round;
    }
  }
  RecordProperty("kill_rounds", rounds);
}

TEST_F(HiveCrash, WritersOnTheSameVariablesAllLand) {
  Child create = spawn(writer({"get", "OSMODE"}));
  ASSERT_EQ(finish(create), 0);
  std::vector<Child> children;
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
  Child set = spawn(writer({"setstring", "SRCHPATH", path}));
  ASSERT_EQ(finish(set), 0);
  Child reader = spawn(writer({"watch", "300", "SRCHPATH", path, ""}));
  Child resetter = spawn(writer({"reset", "20"}));
  EXPECT_EQ(finish(resetter), 0);
  EXPECT_EQ(finish(reader), 0) << "a read was neither the value nor the default";
}

}  // namespace
