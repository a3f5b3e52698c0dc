#include "RegFile.h"

#include <algorithm>
#include <cstdio>
#include <cwctype>

#include "Failure.h"
#include "Text.h"
#include "drawing/OdCharConv.h"

namespace tool {

namespace {

const wchar_t kHeader5[] = L"Windows Registry Editor Version 5.00";
const wchar_t kHeader4[] = L"REGEDIT4";

constexpr unsigned kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

bool isTextType(unsigned type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// Data above this is too large in every form (REGEDIT4 text grows by up to a third when
// stored as UTF-16), so no more of a value is kept.
constexpr std::size_t kLargestData = kLargestRegValue * 3 / 2;
// A line longer than this holds no value a registry keeps (hex digits of the largest data
// behind a name of the longest kind): only this much of it is decoded.
constexpr std::size_t kLongestLine = 3 * kLargestData + 65536;

bool isBlank(unsigned c) {
  return c == ' ' || c == '\t' || c == '\f' || c == '\v';
}

// The file's lines one at a time, decoded as they are reached: the whole file is never
// held a second time as wide text, nor one huge line.
class Lines {
 public:
  Lines(const std::string& bytes, const std::string& fileName) : m_bytes(bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 &&
        ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
      if (bytes.size() % 2)
        throw Failure(kExitRefused,
                      fileName + ": the file ends in the middle of a UTF-16 character");
      m_encoding = at(0) == 0xFF ? kUtf16Le : kUtf16Be;
      m_pos = 2;
      return;
    }
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) m_pos = 3;
    // The older form is 8-bit text: UTF-8 where it is valid, else one character per byte.
    m_encoding = isValidUtf8(bytes) ? kUtf8 : kLatin1;
  }

  // The next line without its end (CRLF, LF or CR); false at the end of the file. Of a
  // line longer than kLongestLine only the start (cut() is then true).
  bool next(std::wstring& line) {
    if (m_pos >= m_bytes.size()) return false;
    if (m_encoding == kUtf16Le || m_encoding == kUtf16Be) {
      const std::size_t begin = m_pos;
      std::size_t end = begin;
      while (end + 1 < m_bytes.size() && unit(end) != u'\r' && unit(end) != u'\n') end += 2;
      std::size_t last = end;
      while (last > begin && isBlank(unit(last - 2))) last -= 2;
      m_last = last > begin ? unit(last - 2) : 0;
      m_cut = (end - begin) / 2 > kLongestLine;
      std::u16string units(std::min((end - begin) / 2, kLongestLine), u'\0');
      for (std::size_t i = 0; i < units.size(); ++i) units[i] = unit(begin + 2 * i);
      m_pos = end;
      if (m_pos + 1 < m_bytes.size()) {
        const char16_t c = unit(m_pos);
        m_pos += 2;
        if (c == u'\r' && m_pos + 1 < m_bytes.size() && unit(m_pos) == u'\n') m_pos += 2;
      }
      line = fromUtf16(units);
      return true;
    }
    const std::size_t begin = m_pos;
    std::size_t end = m_bytes.find_first_of("\r\n", begin);
    if (end == std::string::npos) end = m_bytes.size();
    std::size_t last = end;
    while (last > begin && isBlank(static_cast<unsigned char>(m_bytes[last - 1]))) --last;
    m_last = last > begin ? static_cast<unsigned char>(m_bytes[last - 1]) : 0;
    m_cut = end - begin > kLongestLine;
    std::size_t kept = std::min(end - begin, kLongestLine);
    if (m_encoding == kUtf8)  // a whole character
      while (m_cut && kept > 0 &&
             (static_cast<unsigned char>(m_bytes[begin + kept]) & 0xC0) == 0x80)
        --kept;
    m_pos = end;
    if (m_pos < m_bytes.size() && m_bytes[m_pos++] == '\r' && m_pos < m_bytes.size() &&
        m_bytes[m_pos] == '\n')
      ++m_pos;
    const std::string narrow = m_bytes.substr(begin, kept);
    line = m_encoding == kUtf8 ? odFromUtf8(narrow) : fromLatin1(narrow);
    return true;
  }

  // Whether the last line was longer than kLongestLine, and the last character of all of
  // it but blanks (0 for none; a code unit, enough to tell a continuation's backslash).
  bool cut() const { return m_cut; }
  unsigned lastChar() const { return m_last; }

 private:
  enum Encoding { kUtf8, kLatin1, kUtf16Le, kUtf16Be };
  char16_t unit(std::size_t i) const {
    const auto a = static_cast<unsigned char>(m_bytes[i]);
    const auto b = static_cast<unsigned char>(m_bytes[i + 1]);
    return static_cast<char16_t>(m_encoding == kUtf16Le ? a | (b << 8) : (a << 8) | b);
  }

  const std::string& m_bytes;
  Encoding m_encoding = kUtf8;
  std::size_t m_pos = 0;
  bool m_cut = false;
  unsigned m_last = 0;
};

// In place: a line may be tens of megabytes.
void trim(std::wstring& s) {
  std::size_t e = s.size();
  while (e > 0 && std::iswspace(static_cast<wint_t>(s[e - 1]))) --e;
  s.erase(e);
  std::size_t b = 0;
  while (b < s.size() && std::iswspace(static_cast<wint_t>(s[b]))) ++b;
  s.erase(0, b);
}

std::wstring trimmed(const std::wstring& s) {
  std::size_t b = 0, e = s.size();
  while (b < e && std::iswspace(static_cast<wint_t>(s[b]))) ++b;
  while (e > b && std::iswspace(static_cast<wint_t>(s[e - 1]))) --e;
  return s.substr(b, e - b);
}

class Parser {
 public:
  Parser(const std::string& fileName, Lines& lines) : m_file(fileName), m_lines(lines) {}

  RegFormat parse(const RegReader& reader) {
    std::wstring first;
    const std::wstring header = nextLine(first) ? trimmed(first) : L"";
    if (header == kHeader5)
      m_format = RegFormat::kVersion5;
    else if (header == kHeader4)
      m_format = RegFormat::kRegedit4;
    else
      fail(1, "expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");

    std::wstring line;
    RegSection section;
    bool inSection = false;
    while (nextLine(line)) {
      trim(line);
      const int number = m_number;
      if (line.empty() || line[0] == L';') continue;
      if (line[0] == L'[') {
        if (m_lines.cut()) fail(number, "the line is too long for a key");
        if (line.back() != L']') fail(number, "a key must end with ]");
        section = RegSection();
        section.line = number;
        std::wstring key = line.substr(1, line.size() - 2);
        if (!key.empty() && key[0] == L'-') {
          section.remove = true;
          key.erase(0, 1);
        }
        key = trimmed(key);
        if (key.empty()) fail(number, "the key has no name");
        section.key = toUtf8(key);
        inSection = true;
        reader.section(section);
      } else if (line[0] == L'"' || line[0] == L'@') {
        if (!inSection) fail(number, "a value before the first [key]");
        RegValueLine v = value(line, number);
        reader.value(section, v);
      } else {
        fail(number, "expected [key], \"name\"=value or a ; comment");
      }
    }
    return m_format;
  }

 private:
  bool nextLine(std::wstring& line) {
    if (!m_lines.next(line)) return false;
    ++m_number;
    return true;
  }

  [[noreturn]] void fail(int line, const std::string& what) const {
    Failure failure(kExitRefused, m_file + ":" + std::to_string(line) + ": " + what);
    throw failure.with("file", m_file).with("line", line);
  }

  // A quoted text starting at s[pos] (the opening quote); leaves pos after the closing one.
  std::wstring quotedText(const std::wstring& s, std::size_t& pos, int number) const {
    std::wstring out;
    out.reserve(s.size() - pos);
    for (++pos; pos < s.size(); ++pos) {
      wchar_t c = s[pos];
      if (c == L'"') {
        ++pos;
        return out;
      }
      // The editor escapes only these two; any other backslash stands for itself.
      if (c == L'\\' && pos + 1 < s.size() && (s[pos + 1] == L'\\' || s[pos + 1] == L'"'))
        c = s[++pos];
      out.push_back(c);
    }
    fail(number, "a quoted text is not closed");
  }

  void expectEnd(const std::wstring& s, std::size_t pos, int number) const {
    while (pos < s.size() && std::iswspace(static_cast<wint_t>(s[pos]))) ++pos;
    if (pos < s.size() && s[pos] != L';') fail(number, "unexpected text after the value");
  }

  // REG_SZ data: UTF-16LE with its NUL, made in one pass.
  static std::vector<unsigned char> textData(const std::wstring& text) {
    std::vector<unsigned char> data;
    data.reserve(text.size() * 2 + 2);
    const auto unit = [&](unsigned u) {
      data.push_back(static_cast<unsigned char>(u & 0xFF));
      data.push_back(static_cast<unsigned char>(u >> 8));
    };
    for (wchar_t c : text) {
      const auto cp = static_cast<unsigned long>(c);
      if (cp > 0xFFFF && cp <= 0x10FFFF) {
        unit(static_cast<unsigned>(0xD800 + ((cp - 0x10000) >> 10)));
        unit(static_cast<unsigned>(0xDC00 + ((cp - 0x10000) & 0x3FF)));
      } else {
        unit(cp > 0xFFFF ? 0xFFFDu : static_cast<unsigned>(cp));
      }
    }
    unit(0);
    return data;
  }

  // Takes the line apart in place.
  RegValueLine value(std::wstring& line, int number) {
    RegValueLine v;
    v.line = number;
    std::size_t pos = 0;
    if (line[0] == L'@') {
      pos = 1;
    } else {
      v.name = OdString(quotedText(line, pos, number));
    }
    while (pos < line.size() && std::iswspace(static_cast<wint_t>(line[pos]))) ++pos;
    if (pos >= line.size() || line[pos] != L'=') fail(number, "expected = after the value's name");
    ++pos;
    while (pos < line.size() && std::iswspace(static_cast<wint_t>(line[pos]))) ++pos;
    line.erase(0, pos);
    std::wstring& rest = line;

    // Only the start of a line this long was read: the value cannot be kept, and a hex
    // value may go on over more lines.
    if (m_lines.cut() && rest.rfind(L"hex", 0) == 0) {
      v.tooLarge = true;
      hexBytes(std::wstring(), number, v.tooLarge);
      return v;
    }
    if (m_lines.cut()) {
      v.tooLarge = true;
      return v;
    }
    if (rest.rfind(L"-", 0) == 0) {
      v.remove = true;
      expectEnd(rest, 1, number);
    } else if (rest.rfind(L"\"", 0) == 0) {
      std::size_t at = 0;
      std::wstring text = quotedText(rest, at, number);
      expectEnd(rest, at, number);
      std::wstring().swap(rest);  // a value may be most of the file: one copy at a time
      v.type = kRegSz;
      v.data = textData(text);
    } else if (rest.rfind(L"dword:", 0) == 0) {
      std::size_t at = 6, digits = 0;
      unsigned long word = 0;
      while (at < rest.size() && std::iswxdigit(static_cast<wint_t>(rest[at])) && digits < 9) {
        word = word * 16 + hexDigit(rest[at++]);
        ++digits;
      }
      if (digits == 0 || digits > 8) fail(number, "dword: takes 1 to 8 hexadecimal digits");
      expectEnd(rest, at, number);
      v.type = kRegDword;
      for (int i = 0; i < 4; ++i) v.data.push_back(static_cast<unsigned char>(word >> (8 * i)));
    } else if (rest.rfind(L"hex", 0) == 0) {
      std::size_t at = 3;
      v.type = kRegBinary;
      if (at < rest.size() && rest[at] == L'(') {
        std::size_t close = rest.find(L')', at);
        if (close == std::wstring::npos || close == at + 1 || close - at > 9)
          fail(number, "hex(n) needs a hexadecimal type number");
        unsigned long type = 0;
        for (std::size_t i = at + 1; i < close; ++i) {
          if (!std::iswxdigit(static_cast<wint_t>(rest[i])))
            fail(number, "hex(n) needs a hexadecimal type number");
          type = type * 16 + hexDigit(rest[i]);
        }
        v.type = static_cast<unsigned>(type);
        at = close + 1;
      }
      if (at >= rest.size() || rest[at] != L':') fail(number, "expected : after hex");
      rest.erase(0, at + 1);
      v.data = hexBytes(std::move(rest), number, v.tooLarge);
      if (m_format == RegFormat::kRegedit4 && isTextType(v.type) && !v.tooLarge) {
        // 8-bit text in the older form; the registry keeps UTF-16.
        std::string narrow(v.data.begin(), v.data.end());
        std::wstring text = isValidUtf8(narrow) ? fromUtf8(narrow).str() : fromLatin1(narrow);
        v.data = bytesFromUtf16(toUtf16(text));
      }
    } else {
      fail(number, "expected a value: \"text\", dword:, hex:, hex(n): or - to delete");
    }
    return v;
  }

  static unsigned hexDigit(wchar_t c) {
    if (c >= L'0' && c <= L'9') return static_cast<unsigned>(c - L'0');
    return static_cast<unsigned>(std::towlower(static_cast<wint_t>(c)) - L'a' + 10);
  }

  // Comma-separated bytes; a line ending in a backslash continues on the next. Past
  // kLargestData (or once tooLarge) the lines are only followed to the value's end.
  std::vector<unsigned char> hexBytes(std::wstring text, int number, bool& tooLarge) {
    std::vector<unsigned char> out;
    for (;;) {
      std::wstring& body = text;
      trim(body);
      const bool more = m_lines.lastChar() == L'\\';
      tooLarge = tooLarge || m_lines.cut();
      if (tooLarge) {
        std::vector<unsigned char>().swap(out);
        if (!more) return out;
        if (!nextLine(text)) fail(number, "the file ends inside a continued value");
        number = m_number;
        continue;
      }
      if (more) body.pop_back();
      std::size_t pos = 0;
      while (pos < body.size()) {
        while (pos < body.size() && std::iswspace(static_cast<wint_t>(body[pos]))) ++pos;
        if (pos >= body.size()) break;
        if (body[pos] == L';' && !more) break;  // a comment after the last byte
        std::size_t digits = 0;
        unsigned byte = 0;
        while (pos < body.size() && std::iswxdigit(static_cast<wint_t>(body[pos])) && digits < 3) {
          byte = byte * 16 + hexDigit(body[pos++]);
          ++digits;
        }
        if (digits == 0 || digits > 2) fail(number, "expected hexadecimal bytes such as 0a,ff");
        out.push_back(static_cast<unsigned char>(byte));
        while (pos < body.size() && std::iswspace(static_cast<wint_t>(body[pos]))) ++pos;
        if (pos < body.size() && body[pos] == L',') {
          ++pos;
        } else if (pos < body.size() && !(body[pos] == L';' && !more)) {
          fail(number, "expected a comma between hexadecimal bytes");
        }
      }
      if (out.size() > kLargestData) {
        tooLarge = true;  // dropped, and the rest followed from this line on
        continue;
      }
      if (!more) return out;
      if (!nextLine(text)) fail(number, "the file ends inside a continued value");
      number = m_number;
    }
  }

  std::string m_file;
  Lines& m_lines;
  int m_number = 0;  // of the line read last
  RegFormat m_format = RegFormat::kVersion5;
};

std::wstring escapeQuoted(const std::wstring& text) {
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"') out.push_back(L'\\');
    out.push_back(c);
  }
  return out + L"\"";
}

// REG_SZ data that a quoted text reproduces byte for byte: UTF-16 ending in its one NUL,
// no line breaks, no unpaired surrogates.
bool quotable(const std::vector<unsigned char>& data, std::wstring& text) {
  if (data.size() < 2 || data.size() % 2) return false;
  std::u16string units = utf16FromBytes(data);
  if (units.back() != 0) return false;
  units.pop_back();
  for (char16_t c : units)
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  text = fromUtf16(units);
  return toUtf16(text) == units;  // false for an unpaired surrogate
}

// The editor wraps hex data near 80 columns with a backslash and a two-space indent;
// column 0 asks for one line.
std::wstring hexLine(const std::wstring& prefix, std::size_t column,
                     const std::vector<unsigned char>& data) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  const bool wrap = column > 0;
  std::wstring out = prefix;
  out.reserve(prefix.size() + data.size() * 3 + data.size() / 8);
  column += prefix.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
    column += 2;
    if (i + 1 < data.size()) {
      out += L",";
      ++column;
      if (wrap && column > 76) {
        out += L"\\\r\n  ";
        column = 2;
      }
    }
  }
  return out;
}

}  // namespace

RegFormat readRegFile(const std::string& bytes, const std::string& fileName,
                      const RegReader& reader) {
  Lines lines(bytes, fileName);
  return Parser(fileName, lines).parse(reader);
}

RegFile parseRegFile(const std::string& bytes, const std::string& fileName) {
  RegFile file;
  file.format = readRegFile(bytes, fileName,
                            {[&](const RegSection& section) { file.sections.push_back(section); },
                             [&](const RegSection&, RegValueLine& value) {
                               file.sections.back().values.push_back(std::move(value));
                             }});
  return file;
}

namespace {

std::wstring valueData(RegFormat format, const sysvars::RegistryValue& v, std::size_t column) {
  std::wstring text;
  if (v.type == kRegSz && quotable(v.data, text)) return escapeQuoted(text);
  if (v.type == kRegDword && v.data.size() == 4) {
    wchar_t buf[16];
    const unsigned long word = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                               (static_cast<unsigned long>(v.data[3]) << 24);
    std::swprintf(buf, 16, L"dword:%08lx", word);
    return buf;
  }
  std::vector<unsigned char> data = v.data;
  if (format == RegFormat::kRegedit4 && isTextType(v.type)) {
    const std::string narrow = toUtf8(fromUtf16(utf16FromBytes(v.data)));
    data.assign(narrow.begin(), narrow.end());
  }
  wchar_t type[24];
  if (v.type == kRegBinary)
    std::swprintf(type, 24, L"hex:");
  else
    std::swprintf(type, 24, L"hex(%x):", v.type);
  return hexLine(type, column, data);
}

}  // namespace

std::string writeRegFile(RegFormat format, const std::string& keyPath,
                         const std::vector<sysvars::RegistryValue>& values) {
  std::wstring text = format == RegFormat::kVersion5 ? kHeader5 : kHeader4;
  text += L"\r\n\r\n[" + fromUtf8(keyPath).str() + L"]\r\n";
  for (const auto& v : values) {
    const std::wstring name = (v.name.isEmpty() ? L"@" : escapeQuoted(v.name.str())) + L"=";
    text += name + valueData(format, v, name.size()) + L"\r\n";
  }
  text += L"\r\n";

  if (format == RegFormat::kRegedit4) return toUtf8(text);
  // UTF-16LE after its byte-order mark.
  const std::vector<unsigned char> bytes = bytesFromUtf16(toUtf16(text));
  std::string out = "\xFF\xFE";
  out.append(bytes.begin(), bytes.end());
  return out;
}

std::string regValueText(const sysvars::RegistryValue& value) {
  return toUtf8(valueData(RegFormat::kVersion5, value, 0));
}

}  // namespace tool
