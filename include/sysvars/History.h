// The hive's record of changes: which process changed which value of which profile,
// when, from what to what, and why. Every write a host or tool makes to the registry
// store lands together with its row; defaults written back on a first read are not
// changes and leave none. The hive keeps the last $SYSVARS_HISTORY_MAX changes (10,000
// by default; 0 records nothing) whose values hold at most $SYSVARS_HISTORY_MAX_BYTES
// (4 MiB by default). The Windows registry has no place for it: there nothing is
// recorded and readHistory reports false.
#pragma once

#include <cstdint>
#include <functional>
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
// larger than kHistoryKeptBytes keeps its type, size and SHA-256 but not its bytes (in
// rows written before there was a digest, its type only).
struct HistoryValue {
  bool present = false;
  bool omitted = false;  // present, but too large to keep: no data
  std::uint32_t type = 0;
  std::vector<unsigned char> data;
  std::uint64_t size = 0;  // of an omitted value, where sha256 is known
  std::string sha256;      // of an omitted value: 64 hex digits, or empty where unknown
};
// Values up to this many bytes (as stored) keep their bytes in the history.
constexpr std::size_t kHistoryKeptBytes = 4096;
// Whether the value kept is this one (present or not, type and bytes); false where the
// history cannot tell (an omitted value of an old row).
SYSVARS_API bool historyValueIs(const HistoryValue& kept, bool present, std::uint32_t type,
                                const std::vector<unsigned char>& data);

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

// Which rows a query gives, newest first.
enum class HistoryPick : int {
  kEvery,       // every change selected
  kLastOfEach,  // the newest change of each value (a key's value, by its name in any case)
  // Per value, one row for all its changes selected: the oldest of them (its id, time,
  // writer, cause and value before) with the newest one's value after; ordered by the
  // newest change.
  kSpanOfEach,
};

struct HistoryQuery {
  OdString key;                  // only this key (compared as the registry does); empty: all
  std::int64_t sinceMicros = 0;  // only changes at or after this time
  std::int64_t afterId = 0;      // only changes recorded after this one
  // Only the values whose name (UTF-8) it accepts; asked inside the query, so that rows
  // of other values are never loaded. Empty: every value.
  std::function<bool(const std::string& name)> wanted;
  HistoryPick pick = HistoryPick::kEvery;
  std::int64_t most = 0;  // at most this many rows; 0: no limit
};
// The changes the hive keeps, newest first, handed to each one at a time (a row lives
// for its call only) until it returns false. False when there is no history to read (no
// hive, history off or damaged, Windows); hiveStatus() says why.
SYSVARS_API bool readHistory(const HistoryQuery& query,
                             const std::function<bool(const HistoryEntry&)>& each);
// The same, gathered.
SYSVARS_API bool readHistory(const HistoryQuery& query, std::vector<HistoryEntry>& out);

}  // namespace sysvars
