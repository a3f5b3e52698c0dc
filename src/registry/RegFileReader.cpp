#include "registry/RegFileReader.h"

#include <algorithm>
#include <cwchar>
#include <cwctype>

#include "drawing/OdCharConv.h"

namespace sysvars {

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

// Windows-1252 at 0x80..0x9F; the five bytes it leaves free stand for the C1 character of
// the same value, as Windows converts them.
const char16_t kCp1252High[32] = {0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x008D, 0x017D, 0x008F,
                                  0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178};

std::wstring from8Bit(const std::string& text);

// UTF-16LE bytes, as the registry keeps text.
std::vector<unsigned char> utf16Bytes(const std::wstring& text) {
  const std::u16string units = odToUtf16(text);
  std::vector<unsigned char> out(units.size() * 2);
  for (std::size_t i = 0; i < units.size(); ++i) {
    out[2 * i] = static_cast<unsigned char>(units[i] & 0xFF);
    out[2 * i + 1] = static_cast<unsigned char>(units[i] >> 8);
  }
  return out;
}

// The file's lines one at a time, decoded as they are reached: the whole file is never
// held a second time as wide text, nor one huge line.
class Lines {
 public:
  explicit Lines(const std::string& bytes) : m_bytes(bytes) {
    const auto at = [&](std::size_t i) { return static_cast<unsigned char>(bytes[i]); };
    if (bytes.size() >= 2 &&
        ((at(0) == 0xFF && at(1) == 0xFE) || (at(0) == 0xFE && at(1) == 0xFF))) {
      if (bytes.size() % 2)
        throw RegFileError(0, "the file ends in the middle of a UTF-16 character");
      m_encoding = at(0) == 0xFF ? kUtf16Le : kUtf16Be;
      m_pos = 2;
      return;
    }
    if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) m_pos = 3;
    // 8-bit text: UTF-8 where it is valid, else the Windows code page.
    m_encoding = isUtf8(bytes) ? kUtf8 : kWindows1252;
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
      line = odFromUtf16(units);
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
    line = m_encoding == kUtf8 ? odFromUtf8(narrow) : fromWindows1252(narrow);
    return true;
  }

  // Whether the last line was longer than kLongestLine, and the last character of all of
  // it but blanks (0 for none; a code unit, enough to tell a continuation's backslash).
  bool cut() const { return m_cut; }
  unsigned lastChar() const { return m_last; }

 private:
  enum Encoding { kUtf8, kWindows1252, kUtf16Le, kUtf16Be };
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

// A line the reading cannot take, on its way to the reader's listener.
struct Unreadable {
  int line;
  std::string what;
};

class Parser {
 public:
  Parser(Lines& lines, const RegFileListener& reader) : m_lines(lines), m_reader(reader) {}

  RegFormat parse() {
    std::wstring first;
    const std::wstring header = nextLine(first) ? trimmed(first) : L"";
    if (header == kHeader5) {
      m_format = RegFormat::kVersion5;
    } else if (header == kHeader4) {
      m_format = RegFormat::kRegedit4;
    } else {
      m_reader.unreadable = nullptr;  // not a registry file at all: nothing more is read
      fail(1, "expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"");
    }

    std::wstring line;
    RegFileSection section;
    // Before the first key, in a key, or after a key line that could not be read.
    enum { kNoKey, kInKey, kBadKey } where = kNoKey;
    while (nextLine(line)) {
      trim(line);
      const int number = m_number;
      // Comments, and a DOS end-of-file mark on a line of its own, as the editor skips them.
      if (line.empty() || line[0] == L';' || line[0] == L'#' ||
          line.find_first_not_of(L'\x1A') == std::wstring::npos)
        continue;
      try {
        if (line[0] == L'[') {
          where = kBadKey;
          section = keyLine(line, number);
          where = kInKey;
          m_reader.section(section);
        } else if (line[0] == L'"' || line[0] == L'@') {
          RegFileValue v = value(line, number);
          if (where == kInKey)
            m_reader.value(section, v);
          else if (where == kNoKey)
            warn(number, "a value before the first [key]; ignored, as the registry editor does");
        } else {
          fail(number, "expected [key], \"name\"=value or a ; comment");
        }
      } catch (const Unreadable& u) {
        m_reader.unreadable(u.line, u.what);
        // The rest of hex data that goes on over more lines goes with it.
        while (m_inHex && m_lines.lastChar() == L'\\' && nextLine(line)) {
        }
      }
      m_inHex = false;
    }
    return m_format;
  }

 private:
  bool nextLine(std::wstring& line) {
    if (!m_lines.next(line)) return false;
    ++m_number;
    return true;
  }

  // Stops the reading, or with a listener, the line.
  [[noreturn]] void fail(int line, const std::string& what) const {
    if (m_reader.unreadable) throw Unreadable{line, what};
    throw RegFileError(line, what);
  }

  void warn(int line, const std::string& what) const {
    if (m_reader.warning) m_reader.warning(line, what);
  }

  // [key] up to the last ]: the editor ignores what follows it, such as a ; comment.
  RegFileSection keyLine(const std::wstring& line, int number) const {
    if (m_lines.cut()) fail(number, "the line is too long for a key");
    const std::size_t close = line.rfind(L']');
    if (close == std::wstring::npos)
      fail(number, "a key must end with ]; the values after it are not read either");
    RegFileSection section;
    section.line = number;
    std::wstring key = line.substr(1, close - 1);
    if (!key.empty() && key[0] == L'-') {
      section.remove = true;
      key.erase(0, 1);
    }
    key = trimmed(key);
    if (key.empty()) fail(number, "the key has no name; the values after it are not read either");
    section.key = std::move(key);
    return section;
  }

  // A quoted text starting at s[pos] (the opening quote); leaves pos after the closing one.
  // Escapes as the registry editor reads them: \\ and \" the character, \n and \r a line
  // feed and a carriage return, a backslash before anything else dropped. All but the
  // first two are noted in m_escapes, since a hand-typed path means them otherwise.
  std::wstring quotedText(const std::wstring& s, std::size_t& pos, int number) {
    std::wstring out;
    out.reserve(s.size() - pos);
    for (++pos; pos < s.size(); ++pos) {
      wchar_t c = s[pos];
      if (c == L'"') {
        ++pos;
        return out;
      }
      if (c == L'\\' && pos + 1 < s.size()) {
        c = s[++pos];
        if (c == L'0') fail(number, "\\0 in a quoted text: the registry editor refuses it");
        if (c != L'\\' && c != L'"') m_escapes.push_back(c);
        if (c == L'n') c = L'\n';
        if (c == L'r') c = L'\r';
      }
      out.push_back(c);
    }
    fail(number, "a quoted text is not closed");
  }

  // One warning for a line whose escapes a person may have meant as backslashes.
  void warnEscapes(int number) {
    if (m_escapes.empty()) return;
    std::string text;
    for (wchar_t c : m_escapes) {
      if (!text.empty()) text += ", ";
      const std::string spelled = "\\" + odToUtf8(std::wstring(1, c));
      text += spelled + (c == L'n'   ? " a line feed"
                         : c == L'r' ? " a carriage return"
                                     : " as " + spelled.substr(1));
    }
    m_escapes.clear();
    warn(number, "read as the registry editor reads it: " + text + "; a backslash is written \\\\");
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

  RegFileValue value(std::wstring& line, int number) {
    m_escapes.clear();
    RegFileValue v = valueLine(line, number);
    warnEscapes(number);
    return v;
  }

  // Takes the line apart in place.
  RegFileValue valueLine(std::wstring& line, int number) {
    RegFileValue v;
    v.line = number;
    std::size_t pos = 0;
    if (line[0] == L'@') {
      pos = 1;
    } else {
      v.name = quotedText(line, pos, number);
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
      while (at < rest.size() && isBlank(static_cast<unsigned>(rest[at]))) ++at;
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
        v.data = utf16Bytes(from8Bit(narrow));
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

  // The bytes of one line of hex data as the registry editor reads them: each byte
  // followed by a comma or by the end (blanks and a ; comment may follow either); a
  // backslash after a comma continues the value on the next line. True when it does.
  bool hexLineBytes(const std::wstring& body, int number, std::vector<unsigned char>& out) const {
    std::size_t pos = 0;
    const auto blanks = [&] {
      while (pos < body.size() && std::iswspace(static_cast<wint_t>(body[pos]))) ++pos;
    };
    const auto atEnd = [&] { return pos >= body.size() || body[pos] == L';'; };
    blanks();
    while (!atEnd()) {
      std::size_t digits = 0;
      unsigned byte = 0;
      while (pos < body.size() && std::iswxdigit(static_cast<wint_t>(body[pos])) && digits < 3) {
        byte = byte * 16 + hexDigit(body[pos++]);
        ++digits;
      }
      if (digits == 0 || digits > 2) fail(number, "expected hexadecimal bytes such as 0a,ff");
      out.push_back(static_cast<unsigned char>(byte));
      if (pos < body.size() && body[pos] == L',') {
        ++pos;
        blanks();
        if (pos < body.size() && body[pos] == L'\\') {
          ++pos;
          blanks();
          if (!atEnd()) fail(number, "unexpected text after the continuation's backslash");
          return true;
        }
      } else {
        blanks();
        if (!atEnd()) fail(number, "expected a comma after each hexadecimal byte");
      }
    }
    return false;
  }

  // Comma-separated bytes over as many lines as continue; blank and ; comment lines
  // inside are skipped, and the end of the file ends the value. Past kLargestData (or
  // once tooLarge) the lines are only followed to the value's end.
  std::vector<unsigned char> hexBytes(std::wstring text, int number, bool& tooLarge) {
    m_inHex = true;
    std::vector<unsigned char> out;
    for (;;) {
      tooLarge = tooLarge || m_lines.cut();
      bool more = m_lines.lastChar() == L'\\';
      if (!tooLarge) {
        more = hexLineBytes(text, number, out);
        if (out.size() > kLargestData) tooLarge = true;
      }
      if (tooLarge) std::vector<unsigned char>().swap(out);
      if (!more) return out;
      do {
        if (!nextLine(text)) return out;
        number = m_number;
        trim(text);
      } while (text.empty() || text[0] == L';');
      if (!tooLarge && !std::iswxdigit(static_cast<wint_t>(text[0])))
        fail(number, "expected hexadecimal bytes such as 0a,ff");
    }
  }

  Lines& m_lines;
  RegFileListener m_reader;
  int m_number = 0;  // of the line read last
  RegFormat m_format = RegFormat::kVersion5;
  std::wstring m_escapes;  // of the value being read
  bool m_inHex = false;    // in hex data, which may go on over more lines
};

}  // namespace

bool isUtf8(const std::string& text) {
  const auto* p = reinterpret_cast<const unsigned char*>(text.data());
  for (std::size_t i = 0; i < text.size();) {
    const unsigned char c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    const std::size_t extra = c >= 0xC2 && c <= 0xDF   ? 1
                              : c >= 0xE0 && c <= 0xEF ? 2
                              : c >= 0xF0 && c <= 0xF4 ? 3
                                                       : 0;
    if (extra == 0 || text.size() - i <= extra) return false;
    unsigned long cp = c & (0x3F >> extra);
    for (std::size_t k = 1; k <= extra; ++k) {
      if ((p[i + k] & 0xC0) != 0x80) return false;
      cp = (cp << 6) | (p[i + k] & 0x3F);
    }
    if ((extra == 2 && cp < 0x800) || (extra == 3 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF))
      return false;
    i += extra + 1;
  }
  return true;
}

std::wstring fromWindows1252(const std::string& text) {
  std::wstring out(text.size(), L'\0');
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto b = static_cast<unsigned char>(text[i]);
    out[i] = b >= 0x80 && b < 0xA0 ? static_cast<wchar_t>(kCp1252High[b - 0x80]) : b;
  }
  return out;
}

bool toWindows1252(const std::wstring& text, std::string& out, wchar_t& bad) {
  out.clear();
  out.reserve(text.size());
  for (wchar_t c : text) {
    auto code = static_cast<unsigned long>(c);
    if (code >= 0x80 && code < 0xA0 && kCp1252High[code - 0x80] != code) code = 0x100;
    if (code > 0xFF) {
      const auto* at = std::find(std::begin(kCp1252High), std::end(kCp1252High), c);
      if (at == std::end(kCp1252High)) {
        bad = c;
        return false;
      }
      code = 0x80 + static_cast<unsigned long>(at - std::begin(kCp1252High));
    }
    out.push_back(static_cast<char>(code));
  }
  return true;
}

namespace {

// 8-bit text as this reader takes it: UTF-8 where it is valid (as this tool and editors of
// today write it), else the Windows code page, as the registry editor reads it.
std::wstring from8Bit(const std::string& text) {
  return isUtf8(text) ? odFromUtf8(text) : fromWindows1252(text);
}

}  // namespace

bool looksLikeRegFile(const std::string& bytes) {
  std::wstring first;
  try {
    Lines lines(bytes);
    if (!lines.next(first)) return false;
  } catch (const RegFileError&) {
    return false;
  }
  const std::size_t b = first.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return false;
  return first.compare(b, std::wcslen(kHeader5), kHeader5) == 0 ||
         first.compare(b, std::wcslen(kHeader4), kHeader4) == 0;
}

RegFormat readRegFile(const std::string& bytes, const RegFileListener& listener) {
  Lines lines(bytes);
  return Parser(lines, listener).parse();
}

}  // namespace sysvars
