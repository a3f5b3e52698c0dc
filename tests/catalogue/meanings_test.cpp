// The meanings table against the catalogue it describes: every name has its entry, and
// every value and bit it names is one the variable can hold.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <map>
#include <set>
#include <string>

#include "catalogue/TypeDictionary.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Meanings.h"

namespace {

// A meaning may name only these categories, and meaningCategories must list exactly this set.
const std::set<std::string> kCategories = {"display",    "selection", "snapping", "files",
                                           "dimensions", "text",      "plotting", "3d",
                                           "interface",  "drafting",  "editing",  "system"};
// A meaning may carry only these units; the set includes one empty entry.
const std::set<std::string> kUnits = {"",          "count",   "drawing units", "paper units",
                                      "radians",   "degrees", "pixels",        "percent of screen",
                                      "percent",   "seconds", "milliseconds",  "minutes",
                                      "megabytes", "factor",  "path"};

std::string narrow(const OdString& name) {
  std::string out;
  // Each OdChar is cast straight to char, so only ASCII names come through unchanged.
  for (const OdChar c : name.str()) out += static_cast<char>(c);  // names are ASCII
  return out;
}

std::string lower(std::string text) {
  // Lowering each character serves the check that lookup ignores case.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

std::string upper(std::string text) {
  // Upper-casing gives the key that the order check compares.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

// Every name of the catalogue: both stores, the drawing variables and the names only the
// type dictionary describes.
std::set<std::string> catalogueNames() {
  std::set<std::string> names;
  // A std::set keeps one copy of each name, so a name that two stores describe counts once.
  for (const auto& d : sysvars::describeAllVariables()) names.insert(narrow(d.name));
  std::size_t count = 0;
  const sysvars::TypeRow* rows = sysvars::typeCatalogue(count);
  for (std::size_t i = 0; i < count; ++i) names.insert(narrow(rows[i].name));
  return names;
}

TEST(Meanings, EveryNameHasOneEntryWithASummaryCategoryAndUnit) {
  const std::set<std::string> names = catalogueNames();
  ASSERT_EQ(names.size(), 1013u);  // 1,014 descriptions: two stores serve RENDERUSERLIGHTS
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const sysvars::VariableMeaning* m = sysvars::findMeaning(name.c_str());
    ASSERT_NE(m, nullptr) << "no meaning";
    EXPECT_EQ(m->name, name);
    // The lower-case lookup must return the same entry pointer, not an equal copy.
    EXPECT_EQ(sysvars::findMeaning(lower(name).c_str()), m);  // any case
    const std::string summary = m->summary;
    ASSERT_FALSE(summary.empty());
    EXPECT_EQ(summary.find('\n'), std::string::npos);
    EXPECT_NE(summary.back(), '.') << "a summary has no final full stop";
    EXPECT_TRUE(kCategories.count(m->category)) << "category " << m->category;
    EXPECT_TRUE(kUnits.count(m->unit)) << "unit " << m->unit;
  }
  // Nothing beyond the catalogue, and each name once.
  std::size_t count = 0;
  // The table is checked both ways: its count must match the catalogue's, and each of its names
  // must be a catalogue name.
  const sysvars::VariableMeaning* all = sysvars::allMeanings(count);
  EXPECT_EQ(count, names.size());
  for (std::size_t i = 0; i < count; ++i) {
    EXPECT_TRUE(names.count(all[i].name)) << all[i].name << ": not a variable";
    if (i) {
      // Strictly rising upper-cased names rule out both disorder and duplicates that differ only
      // in case.
      EXPECT_LT(upper(all[i - 1].name), upper(all[i].name)) << "twice or out of order";
    }
  }
  // Unknown, empty and null names must all look up to null.
  EXPECT_EQ(sysvars::findMeaning("NOSUCHVARIABLE"), nullptr);
  EXPECT_EQ(sysvars::findMeaning(""), nullptr);
  EXPECT_EQ(sysvars::findMeaning(nullptr), nullptr);

  std::size_t categories = 0;
  const char* const* listed = sysvars::meaningCategories(categories);
  EXPECT_EQ(std::set<std::string>(listed, listed + categories), kCategories);
}

TEST(Meanings, EveryWordRowBelongsToTheEntryBeforeIt) {
  std::size_t rows = 0;
// Expanding SYSVAR_VALUE to an increment counts every value or bit row in meanings.def.
#define SYSVAR_VALUE(Name, Value, Word, Meaning) ++rows;
#include "catalogue/meanings.def"
  std::size_t count = 0, attached = 0;
  const sysvars::VariableMeaning* all = sysvars::allMeanings(count);
  for (std::size_t i = 0; i < count; ++i) {
    SCOPED_TRACE(all[i].name);
    // An entry holds either value words or bit words, never both.
    EXPECT_FALSE(all[i].valueCount && all[i].bitCount) << "both values and bits";
    attached += all[i].valueCount + all[i].bitCount;
  }
  // When the counts attached to entries add up to the rows in the file, every row belongs to some
  // entry.
  EXPECT_EQ(attached, rows) << "a value or bit row does not follow its name's entry";
}

TEST(Meanings, WordsAreLowerCaseUniqueAndInOrder) {
  std::size_t count = 0;
  const sysvars::VariableMeaning* all = sysvars::allMeanings(count);
  for (std::size_t i = 0; i < count; ++i) {
    const sysvars::VariableMeaning& m = all[i];
    SCOPED_TRACE(m.name);
    const bool bits = m.bitCount != 0;
    // Checks the bit list when the entry has one, otherwise its value list.
    const sysvars::MeaningWord* words = bits ? m.bits : m.values;
    const std::size_t n = bits ? m.bitCount : m.valueCount;
    std::set<std::string> seen;
    for (std::size_t w = 0; w < n; ++w) {
      const std::string word = words[w].word;
      EXPECT_FALSE(word.empty());
      // Words may hold only lower-case ASCII letters, digits and hyphens.
      EXPECT_TRUE(std::all_of(
          word.begin(), word.end(),
          [](char c) { return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'; }))
          << "word " << word;
      EXPECT_TRUE(seen.insert(word).second) << "word " << word << " twice";
      EXPECT_STRNE(words[w].meaning, "") << "word " << word;
      if (w) {
        // Values must strictly rise, which also makes them unique.
        EXPECT_LT(words[w - 1].value, words[w].value) << "word " << word;
      }
      if (bits) {
        // v & (v - 1) clears the lowest set bit, so zero means exactly one bit: 8 & 7 is 0 and
        // passes, while 12 & 11 is 8 and fails.
        EXPECT_TRUE(words[w].value > 0 && (words[w].value & (words[w].value - 1)) == 0)
            << "bit " << words[w].value << " is not a single bit";
      }
    }
  }
}

// The tightest range of the name: its type record's (-1..-1 none; a maximum of -1 over a
// minimum of 0 or more no upper bound; a maximum below the minimum, as LOFTPARAM's -1..-14,
// bounds nothing) and every store's that checks one.
struct Bounds {
  // Bounds start unbounded, and narrow only ever intersects them.
  double low = -INFINITY, high = INFINITY;
  void narrow(double lo, double hi) {
    low = std::max(low, lo);
    high = std::min(high, hi);
  }
};

std::map<std::string, Bounds> boundsByName() {
  std::map<std::string, Bounds> out;
  std::size_t count = 0;
  const sysvars::TypeRow* rows = sysvars::typeCatalogue(count);
  for (std::size_t i = 0; i < count; ++i) {
    const sysvars::TypeRow& r = rows[i];
    Bounds b;  // a name put twice keeps its last record
    // Trace: -1..-1 and -1..-14 are skipped; 0..-1 and 1..-1 give an open top; -5..-1 keeps -1 as
    // its maximum because its minimum is negative.
    if (!(r.minimum == -1 && r.maximum == -1) && !(r.maximum < r.minimum && r.maximum != -1))
      b.narrow(r.minimum, r.maximum == -1 && r.minimum >= 0 ? INFINITY : r.maximum);
    // Assignment replaces any earlier record of the same name.
    out[narrow(r.name)] = b;
  }
  for (const auto& d : sysvars::describeAllVariables())
    if (d.hasRange) out[narrow(d.name)].narrow(d.minimum, d.maximum);
  return out;
}

TEST(Meanings, ValuesAndBitsLieInsideTheVariablesRange) {
  const std::map<std::string, Bounds> bounds = boundsByName();
  std::size_t count = 0;
  const sysvars::VariableMeaning* all = sysvars::allMeanings(count);
  for (std::size_t i = 0; i < count; ++i) {
    const sysvars::VariableMeaning& m = all[i];
    SCOPED_TRACE(m.name);
    const auto found = bounds.find(m.name);
    // Names with neither a type record nor a store range are not checked.
    if (found == bounds.end()) continue;  // no range anywhere
    const Bounds& b = found->second;
    for (std::size_t w = 0; w < m.valueCount; ++w)
      EXPECT_TRUE(m.values[w].value >= b.low && m.values[w].value <= b.high)
          << m.values[w].word << " = " << m.values[w].value << " outside " << b.low << ".."
          << b.high;
    // Bits 1, 2 and 4 under a maximum of 6 fail here, because together they make 7.
    double sum = 0;
    for (std::size_t w = 0; w < m.bitCount; ++w) {
      EXPECT_TRUE(m.bits[w].value >= b.low && m.bits[w].value <= b.high)
          << m.bits[w].word << " = " << m.bits[w].value << " outside " << b.low << ".." << b.high;
      sum += m.bits[w].value;
    }
    EXPECT_LE(sum, b.high) << "the bits add up to more than the maximum";
  }
}

}  // namespace
