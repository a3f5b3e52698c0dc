// The command line's mistakes said in the tool's own words, with the command or option
// most likely meant and the help that fits; and that help, by command.
#pragma once

#include <string>
#include <vector>

namespace CLI {
class App;
class Error;
}  // namespace CLI

namespace tool {

// "sysvars get: TEXT (see sysvars help get)"; command empty: "sysvars: TEXT (see sysvars help)".
std::string usageLine(const std::string& command, const std::string& text);

// The one line for stderr when the parser refused the command line.
std::string usageMessage(const CLI::App& app, const CLI::Error& error, int argc,
                         const char* const* argv);

// The help of `sysvars help [COMMAND [ACTION]]`; throws Failure (wrong command line) for a
// command there is not.
std::string helpText(const CLI::App& app, const std::vector<std::string>& words);

}  // namespace tool
