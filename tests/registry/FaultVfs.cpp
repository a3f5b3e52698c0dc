/*
 * Wraps SQLite's "unix" filesystem so that tests can make chosen file operations fail. install()
 * registers a filesystem whose xOpen places each real file directly after a small File header.
 * Every I/O method forwards to the real file, except writes and truncates, syncs, and extending
 * shared-memory maps, which first consult the global plan and may return its error code instead.
 * The plan is set by arm(), armReadOnly() and armReadOnlyFolder() and cleared by disarm(). Its
 * counters of injected failures and forwarded syncs are never reset. The plan governs files opened
 * while this filesystem is the one SQLite uses; uninstall() makes "unix" the default again.
 */
#include "registry/FaultVfs.h"

#include <sqlite3.h>

#include <cstring>

namespace faults {

namespace {

// The plan shared by every wrapped file. The injected and syncs counters keep accumulating across
// arm() and disarm().
struct Plan {
  bool armed = false;
  bool readOnly = false;
  bool readOnlyFolder = false;
  Target target = Target::kAny;
  Operation operation = Operation::kWrite;
  int error = SQLITE_IOERR;
  int injected = 0;
  int syncs = 0;
} gPlan;

// Looked up on the first install and kept for the lifetime of the process.
sqlite3_vfs* gReal = nullptr;
sqlite3_vfs gVfs;

// SQLite allocates szOsFile bytes per open file, sized as this header plus the real filesystem's
// size. The real file's storage starts right after this header.
struct File {
  sqlite3_file base;
  int flags;
  sqlite3_file* real() { return reinterpret_cast<sqlite3_file*>(this + 1); }
};

// The cast works because base is the first member and SQLite passes back the block it allocated.
File* self(sqlite3_file* f) {
  return reinterpret_cast<File*>(f);
}

// kAny matches every file, while kMainDb and kWal match only files opened with those flags. For
// example, with arm(kWal, kSync, SQLITE_IOERR) a sync on the main database passes through and a
// sync on the WAL fails. Each match is counted.
bool hits(File* f, Operation op) {
  if (!gPlan.armed || gPlan.operation != op) return false;
  if (gPlan.target == Target::kMainDb && !(f->flags & SQLITE_OPEN_MAIN_DB)) return false;
  if (gPlan.target == Target::kWal && !(f->flags & SQLITE_OPEN_WAL)) return false;
  ++gPlan.injected;
  return true;
}

int xClose(sqlite3_file* f) {
  sqlite3_file* r = self(f)->real();
  // The real file's method table may be unset when its open failed, and then there is nothing to
  // close.
  int rc = r->pMethods ? r->pMethods->xClose(r) : SQLITE_OK;
  return rc;
}
int xRead(sqlite3_file* f, void* p, int n, sqlite3_int64 o) {
  return self(f)->real()->pMethods->xRead(self(f)->real(), p, n, o);
}
int xWrite(sqlite3_file* f, const void* p, int n, sqlite3_int64 o) {
  if (hits(self(f), Operation::kWrite)) return gPlan.error;
  return self(f)->real()->pMethods->xWrite(self(f)->real(), p, n, o);
}
int xTruncate(sqlite3_file* f, sqlite3_int64 size) {
  // Truncation is treated as a write, so arming kWrite also fails truncates.
  if (hits(self(f), Operation::kWrite)) return gPlan.error;
  return self(f)->real()->pMethods->xTruncate(self(f)->real(), size);
}
int xSync(sqlite3_file* f, int flags) {
  if (hits(self(f), Operation::kSync)) return gPlan.error;
  // Counted only once the fault check has passed, so a sync is counted whatever the real sync then
  // returns.
  ++gPlan.syncs;
  return self(f)->real()->pMethods->xSync(self(f)->real(), flags);
}
int xFileSize(sqlite3_file* f, sqlite3_int64* size) {
  return self(f)->real()->pMethods->xFileSize(self(f)->real(), size);
}
int xLock(sqlite3_file* f, int l) {
  return self(f)->real()->pMethods->xLock(self(f)->real(), l);
}
int xUnlock(sqlite3_file* f, int l) {
  return self(f)->real()->pMethods->xUnlock(self(f)->real(), l);
}
int xCheckReservedLock(sqlite3_file* f, int* out) {
  return self(f)->real()->pMethods->xCheckReservedLock(self(f)->real(), out);
}
int xFileControl(sqlite3_file* f, int op, void* arg) {
  return self(f)->real()->pMethods->xFileControl(self(f)->real(), op, arg);
}
int xSectorSize(sqlite3_file* f) {
  return self(f)->real()->pMethods->xSectorSize(self(f)->real());
}
int xDeviceCharacteristics(sqlite3_file* f) {
  return self(f)->real()->pMethods->xDeviceCharacteristics(self(f)->real());
}
int xShmMap(sqlite3_file* f, int pg, int sz, int extend, void volatile** p) {
  // Only calls that may grow the index are failed. Mapping regions that already exist still
  // succeeds.
  if (extend && hits(self(f), Operation::kShmGrow)) return gPlan.error;
  return self(f)->real()->pMethods->xShmMap(self(f)->real(), pg, sz, extend, p);
}
int xShmLock(sqlite3_file* f, int offset, int n, int flags) {
  return self(f)->real()->pMethods->xShmLock(self(f)->real(), offset, n, flags);
}
void xShmBarrier(sqlite3_file* f) {
  self(f)->real()->pMethods->xShmBarrier(self(f)->real());
}
int xShmUnmap(sqlite3_file* f, int del) {
  return self(f)->real()->pMethods->xShmUnmap(self(f)->real(), del);
}
int xFetch(sqlite3_file* f, sqlite3_int64 o, int n, void** p) {
  return self(f)->real()->pMethods->xFetch(self(f)->real(), o, n, p);
}
int xUnfetch(sqlite3_file* f, sqlite3_int64 o, void* p) {
  return self(f)->real()->pMethods->xUnfetch(self(f)->real(), o, p);
}

// A version 3 method table, which includes the shared-memory and fetch entries. Apart from the
// three checked methods above, each entry forwards unchanged.
const sqlite3_io_methods kMethods = {3,
                                     xClose,
                                     xRead,
                                     xWrite,
                                     xTruncate,
                                     xSync,
                                     xFileSize,
                                     xLock,
                                     xUnlock,
                                     xCheckReservedLock,
                                     xFileControl,
                                     xSectorSize,
                                     xDeviceCharacteristics,
                                     xShmMap,
                                     xShmLock,
                                     xShmBarrier,
                                     xShmUnmap,
                                     xFetch,
                                     xUnfetch};

int xOpen(sqlite3_vfs*, sqlite3_filename name, sqlite3_file* f, int flags, int* outFlags) {
  File* file = self(f);
  // Zeroing the header leaves base.pMethods null until the real open is known to have set up
  // methods.
  std::memset(file, 0, sizeof(File));
  if (gPlan.readOnly && (flags & SQLITE_OPEN_MAIN_DB)) {
    // What the system's own open does for a write-protected file.
    flags = (flags & ~(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE)) | SQLITE_OPEN_READONLY;
  }
  // Only a WAL or main journal that does not exist yet is refused. An existing one opens normally.
  if (gPlan.readOnlyFolder && (flags & (SQLITE_OPEN_WAL | SQLITE_OPEN_MAIN_JOURNAL))) {
    // A folder that refuses new files: a journal that is not there cannot be made.
    int there = 0;
    gReal->xAccess(gReal, name, SQLITE_ACCESS_EXISTS, &there);
    if (!there) return SQLITE_READONLY_DIRECTORY;
  }
  file->flags = flags;
  int rc = gReal->xOpen(gReal, name, file->real(), flags, outFlags);
  // SQLite calls xClose whenever xOpen leaves pMethods set, even after an error, so the wrapper
  // table is installed only when the real file has methods of its own.
  file->base.pMethods = file->real()->pMethods ? &kMethods : nullptr;
  return rc;
}

int xDelete(sqlite3_vfs*, const char* name, int sync) {
  return gReal->xDelete(gReal, name, sync);
}
int xAccess(sqlite3_vfs*, const char* name, int flags, int* out) {
  return gReal->xAccess(gReal, name, flags, out);
}
int xFullPathname(sqlite3_vfs*, const char* name, int n, char* out) {
  return gReal->xFullPathname(gReal, name, n, out);
}
void* xDlOpen(sqlite3_vfs*, const char* name) {
  return gReal->xDlOpen(gReal, name);
}
void xDlError(sqlite3_vfs*, int n, char* msg) {
  gReal->xDlError(gReal, n, msg);
}
void (*xDlSym(sqlite3_vfs*, void* h, const char* sym))(void) {
  return gReal->xDlSym(gReal, h, sym);
}
void xDlClose(sqlite3_vfs*, void* h) {
  gReal->xDlClose(gReal, h);
}
int xRandomness(sqlite3_vfs*, int n, char* out) {
  return gReal->xRandomness(gReal, n, out);
}
int xSleep(sqlite3_vfs*, int us) {
  return gReal->xSleep(gReal, us);
}
int xCurrentTime(sqlite3_vfs*, double* t) {
  return gReal->xCurrentTime(gReal, t);
}
int xGetLastError(sqlite3_vfs*, int n, char* out) {
  return gReal->xGetLastError(gReal, n, out);
}
int xCurrentTimeInt64(sqlite3_vfs*, sqlite3_int64* t) {
  return gReal->xCurrentTimeInt64(gReal, t);
}

}  // namespace

// Version 2 supplies methods up to xCurrentTimeInt64. Registering with 1 makes this the default
// filesystem for later opens. disarm() then clears any flags left from earlier use.
void install() {
  if (!gReal) gReal = sqlite3_vfs_find("unix");
  gVfs = sqlite3_vfs{};
  gVfs.iVersion = 2;
  gVfs.szOsFile = static_cast<int>(sizeof(File)) + gReal->szOsFile;
  gVfs.mxPathname = gReal->mxPathname;
  gVfs.zName = "sysvars-faults";
  gVfs.xOpen = xOpen;
  gVfs.xDelete = xDelete;
  gVfs.xAccess = xAccess;
  gVfs.xFullPathname = xFullPathname;
  gVfs.xDlOpen = xDlOpen;
  gVfs.xDlError = xDlError;
  gVfs.xDlSym = xDlSym;
  gVfs.xDlClose = xDlClose;
  gVfs.xRandomness = xRandomness;
  gVfs.xSleep = xSleep;
  gVfs.xCurrentTime = xCurrentTime;
  gVfs.xGetLastError = xGetLastError;
  gVfs.xCurrentTimeInt64 = xCurrentTimeInt64;
  sqlite3_vfs_register(&gVfs, 1);
  disarm();
}

void uninstall() {
  disarm();
  // Registering the real filesystem again with 1 restores it as the default.
  sqlite3_vfs_unregister(&gVfs);
  sqlite3_vfs_register(gReal, 1);
}

// Leaves readOnly, readOnlyFolder and the counters untouched. The error code is returned to SQLite
// exactly as given.
void arm(Target target, Operation operation, int sqliteError) {
  gPlan.armed = true;
  gPlan.target = target;
  gPlan.operation = operation;
  gPlan.error = sqliteError;
}

void armReadOnly() {
  gPlan.readOnly = true;
}

void armReadOnlyFolder() {
  gPlan.readOnlyFolder = true;
}

void disarm() {
  gPlan.armed = false;
  gPlan.readOnly = false;
  gPlan.readOnlyFolder = false;
}

int failuresInjected() {
  return gPlan.injected;
}

int syncs() {
  return gPlan.syncs;
}

}  // namespace faults
