// Text at the tool's edges: the terminal and files speak UTF-8 (or UTF-16LE in .reg
// files), the module speaks OdString.
#pragma once

#include <string>
#include <vector>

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
// Text of 8-bit characters, each taken as the code point of its value.
std::wstring fromLatin1(const std::string& text);

// UTF-16 code units, as REG_SZ data and .reg files hold them.
std::u16string toUtf16(const std::wstring& text);
std::wstring fromUtf16(const std::u16string& text);
std::u16string utf16FromBytes(const std::vector<unsigned char>& bytes);  // little-endian pairs
std::vector<unsigned char> bytesFromUtf16(const std::u16string& text);

std::string upper(std::string text);
bool equalsIgnoreCase(const std::string& a, const std::string& b);
// The CAD program's wildcards, any case: * any run, ? any character, # a digit, @ a
// letter, . any other character, [abc] [a-z] one of them, [~abc] none of them, ` takes the
// next character as it is, ~ at the start matches what the rest does not, and commas
// separate patterns of which any may match.
bool wildcardMatch(const std::string& pattern, const std::string& text);
// Whether a word is a pattern rather than a plain name.
bool isPattern(const std::string& text);
// Edit distance with transpositions, case-insensitive.
std::size_t editDistance(const std::string& a, const std::string& b);

}  // namespace tool
