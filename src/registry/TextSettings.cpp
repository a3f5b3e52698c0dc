/*
 * Reads settings text into TextSetting records, one per line, and turns a quoted value back into
 * its text. A leading byte-order mark is dropped, then each line is trimmed, blank and # lines are
 * skipped, [config] and [locked] sections are followed, and each line is split at its first blank
 * or tab into a name and a value.
 */
#include "registry/TextSettings.h"

#include "drawing/OdCharConv.h"
#include "registry/RegFileReader.h"

namespace sysvars {

namespace {

std::string trim(const std::string& text) {
  const std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// Only ASCII letters change, so the bytes of other UTF-8 characters pass through untouched.
std::string lower(std::string text) {
  for (char& c : text)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

// The value without a comment after it: a # after a blank, outside double quotes.
std::string withoutComment(const std::string& value) {
  // Inside quotes a backslash skips the next character, so an escaped quote does not end them. For
  // example `"a # b" # c` keeps `"a # b"`, while `a#b` keeps its # because no blank comes before
  // it.
  bool inQuotes = false;
  for (std::size_t i = 0; i < value.size(); ++i) {
    if (inQuotes && value[i] == '\\') {
      ++i;
    } else if (value[i] == '"') {
      inQuotes = !inQuotes;
    } else if (!inQuotes && value[i] == '#' && i > 0 &&
               (value[i - 1] == ' ' || value[i - 1] == '\t')) {
      return trim(value.substr(0, i));
    }
  }
  return value;
}

}  // namespace

std::vector<TextSetting> readTextSettings(
    const std::string& bytes, bool sections,
    const std::function<void(int line, const std::string& what)>& problem) {
  std::vector<TextSetting> out;
  const std::size_t start =
      bytes.compare(0, 3, "\xEF\xBB\xBF") == 0 ? 3 : 0;  // a byte-order mark, as editors write
  bool locked = false;
  std::size_t at = start;
  // Every line is counted, skipped ones too, so reported numbers match the editor's lines;
  // trimming also drops the \r of CRLF endings.
  for (int line = 1; at < bytes.size(); ++line) {
    std::size_t end = bytes.find('\n', at);
    if (end == std::string::npos) end = bytes.size();
    const std::string row = trim(bytes.substr(at, end - at));
    at = end + 1;
    if (row.empty() || row[0] == '#') continue;
    // This is checked only after blank and comment lines are skipped, so a comment in another
    // encoding passes without a report.
    if (!isUtf8(row)) {
      problem(line, "the line is not UTF-8 text");
      continue;
    }
    if (row[0] == '[') {
      // Without a ']' the substring runs to the end of the row, and the back() test then refuses
      // it; "[ Locked ]" gives "locked".
      const std::string section = lower(trim(row.substr(1, row.find(']') - 1)));
      if (!sections || row.back() != ']' || (section != "config" && section != "locked")) {
        problem(line, sections ? "expected [config] or [locked]" : "expected NAME value");
        continue;
      }
      locked = section == "locked";
      continue;
    }
    const std::size_t gap = row.find_first_of(" \t");
    TextSetting setting;
    setting.line = line;
    setting.name = row.substr(0, gap);
    // With no blank the whole row is the name and the value is empty, which is reported as "no
    // value".
    setting.value = gap == std::string::npos ? "" : withoutComment(trim(row.substr(gap)));
    setting.locked = locked;
    if (setting.value.empty()) {
      problem(line, setting.name + ": no value");
      continue;
    }
    out.push_back(std::move(setting));
  }
  return out;
}

bool unquoteText(const std::string& in, std::string& text) {
  if (in.size() < 2 || in.front() != '"' || in.back() != '"') return false;
  text.clear();
  for (std::size_t i = 1; i + 1 < in.size(); ++i) {
    if (in[i] == '"') return false;
    if (in[i] != '\\') {
      text.push_back(in[i]);
      continue;
    }
    // The escaped character may not be the closing quote, so `"a\"` is refused.
    if (++i + 1 >= in.size()) return false;
    switch (in[i]) {
      case '\\':
      case '"':
        text.push_back(in[i]);
        break;
      case 'n':
        text.push_back('\n');
        break;
      case 'r':
        text.push_back('\r');
        break;
      case 't':
        text.push_back('\t');
        break;
      case 'u': {
        const std::size_t close = in.find('}', i);
        if (in[i + 1] != '{' || close == std::string::npos || close + 1 >= in.size() ||
            close - i < 3 || close - i > 8)
          return false;
        const std::string hex = in.substr(i + 2, close - i - 2);
        if (hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) return false;
        const unsigned long cp = std::stoul(hex, nullptr, 16);
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return false;
        // A pair of surrogates where wchar_t is 16 bits (Windows).
        std::wstring one;
        // For example, 0x1F600 less 0x10000 is 0xF600, which gives 0xD83D and 0xDE00.
        if (sizeof(wchar_t) == 2 && cp >= 0x10000) {
          one.push_back(static_cast<wchar_t>(0xD800 + ((cp - 0x10000) >> 10)));
          one.push_back(static_cast<wchar_t>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
        } else {
          one.push_back(static_cast<wchar_t>(cp));
        }
        text += odToUtf8(one);
        i = close;
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

}  // namespace sysvars
