// The plain text form of settings that people edit: one "NAME value" per line in UTF-8,
// values as people type them (registry/ValueText.h), # comments and blank lines. Policy
// files take the sections [config] (defaults, as the lines before any section) and
// [locked].
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace sysvars {

struct TextSetting {
  int line = 0;
  std::string name;
  std::string value;    // as typed, blanks around it and a trailing # comment left out
  bool locked = false;  // under [locked]
};

// Every setting of the text, in order. A line that is none (a name without a value, a
// section not taken, text that is not UTF-8) is told to `problem` and left out; with
// sections false, a [section] line is one of those.
std::vector<TextSetting> readTextSettings(
    const std::string& bytes, bool sections,
    const std::function<void(int line, const std::string& what)>& problem);

// A value in double quotes as a listing shows it (\\, \", \n, \r, \t and \u{hex}
// escaped) back to its text; false when it is not one quoted text.
bool unquoteText(const std::string& shown, std::string& text);

}  // namespace sysvars
