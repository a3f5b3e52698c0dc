// Text at the tool's edges: the terminal and files speak UTF-8 (or UTF-16LE in .reg
// files), the module speaks OdString.
#pragma once

#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "drawing/OdString.h"

namespace tool {

// Invalid input never yields invalid output: what cannot be decoded becomes U+FFFD.
std::string toUtf8(const OdString& text);
std::string toUtf8(const std::wstring& text);
OdString fromUtf8(const std::string& text);
bool isValidUtf8(const std::string& text);
// Input echoed in a message: at most `limit` characters, cut at a character boundary
// and marked with an ellipsis, so one huge argument cannot flood a terminal or a log.
std::string clip(const std::string& text, std::size_t limit = 60);
// Text from the hive, a file or another program, made safe to print: a control character
// (C0, DEL, C1) or an invisible character that can reorder or hide part of a line
// (bidirectional overrides, isolates and marks, zero-width space, byte-order mark) is shown
// as \u{hex}, e.g. \u{1b}; a backslash that comes before "u{" is shown as \u{5c}, so every
// \u{...} printed stands for one character. Bytes that are not UTF-8 become U+FFFD.
std::string shown(const std::string& text);
// The same text in double quotes, with \\, \", \n, \r and \t escaped besides: one line
// whatever it holds.
std::string quoted(const std::string& text);
// The text quoted() shows, back: false when it is not one quoted string.
bool unquoted(const std::string& shownText, std::string& text);
// JSON text, its strings escaped as JSON escapes them: besides what every JSON writer
// escapes, DEL, C1 and the invisible characters above as \uXXXX, so no terminal acts on
// them either. Bytes that are not UTF-8 become U+FFFD. indent as nlohmann's dump takes it.
std::string jsonText(const nlohmann::ordered_json& value, int indent = -1);
// Text of 8-bit characters, each taken as the code point of its value.
std::wstring fromLatin1(const std::string& text);

// UTF-16 code units, as REG_SZ data and .reg files hold them.
std::u16string toUtf16(const std::wstring& text);
std::wstring fromUtf16(const std::u16string& text);
std::u16string utf16FromBytes(const std::vector<unsigned char>& bytes);  // little-endian pairs
std::vector<unsigned char> bytesFromUtf16(const std::u16string& text);

std::string upper(std::string text);
bool equalsIgnoreCase(const std::string& a, const std::string& b);
// The text without the blanks (spaces, tabs, line ends) around it.
std::string trim(const std::string& text);
// The CAD program's wildcards, any case: * any run, ? any character, # a digit, @ a
// letter, . any other character, [abc] [a-z] one of them, [~abc] none of them, ` takes the
// next character as it is, ~ at the start matches what the rest does not, and commas
// separate patterns of which any may match.
bool wildcardMatch(const std::string& pattern, const std::string& text);
// Whether a word is a pattern rather than a plain name.
bool isPattern(const std::string& text);
// Edit distance with transpositions, case-insensitive.
std::size_t editDistance(const std::string& a, const std::string& b);
// The candidates a mistyped word most likely meant, nearest first, at most five: those
// within one edit of a short word or two of a longer one, and those it begins.
std::vector<std::string> closeWords(const std::string& word,
                                    const std::vector<std::string>& candidates);
// "a", "a or b", "a, b or c".
std::string joinAlternatives(const std::vector<std::string>& items);

}  // namespace tool
