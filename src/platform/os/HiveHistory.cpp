// Change history of the registry store. The cause scope works everywhere; the table
// exists only in the portable hive.
#include "sysvars/History.h"

#if !defined(_WIN32)
#include <errno.h>
#include <pthread.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/os/HiveHistory.h"
#include "platform/os/Text.h"
#endif
#include "platform/os/Sha256.h"

namespace sysvars {

namespace {
thread_local ChangeCause gCause = ChangeCause::kSet;

const char* const kCauseNames[] = {"", "set", "import", "reset", "profile", "policy", "undo"};
}  // namespace

const char* changeCauseName(ChangeCause cause) {
  const int i = static_cast<int>(cause);
  return i >= 0 && i < static_cast<int>(sizeof kCauseNames / sizeof *kCauseNames) ? kCauseNames[i]
                                                                                  : "";
}

HistoryCause::HistoryCause(ChangeCause cause) : m_previous(gCause) {
  gCause = cause;
}

HistoryCause::~HistoryCause() {
  gCause = m_previous;
}

ChangeCause HistoryCause::current() {
  return gCause;
}

bool historyValueIs(const HistoryValue& kept, bool present, std::uint32_t type,
                    const std::vector<unsigned char>& data) {
  if (kept.present != present) return false;
  if (!present) return true;
  if (kept.type != type) return false;
  if (!kept.omitted) return kept.data == data;
  return !kept.sha256.empty() && kept.size == data.size() &&
         kept.sha256 == os::sha256Hex(data.data(), data.size());
}

#if defined(_WIN32)

bool readHistory(const HistoryQuery&, const std::function<bool(const HistoryEntry&)>&) {
  return false;
}

bool readHistory(const HistoryQuery&, std::vector<HistoryEntry>& out) {
  out.clear();
  return false;
}

#else

namespace os {

namespace {

std::int64_t fromEnvironment(const char* name, std::int64_t fallback, std::int64_t most) {
  const char* env = std::getenv(name);
  if (env && *env) {
    char* end = nullptr;
    errno = 0;
    long long n = std::strtoll(env, &end, 10);
    if (end && *end == 0 && errno == 0 && n >= 0 && n <= most) return n;
  }
  return fallback;
}

// SYSVARS_HISTORY_MAX: how many changes the hive keeps; 0 records none.
std::int64_t historyLimit() {
  return fromEnvironment("SYSVARS_HISTORY_MAX", 10000, 100000000);
}

// SYSVARS_HISTORY_MAX_BYTES: how many bytes the values of those changes hold at most.
std::int64_t historyMaxBytes() {
  return fromEnvironment("SYSVARS_HISTORY_MAX_BYTES", 4 << 20, std::int64_t(1) << 40);
}

// What a value keeps in the history: its bytes up to kHistoryKeptBytes, above that its
// size and digest (hex) in their place. Both ways of writing a row take it from here.
struct KeptForm {
  bool whole = true;
  std::int64_t bytes = 0;  // counted against the bound
};
KeptForm keptForm(std::size_t size) {
  KeptForm k;
  k.whole = size <= kHistoryKeptBytes;
  k.bytes = k.whole ? static_cast<std::int64_t>(size) : 64;
  return k;
}

// The running total before a new row: the newest row's, or (in a table whose rows have
// none yet) the bytes the rows there keep, counted once.
const char* const kTotalBefore =
    "coalesce((SELECT kept_total FROM reg_history ORDER BY id DESC LIMIT 1),"
    " (SELECT coalesce(sum(coalesce(length(before_data), 0) + coalesce(length(after_data), 0)),"
    " 0) FROM reg_history))";

// Columns a table made before the digests lacks; added in that order.
const char* const kNewColumns[] = {"before_size INTEGER", "before_sha256 TEXT",
                                   "after_size INTEGER", "after_sha256 TEXT", "kept_total INTEGER"};

bool hasTotals(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  const bool ok = sqlite3_prepare_v2(db, "SELECT kept_total FROM reg_history LIMIT 0", -1, &q,
                                     nullptr) == SQLITE_OK;
  sqlite3_finalize(q);
  return ok;
}

// Every so many rows, the oldest beyond the limit go in one batch. A trim rewrites the
// oldest leaves of the table, frees pages (page 1 and the freelist change) and merges
// siblings, several pages for one commit, so a large table trims seldom and in larger
// batches: about one commit in 150 then writes more than the value's page and the
// table's last one. A small table trims often, and keeps few rows beyond its limit.
// The batch is a few times the interval, so that a lowered limit is caught up with a
// little at a time, and no single write pays for a long delete.
std::int64_t trimEvery(std::int64_t limit) {
  return std::min<std::int64_t>(256, std::max<std::int64_t>(16, limit / 64));
}

// How many rows one trim takes at most.
std::int64_t trimBatch(std::int64_t every) {
  return std::max<std::int64_t>(64, 2 * every);
}

// Whether a trim is due after the row newId: every so many rows, and every 1/64 of the
// byte bound the values bring (large values come in few rows).
std::string trimDue(const std::string& newId, std::int64_t maxBytes, std::int64_t every) {
  const std::string chunk = std::to_string(std::max<std::int64_t>(1, maxBytes / 64));
  return "(" + newId + " % " + std::to_string(every) +
         " = 0 OR (SELECT kept_total FROM reg_history WHERE id = " + newId + ") / " + chunk +
         " <> coalesce((SELECT kept_total FROM reg_history WHERE id = " + newId + " - 1), 0) / " +
         chunk + ")";
}

// The trim after the row newId, when due: of the oldest batch, the rows beyond the row
// limit, and those older than the newest maxBytes of values (rows without a total count
// as the oldest). Rows are numbered without gaps and the totals grow with them, so this
// always takes rows from the old end, and reads no more than one batch.
std::string trimStatement(const std::string& newId, std::int64_t limit, std::int64_t maxBytes,
                          std::int64_t every) {
  return "DELETE FROM reg_history WHERE " + trimDue(newId, maxBytes, every) +
         " AND id <= (SELECT min(id) FROM reg_history) + " + std::to_string(trimBatch(every) - 1) +
         " AND (id <= " + newId + " - " + std::to_string(limit) +
         " OR coalesce(kept_total, 0) <= (SELECT kept_total FROM" +
         " reg_history WHERE id = " + newId + ") - " + std::to_string(maxBytes) + ")";
}

// The executable, as the system names it (not what argv[0] claims).
const std::string& writerName() {
  static const std::string name = [] {
    char path[PATH_MAX];
    ssize_t n = ::readlink("/proc/self/exe", path, sizeof path - 1);
    std::string full = n > 0 ? std::string(path, static_cast<std::size_t>(n))
                             : std::string(program_invocation_short_name);
    const std::string deleted = " (deleted)";
    if (full.size() > deleted.size() &&
        full.compare(full.size() - deleted.size(), deleted.size(), deleted) == 0)
      full.resize(full.size() - deleted.size());
    std::size_t slash = full.rfind('/');
    return slash == std::string::npos ? full : full.substr(slash + 1);
  }();
  return name;
}

// getpid() is a system call each time; a child of fork() finds the copy cleared.
std::atomic<pid_t> gPid{0};
pid_t ownPid() {
  pid_t pid = gPid.load(std::memory_order_relaxed);
  if (pid == 0) {
    static const int registered = ::pthread_atfork(nullptr, nullptr, [] { gPid = 0; });
    (void)registered;
    gPid = pid = ::getpid();
  }
  return pid;
}

std::int64_t nowMicros() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000 + ts.tv_nsec / 1000;
}

bool tableExists(sqlite3* db) {
  sqlite3_stmt* q = nullptr;
  bool found = false;
  if (sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE name='reg_history'", -1, &q,
                         nullptr) == SQLITE_OK)
    found = sqlite3_step(q) == SQLITE_ROW;
  sqlite3_finalize(q);
  return found;
}

// Binds type and data at column, size and digest at extra: the bytes of the row kept.
std::int64_t bindValue(sqlite3_stmt* s, int column, int extra, bool present, std::uint32_t type,
                       const std::string* bytes) {
  for (int c : {column, column + 1, extra, extra + 1}) sqlite3_bind_null(s, c);
  if (!present) return 0;
  sqlite3_bind_int64(s, column, type);
  const KeptForm kept = keptForm(bytes->size());
  if (kept.whole) {
    sqlite3_bind_blob(s, column + 1, bytes->data(), static_cast<int>(bytes->size()), SQLITE_STATIC);
  } else {
    sqlite3_bind_int64(s, extra, static_cast<sqlite3_int64>(bytes->size()));
    const std::string digest = sha256Hex(bytes->data(), bytes->size());
    sqlite3_bind_text(s, extra + 1, digest.c_str(), static_cast<int>(digest.size()),
                      SQLITE_TRANSIENT);
  }
  return kept.bytes;
}

// Type and data at column, size and digest at extra (-1: none in this table).
HistoryValue columnValue(sqlite3_stmt* s, int column, int extra) {
  HistoryValue v;
  if (sqlite3_column_type(s, column) == SQLITE_NULL) return v;
  v.present = true;
  v.type = static_cast<std::uint32_t>(sqlite3_column_int64(s, column));
  if (sqlite3_column_type(s, column + 1) == SQLITE_NULL) {
    v.omitted = true;
    if (extra >= 0 && sqlite3_column_type(s, extra + 1) != SQLITE_NULL) {
      v.size = static_cast<std::uint64_t>(sqlite3_column_int64(s, extra));
      const unsigned char* digest = sqlite3_column_text(s, extra + 1);
      v.sha256.assign(reinterpret_cast<const char*>(digest),
                      static_cast<std::size_t>(sqlite3_column_bytes(s, extra + 1)));
    }
    return v;
  }
  const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(s, column + 1));
  v.data.assign(bytes, bytes + sqlite3_column_bytes(s, column + 1));
  return v;
}

ChangeCause causeFromName(const char* text) {
  for (int i = 1; i < static_cast<int>(sizeof kCauseNames / sizeof *kCauseNames); ++i)
    if (text && std::strcmp(text, kCauseNames[i]) == 0) return static_cast<ChangeCause>(i);
  return ChangeCause::kSet;
}

}  // namespace

int HiveHistory::step(sqlite3_stmt* statement) {
  const int rc = sqlite3_step(statement);
  sqlite3_reset(statement);
  return rc;
}

void HiveHistory::attach(sqlite3* db, bool writable) {
  detach();
  m_db = db;
  m_limit = historyLimit();
  m_maxBytes = historyMaxBytes();
  m_trimEvery = trimEvery(m_limit);
  if (m_limit == 0 || m_maxBytes == 0) {
    m_problem = m_limit == 0 ? "turned off (SYSVARS_HISTORY_MAX=0)"
                             : "turned off (SYSVARS_HISTORY_MAX_BYTES=0)";
    return;
  }
  if (!writable) {
    m_problem = "the hive is read-only";
    return;
  }
  if (sqlite3_prepare_v3(db,
                         "SELECT type, data FROM reg_values WHERE path_fold=?1 AND name_fold=?2",
                         -1, SQLITE_PREPARE_PERSISTENT, &m_before, nullptr) != SQLITE_OK ||
      sqlite3_prepare_v3(db, "BEGIN IMMEDIATE", -1, SQLITE_PREPARE_PERSISTENT, &m_begin, nullptr) !=
          SQLITE_OK ||
      sqlite3_prepare_v3(db, "COMMIT", -1, SQLITE_PREPARE_PERSISTENT, &m_commit, nullptr) !=
          SQLITE_OK) {
    unavailable(std::string("the hive cannot be read: ") + sqlite3_errmsg(db));
    return;
  }
  m_needTable = !tableExists(db);
  // A table of the shape before the digests is widened with the first row; a reader
  // leaves it as it is.
  m_needColumns = !m_needTable && !hasTotals(db);
  m_recording = m_needTable || m_needColumns || prepareTable();
  if (!m_recording)
    unavailable(std::string("the history table is unusable: ") + sqlite3_errmsg(db));
}

void HiveHistory::detach() {
  finalize();
  // The triggers and their functions go with the connection.
  m_functions = m_readFunctions = m_triggers = m_triggersTried = m_triggersRefused = m_armed =
      false;
  m_changes = 0;
  for (sqlite3_stmt** s : {&m_before, &m_begin, &m_commit}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
  m_db = nullptr;
  m_recording = false;
  m_needTable = false;
  m_needColumns = false;
  m_madeTable = false;
  m_problem.clear();
}

void HiveHistory::finalize() {
  for (sqlite3_stmt** s : {&m_insert, &m_trim}) {
    sqlite3_finalize(*s);
    *s = nullptr;
  }
}

// A table of another shape (or a damaged one) fails here, and history is off for this
// connection; the values themselves are not touched.
bool HiveHistory::prepareTable() {
  const std::string insert =
      std::string(
          "INSERT INTO reg_history(time_us, path_fold, path, name, before_type,"
          " before_data, after_type, after_data, writer, pid, cause, before_size,"
          " before_sha256, after_size, after_sha256, kept_total)"
          " VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13, ?14, ?15,"
          " ?16 + ") +
      kTotalBefore + ")";
  const std::string trim = trimStatement("?1", m_limit, m_maxBytes, m_trimEvery);
  const bool ok = sqlite3_prepare_v3(m_db, insert.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_insert,
                                     nullptr) == SQLITE_OK &&
                  sqlite3_prepare_v3(m_db, trim.c_str(), -1, SQLITE_PREPARE_PERSISTENT, &m_trim,
                                     nullptr) == SQLITE_OK;
  return ok;
}

// Adds the columns a table made before the digests lacks (unless another process has
// meanwhile); its rows keep their shape and count as the oldest against the bound.
bool HiveHistory::upgrade() {
  if (!hasTotals(m_db)) {
    sqlite3_stmt* probe = nullptr;
    const bool oldShape =
        sqlite3_prepare_v2(m_db,
                           "SELECT id, time_us, path_fold, path, name, before_type, before_data,"
                           " after_type, after_data, writer, pid, cause FROM reg_history LIMIT 0",
                           -1, &probe, nullptr) == SQLITE_OK;
    sqlite3_finalize(probe);
    if (!oldShape) return false;
    std::string widen = "SAVEPOINT sysvars_widen;";  // every column, or none
    for (const char* column : kNewColumns)
      widen += std::string("ALTER TABLE reg_history ADD COLUMN ") + column + ";";
    if (exec((widen + "RELEASE sysvars_widen").c_str()) != SQLITE_OK) {
      if (!sqlite3_get_autocommit(m_db)) exec("ROLLBACK TO sysvars_widen; RELEASE sysvars_widen");
      return false;
    }
  }
  return prepareTable();
}

// The statements of the write under way stay until the connection closes.
void HiveHistory::unavailable(const std::string& why) {
  finalize();
  m_recording = false;
  m_needTable = false;
  m_problem = why;
}

// sysvars_history_armed(inserting): whether the write under way is recorded; a reset
// that puts a default where there was none reads the same, and is no change.
void HiveHistory::armed(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* self = static_cast<const HiveHistory*>(sqlite3_user_data(context));
  sqlite3_result_int(context, self->m_armed && !(sqlite3_value_int(argv[0]) &&
                                                 self->m_armedCause == ChangeCause::kReset));
}

// sysvars_history(field): what the row of the write under way records beside the values.
void HiveHistory::field(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* self = static_cast<const HiveHistory*>(sqlite3_user_data(context));
  if (!self->m_armed) return sqlite3_result_null(context);
  switch (sqlite3_value_int(argv[0])) {
    case 0:
      return sqlite3_result_int64(context, nowMicros());
    case 1:
      return sqlite3_result_text(context, self->m_armedKey->c_str(),
                                 static_cast<int>(self->m_armedKey->size()), SQLITE_STATIC);
    case 2:
      return sqlite3_result_text(context, self->m_armedName->c_str(),
                                 static_cast<int>(self->m_armedName->size()), SQLITE_STATIC);
    case 3:
      return sqlite3_result_int64(context, static_cast<sqlite3_int64>(ownPid()));
    case 5: {
      // Handed over as a value: the executable's name is anybody's choice, so no text of
      // it becomes part of a statement.
      const std::string& writer = writerName();
      return sqlite3_result_text(context, writer.c_str(), static_cast<int>(writer.size()),
                                 SQLITE_STATIC);
    }
    default:
      return sqlite3_result_text(context, changeCauseName(self->m_armedCause), -1, SQLITE_STATIC);
  }
}

// sysvars_history_kept(part, data): what the history keeps of a value, as a row written
// by statements of its own keeps it (keptForm): 0 the bytes, 1 the size, 2 the digest
// (each null where the other form is kept), 3 the bytes counted against the bound.
void HiveHistory::kept(sqlite3_context* context, int, sqlite3_value** argv) {
  const int part = sqlite3_value_int(argv[0]);
  sqlite3_value* data = argv[1];
  if (sqlite3_value_type(data) == SQLITE_NULL)
    return part == 3 ? sqlite3_result_int(context, 0) : sqlite3_result_null(context);
  const void* bytes = sqlite3_value_blob(data);
  const auto size = static_cast<std::size_t>(sqlite3_value_bytes(data));
  const KeptForm form = keptForm(size);
  switch (part) {
    case 0:
      return form.whole ? sqlite3_result_value(context, data) : sqlite3_result_null(context);
    case 1:
      return form.whole ? sqlite3_result_null(context)
                        : sqlite3_result_int64(context, static_cast<sqlite3_int64>(size));
    case 2: {
      if (form.whole) return sqlite3_result_null(context);
      const std::string digest = sha256Hex(bytes, size);
      return sqlite3_result_text(context, digest.c_str(), static_cast<int>(digest.size()),
                                 SQLITE_TRANSIENT);
    }
    default:
      return sqlite3_result_int64(context, form.bytes);
  }
}

// One trigger for each way a value changes, and one that trims the table as the explicit
// path does.
bool HiveHistory::installTriggers() {
  m_triggersRefused = true;  // one attempt, unless a write fails without them
  if (!m_functions) {
    const int flags = SQLITE_UTF8;
    if (sqlite3_create_function_v2(m_db, "sysvars_history_armed", 1, flags, this, &armed, nullptr,
                                   nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(m_db, "sysvars_history", 1, flags, this, &field, nullptr,
                                   nullptr, nullptr) != SQLITE_OK ||
        sqlite3_create_function_v2(m_db, "sysvars_history_kept", 2, flags | SQLITE_DETERMINISTIC,
                                   nullptr, &kept, nullptr, nullptr, nullptr) != SQLITE_OK)
      return false;
    m_functions = true;
  }
  // Each value kept as a row written by statements of its own keeps it.
  const auto row = [&](const std::string& keyFold, const std::string& before,
                       const std::string& after) {
    const auto data = [](const std::string& side) {
      return side == "NULL" ? std::string("NULL") : side + ".data";
    };
    const auto kept = [&](const std::string& side, int part) {
      return "sysvars_history_kept(" + std::to_string(part) + ", " + data(side) + ")";
    };
    const auto type = [](const std::string& side) {
      return side == "NULL" ? std::string("NULL") : side + ".type";
    };
    return " BEGIN INSERT INTO reg_history(time_us, path_fold, path, name, before_type,"
           " before_data, after_type, after_data, writer, pid, cause, before_size,"
           " before_sha256, after_size, after_sha256, kept_total) VALUES(sysvars_history(0), " +
           keyFold + ", sysvars_history(1), sysvars_history(2), " + type(before) + ", " +
           kept(before, 0) + ", " + type(after) + ", " + kept(after, 0) +
           ", sysvars_history(5), sysvars_history(3), sysvars_history(4), " + kept(before, 1) +
           ", " + kept(before, 2) + ", " + kept(after, 1) + ", " + kept(after, 2) + ", " +
           kept(before, 3) + " + " + kept(after, 3) + " + " + kTotalBefore + "); END;";
  };
  const std::string sql =
      "BEGIN;"
      "CREATE TEMP TRIGGER sysvars_history_insert AFTER INSERT ON main.reg_values"
      " WHEN sysvars_history_armed(1)" +
      row("NEW.path_fold", "NULL", "NEW") +
      "CREATE TEMP TRIGGER sysvars_history_update AFTER UPDATE ON main.reg_values"
      " WHEN sysvars_history_armed(0) AND (OLD.type IS NOT NEW.type OR OLD.data IS NOT NEW.data)" +
      row("NEW.path_fold", "OLD", "NEW") +
      "CREATE TEMP TRIGGER sysvars_history_delete AFTER DELETE ON main.reg_values"
      " WHEN sysvars_history_armed(0)" +
      row("OLD.path_fold", "OLD", "NULL") +
      // Every so many rows the oldest beyond the bounds go, in the same statement.
      "CREATE TEMP TRIGGER sysvars_history_trim AFTER INSERT ON main.reg_history WHEN " +
      trimDue("NEW.id", m_maxBytes, m_trimEvery) + " BEGIN " +
      trimStatement("NEW.id", m_limit, m_maxBytes, m_trimEvery) +
      "; END;"
      "COMMIT;";
  if (exec(sql.c_str()) != SQLITE_OK) {
    if (!sqlite3_get_autocommit(m_db)) exec("ROLLBACK");
    return false;
  }
  m_triggersTried = true;
  m_triggersRefused = false;
  return true;
}

bool HiveHistory::standAside() {
  if (!m_db || !m_triggersTried) return false;
  m_triggers = false;
  m_triggersRefused = true;
  // Inside the caller's transaction this goes with it should it be rolled back; the next
  // failed write then takes them out again.
  exec(
      "DROP TRIGGER IF EXISTS temp.sysvars_history_insert;"
      "DROP TRIGGER IF EXISTS temp.sysvars_history_update;"
      "DROP TRIGGER IF EXISTS temp.sysvars_history_delete;"
      "DROP TRIGGER IF EXISTS temp.sysvars_history_trim");
  return true;
}

int HiveHistory::write(const std::string& keyFold, const std::string& key,
                       const std::string& nameFold, const std::string& name,
                       const std::uint32_t* afterType, const std::string* after,
                       const std::function<int()>& write) {
  const ChangeCause cause = HistoryCause::current();
  if (!recording() || cause == ChangeCause::kNotRecorded) return write();
  const bool own = sqlite3_get_autocommit(m_db) != 0;
  // Triggers are put in outside a transaction, so that no rollback takes them away
  // unnoticed, and only once the table exists.
  if (!m_triggers && !m_triggersRefused && !m_needTable && !m_needColumns && own &&
      m_changes >= kChangesBeforeTriggers)
    m_triggers = tableExists(m_db) && installTriggers();
  if (m_triggers) {
    m_armed = true;
    m_armedCause = cause;
    m_armedKey = &key;
    m_armedName = &name;
    const int rc = write();
    m_armed = false;
    return rc;
  }
  if (own) {
    int rc = step(m_begin);
    if (rc != SQLITE_DONE) return rc;
  }
  // The value before, read under the same lock as the write.
  bool known = false, hadBefore = false;
  std::uint32_t beforeType = 0;
  std::string before;
  {
    sqlite3_bind_text(m_before, 1, keyFold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(m_before, 2, nameFold.c_str(), -1, SQLITE_STATIC);
    int rc = sqlite3_step(m_before);
    if (rc == SQLITE_ROW) {
      hadBefore = true;
      beforeType = static_cast<std::uint32_t>(sqlite3_column_int64(m_before, 0));
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(m_before, 1));
      before.assign(bytes ? bytes : "",
                    static_cast<std::size_t>(sqlite3_column_bytes(m_before, 1)));
    }
    known = rc == SQLITE_ROW || rc == SQLITE_DONE;
    sqlite3_reset(m_before);
    sqlite3_clear_bindings(m_before);
  }

  int rc = write();
  if (rc != SQLITE_DONE) {
    if (own && !sqlite3_get_autocommit(m_db)) exec("ROLLBACK");
    return rc;
  }
  // A write that changes nothing (the same type and bytes again) is no change to record.
  // Nor is a reset that puts a default where there was none: it reads the same.
  const bool changed = after ? (hadBefore ? beforeType != *afterType || before != *after
                                          : cause != ChangeCause::kReset)
                             : hadBefore;
  bool appended = false;
  if (known && changed) {
    appended = append(keyFold, key, name, hadBefore, beforeType, before, afterType, after, cause);
    if (appended) ++m_changes;
  }
  // Some failures (a full disk, an I/O error) end the whole transaction. The caller's
  // is gone with everything in it: the write is reported as failed, so that the caller
  // does not go on as if it still held. Our own is made again with the write alone.
  const bool ended = sqlite3_get_autocommit(m_db) != 0;
  if (!own) return ended ? SQLITE_ABORT : SQLITE_DONE;
  if (ended) return write();
  rc = step(m_commit);
  if (rc == SQLITE_DONE) return SQLITE_DONE;
  const std::string why = sqlite3_errmsg(m_db);
  if (!sqlite3_get_autocommit(m_db)) exec("ROLLBACK");
  if (!appended) return rc;
  // The write must not fail for its row's sake: once more, alone.
  const int alone = write();
  if (alone == SQLITE_DONE) unavailable("the history could not be written: " + why);
  return alone;
}

bool HiveHistory::append(const std::string& keyFold, const std::string& key,
                         const std::string& name, bool hadBefore, std::uint32_t beforeType,
                         const std::string& before, const std::uint32_t* afterType,
                         const std::string* after, ChangeCause cause) {
  // A statement that fails undoes its own changes and leaves the transaction as it was;
  // the errors that end a whole transaction are the caller's to deal with.
  bool ok = false;
  std::int64_t id = 0;
  // A table this connection made goes again when the transaction that made it is rolled
  // back: then it is made once more. One that another process removed is not.
  for (int attempt = 0; attempt < 2 && !ok; ++attempt) {
    if (attempt && !(m_madeTable && !tableExists(m_db))) break;
    if (attempt) {
      finalize();
      m_needTable = true;
    }
    if (m_needTable) {
      m_needTable = m_needColumns = false;
      std::string columns;
      for (const char* column : kNewColumns) columns += std::string(", ") + column;
      if (exec(("CREATE TABLE IF NOT EXISTS reg_history(id INTEGER PRIMARY KEY,"
                " time_us INTEGER NOT NULL, path_fold TEXT NOT NULL, path TEXT NOT NULL,"
                " name TEXT NOT NULL, before_type INTEGER, before_data BLOB, after_type INTEGER,"
                " after_data BLOB, writer TEXT NOT NULL, pid INTEGER NOT NULL,"
                " cause TEXT NOT NULL" +
                columns + ")")
                   .c_str()) != SQLITE_OK ||
          !upgrade())
        break;
      m_madeTable = true;
    } else if (m_needColumns) {
      m_needColumns = false;
      if (!upgrade()) break;
    }
    sqlite3_stmt* s = m_insert;
    sqlite3_bind_int64(s, 1, nowMicros());
    sqlite3_bind_text(s, 2, keyFold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 3, key.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 4, name.c_str(), -1, SQLITE_STATIC);
    const std::int64_t kept = bindValue(s, 5, 12, hadBefore, beforeType, &before) +
                              bindValue(s, 7, 14, after != nullptr, after ? *afterType : 0, after);
    sqlite3_bind_int64(s, 16, kept);
    sqlite3_bind_text(s, 9, writerName().c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 10, static_cast<sqlite3_int64>(::getpid()));
    sqlite3_bind_text(s, 11, changeCauseName(cause), -1, SQLITE_STATIC);
    ok = sqlite3_step(s) == SQLITE_DONE;
    id = sqlite3_last_insert_rowid(m_db);
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
  }
  if (ok) {
    sqlite3_bind_int64(m_trim, 1, id);
    ok = sqlite3_step(m_trim) == SQLITE_DONE;
    sqlite3_reset(m_trim);
  }
  if (ok) return true;
  unavailable(std::string("the history could not be written: ") + sqlite3_errmsg(m_db));
  return false;
}

// sysvars_history_wanted(name): whether the query under way wants the value.
void HiveHistory::wanted(sqlite3_context* context, int, sqlite3_value** argv) {
  const auto* self = static_cast<const HiveHistory*>(sqlite3_user_data(context));
  const unsigned char* name = sqlite3_value_text(argv[0]);
  try {
    sqlite3_result_int(
        context, !self->m_wanted ||
                     (*self->m_wanted)(name ? reinterpret_cast<const char*>(name) : std::string()));
  } catch (...) {
    sqlite3_result_error(context, "the name filter failed", -1);
  }
}

bool HiveHistory::read(const HistoryQuery& query,
                       const std::function<bool(const HistoryEntry&)>& each) {
  if (!m_db || m_limit == 0 || m_maxBytes == 0) return false;
  if (!tableExists(m_db)) return true;  // nothing recorded yet
  if (query.wanted && !m_readFunctions)
    m_readFunctions =
        sqlite3_create_function_v2(m_db, "sysvars_history_wanted", 1, SQLITE_UTF8, this, &wanted,
                                   nullptr, nullptr, nullptr) == SQLITE_OK;
  // A table not yet widened is read as it is: its values have no digests.
  const bool totals = hasTotals(m_db);
  std::string where =
      "(?1 = '' OR path_fold = ?1) AND time_us >= ?2 AND id > ?3"
      " AND id > (SELECT coalesce(max(id), 0) FROM reg_history) - ?4";
  if (totals)
    where +=
        " AND coalesce(kept_total, 0) > coalesce((SELECT kept_total FROM reg_history"
        " ORDER BY id DESC LIMIT 1), 0) - ?5";
  if (query.wanted) where += " AND sysvars_history_wanted(name)";
  const auto columns = [&](const char* row, const char* after) {
    std::string list;
    for (const char* c : {"id", "time_us", "path", "name", "before_type", "before_data"})
      list += std::string(row) + c + ", ";
    list += std::string(after) + "after_type, " + after + "after_data, ";
    for (const char* c : {"writer", "pid", "cause"}) list += std::string(row) + c + ", ";
    if (!totals) return list + "NULL, NULL, NULL, NULL";
    return list + row + "before_size, " + row + "before_sha256, " + after + "after_size, " + after +
           "after_sha256";
  };
  // One value of a key, in the case the tool folds names in.
  const char* const value = " GROUP BY path_fold, upper(name)";
  std::string sql;
  switch (query.pick) {
    case HistoryPick::kEvery:
      sql = "SELECT " + columns("", "") + " FROM reg_history WHERE " + where;
      break;
    case HistoryPick::kLastOfEach:
      sql = "SELECT " + columns("", "") +
            " FROM reg_history WHERE id IN (SELECT max(id) FROM reg_history WHERE " + where +
            value + ")";
      break;
    case HistoryPick::kSpanOfEach:
      sql = "SELECT " + columns("o.", "n.") +
            " FROM (SELECT min(id) AS first, max(id) AS last FROM reg_history WHERE " + where +
            value +
            ") AS g JOIN reg_history AS o ON o.id = g.first"
            " JOIN reg_history AS n ON n.id = g.last";
      break;
  }
  sql += query.pick == HistoryPick::kSpanOfEach ? " ORDER BY g.last DESC" : " ORDER BY id DESC";
  sql += " LIMIT ?6";
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(m_db, sql.c_str(), -1, &q, nullptr);
  // Finalized however the reading ends, a throwing caller included.
  struct Finalize {
    sqlite3_stmt*& q;
    const std::function<bool(const std::string&)>*& wanted;
    ~Finalize() {
      sqlite3_finalize(q);
      wanted = nullptr;
    }
  } finalizeLater{q, m_wanted};
  if (rc == SQLITE_OK) {
    m_wanted = query.wanted ? &query.wanted : nullptr;
    const std::string keyFold =
        query.key.isEmpty() ? std::string() : hiveKeyFold(query.key.c_str());
    sqlite3_bind_text(q, 1, keyFold.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_int64(q, 2, query.sinceMicros);
    sqlite3_bind_int64(q, 3, query.afterId);
    sqlite3_bind_int64(q, 4, m_limit);
    sqlite3_bind_int64(q, 5, m_maxBytes);
    sqlite3_bind_int64(q, 6, query.most > 0 ? query.most : -1);
    HistoryEntry e;
    while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
      e.id = sqlite3_column_int64(q, 0);
      e.timeMicros = sqlite3_column_int64(q, 1);
      const auto text = [&](int column) {
        const unsigned char* t = sqlite3_column_text(q, column);
        return std::string(t ? reinterpret_cast<const char*>(t) : "");
      };
      e.key = OdString(fromUtf8(text(2)));
      e.name = OdString(fromUtf8(text(3)));
      e.before = columnValue(q, 4, totals ? 11 : -1);
      e.after = columnValue(q, 6, totals ? 13 : -1);
      e.writer = text(8);
      e.pid = static_cast<long>(sqlite3_column_int64(q, 9));
      e.cause = causeFromName(text(10).c_str());
      if (!each(e)) {
        rc = SQLITE_DONE;
        break;
      }
    }
  }
  if (rc == SQLITE_DONE) return true;
  if (m_recording) unavailable(std::string("the history cannot be read: ") + sqlite3_errstr(rc));
  return false;
}

}  // namespace os

bool readHistory(const HistoryQuery& query, const std::function<bool(const HistoryEntry&)>& each) {
  os::HiveHistory* history = os::openHiveHistory();
  return history && history->read(query, each);
}

bool readHistory(const HistoryQuery& query, std::vector<HistoryEntry>& out) {
  out.clear();
  const bool ok = readHistory(query, [&](const HistoryEntry& e) {
    out.push_back(e);
    return true;
  });
  if (!ok) out.clear();
  return ok;
}

#endif

}  // namespace sysvars
