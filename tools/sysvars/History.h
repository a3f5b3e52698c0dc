// The hive's record of changes at the command line: who changed what and when (log),
// putting values back (undo), and the writer of a change a monitor sees.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "Commands.h"
#include "sysvars/History.h"

namespace tool {

int logCommand(Context& c, const std::vector<std::string>& names, const std::string& since);
int undoCommand(Context& c, const std::vector<std::string>& names, const std::string& since,
                bool dryRun, bool force);

// A time as a user gives it, in microseconds since 1970 (UTC): "08:00" (today),
// "2026-12-13", "2026-12-13 08:00[:05]" (local time, or UTC with a trailing Z, a T in
// place of the space), or a span back from now: "30s", "15m", "2h", "7d". Throws Failure.
std::int64_t parseTime(const std::string& text, std::int64_t nowMicros);
// "2026-12-13 08:02:11" in local time.
std::string localTimeText(std::int64_t micros);

// The processes that changed values of a key, from the history.
class ChangeWriters {
 public:
  explicit ChangeWriters(const OdString& key);
  // Takes in the changes recorded since the last call, and only those.
  void refresh();
  // The newest of them that changed the value, or null.
  const sysvars::HistoryEntry* latest(const OdString& name) const;

 private:
  sysvars::HistoryQuery m_query;
  std::map<std::wstring, sysvars::HistoryEntry> m_latest;  // by folded name
};

// "orka (pid 4242)".
std::string writerText(const sysvars::HistoryEntry& entry);

}  // namespace tool
