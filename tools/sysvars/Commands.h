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
};

int getCommand(Context& c, const std::string& name, std::optional<Store> store);
int setCommand(Context& c, const std::string& name, const std::string& value,
               std::optional<Store> store);
int resetCommand(Context& c, const std::string& name, bool all, std::optional<Store> store);
int describeCommand(Context& c, const std::string& name, bool all);
int rangeCommand(Context& c, const std::string& name, std::optional<Store> store);
int listCommand(Context& c, std::optional<Store> store);
int dumpCommand(Context& c, std::optional<Store> store);
int checkCommand(Context& c);
int exportCommand(Context& c, const std::string& file, bool regedit4);
int importCommand(Context& c, const std::string& file, bool force, bool dryRun);
int monitorCommand(Context& c, const std::vector<std::string>& names, long count);

// What a salvage of a damaged hive carried over, and where the damaged file went.
std::string salvageText(const sysvars::HiveStatus& status);

// Shared with the shell: sets a value from text and makes sure it reached the hive.
void setFromText(Context& c, const VariableDescription& variable, const std::string& text);

}  // namespace tool
