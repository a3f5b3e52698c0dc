// The portable registry hive: one SQLite file per user holding (key path, value name,
// type, data). Every access is one statement in its own transaction; the connection is
// opened at the first access and closed at unload.
#if !defined(_WIN32)

#include <errno.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/HiveHistory.h"
#include "platform/os/Registry.h"
#include "platform/os/Text.h"
#include "sysvars/Host.h"

namespace sysvars {
namespace os {

namespace {

constexpr int kApplicationId = 0x53565247;  // "SVRG": marks a file as our hive
// How long a write waits for another process holding the hive; SYSVARS_HIVE_BUSY_MS
// changes it (an administrator's knob for slow shares, and for tests).
int busyTimeoutMs() {
  const char* env = std::getenv("SYSVARS_HIVE_BUSY_MS");
  if (env && *env) {
    char* end = nullptr;
    long ms = std::strtol(env, &end, 10);
    if (end && *end == 0 && ms >= 0 && ms <= 600000) return static_cast<int>(ms);
  }
  return 5000;
}

bool isStringType(OdUInt32 type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

struct HiveKey {
  std::string fold;  // UTF-8 of the case-folded path
  std::string path;  // as the caller spelled it, for the history
};

// Components joined by '\', empty ones dropped: "\A\\B\" is "A\B".
std::wstring normalisePath(const OdChar* path) {
  std::wstring out, part;
  for (const OdChar* p = path ? path : L"";; ++p) {
    if (*p == L'\\' || *p == 0) {
      if (!part.empty()) {
        if (!out.empty()) out.push_back(L'\\');
        out += part;
        part.clear();
      }
      if (*p == 0) break;
    } else {
      part.push_back(*p);
    }
  }
  return out;
}

std::string defaultHivePath() {
  const char* env = std::getenv("SYSVARS_HIVE");
  if (env && *env) return env;
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  std::string base;
  if (xdg && *xdg == '/') {
    base = xdg;
  } else {
    const char* home = std::getenv("HOME");
    base = std::string(home && *home ? home : ".") + "/.config";
  }
  return base + "/orka/registry.sqlite3";
}

bool makeFolders(const std::string& file, std::string& error) {
  std::size_t slash = file.rfind('/');
  if (slash == std::string::npos || slash == 0) return true;
  std::string dir = file.substr(0, slash);
  for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
    if (pos == dir.size() || dir[pos] == '/') {
      std::string part = dir.substr(0, pos);
      if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST) {
        error = "cannot create folder " + part + ": " + std::strerror(errno);
        return false;
      }
    }
  }
  return true;
}

std::string utcStamp() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  gmtime_r(&now, &tm);
  char buf[32];
  std::strftime(buf, sizeof buf, "%Y%m%dT%H%M%SZ", &tm);
  return buf;
}

// Home folders on NFS or SMB shares are common in CAD offices. SYSVARS_HIVE_NETWORK=1
// (or 0) overrides the detection for filesystems it does not know.
bool onNetworkFilesystem(const std::string& file) {
  const char* force = std::getenv("SYSVARS_HIVE_NETWORK");
  if (force && *force) return std::strcmp(force, "0") != 0;
  std::size_t slash = file.rfind('/');
  std::string dir = slash == std::string::npos ? "." : slash == 0 ? "/" : file.substr(0, slash);
  struct statfs st;
  if (::statfs(dir.c_str(), &st) != 0) return false;
  switch (static_cast<unsigned long>(st.f_type)) {
    case 0x6969:      // NFS
    case 0x517B:      // SMB
    case 0xFF534D42:  // CIFS
    case 0xFE534D42:  // SMB2
    case 0x65735546:  // FUSE (sshfs and friends)
    case 0x5346414F:  // AFS
    case 0x73757245:  // Coda
    case 0x01021997:  // 9P
    case 0x00C36400:  // Ceph
    case 0x47504653:  // GPFS
    case 0x6B414653:  // kAFS
      return true;
    default:
      return false;
  }
}

bool exists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

class Statement {
 public:
  Statement() = default;
  Statement(const Statement&) = delete;
  Statement& operator=(const Statement&) = delete;
  ~Statement() { reset(); }
  void reset() {
    sqlite3_finalize(m_stmt);
    m_stmt = nullptr;
  }
  bool prepare(sqlite3* db, const char* sql) {
    return sqlite3_prepare_v3(db, sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr) ==
           SQLITE_OK;
  }
  sqlite3_stmt* get() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt = nullptr;
};

// Resets a statement when a use of it ends, whichever way.
class Use {
 public:
  explicit Use(const Statement& s) : m_stmt(s.get()) {}
  ~Use() {
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  sqlite3_stmt* operator*() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt;
};

}  // namespace

class Hive {
 public:
  static Hive& instance() {
    static Hive hive;
    return hive;
  }
  ~Hive() { close(); }

  void setPath(const std::string& path) {
    close();
    m_hostPath = path;
    m_tried = false;
    m_status = HiveStatus();
  }

  bool ensureOpen() {
    if (!m_tried) open();
    return m_db != nullptr;
  }

  HiveStatus status() {
    ensureOpen();
    HiveStatus s = m_status;
    s.failedWrites = m_failedWrites;
    s.history = m_history.available();
    s.historyProblem = m_db ? m_history.problem() : std::string();
    return s;
  }

  long createKey(const OdChar* path, RegKey* out) {
    if (!out) return kRegInvalidParameter;
    *out = nullptr;
    if (!ensureOpen()) return kRegFailure;
    std::wstring display = normalisePath(path);
    auto key = std::make_unique<HiveKey>();
    key->path = toUtf8(display);
    key->fold = toUtf8(foldCase(display));
    {
      Use q(m_findKey);
      sqlite3_bind_text(*q, 1, key->fold.c_str(), -1, SQLITE_STATIC);
      int rc = sqlite3_step(*q);
      if (rc == SQLITE_ROW) {
        *out = key.release();
        return kRegOk;
      }
      if (rc != SQLITE_DONE) return fail(rc);
    }
    std::string displayUtf8 = toUtf8(display);
    Use ins(m_insertKey);
    sqlite3_bind_text(*ins, 1, key->fold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(*ins, 2, displayUtf8.c_str(), -1, SQLITE_STATIC);
    int rc = sqlite3_step(*ins);
    if (rc != SQLITE_DONE) return fail(rc);
    *out = key.release();
    return kRegOk;
  }

  long query(RegKey handle, const OdChar* name, OdUInt32* type, void* data, OdUInt32* size) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key || !size) return kRegInvalidParameter;
    if (!ensureOpen()) return kRegFailure;
    std::string nameFold = toUtf8(foldCase(name ? name : L""));
    Use q(m_selectValue);
    sqlite3_bind_text(*q, 1, key->fold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(*q, 2, nameFold.c_str(), -1, SQLITE_STATIC);
    int rc = sqlite3_step(*q);
    if (rc == SQLITE_DONE) return kRegNotFound;
    if (rc != SQLITE_ROW) return fail(rc);

    OdUInt32 storedType = static_cast<OdUInt32>(sqlite3_column_int64(*q, 0));
    const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(*q, 1));
    std::size_t count = static_cast<std::size_t>(sqlite3_column_bytes(*q, 1));
    std::wstring text;
    const void* source = bytes;
    std::size_t needed = count;
    if (isStringType(storedType)) {
      text = fromUtf16le(bytes, count);
      source = text.data();
      needed = text.size() * sizeof(OdChar);
    }
    if (type) *type = storedType;
    if (needed > 0xFFFFFFFFu) return kRegFailure;
    OdUInt32 capacity = *size;
    *size = static_cast<OdUInt32>(needed);
    if (!data) return kRegOk;
    if (needed > capacity) return kRegMoreData;
    if (needed) std::memcpy(data, source, needed);
    return kRegOk;
  }

  long set(RegKey handle, const OdChar* name, OdUInt32 type, const void* data, OdUInt32 size) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key || (!data && size)) return kRegInvalidParameter;
    if (!ensureOpen()) return failWrite(kRegFailure);
    std::string stored;
    if (isStringType(type))
      stored = toUtf16le(static_cast<const OdChar*>(data), size / sizeof(OdChar));
    else
      stored.assign(static_cast<const char*>(data), size);
    return upsert(*key, name ? name : L"", type, stored);
  }

  // The first spelling of a name stays; later writes change type and data only.
  long upsert(const HiveKey& key, const std::wstring& name, OdUInt32 type,
              const std::string& stored) {
    std::string nameUtf8 = toUtf8(name);
    std::string nameFold = toUtf8(foldCase(name));
    Use up(m_upsertValue);
    sqlite3_bind_text(*up, 1, key.fold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(*up, 2, nameFold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(*up, 3, nameUtf8.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(*up, 4, type);
    sqlite3_bind_blob(*up, 5, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
    int rc = m_history.write(key.fold, key.path, nameFold, nameUtf8, &type, &stored,
                             [&] { return sqlite3_step(*up); });
    if (rc != SQLITE_DONE) return failWrite(fail(rc));
    return kRegOk;
  }

  long enumerate(RegKey handle, std::vector<StoredValue>& out) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key) return kRegInvalidParameter;
    if (!ensureOpen()) return kRegFailure;
    out.clear();
    Use q(m_listValues);
    sqlite3_bind_text(*q, 1, key->fold.c_str(), -1, SQLITE_STATIC);
    int rc;
    while ((rc = sqlite3_step(*q)) == SQLITE_ROW) {
      StoredValue v;
      v.name = fromUtf8(reinterpret_cast<const char*>(sqlite3_column_text(*q, 0)));
      v.type = static_cast<OdUInt32>(sqlite3_column_int64(*q, 1));
      const char* bytes = static_cast<const char*>(sqlite3_column_blob(*q, 2));
      v.bytes.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(*q, 2)));
      out.push_back(std::move(v));
    }
    return rc == SQLITE_DONE ? kRegOk : fail(rc);
  }

  long setStored(RegKey handle, const StoredValue& value) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key) return kRegInvalidParameter;
    if (!ensureOpen()) return failWrite(kRegFailure);
    return upsert(*key, value.name, value.type, value.bytes);
  }

  long remove(RegKey handle, const OdChar* name) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key) return kRegInvalidParameter;
    if (!ensureOpen()) return failWrite(kRegFailure);
    std::string nameFold = toUtf8(foldCase(name ? name : L""));
    Use del(m_deleteValue);
    sqlite3_bind_text(*del, 1, key->fold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(*del, 2, nameFold.c_str(), -1, SQLITE_STATIC);
    int rc = m_history.write(key->fold, key->path, nameFold, toUtf8(name ? name : L""), nullptr,
                             nullptr, [&] { return sqlite3_step(*del); });
    return rc == SQLITE_DONE ? kRegOk : failWrite(fail(rc));
  }

  long transaction(const char* sql) {
    if (!ensureOpen()) return kRegFailure;
    int rc = exec(sql);
    return rc == SQLITE_OK ? kRegOk : fail(rc);
  }

  OdUInt64 changeStamp() {
    if (!ensureOpen()) return 0;
    int version = 0;
    queryInt("PRAGMA data_version", version);
    return static_cast<OdUInt64>(version);
  }

  HiveHistory* history() { return ensureOpen() ? &m_history : nullptr; }

  long failWrite(long rc) {
    ++m_failedWrites;
    return rc;
  }
  unsigned long failedWrites() const { return m_failedWrites; }

 private:
  Hive() = default;

  long fail(int rc) {
    m_status.lastError = sqlite3_errstr(rc);
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return kRegBusy;
    if (rc == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_AUTH) return kRegAccessDenied;
    return kRegFailure;
  }

  void close() {
    m_history.detach();
    for (Statement* s :
         {&m_findKey, &m_insertKey, &m_selectValue, &m_upsertValue, &m_listValues, &m_deleteValue})
      s->reset();
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
  }

  void open() {
    m_tried = true;
    m_status = HiveStatus();
    m_status.path = m_hostPath.empty() ? defaultHivePath() : m_hostPath;
    bool inMemory = m_status.path == ":memory:";
    if (!inMemory && !makeFolders(m_status.path, m_status.lastError)) return;
    for (int attempt = 0; attempt < 2; ++attempt) {
      Outcome outcome = tryOpen(inMemory);
      if (outcome == Outcome::kOpen) {
        m_status.open = true;
        return;
      }
      close();
      if (outcome != Outcome::kNotAHive || inMemory || !moveAside()) return;
    }
  }

  enum class Outcome { kOpen, kNotAHive, kFailed };

  Outcome tryOpen(bool inMemory) {
    int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE;
    int rc = sqlite3_open_v2(m_status.path.c_str(), &m_db, flags, nullptr);
    if (rc != SQLITE_OK) {
      if (m_db) sqlite3_close_v2(m_db);
      m_db = nullptr;
      rc = sqlite3_open_v2(m_status.path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
      if (rc != SQLITE_OK) {
        m_status.lastError = sqlite3_errstr(rc);
        return Outcome::kFailed;
      }
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs());
    m_status.readOnly = sqlite3_db_readonly(m_db, "main") == 1;

    int appId = 0, tables = 0;
    rc = queryInt("PRAGMA application_id", appId);
    if (rc == SQLITE_OK) rc = queryInt("SELECT count(*) FROM sqlite_master", tables);
    if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return Outcome::kNotAHive;
    if (rc != SQLITE_OK) return failed(rc);
    if (appId != kApplicationId && (appId != 0 || tables != 0)) return Outcome::kNotAHive;

    if (!inMemory && !m_status.readOnly) {
      // WAL needs shared memory that network filesystems do not provide safely; there
      // the rollback journal with the filesystem's locks is the safe choice. A mode
      // that cannot be switched now (another process has the hive open) stays as it is.
      rc = exec(onNetworkFilesystem(m_status.path) ? "PRAGMA journal_mode=DELETE"
                                                   : "PRAGMA journal_mode=WAL");
      if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return Outcome::kNotAHive;
      if (rc != SQLITE_OK) m_status.lastError = sqlite3_errstr(rc);
    }
    m_status.journalMode = inMemory ? "memory" : currentJournalMode();
    rc = exec("PRAGMA synchronous=FULL");
    if (rc != SQLITE_OK) return failed(rc);
    if (appId == 0 && !m_status.readOnly) {
      rc = exec(
          "BEGIN IMMEDIATE;"
          "CREATE TABLE IF NOT EXISTS reg_keys(path_fold TEXT PRIMARY KEY, path TEXT NOT NULL)"
          " WITHOUT ROWID;"
          "CREATE TABLE IF NOT EXISTS reg_values(path_fold TEXT NOT NULL,"
          " name_fold TEXT NOT NULL, name TEXT NOT NULL, type INTEGER NOT NULL,"
          " data BLOB NOT NULL, PRIMARY KEY(path_fold, name_fold)) WITHOUT ROWID;"
          "PRAGMA application_id=1398166087;"
          "COMMIT;");
      if (rc != SQLITE_OK) {
        exec("ROLLBACK");
        return failed(rc);
      }
    }
    bool ok =
        m_findKey.prepare(m_db, "SELECT 1 FROM reg_keys WHERE path_fold=?1") &&
        m_insertKey.prepare(m_db,
                            "INSERT OR IGNORE INTO reg_keys(path_fold, path) VALUES(?1, ?2)") &&
        m_selectValue.prepare(
            m_db, "SELECT type, data FROM reg_values WHERE path_fold=?1 AND name_fold=?2") &&
        m_upsertValue.prepare(m_db,
                              "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                              " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(path_fold, name_fold)"
                              " DO UPDATE SET type=excluded.type, data=excluded.data") &&
        m_listValues.prepare(m_db,
                             "SELECT name, type, data FROM reg_values WHERE path_fold=?1"
                             " ORDER BY name_fold") &&
        m_deleteValue.prepare(m_db, "DELETE FROM reg_values WHERE path_fold=?1 AND name_fold=?2");
    if (!ok) return failed(sqlite3_errcode(m_db));
    m_history.attach(m_db, !m_status.readOnly);
    return Outcome::kOpen;
  }

  Outcome failed(int rc) {
    m_status.lastError = sqlite3_errstr(rc);
    return Outcome::kFailed;
  }

  int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

  int queryInt(const char* sql, int& out) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        out = sqlite3_column_int(stmt, 0);
        rc = SQLITE_OK;
      } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
    return rc;
  }

  std::string currentJournalMode() {
    sqlite3_stmt* stmt = nullptr;
    std::string mode;
    if (sqlite3_prepare_v2(m_db, "PRAGMA journal_mode", -1, &stmt, nullptr) == SQLITE_OK &&
        sqlite3_step(stmt) == SQLITE_ROW)
      mode = reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0));
    sqlite3_finalize(stmt);
    return mode;
  }

  // Renames the file that is not a hive (and its journal files) out of the way.
  bool moveAside() {
    std::string target = m_status.path + ".corrupt-" + utcStamp();
    for (int n = 2; exists(target); ++n)
      target = m_status.path + ".corrupt-" + utcStamp() + "-" + std::to_string(n);
    if (std::rename(m_status.path.c_str(), target.c_str()) != 0) {
      m_status.lastError = "cannot move " + m_status.path + " aside: " + std::strerror(errno);
      return false;
    }
    for (const char* suffix : {"-wal", "-shm", "-journal"}) {
      std::string side = m_status.path + suffix;
      if (exists(side)) std::rename(side.c_str(), (target + suffix).c_str());
    }
    m_status.movedAside = true;
    m_status.movedTo = target;
    return true;
  }

  sqlite3* m_db = nullptr;
  Statement m_findKey, m_insertKey, m_selectValue, m_upsertValue, m_listValues, m_deleteValue;
  std::string m_hostPath;
  bool m_tried = false;
  HiveStatus m_status;
  unsigned long m_failedWrites = 0;
  HiveHistory m_history;
};

long regCreateKey(const OdChar* path, RegKey* key) {
  return Hive::instance().createKey(path, key);
}

long regQueryValue(RegKey key, const OdChar* name, OdUInt32* type, void* data, OdUInt32* size) {
  return Hive::instance().query(key, name, type, data, size);
}

long regSetValue(RegKey key, const OdChar* name, OdUInt32 type, const void* data, OdUInt32 size) {
  return Hive::instance().set(key, name, type, data, size);
}

long regCloseKey(RegKey key) {
  delete static_cast<HiveKey*>(key);
  return kRegOk;
}

unsigned long regFailedWrites() {
  return Hive::instance().failedWrites();
}

void regNoteFailedWrite() {
  Hive::instance().failWrite(kRegFailure);
}

long regEnumValues(RegKey key, std::vector<StoredValue>& out) {
  return Hive::instance().enumerate(key, out);
}
long regSetStoredValue(RegKey key, const StoredValue& value) {
  return Hive::instance().setStored(key, value);
}
long regDeleteValue(RegKey key, const OdChar* name) {
  return Hive::instance().remove(key, name);
}
long regBeginTransaction() {
  return Hive::instance().transaction("BEGIN IMMEDIATE");
}
long regCommitTransaction() {
  return Hive::instance().transaction("COMMIT");
}
long regRollbackTransaction() {
  return Hive::instance().transaction("ROLLBACK");
}
OdUInt64 regChangeStamp() {
  return Hive::instance().changeStamp();
}

HiveHistory* openHiveHistory() {
  return Hive::instance().history();
}

std::string hiveKeyFold(const OdChar* path) {
  return toUtf8(foldCase(normalisePath(path)));
}

}  // namespace os

void setHivePath(const std::string& path) {
  os::Hive::instance().setPath(path);
}

HiveStatus hiveStatus() {
  return os::Hive::instance().status();
}

}  // namespace sysvars

#endif
