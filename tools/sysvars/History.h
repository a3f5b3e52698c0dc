// The hive's record of changes at the command line: who changed what and when (log),
// putting values back (undo), and the writer of a change a monitor sees.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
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

// The changes of a key's values as they come, for a monitor: from the history's rows,
// every change in order with its writer; and, by comparing the key with what was seen,
// changes the history did not record (a writer with its history off, the hive's history
// off or missing, as on Windows), which have no writer.
class ChangeFeed {
 public:
  struct Change {
    OdString name;                            // as the writer spelled it
    sysvars::HistoryValue value;              // absent: deleted
    std::optional<sysvars::HistoryEntry> by;  // the history's row, when it has one
  };
  explicit ChangeFeed(const OdString& key);
  // The changes since the last call, oldest first.
  std::vector<Change> next();

 private:
  std::map<std::wstring, sysvars::HistoryValue> read();  // by folded name

  OdString m_key;
  sysvars::HistoryQuery m_query;
  bool m_history = false;
  std::map<std::wstring, sysvars::HistoryValue> m_seen;  // by folded name
  std::map<std::wstring, OdString> m_names;              // folded: as last spelled
};

// A value the history keeps as its size and digest only: "<1,048,576 bytes, sha256 …>".
std::string omittedText(const sysvars::HistoryValue& value);

// "orka (pid 4242)".
std::string writerText(const sysvars::HistoryEntry& entry);

}  // namespace tool
