/*
 * Presents the module's meanings table on the command line: summaries, descriptions, categories,
 * units, and the words for values and bits. Output is either wrapped text or JSON fields. Meanings
 * are looked up through meaningOf for a described variable, or through findMeaning by name for
 * lists, filtering and search. A variable without a meaning prints nothing extra in text and gets
 * nulls or empty arrays in JSON. Bad input is reported by throwing Failure with an exit code.
 */
#include "Meanings.h"

#include <algorithm>
#include <cctype>
#include <cstring>
#include <iostream>

#include "Failure.h"
#include "Text.h"
#include "Values.h"
#include "sysvars/Meanings.h"

namespace tool {

namespace {

using json = nlohmann::ordered_json;

constexpr std::size_t kWidth = 80;

std::string lower(std::string text) {
  // The cast to unsigned char keeps tolower defined for bytes above 127.
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

// The text in lines of at most kWidth columns: the first after `first`, the others after
// as many blanks.
void printWrapped(const std::string& text, const std::string& first) {
  // Words are split at single blanks, and a word is moved to the next line only when the line
  // already holds one. A word longer than the width therefore stands alone on its own over-long
  // line. Empty text prints nothing.
  std::string lead = first, line;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find(' ', at);
    if (end == std::string::npos) end = text.size();
    const std::string word = text.substr(at, end - at);
    // With a two-column lead, a line holding 70 characters takes a 7-character word, since 2 + 70
    // + 1 + 7 = 80. An 8-character word starts the next line instead.
    if (!line.empty() && lead.size() + line.size() + 1 + word.size() > kWidth) {
      std::cout << lead << line << "\n";
      lead.assign(first.size(), ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
    at = end + 1;
  }
  if (!line.empty()) std::cout << lead << line << "\n";
}

json wordsJson(const sysvars::MeaningWord* words, std::size_t count) {
  json out = json::array();
  for (std::size_t i = 0; i < count; ++i)
    out.push_back(
        {{"value", words[i].value}, {"word", words[i].word}, {"meaning", words[i].meaning}});
  return out;
}

std::string categoryList() {
  std::size_t count = 0;
  const char* const* categories = sysvars::meaningCategories(count);
  std::string out;
  for (std::size_t i = 0; i < count; ++i) out += (i ? ", " : "") + std::string(categories[i]);
  return out;
}

}  // namespace

// Labels are padded to a 13-column field, so the text after them lines up with the value words
// that printMeaningWords prints.
void printMeaningHead(const VariableDescription& v) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  if (!m) return;
  printWrapped(m->summary, "  ");
  if (*m->description) printWrapped(m->description, "  ");
  const auto row = [](const std::string& label, const std::string& text) {
    std::cout << "  " << label << std::string(13 - label.size(), ' ') << text << "\n";
  };
  row("category", m->category);
  const std::string unit = m->unit;
  // The unit row explains the degree conversion only when the table stores radians and the
  // variable is shown in degrees.
  if (unit == "radians" && shownUnit(v) == "degrees")
    row("unit", "radians, shown and taken in degrees (45r or --radians for radians)");
  else if (!unit.empty())
    row("unit", unit);
}

void printMeaningWords(const VariableDescription& v) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  if (!m) return;
  // When a meaning has bit words, they are printed instead of its value words.
  const bool bits = m->bitCount != 0;
  const sysvars::MeaningWord* words = bits ? m->bits : m->values;
  const std::size_t count = bits ? m->bitCount : m->valueCount;
  std::size_t number = 0, word = 0;
  // A first pass finds the widest number and word, so the numbers are right-aligned and the
  // meanings start in one column. With values 0, 1 and 10, the 0 and the 1 each get one leading
  // blank. Only the first row carries the label.
  for (std::size_t i = 0; i < count; ++i) {
    number = std::max(number, std::to_string(words[i].value).size());
    word = std::max(word, std::strlen(words[i].word));
  }
  for (std::size_t i = 0; i < count; ++i) {
    const std::string value = std::to_string(words[i].value);
    const std::string label = i ? "" : bits ? "bits" : "values";
    printWrapped(words[i].meaning, "  " + label + std::string(13 - label.size(), ' ') +
                                       std::string(number - value.size(), ' ') + value + "  " +
                                       words[i].word +
                                       std::string(word - std::strlen(words[i].word), ' ') + "  ");
  }
}

// Every key is always written, holding null or an empty array when there is no meaning, so JSON
// readers see one fixed shape. An empty unit string also becomes null.
void addMeaningJson(json& out, const VariableDescription& v) {
  const sysvars::VariableMeaning* m = meaningOf(v);
  out["summary"] = m ? json(m->summary) : json(nullptr);
  out["description"] = m ? json(m->description) : json(nullptr);
  out["category"] = m ? json(m->category) : json(nullptr);
  out["unit"] = m && *m->unit ? json(m->unit) : json(nullptr);
  out["values"] = m ? wordsJson(m->values, m->valueCount) : json::array();
  out["bits"] = m ? wordsJson(m->bits, m->bitCount) : json::array();
  const json value = jsonValue(v.defaultValue.get());
  // Words for the default are given only when it is an integer. Other defaults get an empty list.
  out["defaultWords"] = value.is_number_integer() ? valueWords(v, value.get<long long>())
                                                  : std::vector<std::string>();
}

std::vector<std::string> namesInCategory(const std::vector<std::string>& names,
                                         const std::string& category) {
  std::size_t count = 0;
  const char* const* categories = sysvars::meaningCategories(count);
  // An unknown category is a usage error, and the known categories are attached to it for JSON
  // output. The match ignores case.
  if (std::none_of(categories, categories + count,
                   [&](const char* known) { return equalsIgnoreCase(category, known); })) {
    Failure f(kExitUsage,
              "no category " + quoted(clip(category)) + "; the categories are " + categoryList());
    throw f.with("categories", json(std::vector<std::string>(categories, categories + count)));
  }
  std::vector<std::string> out;
  // Input order is kept. Names with no meaning, or with another category, are left out.
  for (const std::string& n : names) {
    const sysvars::VariableMeaning* m = sysvars::findMeaning(n.c_str());
    if (m && equalsIgnoreCase(category, m->category)) out.push_back(n);
  }
  return out;
}

void printSummaries(const std::vector<std::string>& names) {
  std::size_t widest = 0;
  for (const std::string& n : names) widest = std::max(widest, n.size());
  for (const std::string& n : names) {
    const sysvars::VariableMeaning* m = sysvars::findMeaning(n.c_str());
    // Names are padded to the widest plus two blanks. A name with no meaning gets an empty
    // summary.
    std::cout << n << std::string(widest + 2 - n.size(), ' ') << (m ? m->summary : "") << "\n";
  }
}

int searchCommand(Context& c, const std::vector<std::string>& words) {
  std::vector<std::string> found;
  for (const std::string& n : c.variables.names()) {
    const sysvars::VariableMeaning* m = sysvars::findMeaning(n.c_str());
    std::string text = lower(n);
    // A variable without a meaning is searched by its name alone. Otherwise its summary,
    // description, and value and bit words are searched as well.
    if (m) {
      text += std::string("\n") + m->summary + "\n" + m->description;
      for (std::size_t i = 0; i < m->valueCount; ++i)
        text += std::string("\n") + m->values[i].word + " " + m->values[i].meaning;
      for (std::size_t i = 0; i < m->bitCount; ++i)
        text += std::string("\n") + m->bits[i].word + " " + m->bits[i].meaning;
      text = lower(text);
    }
    // Every word must appear, as a substring and ignoring case, anywhere in that text. An empty
    // word list therefore matches every variable.
    if (std::all_of(words.begin(), words.end(),
                    [&](const std::string& w) { return text.find(lower(w)) != std::string::npos; }))
      found.push_back(n);
  }
  // No match is reported as a refusal rather than as empty output.
  if (found.empty()) {
    std::string given;
    for (const std::string& w : words) given += (given.empty() ? "" : " ") + w;
    throw Failure(kExitRefused,
                  "search: no variable's name or meaning holds " + quoted(clip(given)));
  }
  if (c.json) {
    json out = json::array();
    for (const std::string& n : found) {
      const sysvars::VariableMeaning* m = sysvars::findMeaning(n.c_str());
      out.push_back({{"name", n},
                     {"category", m ? json(m->category) : json(nullptr)},
                     {"summary", m ? json(m->summary) : json(nullptr)}});
    }
    std::cout << jsonText(out, 2) << "\n";
  } else {
    printSummaries(found);
  }
  return kExitOk;
}

}  // namespace tool
