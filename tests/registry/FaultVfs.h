// A filesystem for SQLite that fails on request: beneath the hive, it turns chosen
// writes, syncs or opens into the errors a full disk, a failing disk or a read-only
// file give, so tests can watch the hive come through them.
#pragma once

namespace faults {

enum class Target { kAny, kMainDb, kWal };
// kShmGrow: growing the shared-memory index beside a WAL hive, as any first reader must.
enum class Operation { kWrite, kSync, kShmGrow };

// Becomes the default filesystem of SQLite until uninstall().
void install();
void uninstall();

// Every matching operation fails with the SQLite error code until disarm().
void arm(Target target, Operation operation, int sqliteError);
// Files opened from now on are opened read-only, as for a write-protected file.
void armReadOnly();
// From now on no journal file can be created, as in a write-protected folder (emulated:
// permissions do not stop a test that runs as root).
void armReadOnlyFolder();
void disarm();
int failuresInjected();
// Syncs that reached the disk since the filesystem was installed.
int syncs();

}  // namespace faults
