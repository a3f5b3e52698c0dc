// The hive's change history: one row per change with the value before and after, the
// writer and the cause; none for defaults written back; bounded; and a damaged history
// never costs a write.
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <tuple>

#if !defined(_WIN32)
#include <sqlite3.h>
#include <unistd.h>
#endif

#include "platform/os/HiveHistory.h"
#include "registry/RegistryFixture.h"
#include "sysvars/History.h"
#include "sysvars/Profile.h"

namespace {

using sysvars::ChangeCause;
using sysvars::HistoryEntry;

#if !defined(_WIN32)

std::vector<HistoryEntry> history(const OdString& key = kConfigKey) {
  sysvars::HistoryQuery q;
  q.key = key;
  std::vector<HistoryEntry> rows;
  EXPECT_TRUE(sysvars::readHistory(q, rows)) << sysvars::hiveStatus().historyProblem;
  return rows;
}

// The bytes the hive holds, as the registry stores them (strings as UTF-16LE).
std::vector<unsigned char> storedBytes(const OdChar* name) {
  std::vector<sysvars::RegistryValue> values;
  sysvars::readRegistryKey(kConfigKey, values);
  for (const auto& v : values)
    if (v.name.iCompare(name) == 0) return v.data;
  return {};
}

class HistoryTest : public RegistryTest {};

TEST_F(HistoryTest, EveryFamilyAndCauseRecordsBeforeAfterWriterAndCause) {
  struct Family {
    const OdChar* name;
    OdUInt32 type;
    std::function<void(COrkaRegVarPoll&, int)> set;  // a value that differs for each n
  };
  const Family families[] = {
      {L"GRIPSIZE", 4, [](COrkaRegVarPoll& p, int n) { p.set_GRIPSIZE(10 + n); }},
      {L"LWDISPSCALE", 3, [](COrkaRegVarPoll& p, int n) { p.set_LWDISPSCALE(0.2 + n / 100.0); }},
      {L"BASEFILE", 1,
       [](COrkaRegVarPoll& p, int n) {
         p.set_BASEFILE(OdString(L"t") + OdString(std::to_wstring(n)));
       }},
      {L"INSPOINT", 3, [](COrkaRegVarPoll& p, int n) { p.set_INSPOINT(OdGePoint3d(n, 2, 3)); }},
      {L"WNDSMAIN", 3, [](COrkaRegVarPoll& p, int n) { p.set_WNDSMAIN(OdGePoint2d(n, 600)); }},
      {L"GRIPCOLOR", 4,
       [](COrkaRegVarPoll& p, int n) {
         OdCmColor c;
         c.setRGB(static_cast<OdUInt8>(n), 1, 2);
         p.set_GRIPCOLOR(c);
       }},
  };
  const ChangeCause causes[] = {ChangeCause::kSet,     ChangeCause::kImport, ChangeCause::kReset,
                                ChangeCause::kProfile, ChangeCause::kPolicy, ChangeCause::kUndo};
  int n = 0;
  for (const Family& f : families) {
    std::vector<unsigned char> previous;  // absent before the first write
    bool present = false;
    for (ChangeCause cause : causes) {
      ++n;
      {
        sysvars::HistoryCause scope(cause);
        f.set(poll, n);
      }
      const std::vector<HistoryEntry> rows = history();
      ASSERT_FALSE(rows.empty()) << f.name;
      const HistoryEntry& e = rows.front();
      EXPECT_EQ(e.name, f.name);
      EXPECT_EQ(e.key, OdString(kConfigKey));
      EXPECT_EQ(e.cause, cause) << f.name << " " << sysvars::changeCauseName(cause);
      EXPECT_EQ(e.before.present, present) << f.name;
      EXPECT_EQ(e.before.data, previous) << f.name;
      ASSERT_TRUE(e.after.present);
      EXPECT_EQ(e.after.type, f.type);
      EXPECT_EQ(e.after.data, storedBytes(f.name)) << f.name;
      EXPECT_EQ(e.pid, static_cast<long>(getpid()));
      EXPECT_EQ(e.writer, "registry_tests");
      EXPECT_GT(e.timeMicros, 1700000000LL * 1000000);
      previous = e.after.data;
      present = true;
    }
  }
  // Newest first, one row per change.
  const std::vector<HistoryEntry> rows = history();
  ASSERT_EQ(rows.size(), std::size(families) * std::size(causes));
  for (std::size_t i = 1; i < rows.size(); ++i) EXPECT_GT(rows[i - 1].id, rows[i].id);
  EXPECT_TRUE(sysvars::hiveStatus().history);
}

TEST_F(HistoryTest, DefaultsWrittenBackAndUnchangedWritesLeaveNoRow) {
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);  // the default is written back
  EXPECT_EQ(readRaw(kConfigKey, L"GRIPSIZE").status, sysvars::os::kRegOk);
  EXPECT_TRUE(history().empty());
  const OdString key(kConfigKey);
  sysvars::RegistryValue v{L"GRIPSIZE", 4, {5, 0, 0, 0}};
  ASSERT_TRUE(sysvars::writeRegistryValue(key, v));  // the same bytes again
  EXPECT_TRUE(history().empty());
  poll.set_GRIPSIZE(7);
  std::vector<HistoryEntry> rows = history();
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].before.data, (std::vector<unsigned char>{5, 0, 0, 0}));
  EXPECT_EQ(rows[0].after.data, (std::vector<unsigned char>{7, 0, 0, 0}));
  // A deletion is a change to "absent"; deleting what is not there is none.
  ASSERT_TRUE(sysvars::deleteRegistryValue(key, L"gripsize"));
  ASSERT_TRUE(sysvars::deleteRegistryValue(key, L"gripsize"));
  rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_FALSE(rows[0].after.present);
  EXPECT_EQ(rows[0].before.data, (std::vector<unsigned char>{7, 0, 0, 0}));
}

TEST_F(HistoryTest, AResetRecordsWhatItChangedAsReset) {
  poll.set_GRIPSIZE(9);
  poll.set_PICKBOX(7);
  // The profile's reset: reload with defaults only, every announced value read.
  struct Reader : IOrkaRegVarPollEnv {
    void onChanging(const RkConstString&) override {}
    void onChanged(const RkConstString& name) override { odDbGetSysVar(nullptr, OdString(name)); }
  } reader;
  addEnv(&reader);
  IOrkaRegVarPoll::ReInitializePoll(kProfile, true, true);
  std::vector<HistoryEntry> rows = history();
  // Two sets, then two resets; the other 519 defaults written were no change or no row.
  int resets = 0;
  for (const HistoryEntry& e : rows) resets += e.cause == ChangeCause::kReset;
  EXPECT_EQ(resets, 2);
  ASSERT_GE(rows.size(), 4u);
  EXPECT_EQ(rows[0].cause, ChangeCause::kReset);
}

TEST_F(HistoryTest, RowsLandAndVanishWithTheirTransaction) {
  {
    sysvars::HiveTransaction tx;
    poll.set_GRIPSIZE(9);
    poll.set_PICKBOX(7);
    EXPECT_EQ(history().size(), 2u);  // seen inside it
  }
  EXPECT_TRUE(history().empty());
  IOrkaRegVarPoll::InitializePoll(kProfile);  // the cache held what was rolled back
  {
    sysvars::HiveTransaction tx;
    poll.set_GRIPSIZE(10);
    poll.set_PICKBOX(8);
    ASSERT_TRUE(tx.commit());
  }
  const std::vector<HistoryEntry> rows = history();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0].name, L"PICKBOX");
  EXPECT_EQ(rows[1].name, L"GRIPSIZE");
}

// A history on a file, so that a second connection can damage it.
class HistoryFileTest : public RegistryTest {
 protected:
  void SetUp() override {
    RegistryTest::SetUp();
    file = "history-test-" + std::to_string(getpid()) + ".sqlite3";
    removeFiles();
    sysvars::setHivePath(file);
    IOrkaRegVarPoll::InitializePoll(kProfile);
  }
  void TearDown() override {
    ::unsetenv("SYSVARS_HISTORY_MAX");
    RegistryTest::TearDown();
    removeFiles();
  }
  void removeFiles() {
    for (const char* suffix : {"", "-wal", "-shm"}) std::remove((file + suffix).c_str());
  }
  void sql(const char* statement) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, statement, nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  long count(const char* query) {
    sqlite3* db = nullptr;
    sqlite3_open(file.c_str(), &db);
    sqlite3_stmt* q = nullptr;
    long n = -1;
    if (sqlite3_prepare_v2(db, query, -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW)
      n = sqlite3_column_int(q, 0);
    sqlite3_finalize(q);
    sqlite3_close(db);
    return n;
  }
  // Reopens the hive, as a process starting now would.
  void reopen() {
    sysvars::setHivePath(file);
    IOrkaRegVarPoll::InitializePoll(kProfile);
  }
  // Starts again from no hive file at all.
  void fresh() {
    sysvars::setHivePath(":memory:");
    removeFiles();
    reopen();
  }
  // Changes of a value under another key: the first makes the table, and once enough
  // are made the connection records its changes as it does once it has settled (the
  // last one, alone, is the first on that road).
  void changeElsewhere() {
    const OdString key(L"Software\\Orka\\Profiles\\Test\\Elsewhere");
    const auto change = [&](int n) {
      sysvars::RegistryValue v{L"N", 4, {static_cast<unsigned char>(n % 2 + 1), 0, 0, 0}};
      ASSERT_TRUE(sysvars::writeRegistryValue(key, v));
    };
    change(0);
    {
      sysvars::HiveTransaction tx;
      for (int n = 1; n < sysvars::os::kChangesBeforeTriggers; ++n) change(n);
      ASSERT_TRUE(tx.commit());
    }
    change(sysvars::os::kChangesBeforeTriggers);
  }
  std::string file;
};

TEST_F(HistoryFileTest, ADamagedOrMissingHistoryNeverStopsAWrite) {
  poll.set_GRIPSIZE(9);  // makes the table
  ASSERT_EQ(history().size(), 1u);
  struct Case {
    const char* what;
    const char* damage;
    bool reopen;     // whether the damage is found at open or at the next write
    bool recording;  // afterwards
  };
  const Case cases[] = {
      // A table gone is made afresh by the connection that made it, and history goes on.
      {"dropped while open", "DROP TABLE reg_history", false, true},
      {"replaced by another shape", "DROP TABLE IF EXISTS reg_history; CREATE TABLE reg_history(x)",
       true, false},
      {"a view in its place",
       "DROP TABLE IF EXISTS reg_history; CREATE VIEW reg_history AS SELECT 1", true, false},
      {"a trigger that refuses rows",
       "DROP VIEW IF EXISTS reg_history; DROP TABLE IF EXISTS reg_history;"
       " CREATE TABLE reg_history(id INTEGER PRIMARY KEY, time_us, path_fold, path, name,"
       " before_type, before_data, after_type, after_data, writer, pid, cause);"
       " CREATE TRIGGER no_history BEFORE INSERT ON reg_history"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       true, false},
  };
  const unsigned long failed = sysvars::hiveStatus().failedWrites;  // counted since start
  int value = 20;
  for (const Case& c : cases) {
    sql(c.damage);
    if (c.reopen) reopen();
    ++value;
    poll.set_GRIPSIZE(value);
    EXPECT_EQ(rawDword(L"GRIPSIZE"), static_cast<OdUInt32>(value))
        << c.what << ": " << sysvars::hiveStatus().lastError;
    const sysvars::HiveStatus s = sysvars::hiveStatus();
    EXPECT_EQ(s.failedWrites, failed) << c.what;
    EXPECT_EQ(s.history, c.recording) << c.what;
    EXPECT_EQ(s.historyProblem.empty(), c.recording) << c.what << ": " << s.historyProblem;
    // Inside a transaction too: the write stays in it and lands at commit.
    reopen();
    {
      sysvars::HiveTransaction tx;
      poll.set_PICKBOX(value);
      EXPECT_TRUE(tx.commit()) << c.what;
    }
    EXPECT_EQ(rawDword(L"PICKBOX"), static_cast<OdUInt32>(value)) << c.what;
    EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed) << c.what;
  }
  // A history that came back (a fresh table) records again from the next start.
  sql("DROP TABLE reg_history");
  reopen();
  poll.set_GRIPSIZE(99);
  EXPECT_TRUE(sysvars::hiveStatus().history);
  EXPECT_EQ(history().size(), 1u);
}

// The damage meets a connection that has recorded changes already, in a write alone or
// in the caller's transaction, committed or rolled back.
TEST_F(HistoryFileTest, ADamageMetWhileRecordingNeverStopsAWrite) {
  struct Case {
    const char* what;
    const char* damage;
    bool recording;  // afterwards: a table this connection made is made again
  };
  const Case cases[] = {
      {"dropped", "DROP TABLE reg_history", true},
      {"refusing rows",
       "CREATE TRIGGER no_history BEFORE INSERT ON reg_history"
       " BEGIN SELECT RAISE(ABORT, 'refused'); END",
       false},
      {"replaced by another shape", "DROP TABLE reg_history; CREATE TABLE reg_history(x)", false},
  };
  enum class Mode { kAlone, kCommitted, kRolledBack };
  const struct {
    Mode mode;
    const char* what;
  } modes[] = {{Mode::kAlone, "alone"},
               {Mode::kCommitted, "in a committed transaction"},
               {Mode::kRolledBack, "in a rolled back transaction, then alone"}};
  int value = 20;
  for (const Case& c : cases)
    for (const auto& m : modes) {
      SCOPED_TRACE(std::string(c.what) + ", " + m.what);
      fresh();
      changeElsewhere();
      const unsigned long failed = sysvars::hiveStatus().failedWrites;
      sql(c.damage);
      ++value;
      if (m.mode == Mode::kAlone) {
        poll.set_GRIPSIZE(value);
      } else {
        sysvars::HiveTransaction tx;
        poll.set_GRIPSIZE(value);
        if (m.mode == Mode::kCommitted) {
          EXPECT_TRUE(tx.commit());
        }
      }
      if (m.mode == Mode::kRolledBack) {
        IOrkaRegVarPoll::InitializePoll(kProfile);  // the cache held what was rolled back
        poll.set_GRIPSIZE(++value);
      }
      EXPECT_EQ(rawDword(L"GRIPSIZE"), static_cast<OdUInt32>(value))
          << sysvars::hiveStatus().lastError;
      const sysvars::HiveStatus s = sysvars::hiveStatus();
      EXPECT_EQ(s.failedWrites, failed);
      EXPECT_EQ(s.history, c.recording) << s.historyProblem;
      EXPECT_EQ(s.historyProblem.empty(), c.recording) << s.historyProblem;
      if (c.recording) {
        const std::vector<HistoryEntry> rows = history();
        ASSERT_EQ(rows.size(), 1u);  // in the table made again
        EXPECT_EQ(rows[0].after.data[0], value);
      }
      // And the next change too.
      poll.set_GRIPSIZE(++value);
      EXPECT_EQ(rawDword(L"GRIPSIZE"), static_cast<OdUInt32>(value));
      EXPECT_EQ(sysvars::hiveStatus().failedWrites, failed);
      if (c.recording) {
        EXPECT_EQ(history().size(), 2u);
      }
    }
}

TEST_F(HistoryFileTest, KeepsTheNewestChangesOnlyAndNoneWhenTurnedOff) {
  ::setenv("SYSVARS_HISTORY_MAX", "20", 1);
  reopen();
  for (int i = 0; i < 300; ++i) poll.set_GRIPSIZE(1 + i % 200);
  const std::vector<HistoryEntry> rows = history();
  ASSERT_EQ(rows.size(), 20u);  // what a reader sees: exactly the newest
  EXPECT_EQ(rows.front().after.data[0], 1 + 299 % 200);
  const long stored = count("SELECT count(*) FROM reg_history");
  EXPECT_GE(stored, 20);
  EXPECT_LE(stored, 20 + 16);  // trimmed a few rows at a time as it goes

  // Lowering the limit trims in small batches, not all at once.
  ::setenv("SYSVARS_HISTORY_MAX", "5", 1);
  reopen();
  poll.set_GRIPSIZE(250);
  EXPECT_EQ(history().size(), 5u);

  ::setenv("SYSVARS_HISTORY_MAX", "0", 1);
  reopen();
  const long before = count("SELECT count(*) FROM reg_history");
  poll.set_GRIPSIZE(251);
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 251u);
  EXPECT_EQ(count("SELECT count(*) FROM reg_history"), before);
  const sysvars::HiveStatus s = sysvars::hiveStatus();
  EXPECT_FALSE(s.history);
  EXPECT_NE(s.historyProblem.find("SYSVARS_HISTORY_MAX=0"), std::string::npos);
}

// A large table trims seldom and in larger batches: it still keeps exactly the newest
// rows for a reader, stays near its limit, and catches up when the limit is lowered.
// Either way the connection records its changes: its first change in the transaction,
// or one made before it.
TEST_F(HistoryFileTest, ALargeTableStaysBoundedAndCatchesUpWithALowerLimit) {
  const auto write = [&](int n, int from) {
    sysvars::HiveTransaction tx;  // one commit: the trimming is the same
    for (int i = 0; i < n; ++i) poll.set_GRIPSIZE(1 + (from + i) % 200);
    tx.commit();
  };
  for (const bool changedBefore : {false, true}) {
    SCOPED_TRACE(changedBefore ? "a change made before" : "the first change in the transaction");
    ::setenv("SYSVARS_HISTORY_MAX", "4000", 1);
    fresh();
    if (changedBefore) changeElsewhere();
    write(9000, 0);
    std::vector<HistoryEntry> rows = history();
    ASSERT_EQ(rows.size(), 4000u);
    EXPECT_EQ(rows.front().after.data[0], 1 + 8999 % 200);
    EXPECT_GE(count("SELECT count(*) FROM reg_history"), 4000);
    EXPECT_LE(count("SELECT count(*) FROM reg_history"), 4000 + 4000 / 64);
    EXPECT_EQ(count("SELECT max(id) - min(id) + 1 - count(*) FROM reg_history"), 0);

    ::setenv("SYSVARS_HISTORY_MAX", "1000", 1);
    reopen();
    if (changedBefore) changeElsewhere();
    write(3000, 9000);
    EXPECT_EQ(history().size(), 1000u);
    EXPECT_LE(count("SELECT count(*) FROM reg_history"), 1000 + 16);
  }
}

TEST_F(HistoryFileTest, ReadingNeverMakesTheTable) {
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);  // a default written back: no change
  std::vector<HistoryEntry> rows;
  EXPECT_TRUE(sysvars::readHistory({}, rows));
  EXPECT_TRUE(rows.empty());
  EXPECT_EQ(count("SELECT count(*) FROM sqlite_master WHERE name='reg_history'"), 0);
}

// A value above the threshold keeps its type, size and digest; one at it keeps its
// bytes: on the connection's first change (rows written by statements of their own) and
// on a later one (rows written by its triggers), before and after alike.
TEST_F(HistoryFileTest, ValuesAboveTheThresholdKeepTypeSizeAndDigestOnEveryPath) {
  const OdString key(kConfigKey);
  // The store refuses a value above its own limit; another program may still have put one
  // there.
  sysvars::RegistryValue big{L"SRCHPATH", 1,
                             std::vector<unsigned char>(sysvars::os::kLargestValue + 2, 'a')};
  EXPECT_FALSE(sysvars::writeRegistryValue(key, big));
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);  // the hive and its tables exist
  const std::size_t limit = sysvars::kHistoryKeptBytes;
  struct Size {
    std::size_t bytes;
    const char* sha256;  // of as many bytes 'a'; null: the bytes are kept
  };
  const Size sizes[] = {
      {limit, nullptr},
      {limit + 1, "4e369b5618643c3abddd027b650bfa54810be3b418028a7c9d82299a59d008e8"},
      {sysvars::os::kLargestValue, nullptr},  // its digest checked against the bytes
  };
  for (const bool triggers : {false, true}) {
    for (const Size& size : sizes) {
      SCOPED_TRACE(std::to_string(size.bytes) + (triggers ? " by triggers" : " on a first change"));
      reopen();
      if (triggers) changeElsewhere();
      const std::vector<unsigned char> bytes(size.bytes, 'a');
      const sysvars::RegistryValue before{L"SRCHPATH", 1, bytes};
      {
        sysvars::HistoryCause quiet(ChangeCause::kNotRecorded);
        ASSERT_TRUE(sysvars::writeRegistryValue(key, before));
      }
      const sysvars::RegistryValue small{L"SRCHPATH", 1, {'b', 0, 0, 0}};
      ASSERT_TRUE(sysvars::writeRegistryValue(key, small));
      ASSERT_TRUE(sysvars::writeRegistryValue(key, before));
      const std::vector<HistoryEntry> rows = history();
      ASSERT_GE(rows.size(), 2u);
      const sysvars::HistoryValue& gone = rows[1].before;
      const sysvars::HistoryValue& came = rows[0].after;
      for (const sysvars::HistoryValue* v : {&gone, &came}) {
        EXPECT_TRUE(v->present);
        EXPECT_EQ(v->type, 1u);
        EXPECT_TRUE(sysvars::historyValueIs(*v, true, 1, bytes));
        EXPECT_FALSE(sysvars::historyValueIs(*v, true, 1, small.data));
        if (size.bytes <= limit) {
          EXPECT_FALSE(v->omitted);
          EXPECT_EQ(v->data, bytes);
          continue;
        }
        EXPECT_TRUE(v->omitted);
        EXPECT_TRUE(v->data.empty());
        EXPECT_EQ(v->size, size.bytes);
        if (size.sha256) {
          EXPECT_EQ(v->sha256, size.sha256);
        }
      }
      EXPECT_EQ(rows[0].before.data, small.data);
    }
  }
  // A value above the store's limit, put there behind its back, the same way.
  sql("INSERT OR REPLACE INTO reg_values(path_fold, name_fold, name, type, data) VALUES("
      "'SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG', 'SRCHPATH', 'SRCHPATH', 1,"
      " zeroblob(1048578))");
  ASSERT_TRUE(sysvars::writeRegistryValue(key, {L"SRCHPATH", 1, {'c', 0, 0, 0}}));
  const HistoryEntry last = history().front();
  EXPECT_TRUE(last.before.omitted);
  EXPECT_EQ(last.before.size, 1048578u);
  EXPECT_TRUE(
      sysvars::historyValueIs(last.before, true, 1, std::vector<unsigned char>(1048578, 0)));
}

// The values' bytes bound the history as its rows do: the oldest rows go as new ones come,
// a batch at a time, on both paths, and a reader sees the newest within the bound only.
TEST_F(HistoryFileTest, TheBytesOfTheValuesBoundTheHistory) {
  const OdString key(kConfigKey);
  const std::int64_t maxBytes = 64 * 1024;
  ::setenv("SYSVARS_HISTORY_MAX_BYTES", std::to_string(maxBytes).c_str(), 1);
  const auto kept = [&] {
    return count(
        "SELECT sum(coalesce(length(before_data), 0) + coalesce(length(after_data), 0)"
        " + 64 * ((before_sha256 IS NOT NULL) + (after_sha256 IS NOT NULL)))"
        " FROM reg_history");
  };
  for (const bool triggers : {false, true}) {
    SCOPED_TRACE(triggers ? "by triggers" : "on a first change");
    fresh();
    if (triggers) changeElsewhere();
    sysvars::HiveTransaction tx;
    for (int i = 0; i < 600; ++i) {
      // Kept whole: two values of 2 KiB a row.
      const sysvars::RegistryValue v{L"BIG", 3, std::vector<unsigned char>(2048, 'a' + i % 20)};
      ASSERT_TRUE(sysvars::writeRegistryValue(key, v));
    }
    ASSERT_TRUE(tx.commit());
    const std::vector<HistoryEntry> rows = history();
    // 16 rows of 4 KiB fill the bound; the reader stops at it.
    EXPECT_GE(rows.size(), 15u);
    EXPECT_LE(rows.size(), 17u);
    EXPECT_EQ(rows.front().after.data[0], 'a' + 599 % 20);
    // The table holds at most a 64th of the bound and a row beyond it.
    EXPECT_LE(kept(), maxBytes + maxBytes / 64 + 4096) << count("SELECT count(*) FROM reg_history");
    EXPECT_EQ(count("SELECT max(id) - min(id) + 1 - count(*) FROM reg_history"), 0);
  }
  ::unsetenv("SYSVARS_HISTORY_MAX_BYTES");
}

// A table written before the digests and totals: its rows stay readable, it is widened
// by the first writer, and its rows count as the oldest against the bound.
TEST_F(HistoryFileTest, AnOldTableKeepsWorking) {
  poll.set_GRIPSIZE(9);  // makes the table, which is then made again the old way
  sql("DROP TABLE reg_history;"
      " CREATE TABLE reg_history(id INTEGER PRIMARY KEY, time_us INTEGER NOT NULL,"
      " path_fold TEXT NOT NULL, path TEXT NOT NULL, name TEXT NOT NULL, before_type INTEGER,"
      " before_data BLOB, after_type INTEGER, after_data BLOB, writer TEXT NOT NULL,"
      " pid INTEGER NOT NULL, cause TEXT NOT NULL);"
      " INSERT INTO reg_history VALUES(1, 1, 'SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG',"
      " 'Software\\Orka\\Profiles\\Test\\Config', 'GRIPSIZE', 4, x'05000000', 4,"
      " x'09000000', 'old', 1, 'set');"
      " INSERT INTO reg_history VALUES(2, 2, 'SOFTWARE\\ORKA\\PROFILES\\TEST\\CONFIG',"
      " 'Software\\Orka\\Profiles\\Test\\Config', 'SRCHPATH', 1, NULL, 1,"
      " zeroblob(40000), 'old', 1, 'set');");
  reopen();
  std::vector<HistoryEntry> rows = history();  // read as it is, and left so
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].before.omitted);
  EXPECT_TRUE(rows[0].before.sha256.empty());
  EXPECT_FALSE(sysvars::historyValueIs(rows[0].before, true, 1, {}));  // cannot tell
  EXPECT_EQ(rows[1].after.data, (std::vector<unsigned char>{9, 0, 0, 0}));
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('reg_history')"), 12);

  poll.set_GRIPSIZE(10);
  EXPECT_TRUE(sysvars::hiveStatus().history) << sysvars::hiveStatus().historyProblem;
  EXPECT_EQ(count("SELECT count(*) FROM pragma_table_info('reg_history')"), 17);
  rows = history();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0].after.data, (std::vector<unsigned char>{10, 0, 0, 0}));
  EXPECT_EQ(rows[1].after.size, 0u);  // an old row: a value too large, without its digest
  // Its total starts after what the old rows keep (40,008 bytes).
  EXPECT_EQ(count("SELECT kept_total FROM reg_history WHERE id = 3"), 40008 + 8);

  // With a bound below what the old rows hold, they go first.
  ::setenv("SYSVARS_HISTORY_MAX_BYTES", "1000", 1);
  ::setenv("SYSVARS_HISTORY_MAX", "20", 1);
  reopen();
  EXPECT_EQ(history().size(), 1u);  // the old rows are beyond the bound
  for (int i = 0; i < 20; ++i) poll.set_GRIPSIZE(20 + i);
  EXPECT_EQ(count("SELECT count(*) FROM reg_history WHERE kept_total IS NULL"), 0);
  ::unsetenv("SYSVARS_HISTORY_MAX_BYTES");
}

// Filters, picks and limits are the query's: rows of other values are never handed over.
TEST_F(HistoryTest, QueriesFilterPickAndStream) {
  for (int i = 1; i <= 3; ++i) {
    poll.set_GRIPSIZE(10 + i);
    poll.set_PICKBOX(10 + i);
    poll.set_OSMODE(10 + i);
  }
  std::vector<std::string> asked;
  sysvars::HistoryQuery q;
  q.key = kConfigKey;
  q.wanted = [&](const std::string& name) {
    asked.push_back(name);
    return name != "OSMODE";
  };
  struct Case {
    sysvars::HistoryPick pick;
    std::int64_t most;
    // name, before, after of each row, newest first
    std::vector<std::tuple<std::wstring, int, int>> rows;
  };
  const Case cases[] = {
      {sysvars::HistoryPick::kEvery,
       3,
       {{L"PICKBOX", 12, 13}, {L"GRIPSIZE", 12, 13}, {L"PICKBOX", 11, 12}}},
      {sysvars::HistoryPick::kLastOfEach, 0, {{L"PICKBOX", 12, 13}, {L"GRIPSIZE", 12, 13}}},
      // The oldest change's value before, the newest one's after.
      {sysvars::HistoryPick::kSpanOfEach, 0, {{L"PICKBOX", -1, 13}, {L"GRIPSIZE", -1, 13}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.pick));
    q.pick = c.pick;
    q.most = c.most;
    std::vector<std::tuple<std::wstring, int, int>> got;
    ASSERT_TRUE(sysvars::readHistory(q, [&](const HistoryEntry& e) {
      got.emplace_back(e.name.c_str(), e.before.data.empty() ? -1 : e.before.data[0],
                       e.after.data.empty() ? -1 : e.after.data[0]);
      return true;
    }));
    EXPECT_EQ(got, c.rows);
  }
  EXPECT_FALSE(asked.empty());
  // A reader that stops early gets no more.
  q.pick = sysvars::HistoryPick::kEvery;
  q.most = 0;
  int handed = 0;
  ASSERT_TRUE(sysvars::readHistory(q, [&](const HistoryEntry&) { return ++handed < 2; }));
  EXPECT_EQ(handed, 2);
}

#endif

}  // namespace
