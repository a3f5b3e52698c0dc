// The hive's record of changes: which process changed which value of which profile,
// when, from what to what, and why. Every write a host or tool makes to the registry
// store lands together with its row; defaults written back on a first read are not
// changes and leave none. The hive keeps the last $SYSVARS_HISTORY_MAX changes (10,000
// by default; 0 records nothing). The Windows registry has no place for it: there
// nothing is recorded and readHistory reports false.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "drawing/OdString.h"
#include "sysvars/SysvarsExport.h"

namespace sysvars {

enum class ChangeCause : int {
  kNotRecorded = 0,  // a default written back: not a change anyone made
  kSet,              // a setter, from a host or the tool
  kImport,
  kReset,
  kProfile,  // a profile copied, renamed or deleted
  kPolicy,
  kUndo,
};
// "set", "import", ...; "" for kNotRecorded.
SYSVARS_API const char* changeCauseName(ChangeCause cause);

// The cause of every registry write this thread makes while it lives (kSet otherwise).
// Scopes nest; the innermost wins.
class SYSVARS_API HistoryCause {
 public:
  explicit HistoryCause(ChangeCause cause);
  ~HistoryCause();
  HistoryCause(const HistoryCause&) = delete;
  HistoryCause& operator=(const HistoryCause&) = delete;
  static ChangeCause current();

 private:
  ChangeCause m_previous;
};

// A value as the registry stored it (RegistryValue's form), or its absence. A value
// larger than the store's limit keeps its type and size but not its bytes.
struct HistoryValue {
  bool present = false;
  bool omitted = false;  // present, but too large to keep
  std::uint32_t type = 0;
  std::vector<unsigned char> data;
};

struct HistoryEntry {
  std::int64_t id = 0;          // grows with every change the hive records
  std::int64_t timeMicros = 0;  // UTC, microseconds since 1970
  OdString key;                 // the key as the writer named it, e.g. "...\Default\Config"
  OdString name;
  HistoryValue before, after;
  std::string writer;  // executable name
  long pid = 0;
  ChangeCause cause = ChangeCause::kSet;
};

struct HistoryQuery {
  OdString key;                  // only this key (compared as the registry does); empty: all
  std::int64_t sinceMicros = 0;  // only changes at or after this time
  std::int64_t afterId = 0;      // only changes recorded after this one
};
// The changes the hive keeps, newest first. False when there is no history to read (no
// hive, history off or damaged, Windows); hiveStatus() says why.
SYSVARS_API bool readHistory(const HistoryQuery& query, std::vector<HistoryEntry>& out);

}  // namespace sysvars
