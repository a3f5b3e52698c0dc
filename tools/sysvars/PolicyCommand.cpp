/*
 * Turns the sysvars policy status into the tool's output: indented JSON on stdout, or text lines
 * on stdout with problem lines on stderr. policyCommand reports the sources read and the settings
 * in force for the host's key. policyCheckCommand reads the given files, and its exit status is OK
 * only when every problem is a warning. policyText and policyJson describe the policy beside one
 * variable from its lockedBy and defaultFrom fields.
 */
#include "PolicyCommand.h"

#include <algorithm>
#include <iostream>

#include "Failure.h"
#include "Text.h"
#include "Values.h"
#include "sysvars/Policy.h"

namespace tool {

namespace {

using json = nlohmann::ordered_json;

// A line of 0 or less means no line is known: "a.reg" alone, otherwise "a.reg:12".
std::string where(const std::string& source, int line) {
  return line > 0 ? source + ":" + std::to_string(line) : source;
}

// "line" is null rather than 0 when the problem has no line.
json problemsJson(const sysvars::PolicyStatus& s) {
  json out = json::array();
  for (const auto& p : s.problems)
    out.push_back({{"source", p.source},
                   {"line", p.line > 0 ? json(p.line) : json(nullptr)},
                   {"problem", p.message},
                   {"warning", p.warning}});
  return out;
}

json settingJson(const sysvars::PolicySetting& s) {
  return {{"name", toUtf8(s.name)}, {"kind", s.locked ? "locked" : "default"},
          {"profile", s.profile},   {"value", jsonValue(s.value.get())},
          {"source", s.source},     {"line", s.line > 0 ? json(s.line) : json(nullptr)}};
}

// Each problem goes to stderr as "source:line: [warning: ]message", with the source and message
// passed through shown.
void printProblems(const sysvars::PolicyStatus& s) {
  for (const auto& p : s.problems)
    std::cerr << shown(where(p.source, p.line)) << ": " << (p.warning ? "warning: " : "")
              << shown(p.message) << "\n";
}

// Also true for an empty list, so a run with no problems counts as passing.
bool onlyWarnings(const sysvars::PolicyStatus& s) {
  return std::all_of(s.problems.begin(), s.problems.end(),
                     [](const sysvars::PolicyProblem& p) { return p.warning; });
}

}  // namespace

// With both set: "locked by policy (A); default from policy (B)". The "; " is added only after a
// first part.
std::string policyText(const VariableDescription& v) {
  std::string text;
  if (!v.lockedBy.empty()) text = "locked by policy (" + v.lockedBy + ")";
  if (!v.defaultFrom.empty())
    text += (text.empty() ? "" : "; ") + std::string("default from policy (") + v.defaultFrom + ")";
  return text;
}

json policyJson(const VariableDescription& v) {
  // Null when neither is named. Otherwise each missing side is null rather than an empty string.
  if (v.lockedBy.empty() && v.defaultFrom.empty()) return nullptr;
  return {{"text", policyText(v)},
          {"lockedBy", v.lockedBy.empty() ? json(nullptr) : json(v.lockedBy)},
          {"defaultFrom", v.defaultFrom.empty() ? json(nullptr) : json(v.defaultFrom)},
          {"lockedValue", jsonValue(v.lockedValue.get())}};
}

int policyCommand(Context& c) {
  const sysvars::PolicyStatus s = sysvars::policyStatus();
  if (c.json) {
    json settings = json::array();
    for (const auto& setting : s.settings) settings.push_back(settingJson(setting));
    std::cout << jsonText({{"folder", s.folder.empty() ? json(nullptr) : json(s.folder)},
                           {"key", c.host.keyForDisplay()},
                           {"sources", s.sources},
                           {"settings", settings},
                           {"problems", problemsJson(s)}},
                          2)
              << "\n";
    return kExitOk;
  }
  std::cout << "Policy for " << shown(c.host.keyForDisplay()) << "\n";
  if (!s.folder.empty()) std::cout << "  folder  " << shown(s.folder) << "\n";
  for (const std::string& source : s.sources) std::cout << "  read    " << shown(source) << "\n";
  // Even then, the folder and the sources read are still listed above, and the problems below.
  if (s.settings.empty()) std::cout << "No policy is in force.\n";
  for (const auto& setting : s.settings) {
    // When the name is known, its description is passed so listingText can show the value's words;
    // otherwise it gets null.
    const std::vector<const VariableDescription*> found = c.variables.find(toUtf8(setting.name));
    std::cout << shown(toUtf8(setting.name)) << " "
              << listingText(*setting.value, found.empty() ? nullptr : found.front()) << "  "
              << (setting.locked ? "locked" : "default") << " ("
              << shown(where(setting.source, setting.line)) << ")\n";
  }
  printProblems(s);
  return kExitOk;
}

int policyCheckCommand(Context& c, const std::vector<std::string>& files) {
  for (const std::string& file : files) requireReadable(file);  // as import and diff say it
  const sysvars::PolicyStatus s = sysvars::checkPolicyFiles(files);
  if (c.json) {
    json settings = json::array();
    for (const auto& setting : s.settings) settings.push_back(settingJson(setting));
    std::cout << jsonText({{"files", files}, {"settings", settings}, {"problems", problemsJson(s)}},
                          2)
              << "\n";
  } else {
    printProblems(s);
    // The count line appears only when there are no errors. With errors, only the problem lines
    // are printed.
    if (onlyWarnings(s))
      std::cout << s.settings.size() << (s.settings.size() == 1 ? " setting" : " settings")
                << " in " << files.size() << (files.size() == 1 ? " file" : " files")
                << (s.problems.empty() ? "; no problems\n" : "; only warnings\n");
  }
  // JSON and text output share this rule: any problem that is not a warning gives kExitRefused.
  return onlyWarnings(s) ? kExitOk : kExitRefused;
}

}  // namespace tool
