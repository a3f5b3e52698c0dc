// Settings a host makes before it reads variables, where the operating system does not
// supply them: the per-user hive's location and the screen resolution.
#pragma once

#include <string>

#include "sysvars/SysvarsExport.h"

namespace sysvars {

// Location of the per-user hive on systems without a registry. Without a call the hive
// is $SYSVARS_HIVE, else $XDG_CONFIG_HOME/orka/registry.sqlite3 (~/.config by default).
// ":memory:" keeps it in memory; an empty path returns to the default. Takes effect at
// the next registry access.
SYSVARS_API void setHivePath(const std::string& path);

struct HiveStatus {
  std::string path;                // the file in use (or ":memory:")
  bool open = false;               // false: every read falls back to defaults, no write lands
  bool readOnly = false;           // opened, but writes are refused
  bool movedAside = false;         // a file that was not a hive was found there
  std::string movedTo;             // ... and renamed to this
  std::string journalMode;         // "wal", or "delete" where WAL is unsafe
  unsigned long failedWrites = 0;  // values that could not be saved, since start
  std::string lastError;           // the last error the hive reported, if any
  bool history = false;            // changes are being recorded (see sysvars/History.h)
  std::string historyProblem;      // why not, when they are not
};
// Opens the hive if it is not open yet.
SYSVARS_API HiveStatus hiveStatus();

// Logical pixels per inch of the display (96 by default) where the system has no
// display to ask. Screen-scaled defaults follow it from the next default taken.
SYSVARS_API void setScreenDpi(double horizontal, double vertical);

}  // namespace sysvars
