// The commands of the tool. Each prints its result on stdout (text, or JSON with --json)
// and returns the exit status; a command that cannot do what was asked throws Failure
// with the one line for stderr, having changed nothing it could not finish.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "Host.h"
#include "Variables.h"

namespace tool {

struct Context {
  Host& host;
  Variables& variables;
  bool json = false;
  bool explain = false;  // values with their meaning: words or unit
};

// One name prints its value alone; several names or patterns print "NAME value" lines.
int getCommand(Context& c, const std::vector<std::string>& names, std::optional<Store> store);
int setCommand(Context& c, const std::string& name, const std::string& value,
               std::optional<Store> store, bool force);
// names: plain names and wildcard patterns, as get takes them.
int resetCommand(Context& c, const std::vector<std::string>& names, bool all,
                 std::optional<Store> store);
int describeCommand(Context& c, const std::vector<std::string>& names, bool all);
int rangeCommand(Context& c, const std::vector<std::string>& names, std::optional<Store> store);
// names: plain names and wildcard patterns; empty for every variable.
// category: only the names of this category of the meanings table.
int listCommand(Context& c, std::optional<Store> store, const std::vector<std::string>& names,
                const std::string& category = "");
// changed: only values that differ from their defaults.
int dumpCommand(Context& c, std::optional<Store> store, bool changed,
                const std::vector<std::string>& names);
int checkCommand(Context& c);
// overwrite: replace an existing file without asking (at a terminal it asks otherwise).
int exportCommand(Context& c, const std::string& file, bool regedit4, bool all, bool changed,
                  bool overwrite);
// Compares two profiles, or a profile and a .reg file (first empty: the current profile);
// 0 when they hold the same values, 1 when not. Values in effect (a value not stored is
// its default), or with stored only what each holds.
int diffCommand(Context& c, const std::string& first, const std::string& second,
                bool stored = false);
// The profile in the text form: NAME value lines as set takes them, angles in degrees.
int exportTextCommand(Context& c, const std::string& file, bool all, bool changed, bool overwrite);
// A .reg file, or the text form (told apart by its first line), into the profile.
int importCommand(Context& c, const std::string& file, bool force, bool dryRun);
// Compares DXF drawings (files, and the *.dxf files below folders) with a drawing standard
// of "NAME value" lines, jobs at a time; fix sets what differs, one write per drawing. 0
// when all match (or, with fix, all were fixed), 1 when some differ, 3 when a drawing
// could not be read or written.
int checkDrawingsCommand(Context& c, const std::string& standard,
                         const std::vector<std::string>& paths, bool fix, unsigned jobs);
// The profiles below Software\Orka\Profiles with the number of values each holds.
int profilesCommand(Context& c);
// profile copy SRC DST, rename SRC DST, delete SRC: each in one hive transaction.
int profileCommand(Context& c, const std::string& action, const std::string& source,
                   const std::string& target, bool force);
int monitorCommand(Context& c, const std::vector<std::string>& names, long count);

// A line beside the output, on stderr: as it is, or {"note": line} with --json, so that
// both streams stay JSON.
void note(bool json, const std::string& line);
// The same for a warning: "sysvars: warning: line", or {"warning": line}.
void warn(bool json, const std::string& line);

// What a salvage of a damaged hive carried over, and where the damaged file went.
std::string salvageText(const sysvars::HiveStatus& status);

// Throws when registry writes failed since `before` (a count of hiveStatus().failedWrites):
// the value is not in the hive.
void requireSaved(unsigned long before, const std::string& subject);

// A command's writes in one hive transaction: all of them land at commit, or none. The
// transaction must start within the hive's busy limit, or the command ends there, having
// written nothing; no write goes to the hive outside it.
class AllOrNothing {
 public:
  // subject: what the messages name first ("reset", a file); nothing: how they end
  // ("nothing imported").
  AllOrNothing(Context& c, std::string subject, std::string nothing);
  ~AllOrNothing();  // not committed: rolled back, and the store forgets what it cached
  AllOrNothing(const AllOrNothing&) = delete;
  AllOrNothing& operator=(const AllOrNothing&) = delete;

  // Rolls everything back and throws Failure(status, line).
  [[noreturn]] void abandon(int status, const std::string& line);
  // Abandons (not saved) when a write failed since the start.
  void requireSaved();
  // Commits; abandons (not saved) when a write failed or the hive refused the commit.
  void commit();
  const std::string& nothing() const { return m_nothing; }

 private:
  void rollBack();

  Context& m_c;
  std::string m_subject, m_nothing;
  unsigned long m_before;
  std::optional<sysvars::HiveTransaction> m_transaction;
};

// Throws Failure (not read) for a file that is missing, not a regular file or not readable.
void requireReadable(const std::string& path);

// Refuses a variable the type dictionary flags read-only, unless forced.
void refuseReadOnly(Context& c, const VariableDescription& variable, bool force);

// Shared with the shell: sets a value from text and makes sure it reached the hive. A
// variable the type dictionary flags read-only is refused unless forced.
void setFromText(Context& c, const VariableDescription& variable, const std::string& text,
                 bool force = false);

}  // namespace tool
