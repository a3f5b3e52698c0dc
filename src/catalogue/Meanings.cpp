// The meanings table, looked up by name.
#include "sysvars/Meanings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <vector>

namespace sysvars {

namespace {

struct MeaningRow {
  const char* name;
  const char* category;
  const char* unit;
  const char* summary;
  const char* description;
};
const MeaningRow kMeaningRows[] = {
#define SYSVAR_MEANING(Name, Category, Unit, Summary, Description) \
  {Name, Category, Unit, Summary, Description},
#include "catalogue/meanings.def"
};

// The words in table order, and beside each the name it belongs to and whether it is a bit.
const MeaningWord kWords[] = {
#define SYSVAR_VALUE(Name, Value, Word, Meaning) {Value, Word, Meaning},
#include "catalogue/meanings.def"
};
struct WordOwner {
  const char* name;
  bool bit;
};
const WordOwner kWordOwners[] = {
#define SYSVAR_VALUE(Name, Value, Word, Meaning) {Name, false},
#define SYSVAR_BIT(Name, Bit, Word, Meaning) {Name, true},
#include "catalogue/meanings.def"
};
static_assert(sizeof kWords / sizeof kWords[0] == sizeof kWordOwners / sizeof kWordOwners[0]);

const char* const kCategories[] = {"display",    "selection", "snapping", "files",
                                   "dimensions", "text",      "plotting", "3d",
                                   "interface",  "drafting",  "editing",  "system"};

// Names compare as the drawing library's dictionaries compare them: ASCII case folded.
int compareFolded(const char* a, const char* b) {
  for (;; ++a, ++b) {
    const int ca = std::toupper(static_cast<unsigned char>(*a));
    const int cb = std::toupper(static_cast<unsigned char>(*b));
    if (ca != cb || ca == 0) return ca - cb;
  }
}

// Built once: every meaning with its words, sorted by folded name for the lookup.
std::vector<VariableMeaning> buildMeanings() {
  std::vector<VariableMeaning> out;
  out.reserve(sizeof kMeaningRows / sizeof kMeaningRows[0]);
  std::size_t word = 0;
  const std::size_t words = sizeof kWords / sizeof kWords[0];
  for (const MeaningRow& row : kMeaningRows) {
    VariableMeaning m{row.name, row.category, row.unit, row.summary, row.description, nullptr,
                      0,        nullptr,      0};
    // A name's words follow its meaning row directly.
    const std::size_t first = word;
    while (word < words && std::strcmp(kWordOwners[word].name, row.name) == 0) ++word;
    if (word > first) {
      const bool bits = kWordOwners[first].bit;
      (bits ? m.bits : m.values) = kWords + first;
      (bits ? m.bitCount : m.valueCount) = word - first;
    }
    out.push_back(m);
  }
  std::stable_sort(out.begin(), out.end(), [](const VariableMeaning& a, const VariableMeaning& b) {
    return compareFolded(a.name, b.name) < 0;
  });
  return out;
}

const std::vector<VariableMeaning>& meanings() {
  static const std::vector<VariableMeaning> table = buildMeanings();
  return table;
}

}  // namespace

const VariableMeaning* findMeaning(const char* name) {
  if (!name) return nullptr;
  const std::vector<VariableMeaning>& table = meanings();
  const auto it = std::lower_bound(
      table.begin(), table.end(), name,
      [](const VariableMeaning& m, const char* key) { return compareFolded(m.name, key) < 0; });
  return it != table.end() && compareFolded(it->name, name) == 0 ? &*it : nullptr;
}

const VariableMeaning* allMeanings(std::size_t& count) {
  count = meanings().size();
  return meanings().data();
}

const char* const* meaningCategories(std::size_t& count) {
  count = sizeof kCategories / sizeof kCategories[0];
  return kCategories;
}

}  // namespace sysvars
