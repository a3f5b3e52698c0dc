/*
 * Provides the tool's text helpers: conversions to and from UTF-8 and UTF-16, printable and quoted
 * forms of any text, JSON output with extra escapes, case folding, the CAD program's wildcard
 * matching, and suggestions for mistyped words. decodeAt and hidden are shared by escaped (behind
 * shown and quoted) and jsonText, so one set of characters is escaped in both kinds of output.
 * wildcardMatch upper-cases both sides, splits the pattern on unescaped commas and hands each
 * piece to an iterative matcher built on matchOne. closeWords ranks candidates with editDistance.
 * No state is kept between calls.
 */
#include "Text.h"

#include "drawing/OdCharConv.h"
#include "registry/RegFileReader.h"
#include "registry/TextSettings.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <set>

namespace tool {

namespace {

// Characters a terminal acts on, or that reorder or hide part of a line when shown.
bool hidden(unsigned long cp) {
  // Example: 0x1B (escape) is below 0x20 and 0x202E falls in 0x2028..0x202E, so both count as
  // hidden; a space (0x20) and ordinary letters do not.
  return cp < 0x20 || (cp >= 0x7F && cp <= 0x9F) || cp == 0x061C || cp == 0x200B || cp == 0x200E ||
         cp == 0x200F || (cp >= 0x2028 && cp <= 0x202E) || (cp >= 0x2060 && cp <= 0x206F) ||
         cp == 0xFEFF || (cp >= 0xFFF9 && cp <= 0xFFFB);
}

// The code point at text[i] and its length in bytes; U+FFFD for a byte that starts no
// UTF-8 character (length 1).
unsigned long decodeAt(const std::string& text, std::size_t i, std::size_t& length) {
  // Read bytes as unsigned so that lead bytes 0x80 and above compare as their values rather than
  // as negative chars.
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  const unsigned char c = p[i];
  length = 1;
  if (c < 0x80) return c;
  // The lead byte alone gives the number of continuation bytes; 0xC0, 0xC1, 0xF5 and above, and
  // stray continuation bytes (0x80..0xBF) give 0 and are refused at once, which also rules out
  // overlong two-byte forms.
  std::size_t extra = c >= 0xC2 && c <= 0xDF   ? 1
                      : c >= 0xE0 && c <= 0xEF ? 2
                      : c >= 0xF0 && c <= 0xF4 ? 3
                                               : 0;
  // Refused when fewer than `extra` bytes follow i, so no byte past the end is read; e.g. size 3,
  // i 1, extra 2 leaves only one byte after the lead.
  if (extra == 0 || text.size() - i <= extra) return 0xFFFD;
  // Keeps the payload bits of the lead byte: mask 0x1F for two-byte, 0x0F for three-byte and 0x07
  // for four-byte sequences.
  unsigned long cp = c & (0x3F >> extra);
  for (std::size_t k = 1; k <= extra; ++k) {
    // A byte that is not a continuation stops decoding with length 1, so the caller resumes at the
    // next byte and that byte is decoded afresh.
    if ((p[i + k] & 0xC0) != 0x80) return 0xFFFD;
    cp = (cp << 6) | (p[i + k] & 0x3F);
  }
  // Overlong three- and four-byte forms, values past U+10FFFF and surrogates are refused; e.g. E0
  // 80 80 decodes to 0, which is below 0x800.
  if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
      (cp >= 0xD800 && cp <= 0xDFFF))
    return 0xFFFD;
  // length is set only on success; every refusal leaves it at 1.
  length = extra + 1;
  return cp;
}

}  // namespace

std::string toUtf8(const std::wstring& text) {
  return odToUtf8(text);
}

std::string toUtf8(const OdString& text) {
  return odToUtf8(text.str());
}

OdString fromUtf8(const std::string& text) {
  return OdString(odFromUtf8(text));
}

bool isValidUtf8(const std::string& text) {
  return sysvars::isUtf8(text);
}

namespace {

// The bytes written in place of a byte that starts no UTF-8 character, so the output stays UTF-8
// whatever the input.
const char kReplacement[] = "\xEF\xBF\xBD";

// One mechanism for every text a person reads: in quotes (backslash and quote escaped,
// line breaks and tabs by their letters) or bare (a backslash only where it would start
// an escape).
std::string escaped(const std::string& text, bool inQuotes) {
  std::string out;
  // Only the unescaped size is reserved; escapes grow the string as needed.
  out.reserve(text.size() + (inQuotes ? 2 : 0));
  if (inQuotes) out.push_back('"');
  for (std::size_t i = 0; i < text.size();) {
    std::size_t length = 1;
    const unsigned long cp = decodeAt(text, i, length);
    const char* letter = !inQuotes    ? nullptr
                         : cp == '\\' ? "\\\\"
                         : cp == '"'  ? "\\\""
                         : cp == '\n' ? "\\n"
                         : cp == '\r' ? "\\r"
                         : cp == '\t' ? "\\t"
                                      : nullptr;
    if (letter) {
      out += letter;
    } else if (hidden(cp) || (cp == '\\' && text.compare(i + 1, 2, "u{") == 0)) {
      char buf[16];
      std::snprintf(buf, sizeof buf, "\\u{%lx}", cp);
      out += buf;
    } else if (cp == 0xFFFD && length == 1) {
      out += kReplacement;
    } else {
      // Copy the original bytes of the character rather than re-encoding the code point.
      out.append(text, i, length);
    }
    i += length;
  }
  if (inQuotes) out.push_back('"');
  return out;
}

}  // namespace

std::string shown(const std::string& text) {
  return escaped(text, false);
}

std::string quoted(const std::string& text) {
  return escaped(text, true);
}

// Text made only of blanks, or empty text, gives the empty string.
std::string trim(const std::string& text) {
  const std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  // find_last_not_of finds a character at or after b here, because a non-blank exists.
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

bool unquoted(const std::string& in, std::string& text) {
  return sysvars::unquoteText(in, text);
}

// ensure_ascii is false, so characters above ASCII stay as UTF-8. The replace handler turns
// invalid UTF-8 into U+FFFD, so decodeAt sees valid text.
std::string jsonText(const nlohmann::ordered_json& value, int indent) {
  // What nlohmann leaves as it is: DEL, C1 and the invisible characters, which can only
  // stand inside strings, where a \u escape means the same character.
  const std::string dumped =
      value.dump(indent, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
  std::string out;
  out.reserve(dumped.size());
  for (std::size_t i = 0; i < dumped.size();) {
    std::size_t length = 1;
    const unsigned long cp = decodeAt(dumped, i, length);
    // Code points below 0x20 are left alone: inside strings nlohmann has already escaped them, and
    // outside strings they are the line breaks of the indentation.
    if (cp >= 0x20 && hidden(cp)) {
      char buf[24];  // six are used: hidden characters are all in the first plane
      std::snprintf(buf, sizeof buf, "\\u%04lx", cp);
      out += buf;
    } else {
      out.append(dumped, i, length);
    }
    i += length;
  }
  return out;
}

// Counts characters by skipping UTF-8 continuation bytes. Example, limit 2 on "héllo": at passes
// 'h', then the two bytes of 'é', stopping at 3 with two characters counted, giving "hé" plus an
// ellipsis. Text of at most limit characters comes back unchanged, and limit 0 reduces any
// non-empty text to the ellipsis alone.
std::string clip(const std::string& text, std::size_t limit) {
  std::size_t at = 0, characters = 0;
  while (at < text.size() && characters < limit) {
    ++at;
    while (at < text.size() && (static_cast<unsigned char>(text[at]) & 0xC0) == 0x80) ++at;
    ++characters;
  }
  if (at >= text.size()) return text;
  return text.substr(0, at) + "\xE2\x80\xA6";  // an ellipsis
}

std::wstring fromLatin1(const std::string& text) {
  // Bytes go through unsigned char so that 0xE9 widens to the code point 0xE9, not to a negative
  // value.
  const auto* bytes = reinterpret_cast<const unsigned char*>(text.data());
  return std::wstring(bytes, bytes + text.size());
}

std::u16string toUtf16(const std::wstring& text) {
  return odToUtf16(text);
}

std::wstring fromUtf16(const std::u16string& text) {
  return odFromUtf16(text);
}

std::u16string utf16FromBytes(const std::vector<unsigned char>& bytes) {
  // An odd trailing byte is dropped by the division.
  std::u16string out(bytes.size() / 2, u'\0');
  for (std::size_t i = 0; i < out.size(); ++i)
    out[i] = static_cast<char16_t>(bytes[2 * i] | (bytes[2 * i + 1] << 8));
  return out;
}

std::vector<unsigned char> bytesFromUtf16(const std::u16string& text) {
  std::vector<unsigned char> out(text.size() * 2);
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Mirror of utf16FromBytes: low byte first, then high byte.
    out[2 * i] = static_cast<unsigned char>(text[i] & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>(text[i] >> 8);
  }
  return out;
}

std::string upper(std::string text) {
  // Byte by byte through std::toupper; the cast to unsigned char is needed because passing a
  // negative char value is undefined.
  for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return text;
}

bool equalsIgnoreCase(const std::string& a, const std::string& b) {
  // The length check comes first and skips both copies when the lengths differ.
  return a.size() == b.size() && upper(a) == upper(b);
}

namespace {

// ASCII ranges only, independent of the locale that std::isdigit and std::isalpha consult.
bool isDigit(char c) {
  return c >= '0' && c <= '9';
}
bool isAlpha(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// One element of a pattern at p[i] against the character c; sets next to the element's end.
bool matchOne(const std::string& p, std::size_t i, char c, std::size_t& next) {
  // p and c arrive upper-cased from wildcardMatch, so "[a-z]" is tested as "[A-Z]" against an
  // upper-cased character.
  const char e = p[i];
  next = i + 1;
  // A backquote takes the next character literally; a backquote at the very end of the pattern
  // falls through to the literal comparison at the bottom.
  if (e == '`' && i + 1 < p.size()) {
    next = i + 2;
    return p[i + 1] == c;
  }
  if (e == '?') return true;
  if (e == '#') return isDigit(c);
  if (e == '@') return isAlpha(c);
  if (e == '.') return !isDigit(c) && !isAlpha(c);
  if (e == '[') {
    std::size_t j = i + 1;
    // A ~ right after [ negates the set.
    const bool negate = j < p.size() && p[j] == '~';
    if (negate) ++j;
    bool found = false;
    bool first = true;
    // `first` lets a ']' directly after '[' or '[~' be a member rather than the end of the set;
    // "[]A]" matches ']' or 'A'.
    for (; j < p.size() && (first || p[j] != ']'); first = false) {
      char low = p[j];
      if (low == '`' && j + 1 < p.size()) low = p[++j];
      char high = low;
      // A '-' is a range only when followed by a character other than ']', so in "[A-]" the '-' is
      // a member. Trace "[A-C]" against 'B': low 'A', high 'C', found; j stops on ']' and next
      // points past it.
      if (j + 2 < p.size() && p[j + 1] == '-' && p[j + 2] != ']') {
        high = p[j + 2];
        j += 2;
      }
      found = found || (c >= low && c <= high);
      ++j;
    }
    if (j >= p.size()) {  // no closing bracket: the bracket stands for itself
      next = i + 1;
      return c == '[';
    }
    next = j + 1;
    // A set match inverted by ~: true when membership differs from negation.
    return found != negate;
  }
  return e == c;
}

// Iterative with one backtrack point for *: linear in practice, never exponential.
bool matchOnePattern(const std::string& p, const std::string& t) {
  // star is the pattern position just after the last '*' seen and mark the text position it has
  // absorbed up to; npos means no '*' yet, so mismatches fail at once.
  std::size_t pi = 0, ti = 0, star = std::string::npos, mark = 0;
  while (ti < t.size()) {
    std::size_t next = 0;
    if (pi < p.size() && p[pi] == '*') {
      // Try first letting the '*' match nothing.
      star = ++pi;
      mark = ti;
    } else if (pi < p.size() && matchOne(p, pi, t[ti], next)) {
      pi = next;
      ++ti;
    } else if (star != std::string::npos) {
      // On a mismatch after a '*', let the '*' absorb one more text character and retry. Trace
      // "A*C" against "ABC": 'A' matches, '*' sets star 2 and mark 1, 'C' fails on 'B', so ti
      // becomes 2 and 'C' matches 'C'.
      pi = star;
      ti = ++mark;
    } else {
      return false;
    }
  }
  while (pi < p.size() && p[pi] == '*') ++pi;
  // Trailing stars match the empty rest; an empty pattern matches only empty text.
  return pi == p.size();
}

}  // namespace

bool wildcardMatch(const std::string& pattern, const std::string& text) {
  // Upper-casing both sides makes every comparison below case-insensitive.
  const std::string p = upper(pattern), t = upper(text);
  // Patterns separated by commas (a comma escaped with ` is a comma); any one may match.
  std::string one;
  // The loop runs one past the end so the last piece is tested like the others.
  for (std::size_t i = 0; i <= p.size(); ++i) {
    // An escaped pair is kept whole, so "`," stays in the piece as a literal comma instead of
    // splitting it.
    if (i < p.size() && p[i] == '`' && i + 1 < p.size()) {
      one += p.substr(i, 2);
      ++i;
      continue;
    }
    if (i < p.size() && p[i] != ',') {
      one.push_back(p[i]);
      continue;
    }
    // A leading ~ inverts its own piece only: "~A*" matches any text not starting with A. An empty
    // piece, as in "A,,B", matches only empty text.
    const bool negate = !one.empty() && one[0] == '~';
    if (matchOnePattern(negate ? one.substr(1) : one, t) != negate) return true;
    one.clear();
  }
  return false;
}

bool isPattern(const std::string& text) {
  // Any wildcard or separator character counts, so a name containing '.' or ',' is treated as a
  // pattern.
  return text.find_first_of("*?#@.~[`,") != std::string::npos;
}

std::size_t editDistance(const std::string& a0, const std::string& b0) {
  // Optimal string alignment distance: d[i][j] is the distance between the first i characters of a
  // and the first j of b, taking (|a|+1)(|b|+1) entries.
  const std::string a = upper(a0), b = upper(b0);
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      const std::size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      d[i][j] = std::min({d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + cost});
      // Swapping two adjacent characters costs one edit: "SNAP" against "SANP" gives 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::vector<std::string> closeWords(const std::string& word,
                                    const std::vector<std::string>& candidates) {
  // One edit for words under four characters, two for longer ones.
  const std::size_t limit = word.size() < 4 ? 1 : 2;
  const std::string folded = upper(word);
  // Ordered by distance, then by name, with duplicate candidates merged.
  std::set<std::pair<std::size_t, std::string>> ranked;
  for (const std::string& candidate : candidates) {
    // A candidate the word begins is kept whatever its distance, but only for words of three or
    // more characters; "ORTHO" keeps "ORTHOMODE" at distance 4.
    const bool prefix = word.size() >= 3 && upper(candidate).rfind(folded, 0) == 0;
    // The distance is at least the difference in length: most candidates need no table.
    const std::size_t gap = candidate.size() > word.size() ? candidate.size() - word.size()
                                                           : word.size() - candidate.size();
    if (!prefix && gap > limit) continue;
    const std::size_t d = editDistance(word, candidate);
    if (d > limit && !prefix) continue;
    ranked.insert({d, candidate});
  }
  std::vector<std::string> out;
  for (const auto& entry : ranked) {
    // At most the five nearest.
    if (out.size() == 5) break;
    out.push_back(entry.second);
  }
  return out;
}

std::string joinAlternatives(const std::vector<std::string>& items) {
  std::string out;
  for (std::size_t i = 0; i < items.size(); ++i) {
    // Empty input gives the empty string; the last pair is joined with " or ", the others with ",
    // ".
    if (i) out += i + 1 == items.size() ? " or " : ", ";
    out += items[i];
  }
  return out;
}

}  // namespace tool
