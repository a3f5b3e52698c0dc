// The history table of the portable hive: one row per change, written in the same
// transaction as the change itself, trimmed to the newest $SYSVARS_HISTORY_MAX rows and
// $SYSVARS_HISTORY_MAX_BYTES of values. Each row carries the running total of the bytes
// its values keep (kept_total), so that both bounds are kept by deleting the oldest rows
// a few at a time, and a reader finds where they fall without summing the table.
// A damaged or missing table never stops a write: the write lands alone and the history
// is reported unavailable.
//
// Once the table is known to be sound and the connection has made enough changes to
// pay for them, its own (TEMP) triggers on the values write each row from the value
// before and after, in the write's own statement: an autocommit write then carries its
// row atomically, without a transaction of its own or a read of the value before. Until
// then, and where the triggers cannot be had, the row is written by statements of its
// own around the write.
#pragma once

namespace sysvars {
namespace os {
// Putting the triggers in (and preparing the value statements again with them) costs
// about what they save on 200 changes: a program that makes a few changes and exits, or
// a host that changes a setting now and then, never gains from them. A connection takes
// them at its first change on its own after this many recorded changes.
constexpr int kChangesBeforeTriggers = 256;

}  // namespace os
}  // namespace sysvars

#if !defined(_WIN32)

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "platform/os/Registry.h"
#include "sysvars/History.h"

namespace sysvars {
namespace os {

class HiveHistory;
// The history of the hive, opened if need be; null when there is no hive.
HiveHistory* openHiveHistory();
// A key path as the hive compares it: components joined by a backslash, case folded, UTF-8.
std::string hiveKeyFold(const OdChar* path);

class HiveHistory {
 public:
  // Creates the table where the hive can be written, and prepares its statements.
  void attach(sqlite3* db, bool writable);
  void detach();

  bool recording() const { return m_db && m_recording; }
  // For hiveStatus(): whether changes are recorded now, and if not why.
  bool available() const { return recording(); }
  const std::string& problem() const { return m_problem; }
  std::int64_t limit() const { return m_limit; }

  // The rows the query selects, newest first, one at a time.
  bool read(const HistoryQuery& query, const std::function<bool(const HistoryEntry&)>& each);

  // Runs write (one statement, returning its SQLite code) with the row that records it,
  // both in one transaction (the caller's, or one of its own). after is null for a
  // deletion. Returns the write's code: SQLITE_DONE when it landed.
  int write(const std::string& keyFold, const std::string& key, const std::string& nameFold,
            const std::string& name, const std::uint32_t* afterType, const std::string* after,
            const std::function<int()>& write);

  // A write of a value failed: it may have failed for the triggers' sake (the table gone,
  // of another shape, refusing rows), as they ride on every statement that changes a
  // value. Takes them out and says whether there were any, so that the write is tried
  // once more without them; they are not put back on this connection unless that fails
  // too (failedWithout()).
  bool standAside();
  void failedWithout() { m_triggersRefused = false; }

 private:
  bool installTriggers();
  static void armed(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void field(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void kept(sqlite3_context* context, int argc, sqlite3_value** argv);
  static void wanted(sqlite3_context* context, int argc, sqlite3_value** argv);
  bool upgrade();
  void unavailable(const std::string& why);
  bool prepareTable();
  void finalize();
  bool append(const std::string& keyFold, const std::string& key, const std::string& name,
              bool hadBefore, std::uint32_t beforeType, const std::string& before,
              const std::uint32_t* afterType, const std::string* after, ChangeCause cause);
  int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }
  // Runs a statement without parameters once: its result.
  static int step(sqlite3_stmt* statement);

  sqlite3* m_db = nullptr;
  sqlite3_stmt* m_before = nullptr;
  sqlite3_stmt* m_begin = nullptr;
  sqlite3_stmt* m_commit = nullptr;
  sqlite3_stmt* m_insert = nullptr;
  sqlite3_stmt* m_trim = nullptr;
  bool m_recording = false;
  bool m_needTable = false;        // made with the first row, so that reading never writes
  bool m_needColumns = false;      // a table of rows without digests: widened with the first
  bool m_madeTable = false;        // by this connection
  bool m_functions = false;        // the triggers' functions are registered
  bool m_readFunctions = false;    // the queries' function is registered
  bool m_triggers = false;         // installed now
  bool m_triggersTried = false;    // installed at some time on this connection
  bool m_triggersRefused = false;  // taken out after a failed write
  int m_changes = 0;               // recorded by statements of its own on this connection
  // The write under way that the triggers record, while it runs.
  bool m_armed = false;
  ChangeCause m_armedCause = ChangeCause::kSet;
  const std::string* m_armedKey = nullptr;
  const std::string* m_armedName = nullptr;
  // The name filter of the query under way.
  const std::function<bool(const std::string&)>* m_wanted = nullptr;
  std::int64_t m_limit = 10000;
  std::int64_t m_maxBytes = 4 << 20;
  std::int64_t m_trimEvery = 16;
  std::string m_problem;
};

}  // namespace os
}  // namespace sysvars

#endif
