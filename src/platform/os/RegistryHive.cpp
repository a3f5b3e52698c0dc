// The portable registry hive: one SQLite file per user holding (key path, value name,
// type, data). Every access is one statement in its own transaction; the connection is
// opened at the first access and closed at unload.
#if !defined(_WIN32)

#include <errno.h>
#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <memory>
#include <string>
#include <unordered_set>
#include <vector>

#include "platform/os/HiveHistory.h"
#include "platform/os/HivePages.h"
#include "platform/os/Registry.h"
#include "platform/os/Sha256.h"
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

// SYSVARS_HIVE_SYNC=normal trades the power-loss durability of each set for speed.
HiveSync syncFromEnvironment() {
  const char* env = std::getenv("SYSVARS_HIVE_SYNC");
  if (env && (std::strcmp(env, "normal") == 0 || std::strcmp(env, "NORMAL") == 0))
    return HiveSync::kNormal;
  return HiveSync::kFull;
}

bool isStringType(OdUInt32 type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

struct HiveKey {
  std::string fold;      // UTF-8 of the case-folded path
  std::string path;      // as the caller spelled it, for the history
  int* users = nullptr;  // set on the hive's own cached key: handed out, never deleted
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

// What a path that is not a regular file is, for a message; empty for a regular file or
// none at all. SQLite would block for ever opening a FIFO, and cannot use the others.
const char* notAFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 || S_ISREG(st.st_mode)) return "";
  if (S_ISDIR(st.st_mode)) return "a folder";
  if (S_ISFIFO(st.st_mode)) return "a FIFO";
  if (S_ISSOCK(st.st_mode)) return "a socket";
  if (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) return "a device";
  return "not a regular file";
}

// A full disk shows as SQLITE_FULL, or, where SQLite sizes its shared memory file, as an
// I/O error of that step.
bool diskFull(int rc, const std::string& path) {
  if ((rc & 0xFF) == SQLITE_FULL) return true;
  if ((rc & 0xFF) != SQLITE_IOERR) return false;
  std::size_t slash = path.rfind('/');
  const std::string dir = slash == std::string::npos ? "."
                          : slash == 0               ? "/"
                                                     : path.substr(0, slash);
  struct statfs st;
  return ::statfs(dir.c_str(), &st) == 0 && st.f_bavail == 0;
}

struct FileIdentity {
  dev_t dev = 0;
  ino_t ino = 0;
  bool known = false;
};

FileIdentity identityOf(const std::string& path) {
  FileIdentity id;
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) {
    id.dev = st.st_dev;
    id.ino = st.st_ino;
    id.known = true;
  }
  return id;
}

// A lock on the hive's folder that every opener shares and a repair holds alone: the
// hive's files are renamed aside one by one, and an opener in between would pair a fresh
// file with the old log. Taken within the busy timeout, or not at all (a folder that
// cannot be locked, such as on some network shares, is used as before).
class FolderLock {
 public:
  FolderLock(const std::string& file, int operation) {
    std::size_t slash = file.rfind('/');
    const std::string dir = slash == std::string::npos ? "."
                            : slash == 0               ? "/"
                                                       : file.substr(0, slash);
    m_fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (m_fd < 0) return;
    const int limitMs = busyTimeoutMs();
    for (int waited = 0; ::flock(m_fd, operation | LOCK_NB) != 0; ++waited) {
      if (errno != EWOULDBLOCK || waited >= limitMs) {
        release();
        return;
      }
      ::usleep(1000);
    }
  }
  ~FolderLock() { release(); }
  FolderLock(const FolderLock&) = delete;
  FolderLock& operator=(const FolderLock&) = delete;
  void release() {
    if (m_fd >= 0) ::close(m_fd);  // closing lets the lock go
    m_fd = -1;
  }

 private:
  int m_fd = -1;
};

bool writeWholeFile(const std::string& path, const std::string& bytes) {
  FILE* f = std::fopen(path.c_str(), "wbx");
  if (!f) return false;
  bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size() && std::fflush(f) == 0 &&
            ::fsync(fileno(f)) == 0;
  return std::fclose(f) == 0 && ok;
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
    m_db = nullptr;
    m_sql = nullptr;
  }
  // Prepared at first use: many connections (a command-line read, a host that only
  // reads) never write, and parsing is most of what opening a hive costs.
  void defer(sqlite3* db, const char* sql) {
    m_db = db;
    m_sql = sql;
  }
  bool prepare(sqlite3* db, const char* sql) {
    defer(db, sql);
    return get() != nullptr;
  }
  // Null when it cannot be prepared; sqlite3_errcode() of the connection says why.
  sqlite3_stmt* get() const {
    if (!m_stmt && m_sql)
      sqlite3_prepare_v3(m_db, m_sql, -1, SQLITE_PREPARE_PERSISTENT, &m_stmt, nullptr);
    return m_stmt;
  }

 private:
  mutable sqlite3_stmt* m_stmt = nullptr;
  sqlite3* m_db = nullptr;
  const char* m_sql = nullptr;
};

// Resets a statement when a use of it ends, whichever way.
class Use {
 public:
  explicit Use(const Statement& s) : m_stmt(s.get()) {}
  ~Use() {
    if (!m_stmt) return;
    sqlite3_reset(m_stmt);
    sqlite3_clear_bindings(m_stmt);
  }
  sqlite3_stmt* operator*() const { return m_stmt; }

 private:
  sqlite3_stmt* m_stmt;
};

bool isCorruption(int rc) {
  rc &= 0xFF;
  return rc == SQLITE_CORRUPT || rc == SQLITE_NOTADB;
}

bool refusesWrites(int rc) {
  rc &= 0xFF;
  return rc == SQLITE_CANTOPEN || rc == SQLITE_READONLY;
}

// "file:" URI of a path, for the options only a URI can carry.
std::string fileUri(const std::string& path) {
  std::string uri = "file:";
  for (char c : path) {
    if (c == '%' || c == '?' || c == '#') {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", static_cast<unsigned char>(c));
      uri += buf;
    } else {
      uri.push_back(c);
    }
  }
  return uri;
}

}  // namespace

class Hive {
 public:
  static Hive& instance() {
    static Hive hive;
    return hive;
  }
  ~Hive() { close(); }

  void setPath(const std::string& path, OtherFile otherFile) {
    close();
    m_hostPath = path;
    m_otherFile = otherFile;
    m_tried = false;
    m_corrupt = false;
    m_keepDamaged = false;
    m_status = HiveStatus();
  }

  void setSync(HiveSync sync, bool given) {
    m_hostSync = sync;
    m_hostSyncGiven = given;
    m_status.sync = given ? sync : syncFromEnvironment();
    m_connectionSync = kSyncUnknown;
  }

  // Opens the hive at first use, and replaces a damaged one as soon as no transaction of
  // the caller's is open on it.
  bool ensureOpen() {
    if (!m_tried) open();
    if (m_corrupt && m_db && sqlite3_get_autocommit(m_db)) salvage();
    if (m_replaced && m_db && sqlite3_get_autocommit(m_db)) reopenReplaced();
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
    // The store opens the same profile key for every access: that one is known by its
    // spelling, without normalising and folding it again.
    const OdChar* given = path ? path : L"";
    if (!m_lastPath.empty() && m_lastPath == given) {
      ++m_lastKeyUsers;
      *out = &m_lastKey;
      return kRegOk;
    }
    std::wstring display = normalisePath(path);
    auto key = std::make_unique<HiveKey>();
    key->path = toUtf8(display);
    key->fold = toUtf8(foldCase(display));
    m_lastPath.clear();
    // A key seen on this connection is not looked up again: a profile's 521 values
    // would otherwise pay one statement each for the same answer. Should another
    // process remove the key meanwhile, the hive's trigger brings it back with the
    // first value written below it.
    if (m_knownKeys.count(key->fold)) {
      remember(given, *key);
      *out = key.release();
      return kRegOk;
    }
    std::string displayUtf8 = toUtf8(display);
    long rc = guarded([&]() -> long {
      {
        Use q(m_findKey);
        sqlite3_bind_text(*q, 1, key->fold.c_str(), -1, SQLITE_STATIC);
        int step = sqlite3_step(*q);
        if (step == SQLITE_ROW) return kRegOk;
        if (step != SQLITE_DONE) return fail(step);
      }
      // A read-only hive still serves reads of a key it does not hold: they find nothing.
      if (m_status.readOnly) return kRegOk;
      // An empty key holds nothing a user set; the first durable write below it syncs it.
      useSync(HiveSync::kNormal);
      Use ins(m_insertKey);
      if (!*ins) return fail(sqlite3_errcode(m_db));
      sqlite3_bind_text(*ins, 1, key->fold.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(*ins, 2, displayUtf8.c_str(), -1, SQLITE_STATIC);
      int step = sqlite3_step(*ins);
      return step == SQLITE_DONE ? kRegOk : fail(step);
    });
    if (rc != kRegOk) return rc;
    m_knownKeys.insert(key->fold);
    remember(given, *key);
    *out = key.release();
    return kRegOk;
  }

  // The cached key is lent out without a copy; it changes only while nobody holds it.
  void remember(const OdChar* path, const HiveKey& key) {
    if (m_lastKeyUsers > 0) return;
    m_lastPath = path;
    m_lastKey.fold = key.fold;
    m_lastKey.path = key.path;
    m_lastKey.users = &m_lastKeyUsers;
  }

  long query(RegKey handle, const OdChar* name, OdUInt32* type, void* data, OdUInt32* size) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key || !size) return kRegInvalidParameter;
    foldedUtf8(name ? name : L"", m_nameFold);
    const OdUInt32 capacity = *size;
    return guarded([&]() -> long {
      Use q(m_selectValue);
      sqlite3_bind_text(*q, 1, key->fold.c_str(), static_cast<int>(key->fold.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(*q, 2, m_nameFold.c_str(), static_cast<int>(m_nameFold.size()),
                        SQLITE_STATIC);
      int rc = sqlite3_step(*q);
      if (rc == SQLITE_DONE) return kRegNotFound;
      if (rc != SQLITE_ROW) return fail(rc);

      OdUInt32 storedType = static_cast<OdUInt32>(sqlite3_column_int64(*q, 0));
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_column_blob(*q, 1));
      std::size_t count = static_cast<std::size_t>(sqlite3_column_bytes(*q, 1));
      if (count > kLargestValue) return kRegTooLarge;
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
      *size = static_cast<OdUInt32>(needed);
      if (!data) return kRegOk;
      if (needed > capacity) return kRegMoreData;
      if (needed) std::memcpy(data, source, needed);
      return kRegOk;
    });
  }

  long set(RegKey handle, const OdChar* name, OdUInt32 type, const void* data, OdUInt32 size,
           bool durable) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key || (!data && size)) return kRegInvalidParameter;
    std::string stored;
    if (isStringType(type))
      stored = toUtf16le(static_cast<const OdChar*>(data), size / sizeof(OdChar));
    else
      stored.assign(static_cast<const char*>(data), size);
    const HiveSync sync = durable ? m_status.sync : HiveSync::kNormal;
    return write([&]() -> long {
      useSync(sync);
      return upsert(*key, name ? name : L"", type, stored);
    });
  }

  long insertIfAbsent(RegKey handle, const OdChar* name, OdUInt32 type, const void* data,
                      OdUInt32 size) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key || (!data && size)) return kRegInvalidParameter;
    std::string stored;
    if (isStringType(type))
      stored = toUtf16le(static_cast<const OdChar*>(data), size / sizeof(OdChar));
    else
      stored.assign(static_cast<const char*>(data), size);
    if (stored.size() > kLargestValue) return failWrite(kRegTooLarge);
    const std::string nameUtf8 = toUtf8(name ? name : L"");
    bool inserted = false;
    const long rc = write([&]() -> long {
      useSync(HiveSync::kNormal);
      foldedUtf8(name ? name : L"", m_nameFold);
      Use ins(m_insertValue);
      if (!*ins) return fail(sqlite3_errcode(m_db));
      sqlite3_bind_text(*ins, 1, key->fold.c_str(), static_cast<int>(key->fold.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(*ins, 2, m_nameFold.c_str(), static_cast<int>(m_nameFold.size()),
                        SQLITE_STATIC);
      sqlite3_bind_text(*ins, 3, nameUtf8.c_str(), static_cast<int>(nameUtf8.size()),
                        SQLITE_STATIC);
      sqlite3_bind_int64(*ins, 4, type);
      sqlite3_bind_blob(*ins, 5, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
      const int step = sqlite3_step(*ins);
      if (step != SQLITE_DONE) return fail(step);
      inserted = sqlite3_changes(m_db) == 1;
      return kRegOk;
    });
    if (rc != kRegOk) return rc;
    return inserted ? kRegOk : kRegAlreadyExists;
  }

  long enumerate(RegKey handle, std::vector<StoredValue>& out) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key) return kRegInvalidParameter;
    return guarded([&]() -> long {
      out.clear();
      Use q(m_listValues);
      if (!*q) return fail(sqlite3_errcode(m_db));
      sqlite3_bind_text(*q, 1, key->fold.c_str(), -1, SQLITE_STATIC);
      int rc;
      while ((rc = sqlite3_step(*q)) == SQLITE_ROW) {
        StoredValue v;
        const char* name = reinterpret_cast<const char*>(sqlite3_column_text(*q, 0));
        if (!name) return fail(SQLITE_CORRUPT);  // no name in a column that must have one
        v.name = fromUtf8(name);
        v.type = static_cast<OdUInt32>(sqlite3_column_int64(*q, 1));
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(*q, 2));
        v.bytes.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(*q, 2)));
        out.push_back(std::move(v));
      }
      return rc == SQLITE_DONE ? kRegOk : fail(rc);
    });
  }

  long setStored(RegKey handle, const StoredValue& value) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key) return kRegInvalidParameter;
    return write([&]() -> long {
      useSync(m_status.sync);
      return upsert(*key, value.name, value.type, value.bytes);
    });
  }

  long remove(RegKey handle, const OdChar* name) {
    auto* key = static_cast<HiveKey*>(handle);
    if (!key) return kRegInvalidParameter;
    std::string nameFold = toUtf8(foldCase(name ? name : L""));
    return write([&]() -> long {
      useSync(m_status.sync);
      Use del(m_deleteValue);
      if (!*del) return fail(sqlite3_errcode(m_db));
      sqlite3_bind_text(*del, 1, key->fold.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(*del, 2, nameFold.c_str(), -1, SQLITE_STATIC);
      int rc = m_history.write(key->fold, key->path, nameFold, toUtf8(name ? name : L""), nullptr,
                               nullptr, [&] { return sqlite3_step(*del); });
      return rc == SQLITE_DONE ? kRegOk : fail(rc);
    });
  }

  // Keys are rows of their full path; a parent need not have a row of its own, so the
  // children are the next component of every path below the key (one range of the
  // primary key: '\' + 1 is ']').
  long subkeys(const OdChar* path, std::vector<std::wstring>& out) {
    out.clear();
    const std::wstring display = normalisePath(path);
    const std::string fold = toUtf8(foldCase(display));
    const std::string from = fold.empty() ? "" : fold + "\\";
    const std::string to = fold.empty() ? "\xFF" : fold + "]";
    const std::size_t depth =
        display.empty() ? 0 : std::count(display.begin(), display.end(), L'\\') + 1;
    // folded name -> (how good the spelling's source is, name): the key's own row first,
    // then a key below it; a row a value's trigger made is spelt folded and comes last.
    std::map<std::wstring, std::pair<int, std::wstring>> children;
    const long rc = guarded([&]() -> long {
      children.clear();
      Statement q;
      if (!q.prepare(m_db,
                     "SELECT path_fold, path FROM reg_keys WHERE path_fold>=?1 AND"
                     " path_fold<?2 ORDER BY path_fold"))
        return fail(sqlite3_errcode(m_db));
      sqlite3_bind_text(q.get(), 1, from.c_str(), -1, SQLITE_STATIC);
      sqlite3_bind_text(q.get(), 2, to.c_str(), -1, SQLITE_STATIC);
      int step;
      while ((step = sqlite3_step(q.get())) == SQLITE_ROW) {
        const std::string rowFold = columnText(q.get(), 0), rowPath = columnText(q.get(), 1);
        const std::wstring fullFold = fromUtf8(rowFold);
        const std::wstring childFold = component(fullFold, depth);
        std::wstring child = component(fromUtf8(rowPath), depth);
        if (childFold.empty()) continue;
        const bool own = component(fullFold, depth + 1).empty();  // the child's own row
        const int rank = (rowPath == rowFold ? 2 : 0) + (own ? 0 : 1);
        if (child.empty()) child = childFold;
        auto at = children.emplace(childFold, std::make_pair(rank, child)).first;
        if (rank < at->second.first) at->second = std::make_pair(rank, child);
      }
      return step == SQLITE_DONE ? kRegOk : fail(step);
    });
    if (rc != kRegOk) return rc;
    for (auto& c : children) out.push_back(c.second.second);
    return kRegOk;
  }

  long removeTree(const OdChar* path) {
    const std::string fold = toUtf8(foldCase(normalisePath(path)));
    if (fold.empty()) return kRegInvalidParameter;  // never everything the user has
    const std::string from = fold + "\\", to = fold + "]";
    const long rc = write([&]() -> long {
      useSync(m_status.sync);
      for (const Statement* s : {&m_deleteTreeValues, &m_deleteTreeKeys}) {
        Use del(*s);
        if (!*del) return fail(sqlite3_errcode(m_db));
        sqlite3_bind_text(*del, 1, fold.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(*del, 2, from.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(*del, 3, to.c_str(), -1, SQLITE_STATIC);
        const int step = sqlite3_step(*del);
        if (step != SQLITE_DONE) return fail(step);
      }
      return kRegOk;
    });
    // A key gone is looked up (and made) again by the next access, not taken as known.
    m_lastPath.clear();
    for (auto it = m_knownKeys.begin(); it != m_knownKeys.end();)
      it = *it == fold || it->compare(0, from.size(), from) == 0 ? m_knownKeys.erase(it) : ++it;
    return rc;
  }

  // No retry here: a transaction that met a damaged file is rolled back by its owner,
  // and the file is replaced after that.
  long transaction(const char* sql, bool begins) {
    if (!ensureOpen()) return kRegFailure;
    if (m_corrupt && std::strcmp(sql, "COMMIT") == 0) {
      exec("ROLLBACK");
      ensureOpen();
      return kRegCorrupt;
    }
    if (std::strcmp(sql, "ROLLBACK") == 0) {
      // Keys the transaction made are gone with it: the next access makes them again.
      m_knownKeys.clear();
      m_lastPath.clear();
      // A transaction already ended by salvage has nothing left to roll back.
      if (sqlite3_get_autocommit(m_db)) return kRegOk;
    }
    // What a transaction writes is what somebody asked for: it commits durably.
    if (begins) useSync(m_status.sync);
    int rc = exec(sql);
    // Holding the write lock, the file is the one at the path or it never will be again:
    // a repair elsewhere moved it aside, and the transaction goes to the hive there now.
    if (rc == SQLITE_OK && begins && replacedUnderUs()) {
      exec("ROLLBACK");
      reopenReplaced();
      if (!m_db) return failWrite(kRegFailure);
      useSync(m_status.sync);
      rc = exec(sql);
    }
    return rc == SQLITE_OK ? kRegOk : fail(rc);
  }

  // PRAGMA data_version: moves when another connection commits; 0 when it cannot be
  // told, which a caller takes as "changed".
  OdUInt64 changeStamp() {
    if (!ensureOpen()) return 0;
    if (m_inMemory) {
      // No other connection can reach it: until close(), regChangeStamp() says so inline.
      gHiveStampFixedUnlessDamaged = &m_corrupt;
      return 1;
    }
    if (replacedUnderUs() && sqlite3_get_autocommit(m_db)) reopenReplaced();
    if (!m_db) return 0;
    Use q(m_dataVersion);
    if (sqlite3_step(*q) != SQLITE_ROW) return 0;
    // A connection to another file counts its versions afresh: the generation keeps a
    // stamp from before apart from every stamp after.
    return static_cast<OdUInt64>(sqlite3_column_int64(*q, 0)) + (m_generation << 40);
  }

  HiveCheck check() {
    HiveCheck result;
    if (!ensureOpen()) {
      result.problems.push_back("the hive " + m_status.path + " is not open" +
                                (m_status.lastError.empty() ? "" : ": " + m_status.lastError));
      return result;
    }
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, "PRAGMA integrity_check(20)", -1, &stmt, nullptr);
    while (rc == SQLITE_OK && (rc = sqlite3_step(stmt)) == SQLITE_ROW) {
      // A row may hold several findings, one a line, under a heading of its own.
      std::string text = columnText(stmt, 0);
      for (std::size_t at = 0; at < text.size();) {
        std::size_t end = text.find('\n', at);
        if (end == std::string::npos) end = text.size();
        const std::string line = text.substr(at, end - at);
        if (!line.empty() && line != "ok" && line.rfind("***", 0) != 0)
          result.problems.push_back(line);
        at = end + 1;
      }
      rc = SQLITE_OK;
    }
    sqlite3_finalize(stmt);
    if (rc != SQLITE_DONE && rc != SQLITE_OK) {
      result.problems.emplace_back(sqlite3_errstr(rc));
      fail(rc);
    }
    if (!result.problems.empty()) m_corrupt = !m_keepDamaged;
    result.ok = result.problems.empty();
    ensureOpen();  // a damaged file is replaced now, and status() says what was carried over
    return result;
  }

  HiveHistory* history() { return ensureOpen() ? &m_history : nullptr; }

  long failWrite(long rc) {
    ++m_failedWrites;
    return rc;
  }
  unsigned long failedWrites() const { return m_failedWrites; }

 private:
  Hive() = default;

  // Runs one access; when it meets a damaged file, the file is replaced by what could be
  // salvaged from it and the access runs once more on the fresh hive.
  template <class Op>
  long guarded(Op op) {
    if (!ensureOpen()) return kRegFailure;
    long rc = op();
    if (rc != kRegOk && (m_corrupt || m_replaced) && sqlite3_get_autocommit(m_db) && ensureOpen())
      rc = op();
    return rc;
  }

  template <class Op>
  long write(Op op) {
    // Damage met inside the caller's transaction: nothing more goes into that file.
    if (m_corrupt && m_db && !sqlite3_get_autocommit(m_db)) return failWrite(kRegCorrupt);
    const bool inTransaction = m_db && !sqlite3_get_autocommit(m_db);
    const std::string lastError = m_status.lastError;
    long rc = guarded(op);
    // The history's triggers ride on every statement that changes a value, so a write
    // may have failed for the history's sake: it goes once more without them, as long as
    // the transaction it was in still holds. Landing then, the failure was the history's.
    if (rc == kRegFailure && m_db && !m_replaced &&
        inTransaction == !sqlite3_get_autocommit(m_db) && m_history.standAside()) {
      rc = guarded(op);
      if (rc == kRegOk)
        m_status.lastError = lastError;
      else
        m_history.failedWithout();
    }
    return rc == kRegOk ? rc : failWrite(rc);
  }

  // The first spelling of a name stays; later writes change type and data only.
  long upsert(const HiveKey& key, const std::wstring& name, OdUInt32 type,
              const std::string& stored) {
    if (stored.size() > kLargestValue) {
      m_status.lastError = "a value of " + std::to_string(stored.size()) +
                           " bytes is above the limit of " + std::to_string(kLargestValue);
      return kRegTooLarge;
    }
    std::string nameUtf8 = toUtf8(name);
    std::string nameFold;
    foldedUtf8(name.c_str(), nameFold);
    Use up(m_upsertValue);
    if (!*up) return fail(sqlite3_errcode(m_db));
    sqlite3_bind_text(*up, 1, key.fold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(*up, 2, nameFold.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(*up, 3, nameUtf8.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(*up, 4, type);
    sqlite3_bind_blob(*up, 5, stored.data(), static_cast<int>(stored.size()), SQLITE_STATIC);
    int rc = m_history.write(key.fold, key.path, nameFold, nameUtf8, &type, &stored,
                             [&] { return sqlite3_step(*up); });
    return rc == SQLITE_DONE ? kRegOk : fail(rc);
  }

  long fail(int rc) {
    m_status.lastError = sqlite3_errstr(rc);
    if (m_replaced) {
      m_status.lastError = "the hive " + m_status.path +
                           " was moved aside by a repair in another process while in use";
      return kRegFailure;
    }
    if (isCorruption(rc)) {
      if (m_keepDamaged) m_status.lastError = m_damagedNote;
      m_corrupt = !m_keepDamaged;  // no further write goes into this file
      return kRegCorrupt;
    }
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return kRegBusy;
    if ((rc & 0xFF) == SQLITE_READONLY || rc == SQLITE_PERM || rc == SQLITE_AUTH) {
      m_status.lastError = m_readOnlyWhy.empty()
                               ? "the hive file " + m_status.path + " is read-only"
                               : m_readOnlyWhy;
      return kRegAccessDenied;
    }
    return kRegFailure;
  }

  // The connection's synchronous setting follows the write at hand. Switching is a
  // statement of its own, so it happens only when the kind of write changes (a burst of
  // defaults written back switches once). A durable commit in WAL mode syncs the log,
  // and with it the defaults written before it.
  enum { kSyncUnknown, kSyncNormal, kSyncFull };
  void useSync(HiveSync wanted) {
    const int mode = wanted == HiveSync::kFull ? kSyncFull : kSyncNormal;
    if (mode == m_connectionSync || sqlite3_get_autocommit(m_db) == 0) return;
    Use pragma(mode == kSyncFull ? m_syncFull : m_syncNormal);
    if (*pragma && sqlite3_step(*pragma) == SQLITE_DONE) m_connectionSync = mode;
  }

  void close() {
    gHiveStampFixedUnlessDamaged = nullptr;
    m_history.detach();
    m_knownKeys.clear();
    m_lastPath.clear();
    m_connectionSync = kSyncUnknown;
    for (Statement* s : {&m_findKey, &m_insertKey, &m_selectValue, &m_insertValue, &m_upsertValue,
                         &m_listValues, &m_deleteValue, &m_deleteTreeValues, &m_deleteTreeKeys,
                         &m_dataVersion, &m_syncFull, &m_syncNormal})
      s->reset();
    // Closing the last connection copies the log into the file; a file found damaged
    // takes nothing more, and its log goes aside with it.
    if (m_db && (m_corrupt || m_replaced || !stillAtPath()))
      sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    if (m_db) sqlite3_close_v2(m_db);
    m_db = nullptr;
    m_identity = FileIdentity();
    m_replaced = false;
  }

  // Found damaged at open, with no connection to lock it: when the file changed since,
  // another process repaired it first.
  bool stillAtPathSince(const FileIdentity& then) const {
    const FileIdentity now = identityOf(m_status.path);
    return !then.known || (now.known && now.dev == then.dev && now.ino == then.ino);
  }

  bool stillAtPath() const {
    if (!m_identity.known) return true;
    const FileIdentity now = identityOf(m_status.path);
    return now.known && now.dev == m_identity.dev && now.ino == m_identity.ino;
  }

  // Another process's repair renamed the file this connection has open: nothing more may
  // go into it. Asked under the write lock (at the start of a transaction, and by SQLite
  // before each commit), so no commit can slip in between the check and the rename.
  bool replacedUnderUs() {
    if (m_replaced) return true;
    if (!m_db || stillAtPath()) return false;
    m_replaced = true;
    return true;
  }
  static int refuseCommitIntoReplacedFile(void* hive) {
    return static_cast<Hive*>(hive)->replacedUnderUs() ? 1 : 0;
  }
  void reopenReplaced() {
    close();
    ++m_generation;
    open();
  }

  void open() {
    m_tried = true;
    m_status = HiveStatus();
    m_status.path = m_hostPath.empty() ? defaultHivePath() : m_hostPath;
    m_status.sync = m_hostSyncGiven ? m_hostSync : syncFromEnvironment();
    m_readOnlyWhy.clear();
    const bool inMemory = m_inMemory = m_status.path == ":memory:";
    if (!inMemory) {
      const char* kind = notAFile(m_status.path);
      if (*kind) {
        m_status.lastError = "the hive " + m_status.path + " is " + kind + ", not a file";
        return;
      }
    }
    if (!inMemory && !makeFolders(m_status.path, m_status.lastError)) return;
    if (!inMemory) {
      keepDamagedLog();
      if (hiveHeaderDamaged(m_status.path, kApplicationId)) {
        salvage();
        return;
      }
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
      // A hive in a folder that refuses new files (its journal) is read as it is:
      // read-only, and immutable when even a reader would need a journal file.
      Outcome outcome = tryOpen(inMemory, Access::kReadWrite);
      if (outcome == Outcome::kCannotWrite) outcome = tryOpen(inMemory, Access::kReadOnly);
      if (outcome == Outcome::kCannotWrite) outcome = tryOpen(inMemory, Access::kImmutable);
      if (outcome == Outcome::kOpen) {
        m_status.open = true;
        return;
      }
      close();
      if (outcome != Outcome::kNotAHive || inMemory) return;
      // Our own file, damaged where SQLite looks first: salvaged like any damaged hive.
      if (headerSaysHive(m_status.path, kApplicationId)) {
        salvage();
        return;
      }
      if (m_otherFile == OtherFile::kRefuse && !sqliteHeader(m_status.path)) {
        m_status.refused = true;
        m_status.lastError =
            m_status.path + " is not a hive (not a SQLite database); left as it is";
        return;
      }
      if (!moveAside()) return;
    }
  }

  // Whether the file starts as every SQLite database does.
  static bool sqliteHeader(const std::string& path) {
    char header[16] = {};
    std::FILE* f = std::fopen(path.c_str(), "rb");
    if (!f) return false;
    const bool whole = std::fread(header, 1, sizeof header, f) == sizeof header;
    std::fclose(f);
    return whole && std::memcmp(header, "SQLite format 3", 16) == 0;
  }

  enum class Outcome { kOpen, kNotAHive, kCannotWrite, kFailed };
  enum class Access { kReadWrite, kReadOnly, kImmutable };

  Outcome tryOpen(bool inMemory, Access access) {
    close();
    std::unique_ptr<FolderLock> opening;
    if (!inMemory && !m_repairing) opening = std::make_unique<FolderLock>(m_status.path, LOCK_SH);
    int rc = SQLITE_CANTOPEN;
    if (access == Access::kReadWrite) {
      rc = sqlite3_open_v2(m_status.path.c_str(), &m_db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                           nullptr);
      if (rc != SQLITE_OK) close();
    }
    if (rc != SQLITE_OK) {
      rc = access == Access::kImmutable
               ? sqlite3_open_v2((fileUri(m_status.path) + "?immutable=1").c_str(), &m_db,
                                 SQLITE_OPEN_READONLY | SQLITE_OPEN_URI, nullptr)
               : sqlite3_open_v2(m_status.path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr);
      if (rc != SQLITE_OK) {
        m_status.lastError = sqlite3_errstr(rc);
        return Outcome::kFailed;
      }
    }
    sqlite3_busy_timeout(m_db, busyTimeoutMs());
    m_status.readOnly = sqlite3_db_readonly(m_db, "main") == 1;

    int appId = 0, tables = 0, trigger = 0, ours = 0;
    rc = queryInt("PRAGMA application_id", appId);
    if (rc == SQLITE_OK)
      rc = queryRow(
          "SELECT count(*), count(CASE WHEN type='trigger' AND name='reg_values_key' THEN 1 END),"
          " count(CASE WHEN type='table' AND name IN ('reg_keys', 'reg_values') THEN 1 END)"
          " FROM sqlite_master",
          [&](sqlite3_stmt* row) {
            tables = sqlite3_column_int(row, 0);
            trigger = sqlite3_column_int(row, 1);
            ours = sqlite3_column_int(row, 2);
          });
    if (isCorruption(rc)) return Outcome::kNotAHive;
    if (access != Access::kImmutable && diskFull(rc, m_status.path)) return fullDisk(rc);
    if (refusesWrites(rc) && access != Access::kImmutable) return failed(rc, Outcome::kCannotWrite);
    if (rc != SQLITE_OK) return failed(rc);
    if (appId != kApplicationId && (appId != 0 || tables != 0)) return Outcome::kNotAHive;
    // Ours, but without the tables it is made with: damaged like any other.
    if (appId == kApplicationId && ours != 2) return Outcome::kNotAHive;

    m_status.journalMode.clear();
    if (!inMemory && !m_status.readOnly) {
      // WAL needs shared memory that network filesystems do not provide safely; there
      // the rollback journal with the filesystem's locks is the safe choice. A mode
      // that cannot be switched now (another process has the hive open) stays as it is.
      // It answers with the mode in force afterwards.
      rc = queryRow(onNetworkFilesystem(m_status.path) ? "PRAGMA journal_mode=DELETE"
                                                       : "PRAGMA journal_mode=WAL",
                    [&](sqlite3_stmt* row) { m_status.journalMode = columnText(row, 0); });
      if (isCorruption(rc)) return Outcome::kNotAHive;
      if (diskFull(rc, m_status.path)) return fullDisk(rc);
      if (rc != SQLITE_OK) m_status.lastError = sqlite3_errstr(rc);
    }
    if (inMemory)
      m_status.journalMode = "memory";
    else if (m_status.journalMode.empty())
      m_status.journalMode = currentJournalMode();
    if (!m_status.readOnly) {
      rc = exec("PRAGMA synchronous=FULL");
      if (rc != SQLITE_OK) return failed(rc);
      m_connectionSync = kSyncFull;
    }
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
        if (diskFull(rc, m_status.path)) return fullDisk(rc);
        return failed(rc);
      }
    }
    if (!m_status.readOnly && !trigger) {
      // A value never lives below a key the hive does not list, even when another
      // process removed the key after this one last looked (see createKey). Hives made
      // before the trigger existed get it here.
      rc = exec(
          "CREATE TRIGGER IF NOT EXISTS reg_values_key AFTER INSERT ON reg_values"
          " BEGIN INSERT OR IGNORE INTO reg_keys(path_fold, path)"
          " VALUES(NEW.path_fold, NEW.path_fold); END");
      if (rc == SQLITE_NOTADB || rc == SQLITE_CORRUPT) return Outcome::kNotAHive;
      if (rc != SQLITE_OK) m_status.lastError = sqlite3_errstr(rc);
    }
    // The two lookups every access makes are prepared now: they also prove that both
    // tables have the columns the store reads.
    bool ok = m_findKey.prepare(m_db, "SELECT 1 FROM reg_keys WHERE path_fold=?1") &&
              m_selectValue.prepare(
                  m_db, "SELECT type, data FROM reg_values WHERE path_fold=?1 AND name_fold=?2") &&
              m_dataVersion.prepare(m_db, "PRAGMA data_version");
    if (!ok) return failed(sqlite3_errcode(m_db));
    m_insertKey.defer(m_db, "INSERT OR IGNORE INTO reg_keys(path_fold, path) VALUES(?1, ?2)");
    m_insertValue.defer(m_db,
                        "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                        " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT DO NOTHING");
    m_upsertValue.defer(m_db,
                        "INSERT INTO reg_values(path_fold, name_fold, name, type, data)"
                        " VALUES(?1, ?2, ?3, ?4, ?5) ON CONFLICT(path_fold, name_fold)"
                        " DO UPDATE SET type=excluded.type, data=excluded.data");
    m_listValues.defer(m_db,
                       "SELECT name, type, data FROM reg_values WHERE path_fold=?1"
                       " ORDER BY name_fold");
    m_deleteValue.defer(m_db, "DELETE FROM reg_values WHERE path_fold=?1 AND name_fold=?2");
    m_deleteTreeValues.defer(
        m_db, "DELETE FROM reg_values WHERE path_fold=?1 OR (path_fold>?2 AND path_fold<?3)");
    m_deleteTreeKeys.defer(
        m_db, "DELETE FROM reg_keys WHERE path_fold=?1 OR (path_fold>?2 AND path_fold<?3)");
    m_syncFull.defer(m_db, "PRAGMA synchronous=FULL");
    m_syncNormal.defer(m_db, "PRAGMA synchronous=NORMAL");
    m_history.attach(m_db, !m_status.readOnly);
    if (!inMemory) {
      m_identity = identityOf(m_status.path);
      sqlite3_commit_hook(m_db, &Hive::refuseCommitIntoReplacedFile, this);
    }
    if (m_status.readOnly && !m_readOnlyWhy.empty()) m_status.lastError = m_readOnlyWhy;
    return Outcome::kOpen;
  }

  Outcome failed(int rc, Outcome outcome = Outcome::kFailed) {
    m_status.lastError = sqlite3_errstr(rc);
    return outcome;
  }

  // A hive on a full disk is still read: opened read-only, and every write says why.
  Outcome fullDisk(int rc) {
    (void)rc;
    m_readOnlyWhy = "the disk holding the hive " + m_status.path +
                    " is full; its values are read but nothing can be saved";
    m_status.lastError = m_readOnlyWhy;
    return Outcome::kCannotWrite;
  }

  // A log SQLite would take for empty, and so drop the changes committed in it: the log
  // is kept aside byte for byte first, and where its frames still agree with a header
  // rebuilt from them, that header is put back so that SQLite recovers them.
  void keepDamagedLog() {
    DamagedLog log = inspectLog(m_status.path);
    if (!log.damaged) return;
    const std::string wal = m_status.path + "-wal";
    std::string kept = wal + ".corrupt-" + utcStamp();
    for (int n = 2; exists(kept); ++n)
      kept = wal + ".corrupt-" + utcStamp() + "-" + std::to_string(n);
    if (!writeWholeFile(kept, log.bytes)) {
      m_status.notes.push_back("the hive's log " + wal +
                               " has a damaged header and could not be copied aside (" +
                               std::strerror(errno) + "); the changes in it may be lost");
      return;
    }
    bool restored = false;
    if (!log.header.empty()) {
      FILE* f = std::fopen(wal.c_str(), "r+b");
      if (f) {
        restored = std::fwrite(log.header.data(), 1, log.header.size(), f) == log.header.size() &&
                   std::fflush(f) == 0 && ::fsync(fileno(f)) == 0;
        restored = std::fclose(f) == 0 && restored;
      }
    }
    m_status.notes.push_back(
        "the hive's log " + wal + " had a damaged header; it is kept as " + kept +
        (restored ? "; its header was rebuilt and its " + std::to_string(log.commits) +
                        " committed transactions recovered"
                  : "; the changes committed in it could not be recovered"));
  }

  int exec(const char* sql) { return sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr); }

  // Runs a statement and hands its first row, if any, to take.
  template <class Take>
  int queryRow(const char* sql, Take take) {
    sqlite3_stmt* stmt = nullptr;
    int rc = sqlite3_prepare_v2(m_db, sql, -1, &stmt, nullptr);
    if (rc == SQLITE_OK) {
      rc = sqlite3_step(stmt);
      if (rc == SQLITE_ROW) {
        take(stmt);
        rc = SQLITE_OK;
      } else if (rc == SQLITE_DONE) {
        rc = SQLITE_OK;
      }
    }
    sqlite3_finalize(stmt);
    return rc;
  }

  int queryInt(const char* sql, int& out) {
    return queryRow(sql, [&](sqlite3_stmt* row) { out = sqlite3_column_int(row, 0); });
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

  // Reads rows of a damaged table one by one: every scan runs until it meets a damaged
  // page, from the start and from the end, then from a seek point for each first
  // character of the names under each key whose rows lie between where the two stopped,
  // so a damaged page costs little more than its own rows, however many keys the hive
  // holds. Returns whether any scan was cut short.
  template <class Take>
  bool scanDamaged(const char* table, const char* columns, const char* order,
                   const std::vector<std::string>& paths, Take take) {
    bool cut = false;
    // For the seeks below: the last row a scan of the values returned (its key and name,
    // the first two columns) tells how far it got, as long as the rows came in order; a
    // scan that wandered through damaged pages tells nothing.
    struct Reach {
      std::pair<std::string, std::string> last;
      bool known = false;
      bool ordered = true;
    };
    // One statement serves every seek: preparing is most of a short scan's cost.
    const auto run = [&](sqlite3_stmt* stmt, const std::string* bind1, const std::string* bind2,
                         const std::string* bind3, Reach* reach, bool ascending) {
      int rc = SQLITE_ERROR;
      if (stmt) {
        if (bind1) sqlite3_bind_text(stmt, 1, bind1->c_str(), -1, SQLITE_STATIC);
        if (bind2) sqlite3_bind_text(stmt, 2, bind2->c_str(), -1, SQLITE_STATIC);
        if (bind3) sqlite3_bind_text(stmt, 3, bind3->c_str(), -1, SQLITE_STATIC);
        while ((rc = sqlite3_step(stmt)) == SQLITE_ROW) {
          if (reach && reach->ordered) {
            std::pair<std::string, std::string> row(columnText(stmt, 0), columnText(stmt, 1));
            if (reach->known && (ascending ? !(reach->last < row) : !(row < reach->last)))
              reach->ordered = false;
            reach->last = std::move(row);
            reach->known = true;
          }
          take(stmt);
        }
        sqlite3_reset(stmt);
      }
      if (rc != SQLITE_DONE) cut = true;
    };
    const auto prepared = [&](const std::string& sql) {
      sqlite3_stmt* stmt = nullptr;
      if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &stmt, nullptr) != SQLITE_OK) {
        sqlite3_finalize(stmt);
        stmt = nullptr;
      }
      return std::unique_ptr<sqlite3_stmt, int (*)(sqlite3_stmt*)>(stmt, sqlite3_finalize);
    };
    const std::string select = std::string("SELECT ") + columns + " FROM " + table;
    const bool seeks = std::strcmp(table, "reg_values") == 0 && !paths.empty();
    Reach front, back;
    run(prepared(select + " ORDER BY " + order).get(), nullptr, nullptr, nullptr,
        seeks ? &front : nullptr, true);
    if (!cut) return false;
    std::string desc = order;
    for (std::size_t at = 0; (at = desc.find(',', at)) != std::string::npos; at += 6)
      desc.replace(at, 1, " DESC,");
    run(prepared(select + " ORDER BY " + desc + " DESC").get(), nullptr, nullptr, nullptr,
        seeks ? &back : nullptr, false);
    // Everything up to the front scan's last row was read, and everything from the back
    // scan's last row on (both in the table's byte order).
    const bool frontKnown = front.known && front.ordered;
    const bool backKnown = back.known && back.ordered;
    if (seeks) {
      const auto seek = prepared(
          select + " WHERE path_fold=?1 AND name_fold>=?2 AND name_fold<?3 ORDER BY " + order);
      for (const std::string& path : paths) {
        if ((frontKnown && path < front.last.first) || (backKnown && path > back.last.first))
          continue;
        for (int c = 0x20; c < 0x7F; ++c) {
          const std::string from(1, static_cast<char>(c)), to(1, static_cast<char>(c + 1));
          if (frontKnown && path == front.last.first && to <= front.last.second) continue;
          if (backKnown && path == back.last.first && from >= back.last.second) continue;
          run(seek.get(), &path, &from, &to, nullptr, true);
        }
      }
    }
    return true;
  }

  static bool sameValue(const HiveRow& a, const HiveRow& b) {
    return a.type == b.type && a.data == b.data && a.name == b.name;
  }

  // Of two or more copies of one value, the newest: the one the change history last
  // wrote, else the one the file's own index leads to (where every write went since the
  // index was damaged), else the first found. The choice and its reason are reported.
  void keepNewest(HiveRow& kept, std::vector<HiveRow>& copies) {
    copies.insert(copies.begin(), kept);
    std::size_t choice = 0;
    const char* why = "nothing tells which is newer; kept the first found";
    int found = -1;
    if (m_db) {
      HiveRow last;
      std::string digest;
      if (newestInHistory(kept.pathFold, kept.nameFold, last, digest)) {
        for (std::size_t i = 0; i < copies.size(); ++i)
          if (copies[i].type == last.type &&
              (digest.empty() ? copies[i].data == last.data
                              : sha256Hex(copies[i].data.data(), copies[i].data.size()) == digest))
            found = static_cast<int>(i);
        if (found >= 0) why = "kept the one the change history names as the last written";
      }
      if (found < 0) {
        sqlite3_stmt* q = nullptr;
        if (sqlite3_prepare_v2(
                m_db, "SELECT type, data FROM reg_values WHERE path_fold=?1 AND name_fold=?2", -1,
                &q, nullptr) == SQLITE_OK) {
          sqlite3_bind_text(q, 1, kept.pathFold.c_str(), -1, SQLITE_STATIC);
          sqlite3_bind_text(q, 2, kept.nameFold.c_str(), -1, SQLITE_STATIC);
          if (sqlite3_step(q) == SQLITE_ROW) {
            const char* bytes = static_cast<const char*>(sqlite3_column_blob(q, 1));
            const std::string data(bytes ? bytes : "",
                                   static_cast<std::size_t>(sqlite3_column_bytes(q, 1)));
            for (std::size_t i = 0; i < copies.size(); ++i)
              if (copies[i].type == sqlite3_column_int64(q, 0) && copies[i].data == data)
                found = static_cast<int>(i);
            if (found >= 0) why = "kept the one the hive's index leads to, where writes went last";
          }
        }
        sqlite3_finalize(q);
      }
    }
    if (found >= 0) choice = static_cast<std::size_t>(found);
    std::string note = std::to_string(copies.size()) + " copies of " + printable(kept.name) +
                       " under " + printable(kept.pathFold) + " were found (";
    for (std::size_t i = 0; i < copies.size(); ++i)
      note += (i ? ", " : "") + describeStored(copies[i].type, copies[i].data);
    note += "): " + std::string(why) + ", " +
            describeStored(copies[choice].type, copies[choice].data) +
            "; the others stay in the damaged file";
    m_status.notes.push_back(note);
    kept = std::move(copies[choice]);
  }

  // The value after the newest change of a value the history holds, read past damage:
  // its bytes, or the digest the history keeps in their place (a table of the older shape
  // has none).
  bool newestInHistory(const std::string& pathFold, const std::string& nameFold, HiveRow& out,
                       std::string& digest) {
    sqlite3_stmt* q = nullptr;
    bool found = false;
    if (sqlite3_prepare_v2(m_db,
                           "SELECT name, after_type, after_data, after_sha256 FROM reg_history"
                           " WHERE path_fold=?1 AND (after_data IS NOT NULL OR"
                           " after_sha256 IS NOT NULL) ORDER BY id DESC",
                           -1, &q, nullptr) == SQLITE_OK ||
        sqlite3_prepare_v2(m_db,
                           "SELECT name, after_type, after_data, NULL FROM reg_history"
                           " WHERE path_fold=?1 AND after_data IS NOT NULL ORDER BY id DESC",
                           -1, &q, nullptr) == SQLITE_OK) {
      sqlite3_bind_text(q, 1, pathFold.c_str(), -1, SQLITE_STATIC);
      std::string fold;
      while (!found && sqlite3_step(q) == SQLITE_ROW) {
        const std::wstring name = fromUtf8(columnText(q, 0));
        foldedUtf8(name.c_str(), fold);
        if (fold != nameFold) continue;
        out.type = sqlite3_column_int64(q, 1);
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(q, 2));
        out.data.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(q, 2)));
        digest = columnText(q, 3);
        found = true;
      }
    }
    sqlite3_finalize(q);
    return found;
  }

  // Text of a report: control characters of stored text never reach a terminal as such.
  static std::string printable(const std::string& text) {
    std::string out;
    for (char c : text) out.push_back(static_cast<unsigned char>(c) < 0x20 || c == 0x7F ? '?' : c);
    return out;
  }
  static std::string describeStored(long long type, const std::string& data) {
    if (type == kRegDword && data.size() == 4) {
      const auto* b = reinterpret_cast<const unsigned char*>(data.data());
      return std::to_string(static_cast<std::int32_t>(b[0] | b[1] << 8 | b[2] << 16 |
                                                      static_cast<std::uint32_t>(b[3]) << 24));
    }
    if (isStringType(static_cast<OdUInt32>(type))) {
      std::string text =
          toUtf8(fromUtf16le(reinterpret_cast<const unsigned char*>(data.data()), data.size()));
      while (!text.empty() && text.back() == 0) text.pop_back();
      if (text.size() > 40) text = text.substr(0, 37) + "...";
      return "\"" + printable(text) + "\"";
    }
    return std::to_string(data.size()) + " bytes of type " + std::to_string(type);
  }

  // The file is damaged: what can still be read goes into a fresh hive, row by row, and
  // the damaged file is kept aside as it is.
  void salvage() {
    m_corrupt = false;
    std::map<std::string, std::string> keys;  // folded path -> path as first written
    std::map<std::pair<std::string, std::string>, HiveRow> values;
    // A damaged index can send a write to a second row of the same value: every copy is
    // kept until it is known which one is the newest.
    std::map<std::pair<std::string, std::string>, std::vector<HiveRow>> others;
    // Keys whose row was lost are still found through their values.
    const auto take = [&](HiveRow row) {
      if (!row.isValue) {
        keys.emplace(row.pathFold, row.name);
        return;
      }
      keys.emplace(row.pathFold, row.pathFold);
      auto key = std::make_pair(row.pathFold, row.nameFold);
      auto at = values.find(key);
      if (at == values.end()) {
        values.emplace(std::move(key), std::move(row));
        return;
      }
      if (sameValue(at->second, row)) return;
      std::vector<HiveRow>& copies = others[key];
      for (const HiveRow& copy : copies)
        if (sameValue(copy, row)) return;
      copies.push_back(std::move(row));
    };
    bool cut = true;  // some rows were out of SQLite's reach
    int total = -1;   // how many values the damaged file held, when it can still count them
    const FileIdentity damagedFile = m_db ? m_identity : identityOf(m_status.path);
    if (m_db) {
      // The write lock, held until the file is moved aside, keeps other processes' sets
      // out of it meanwhile; they go to the fresh hive afterwards. A process that finds
      // the file gone once it has the lock leaves the repair to the one that made it.
      if ((exec("BEGIN IMMEDIATE") & 0xFF) == SQLITE_BUSY) {
        // Another process is in the middle of a write: moving the file now could lose it.
        m_corrupt = true;
        m_status.lastError = "the hive " + m_status.path +
                             " is damaged and busy; it is repaired when no other process writes";
        return;
      }
      if (replacedUnderUs()) {
        exec("ROLLBACK");
        reopenReplaced();
        return;
      }
      cut = scanDamaged("reg_keys", "path_fold, path", "path_fold", {}, [&](sqlite3_stmt* s) {
        HiveRow row;
        row.pathFold = columnText(s, 0);
        row.name = columnText(s, 1);
        take(std::move(row));
      });
      const auto takeValue = [&](sqlite3_stmt* s) {
        HiveRow row;
        row.isValue = true;
        row.pathFold = columnText(s, 0);
        row.nameFold = columnText(s, 1);
        row.name = columnText(s, 2);
        row.type = sqlite3_column_int64(s, 3);
        const char* bytes = static_cast<const char*>(sqlite3_column_blob(s, 4));
        row.data.assign(bytes ? bytes : "", static_cast<std::size_t>(sqlite3_column_bytes(s, 4)));
        take(std::move(row));
      };
      const char* const columns = "path_fold, name_fold, name, type, data";
      std::vector<std::string> paths;
      for (int pass = 0; pass < 2; ++pass) {
        paths.clear();
        for (const auto& k : keys) paths.push_back(k.first);
        cut = scanDamaged("reg_values", columns, "path_fold, name_fold", paths, takeValue) || cut;
        if (keys.size() == paths.size()) break;  // no key found only through its values
      }
      if (queryInt("SELECT count(*) FROM reg_values", total) != SQLITE_OK) total = -1;
      // Closing the last connection would copy the journal into the damaged file.
      sqlite3_db_config(m_db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
    }
    // What SQLite could not reach may still be whole in pages below a damaged one.
    if (cut)
      for (HiveRow& row : readRowsFromPages(m_status.path)) take(std::move(row));
    for (auto& copies : others) keepNewest(values.at(copies.first), copies.second);

    const HiveStatus before = m_status;
    // Openers wait until the fresh hive holds what was salvaged.
    FolderLock repair(m_status.path, LOCK_EX);
    m_repairing = true;
    struct Done {
      bool& flag;
      ~Done() { flag = false; }
    } done{m_repairing};
    if (!m_db && !stillAtPathSince(damagedFile)) {
      m_repairing = false;
      repair.release();
      open();
      return;
    }
    const bool moved = moveAside();
    close();  // after the move: the lock is held until then
    if (!moved) {
      // Nowhere to start a fresh hive: the damaged one is read as it is, never written.
      const std::string why =
          "the hive " + m_status.path + " is damaged and only read: " + m_status.lastError;
      m_keepDamaged = true;
      Outcome outcome = tryOpen(false, Access::kReadOnly);
      if (outcome == Outcome::kCannotWrite) outcome = tryOpen(false, Access::kImmutable);
      m_status.open = outcome == Outcome::kOpen;
      if (!m_status.open) close();
      m_status.readOnly = true;
      m_status.lastError = m_damagedNote = why;
      return;
    }
    const std::string movedTo = m_status.movedTo;
    Outcome outcome = tryOpen(false, Access::kReadWrite);
    if (outcome != Outcome::kOpen) {
      close();
      m_status.open = false;
      return;
    }
    m_status.open = true;
    m_status.movedAside = true;
    m_status.movedTo = movedTo;
    m_status.salvaged = true;
    m_status.salvagedValues = 0;
    if (exec("BEGIN IMMEDIATE") == SQLITE_OK) {
      sqlite3_stmt* key = nullptr;
      sqlite3_prepare_v2(m_db, "INSERT OR IGNORE INTO reg_keys(path_fold, path) VALUES(?1, ?2)", -1,
                         &key, nullptr);
      for (const auto& k : keys) {
        sqlite3_bind_text(key, 1, k.first.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(key, 2, k.second.c_str(), -1, SQLITE_STATIC);
        sqlite3_step(key);
        sqlite3_reset(key);
      }
      sqlite3_finalize(key);
      sqlite3_stmt* value = nullptr;
      sqlite3_prepare_v2(m_db,
                         "INSERT OR IGNORE INTO reg_values(path_fold, name_fold, name, type, data)"
                         " VALUES(?1, ?2, ?3, ?4, ?5)",
                         -1, &value, nullptr);
      for (const auto& v : values) {
        const HiveRow& r = v.second;
        sqlite3_bind_text(value, 1, r.pathFold.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(value, 2, r.nameFold.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(value, 3, r.name.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_int64(value, 4, r.type);
        sqlite3_bind_blob(value, 5, r.data.data(), static_cast<int>(r.data.size()), SQLITE_STATIC);
        if (sqlite3_step(value) == SQLITE_DONE) ++m_status.salvagedValues;
        sqlite3_reset(value);
      }
      sqlite3_finalize(value);
      if (exec("COMMIT") != SQLITE_OK) {
        exec("ROLLBACK");
        m_status.salvagedValues = 0;
      }
    }
    m_status.lostValues =
        total < 0 ? -1 : std::max(0L, static_cast<long>(total) - m_status.salvagedValues);
    m_status.lastError = before.lastError;
  }

  static std::string columnText(sqlite3_stmt* s, int column) {
    const unsigned char* text = sqlite3_column_text(s, column);
    return text ? reinterpret_cast<const char*>(text) : "";
  }

  // The component at index depth of a normalised path; empty when it has fewer.
  static std::wstring component(const std::wstring& path, std::size_t depth) {
    std::size_t start = 0;
    for (std::size_t i = 0; i < depth; ++i) {
      start = path.find(L'\\', start);
      if (start == std::wstring::npos) return std::wstring();
      ++start;
    }
    return path.substr(start, path.find(L'\\', start) - start);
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
  Statement m_findKey, m_insertKey, m_selectValue, m_insertValue, m_upsertValue, m_listValues,
      m_deleteValue, m_deleteTreeValues, m_deleteTreeKeys, m_dataVersion, m_syncFull, m_syncNormal;
  std::string m_hostPath;
  OtherFile m_otherFile = OtherFile::kMoveAside;
  HiveSync m_hostSync = HiveSync::kFull;
  bool m_hostSyncGiven = false;
  int m_connectionSync = kSyncUnknown;
  std::unordered_set<std::string> m_knownKeys;
  std::wstring m_lastPath;  // the key opened last, as the caller gave it, and its forms
  HiveKey m_lastKey;
  int m_lastKeyUsers = 0;
  std::string m_nameFold;  // scratch for the value name of a query
  bool m_tried = false;
  bool m_inMemory = false;
  bool m_replaced = false;     // another process's repair moved the open file aside
  bool m_repairing = false;    // this process holds the folder while it replaces the file
  OdUInt64 m_generation = 0;   // connections opened before this one, for change stamps
  FileIdentity m_identity;     // the file this connection has open
  std::string m_readOnlyWhy;   // a hive opened read-only for a reason other than its rights
  bool m_corrupt = false;      // a statement met a damaged file: replace it before the next access
  bool m_keepDamaged = false;  // ... but it could not be moved aside: it is only read
  std::string m_damagedNote;   // ... and why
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
  return Hive::instance().set(key, name, type, data, size, true);
}

long regWriteBackValue(RegKey key, const OdChar* name, OdUInt32 type, const void* data,
                       OdUInt32 size) {
  return Hive::instance().set(key, name, type, data, size, false);
}

long regWriteBackValueIfAbsent(RegKey key, const OdChar* name, OdUInt32 type, const void* data,
                               OdUInt32 size) {
  return Hive::instance().insertIfAbsent(key, name, type, data, size);
}

long regCloseKey(RegKey key) {
  auto* hiveKey = static_cast<HiveKey*>(key);
  if (hiveKey && hiveKey->users)
    --*hiveKey->users;
  else
    delete hiveKey;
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
long regEnumSubkeys(const OdChar* path, std::vector<std::wstring>& out) {
  return Hive::instance().subkeys(path, out);
}
long regDeleteTree(const OdChar* path) {
  return Hive::instance().removeTree(path);
}
long regBeginTransaction() {
  return Hive::instance().transaction("BEGIN IMMEDIATE", true);
}
long regCommitTransaction() {
  return Hive::instance().transaction("COMMIT", false);
}
long regRollbackTransaction() {
  return Hive::instance().transaction("ROLLBACK", false);
}
const bool* gHiveStampFixedUnlessDamaged = nullptr;

OdUInt64 regQueryChangeStamp() {
  return Hive::instance().changeStamp();
}

void regForgetHostSync() {
  Hive::instance().setSync(HiveSync::kFull, false);
}

HiveHistory* openHiveHistory() {
  return Hive::instance().history();
}

std::string hiveKeyFold(const OdChar* path) {
  return toUtf8(foldCase(normalisePath(path)));
}

}  // namespace os

void setHivePath(const std::string& path, OtherFile otherFile) {
  os::Hive::instance().setPath(path, otherFile);
}

void setHivePath(const std::string& path) {
  setHivePath(path, OtherFile::kMoveAside);
}

void setHiveSync(HiveSync sync) {
  os::Hive::instance().setSync(sync, true);
}

HiveStatus hiveStatus() {
  return os::Hive::instance().status();
}

HiveCheck checkHive() {
  return os::Hive::instance().check();
}

}  // namespace sysvars

#endif
