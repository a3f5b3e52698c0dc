// The meanings table as the commands show it: describe's summary, unit and words, the
// categories of list, and search.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "Commands.h"

namespace tool {

// describe's lines before the store's rows: the summary, the description, the category
// and the unit.
void printMeaningHead(const VariableDescription& variable);
// describe's lines after them: each value or bit with its word and meaning.
void printMeaningWords(const VariableDescription& variable);
// The same for JSON: summary, description, category, unit, values, bits and the default's
// words.
void addMeaningJson(nlohmann::ordered_json& out, const VariableDescription& variable);

// Only the names of the category; an unknown category is refused with the list of them.
std::vector<std::string> namesInCategory(const std::vector<std::string>& names,
                                         const std::string& category);

// "NAME  summary" lines, names padded to one column.
void printSummaries(const std::vector<std::string>& names);

// The names whose name, summary, description or value words hold every word given (any
// case), in name order; 1 when none does.
int searchCommand(Context& c, const std::vector<std::string>& words);

}  // namespace tool
