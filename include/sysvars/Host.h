// Settings a host makes before it reads variables, where the operating system does not
// supply them: the per-user hive's location and the screen resolution.
#pragma once

#include <string>
#include <vector>

#include "sysvars/SysvarsExport.h"

namespace sysvars {

// Location of the per-user hive on systems without a registry. Without a call the hive
// is $SYSVARS_HIVE, else $XDG_CONFIG_HOME/orka/registry.sqlite3 (~/.config by default).
// ":memory:" keeps it in memory; an empty path returns to the default. Takes effect at
// the next registry access.
// otherFile: what opening does with a file at the path that is not a SQLite database at
// all. kMoveAside renames it aside and starts a fresh hive, as for the default hive.
// kRefuse, for a path a user named (which may be any file of theirs), leaves it as it is:
// the hive stays closed and HiveStatus::refused says why. A damaged hive is salvaged either way.
enum class OtherFile { kMoveAside, kRefuse };
SYSVARS_API void setHivePath(const std::string& path, OtherFile otherFile);
SYSVARS_API void setHivePath(const std::string& path);  // kMoveAside

// How durable a value the user sets is when the call returns. kFull (the default, and
// SYSVARS_HIVE_SYNC=full): on disk, through a power loss. kNormal (SYSVARS_HIVE_SYNC=normal):
// safe from a crash of any process, as the Windows registry is; the last sets before a
// power loss may be lost. Defaults written back are never synced on their own: the next
// read writes the same default again. Takes effect at the next registry access.
enum class HiveSync { kFull, kNormal };
SYSVARS_API void setHiveSync(HiveSync sync);

struct HiveStatus {
  std::string path;                 // the file in use (or ":memory:")
  bool open = false;                // false: every read falls back to defaults, no write lands
  bool readOnly = false;            // opened, but writes are refused
  bool movedAside = false;          // a file that was not a hive, or a damaged hive, was found
  std::string movedTo;              // ... and renamed to this
  bool refused = false;             // a file that is no SQLite database, left alone (kRefuse)
  bool salvaged = false;            // the damaged hive's readable values went into a fresh one
  long salvagedValues = 0;          // ... this many
  long lostValues = -1;             // ... and this many could not be read (-1: not known)
  std::string journalMode;          // "wal", or "delete" where WAL is unsafe
  HiveSync sync = HiveSync::kFull;  // what a returned set promises
  unsigned long failedWrites = 0;   // values that could not be saved, since start
  std::string lastError;            // the last error the hive reported, if any
  bool history = false;             // changes are being recorded (see sysvars/History.h)
  std::string historyProblem;       // why not, when they are not
  // What opening or salvaging the hive found and did beyond the above, a sentence each:
  // a damaged log kept aside (and what was recovered from it), two copies of one value
  // in a damaged file and which was kept.
  std::vector<std::string> notes;
};
// Opens the hive if it is not open yet. A hive found damaged while in use is replaced
// before the next access: its readable values are carried into a fresh hive and the
// damaged file is kept aside.
SYSVARS_API HiveStatus hiveStatus();

struct HiveCheck {
  bool ok = false;                    // the hive is whole
  std::vector<std::string> problems;  // what the check found, the first few
};
// Checks the whole hive file now. A damaged one is salvaged at once; hiveStatus() then
// says what was carried over and where the damaged file went.
SYSVARS_API HiveCheck checkHive();

// Logical pixels per inch of the display (96 by default) where the system has no
// display to ask. Screen-scaled defaults follow it from the next default taken.
SYSVARS_API void setScreenDpi(double horizontal, double vertical);

}  // namespace sysvars
