#include "registry/RegFileReader.h"

#include <cwctype>

#include "drawing/OdCharConv.h"

namespace sysvars {

namespace {

constexpr unsigned kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

std::wstring decode(const std::string& bytes) {
  const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
  if (bytes.size() >= 2 && ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
    if (bytes.size() % 2)
      throw RegFileError(1, "the file ends in the middle of a UTF-16 character");
    const bool little = at(0) == 0xFF;
    std::u16string units;
    units.reserve(bytes.size() / 2);
    for (std::size_t i = 2; i + 1 < bytes.size(); i += 2)
      units.push_back(
          static_cast<char16_t>(little ? at(i) | (at(i + 1) << 8) : (at(i) << 8) | at(i + 1)));
    return odFromUtf16(units);
  }
  const std::size_t skip =
      bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF ? 3 : 0;
  const std::string text = bytes.substr(skip);
  bool valid = true;
  std::wstring wide = odFromUtf8(text, &valid);
  if (valid) return wide;
  // The older form is 8-bit text: one character per byte where it is not UTF-8.
  wide.clear();
  for (char c : text) wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(c)));
  return wide;
}

bool space(wchar_t c) {
  return std::iswspace(static_cast<wint_t>(c)) != 0;
}

std::wstring trimmed(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && space(s[b])) ++b;
  while (e > b && space(s[e - 1])) --e;
  return s.substr(b, e - b);
}

unsigned hexDigit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return static_cast<unsigned>(c - L'0');
  return static_cast<unsigned>(std::towlower(static_cast<wint_t>(c)) - L'a' + 10);
}

bool isHex(wchar_t c) {
  return std::iswxdigit(static_cast<wint_t>(c)) != 0;
}

std::vector<unsigned char> utf16Bytes(const std::wstring& text, bool terminate) {
  std::vector<unsigned char> out;
  for (char16_t u : odToUtf16(text)) {
    out.push_back(static_cast<unsigned char>(u & 0xFF));
    out.push_back(static_cast<unsigned char>(u >> 8));
  }
  if (terminate) out.insert(out.end(), {0, 0});
  return out;
}

class Reader {
 public:
  explicit Reader(const std::wstring& text) {
    std::wstring line;
    for (std::size_t i = 0; i < text.size(); ++i) {
      const wchar_t c = text[i];
      if (c != L'\r' && c != L'\n') {
        line.push_back(c);
        continue;
      }
      m_lines.push_back(std::move(line));
      line.clear();
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    }
    if (!line.empty()) m_lines.push_back(std::move(line));
  }

  std::vector<RegFileSection> read() {
    const std::wstring header = m_lines.empty() ? L"" : trimmed(m_lines[0]);
    if (header == L"REGEDIT4")
      m_regedit4 = true;
    else if (header != L"Windows Registry Editor Version 5.00")
      fail(1, "expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    std::vector<RegFileSection> sections;
    for (m_index = 1; m_index < m_lines.size(); ++m_index) {
      const std::wstring line = trimmed(m_lines[m_index]);
      const int number = static_cast<int>(m_index) + 1;
      if (line.empty() || line[0] == L';') continue;
      if (line[0] == L'[') {
        if (line.back() != L']') fail(number, "a key must end with ]");
        RegFileSection section;
        section.line = number;
        std::wstring key = line.substr(1, line.size() - 2);
        section.remove = !key.empty() && key[0] == L'-';
        section.key = trimmed(section.remove ? key.substr(1) : key);
        if (section.key.empty()) fail(number, "the key has no name");
        sections.push_back(std::move(section));
      } else if (line[0] == L'"' || line[0] == L'@') {
        if (sections.empty()) fail(number, "a value before the first [key]");
        sections.back().values.push_back(value(line, number));
      } else {
        fail(number, "expected [key], \"name\"=value or a ; comment");
      }
    }
    return sections;
  }

 private:
  [[noreturn]] static void fail(int line, const std::string& what) {
    throw RegFileError(line, what);
  }

  static std::wstring quoted(const std::wstring& s, std::size_t& pos, int number) {
    std::wstring out;
    for (++pos; pos < s.size(); ++pos) {
      wchar_t c = s[pos];
      if (c == L'"') {
        ++pos;
        return out;
      }
      if (c == L'\\' && pos + 1 < s.size() && (s[pos + 1] == L'\\' || s[pos + 1] == L'"'))
        c = s[++pos];
      out.push_back(c);
    }
    fail(number, "a quoted text is not closed");
  }

  static void expectEnd(const std::wstring& s, std::size_t pos, int number) {
    while (pos < s.size() && space(s[pos])) ++pos;
    if (pos < s.size() && s[pos] != L';') fail(number, "unexpected text after the value");
  }

  RegFileValue value(const std::wstring& line, int number) {
    RegFileValue v;
    v.line = number;
    std::size_t pos = 1;
    if (line[0] == L'"') {
      pos = 0;
      v.name = quoted(line, pos, number);
    }
    while (pos < line.size() && space(line[pos])) ++pos;
    if (pos >= line.size() || line[pos] != L'=') fail(number, "expected = after the value's name");
    ++pos;
    while (pos < line.size() && space(line[pos])) ++pos;
    const std::wstring rest = line.substr(pos);
    if (rest.rfind(L"-", 0) == 0) {
      v.remove = true;
      expectEnd(rest, 1, number);
    } else if (rest.rfind(L"\"", 0) == 0) {
      std::size_t at = 0;
      const std::wstring text = quoted(rest, at, number);
      expectEnd(rest, at, number);
      v.type = kRegSz;
      v.data = utf16Bytes(text, true);
    } else if (rest.rfind(L"dword:", 0) == 0) {
      std::size_t at = 6;
      unsigned long word = 0;
      while (at < rest.size() && isHex(rest[at]) && at < 15)
        word = word * 16 + hexDigit(rest[at++]);
      if (at == 6 || (at < rest.size() && isHex(rest[at])))
        fail(number, "dword: takes 1 to 8 hexadecimal digits");
      expectEnd(rest, at, number);
      v.type = kRegDword;
      for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<unsigned char>(word >> (8 * i)));
    } else if (rest.rfind(L"hex", 0) == 0) {
      std::size_t at = 3;
      v.type = kRegBinary;
      if (at < rest.size() && rest[at] == L'(') {
        const std::size_t close = rest.find(L')', at);
        if (close == std::wstring::npos || close == at + 1 || close - at > 9)
          fail(number, "hex(n) needs a hexadecimal type number");
        v.type = 0;
        for (std::size_t i = at + 1; i < close; ++i) {
          if (!isHex(rest[i])) fail(number, "hex(n) needs a hexadecimal type number");
          v.type = v.type * 16 + hexDigit(rest[i]);
        }
        at = close + 1;
      }
      if (at >= rest.size() || rest[at] != L':') fail(number, "expected : after hex");
      v.data = hexBytes(rest.substr(at + 1), number);
      if (m_regedit4 && (v.type == kRegSz || v.type == kRegExpandSz || v.type == kRegMultiSz)) {
        // 8-bit text in the older form; the registry keeps UTF-16.
        v.data = utf16Bytes(decode(std::string(v.data.begin(), v.data.end())), false);
      }
    } else {
      fail(number, "expected a value: \"text\", dword:, hex:, hex(n): or -");
    }
    return v;
  }

  // Comma-separated bytes; a line ending in a backslash continues on the next.
  std::vector<unsigned char> hexBytes(std::wstring text, int number) {
    std::vector<unsigned char> out;
    for (;;) {
      std::wstring body = trimmed(text);
      const bool more = !body.empty() && body.back() == L'\\';
      if (more) body.pop_back();
      std::size_t pos = 0;
      while (pos < body.size()) {
        while (pos < body.size() && space(body[pos])) ++pos;
        if (pos >= body.size() || (body[pos] == L';' && !more)) break;
        const std::size_t start = pos;
        unsigned byte = 0;
        while (pos < body.size() && isHex(body[pos]) && pos - start < 3)
          byte = byte * 16 + hexDigit(body[pos++]);
        if (pos == start || pos - start > 2)
          fail(number, "expected hexadecimal bytes such as 0a,ff");
        out.push_back(static_cast<unsigned char>(byte));
        while (pos < body.size() && space(body[pos])) ++pos;
        if (pos < body.size() && body[pos] == L',')
          ++pos;
        else if (pos < body.size() && !(body[pos] == L';' && !more))
          fail(number, "expected a comma between hexadecimal bytes");
      }
      if (!more) return out;
      if (++m_index >= m_lines.size()) fail(number, "the file ends inside a continued value");
      number = static_cast<int>(m_index) + 1;
      text = m_lines[m_index];
    }
  }

  std::vector<std::wstring> m_lines;
  std::size_t m_index = 0;
  bool m_regedit4 = false;
};

}  // namespace

std::vector<RegFileSection> readRegFile(const std::string& bytes) {
  return Reader(decode(bytes)).read();
}

}  // namespace sysvars
