// Writes the VARIABLES section of the manual page sysvars(1) from the module's meanings
// table, so the page says of every variable what the program says.
#include <cstdio>
#include <string>

#include "sysvars/Meanings.h"

namespace {

// troff: a backslash is \e, and a line may not begin with a control character.
std::string troff(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '\\' ? std::string("\\e") : std::string(1, c);
  if (!out.empty() && (out[0] == '.' || out[0] == '\'')) out.insert(0, "\\&");
  return out;
}

std::string words(const sysvars::MeaningWord* list, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += (i ? "; " : "") + std::to_string(list[i].value) + " " + list[i].word + ": " +
           list[i].meaning;
  return out;
}

}  // namespace

int main() {
  std::size_t count = 0;
  const sysvars::VariableMeaning* all = sysvars::allMeanings(count);
  std::printf(".SH VARIABLES\n");
  for (std::size_t i = 0; i < count; ++i) {
    const sysvars::VariableMeaning& m = all[i];
    std::string line = std::string(m.summary) + ".";
    if (*m.description) line += std::string(" ") + m.description;
    std::string about = std::string("Category ") + m.category;
    if (*m.unit) about += std::string(", stored in ") + m.unit;
    if (m.valueCount) about += ". Values: " + words(m.values, m.valueCount);
    if (m.bitCount) about += ". Bits: " + words(m.bits, m.bitCount);
    std::printf(".TP\n.B %s\n%s\n.br\n%s.\n", troff(m.name).c_str(), troff(line).c_str(),
                troff(about).c_str());
  }
  return std::ferror(stdout) ? 1 : 0;
}
