// What every variable means, for a host's settings dialog or command-line help: a summary,
// a description, the unit of the stored value, a category, and the meaning of each value of
// an enumeration or each bit of a bit set. The text is UTF-8 and lives as long as the
// module is loaded.
#pragma once

#include <cstddef>

#include "sysvars/SysvarsExport.h"

namespace sysvars {

// One value of an enumeration, or one bit of a bit set (value then is the bit: 1, 2, 4...).
struct MeaningWord {
  int value;
  const char* word;     // lower case letters, digits and hyphens, unique within the variable
  const char* meaning;  // what the value means, or what the bit means when set
};

struct VariableMeaning {
  const char* name;         // as the catalogue spells it
  const char* category;     // one of meaningCategories()
  const char* unit;         // of the value as stored, e.g. "radians", "pixels"; "" for none
  const char* summary;      // one line
  const char* description;  // a few sentences, or "" when the summary says it all
  // An enumeration's values or a bit set's bits, ascending; never both, null when none.
  const MeaningWord* values;
  std::size_t valueCount;
  const MeaningWord* bits;
  std::size_t bitCount;
};

// The meaning of a variable by name, in any case; null for a name the module does not know.
SYSVARS_API const VariableMeaning* findMeaning(const char* name);
// Every variable's meaning, in name order.
SYSVARS_API const VariableMeaning* allMeanings(std::size_t& count);
// The categories, in the order a settings dialog would show them.
SYSVARS_API const char* const* meaningCategories(std::size_t& count);

}  // namespace sysvars
