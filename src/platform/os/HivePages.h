// Reading a damaged hive file page by page, past SQLite: when a table's b-tree is broken
// (a damaged interior page hides every leaf below it), the rows still whole in its other
// pages can be found by looking at each page itself.
#pragma once

#include <string>
#include <vector>

namespace sysvars {
namespace os {

// One row of the hive's tables as stored: reg_keys (path_fold, path) or reg_values
// (path_fold, name_fold, name, type, data).
struct HiveRow {
  std::string pathFold, nameFold, name;  // name: the key's path for a reg_keys row
  long long type = 0;
  std::string data;
  bool isValue = false;
};

// The rows found in the file's b-tree pages (and the newer pages its write-ahead journal
// committed), skipping pages on the free list. Only rows whose folded names agree with
// their names are taken, so bytes that merely parse are not mistaken for rows.
std::vector<HiveRow> readRowsFromPages(const std::string& path);

// The file's header names it as a hive (its application id), whatever its pages hold.
bool headerSaysHive(const std::string& path, int applicationId);

// A hive's header with fields no SQLite file of ours has (versions, payload fractions,
// schema format, page size, encoding): SQLite would refuse the file or take it as
// read-only, where it is in fact damaged.
bool hiveHeaderDamaged(const std::string& path, int applicationId);

// A write-ahead log whose header no longer opens it: SQLite would take it for empty and
// drop the changes committed in it. Empty when the log is whole, missing or empty.
struct DamagedLog {
  bool damaged = false;
  std::string bytes;        // the log as found
  std::string header;       // a header the frames agree with, when one could be rebuilt
  std::size_t commits = 0;  // transactions the rebuilt header brings back
};
DamagedLog inspectLog(const std::string& hivePath);

}  // namespace os
}  // namespace sysvars
