// What a user finds beside the program: the manual page and bash completion.
#include <filesystem>

#include "ToolProcess.h"

namespace {

// The words bash completion offers for the line `sysvars --hive HIVE WORDS...`, the last word
// being the one completed.
std::string completions(const std::string& hive, const std::string& words) {
  const std::string bin = std::filesystem::path(SYSVARS_TOOL).parent_path().string();
  const std::string script = "source '" SYSVARS_COMPLETION
                             "'\n"
                             "COMP_WORDS=(sysvars --hive '" +
                             hive + "' " + words +
                             ")\n"
                             "COMP_CWORD=$((${#COMP_WORDS[@]} - 1))\n"
                             "PATH='" +
                             bin +
                             "':$PATH _sysvars\n"
                             "echo \"${COMPREPLY[*]}\"\n";
  return runProgram({"/bin/bash", "-c", script}).out;
}

TEST_F(ToolTest, CompletionOffersWhatEachPlaceTakes) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "4"}).status, 0);
  ASSERT_EQ(run({"--profile", "Software\\Orka\\Profiles\\Home", "set", "GRIPSIZE", "6"}).status, 0);
  const std::pair<std::string, std::string> cases[] = {
      {"log GRIPS", "GRIPS GRIPSIZE"},
      {"undo PICKB", "PICKBOX PICKBOXCOLOR"},
      {"log --s", "--since"},
      {"undo --dry", "--dry-run"},
      {"--profile ''", "Default Home"},
      {"--profile H", "Home"},
      {"profile ''", "copy rename delete"},
      {"profile copy ''", "Default Home"},  // not the actions again
      {"profile copy Default ''", "Default Home"},
      {"policy ''", "check"},
      {"help pro", "profiles profile"},
      {"help profile ''", "copy rename delete"},
      {"set OSMODE endpoint,mid", "endpoint,midpoint"},
  };
  for (const auto& [words, offered] : cases)
    EXPECT_EQ(completions(m_hive, words), offered + "\n") << words;
}

// Every command has its section, the notes and the exit status are said once, and the
// environment and the files a user looks for are there.
TEST_F(ToolTest, ManualPageCoversEveryCommandOnce) {
  const std::string page = readFile(SYSVARS_MAN_PAGE);
  for (const char* command : {"get", "set", "check", "profiles", "profile copy", "diff", "log",
                              "undo", "policy", "policy check", "check-drawings"})
    EXPECT_NE(page.find(std::string(".SS ") + command + "\n"), std::string::npos) << command;
  for (const char* section : {"EXIT STATUS", "ENVIRONMENT", "FILES", "VARIABLES"})
    EXPECT_NE(page.find(std::string(".SH ") + section + "\n"), std::string::npos) << section;
  for (const char* name : {"SYSVARS_POLICY_DIR", "SYSVARS_HIVE", "SYSVARS_PROFILE",
                           "/etc/orka/policy.d", "orka/registry.sqlite3"})
    EXPECT_NE(page.find(name), std::string::npos) << name;
  for (const char* once : {"Exit status", "Patterns (get"}) {
    const std::size_t first = page.find(once);
    EXPECT_NE(first, std::string::npos) << once;
    EXPECT_EQ(page.find(once, first + 1), std::string::npos) << once << " is repeated";
  }
}

}  // namespace
