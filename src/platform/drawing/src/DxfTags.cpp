#include "DxfTags.h"

#include <charconv>
#include <cmath>
#include <cstring>

namespace dxf_detail {

namespace {

// No line of a drawing's HEADER or tables comes near this; a longer one is no DXF line.
constexpr std::size_t kLongestLine = 64 * 1024;
// Reads start small, since most reads stop within a HEADER of some kilobytes, and grow to
// large blocks for a long scan.
constexpr std::size_t kFirstBlock = 1 << 14;
constexpr std::size_t kBlock = 1 << 20;

bool inRange(int code, int low, int high) {
  return code >= low && code <= high;
}

std::string trimmed(const std::string& text) {
  std::size_t b = 0, e = text.size();
  while (b < e && (text[b] == ' ' || text[b] == '\t')) ++b;
  while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t')) --e;
  return text.substr(b, e - b);
}

template <typename T>
T little(const std::string& bytes) {
  T value;
  unsigned char raw[sizeof(T)];
  for (std::size_t i = 0; i < sizeof(T); ++i) raw[i] = static_cast<unsigned char>(bytes[i]);
  std::memcpy(&value, raw, sizeof(T));  // every target of this library is little-endian
  return value;
}

template <typename T>
std::string littleBytes(T value) {
  char raw[sizeof(T)];
  std::memcpy(raw, &value, sizeof(T));
  return std::string(raw, sizeof(T));
}

}  // namespace

bool valueKind(int code, ValueKind& kind) {
  if (inRange(code, 0, 9) || inRange(code, 100, 105) || inRange(code, 300, 309) ||
      inRange(code, 320, 369) || inRange(code, 390, 399) || inRange(code, 410, 419) ||
      inRange(code, 430, 439) || inRange(code, 470, 481) || code == 999 ||
      inRange(code, 1000, 1003) || inRange(code, 1005, 1009) || code == -1 || code == -2 ||
      code == -4 || code == -5)
    kind = ValueKind::kText;
  else if (inRange(code, 10, 59) || inRange(code, 110, 149) || inRange(code, 210, 239) ||
           inRange(code, 460, 469) || inRange(code, 1010, 1059))
    kind = ValueKind::kDouble;
  else if (inRange(code, 60, 79) || inRange(code, 170, 179) || inRange(code, 270, 289) ||
           inRange(code, 370, 389) || inRange(code, 400, 409) || inRange(code, 1060, 1070))
    kind = ValueKind::kInt16;
  else if (inRange(code, 90, 99) || inRange(code, 420, 429) || inRange(code, 440, 459) ||
           code == 1071)
    kind = ValueKind::kInt32;
  else if (inRange(code, 160, 169))
    kind = ValueKind::kInt64;
  else if (inRange(code, 290, 299))
    kind = ValueKind::kBool;
  else if (inRange(code, 310, 319) || code == 1004)
    kind = ValueKind::kChunk;
  else
    return false;
  return true;
}

TagReader::TagReader(std::FILE* file, bool binary, int codeBytes, std::uint64_t offset,
                     std::uint64_t line)
    : m_file(file),
      m_binary(binary),
      m_codeBytes(codeBytes),
      m_offset(offset),
      m_line(line),
      m_buffer(kFirstBlock) {}

std::string TagReader::here() const {
  return m_binary ? "byte " + std::to_string(m_offset) : "line " + std::to_string(m_line + 1);
}

void TagReader::fail(const std::string& message) const {
  throw Malformed{here(), message};
}

bool TagReader::fill() {
  if (m_pos < m_size) return true;
  if (m_size == m_buffer.size() && m_buffer.size() < kBlock)
    m_buffer.resize(std::min(kBlock, m_buffer.size() * 4));
  m_size = std::fread(m_buffer.data(), 1, m_buffer.size(), m_file);
  m_pos = 0;
  if (m_size == 0 && std::ferror(m_file)) fail("cannot read the file");
  return m_size > 0;
}

int TagReader::byte() {
  if (!fill()) return -1;
  ++m_offset;
  return static_cast<unsigned char>(m_buffer[m_pos++]);
}

bool TagReader::readLine(std::string& out, std::uint64_t& begin, std::uint64_t& end, bool& crlf) {
  out.clear();
  begin = m_offset;
  crlf = false;
  bool any = false;
  while (fill()) {
    any = true;
    const char* start = m_buffer.data() + m_pos;
    const void* nl = std::memchr(start, '\n', m_size - m_pos);
    const std::size_t take = nl ? static_cast<const char*>(nl) - start : m_size - m_pos;
    if (out.size() + take > kLongestLine)
      fail("a line longer than " + std::to_string(kLongestLine) + " bytes; not DXF");
    out.append(start, take);
    m_pos += take;
    m_offset += take;
    if (nl) {
      ++m_pos;
      ++m_offset;
      ++m_line;
      if (!out.empty() && out.back() == '\r') {
        out.pop_back();
        crlf = true;
      }
      end = begin + out.size();
      return true;
    }
  }
  if (!any) return false;
  ++m_line;  // a last line without its end
  if (!out.empty() && out.back() == '\r') {
    out.pop_back();
    crlf = true;
  }
  end = begin + out.size();
  return true;
}

bool TagReader::next(Tag& tag) {
  tag.start = m_offset;
  ValueKind kind = ValueKind::kText;
  if (!m_binary) {
    std::uint64_t b = 0, e = 0;
    bool crlf = false;
    if (!readLine(tag.codeText, b, e, crlf)) return false;
    const std::string text = trimmed(tag.codeText);
    int code = 0;
    const auto r = std::from_chars(text.data(), text.data() + text.size(), code);
    if (text.empty() || r.ec != std::errc() || r.ptr != text.data() + text.size()) {
      --m_line;
      fail("a group code was expected, not \"" + text.substr(0, 40) + "\"");
    }
    if (!valueKind(code, kind)) {
      --m_line;
      fail("unknown group code " + std::to_string(code));
    }
    tag.code = code;
    if (!readLine(tag.value, tag.begin, tag.end, tag.crlf))
      fail("the file ends after a group code");
    tag.line = m_line;
    if (kind != ValueKind::kText && kind != ValueKind::kChunk) {
      double ignored;
      if (!parseNumber(tag, false, kind, ignored)) {
        --m_line;
        fail("group code " + std::to_string(code) + " needs a number, not \"" +
             trimmed(tag.value).substr(0, 40) + "\"");
      }
    }
    return true;
  }
  const int first = byte();
  if (first < 0) return false;
  int code = first;
  if (m_codeBytes == 2) {
    const int second = byte();
    if (second < 0) fail("the file ends inside a group code");
    code = static_cast<std::int16_t>(first | (second << 8));
  } else if (first == 255) {
    const int lo = byte(), hi = byte();
    if (lo < 0 || hi < 0) fail("the file ends inside a group code");
    code = lo | (hi << 8);
  }
  if (!valueKind(code, kind)) {
    m_offset = tag.start;
    fail("unknown group code " + std::to_string(code));
  }
  tag.code = code;
  tag.line = 0;
  tag.value.clear();
  std::size_t width = 0;
  switch (kind) {
    case ValueKind::kDouble:
    case ValueKind::kInt64:
      width = 8;
      break;
    case ValueKind::kInt16:
      width = 2;
      break;
    case ValueKind::kInt32:
      width = 4;
      break;
    case ValueKind::kBool:
      width = 1;
      break;
    case ValueKind::kChunk: {
      const int length = byte();
      if (length < 0) fail("the file ends inside a value");
      width = static_cast<std::size_t>(length);
      break;
    }
    case ValueKind::kText:
      break;
  }
  tag.begin = m_offset;
  if (kind == ValueKind::kText) {
    for (;;) {
      const int c = byte();
      if (c < 0) fail("the file ends inside a text value");
      if (c == 0) break;
      if (tag.value.size() >= kLongestLine)
        fail("a text longer than " + std::to_string(kLongestLine) + " bytes; not DXF");
      tag.value.push_back(static_cast<char>(c));
    }
    tag.end = tag.begin + tag.value.size();
    return true;
  }
  for (std::size_t i = 0; i < width; ++i) {
    const int c = byte();
    if (c < 0) fail("the file ends inside a value");
    tag.value.push_back(static_cast<char>(c));
  }
  tag.end = m_offset;
  return true;
}

double TagReader::number(const Tag& tag) const {
  ValueKind kind = ValueKind::kText;
  double out = 0;
  if (!valueKind(tag.code, kind) || !parseNumber(tag, m_binary, kind, out))
    throw Malformed{
        m_binary ? "byte " + std::to_string(tag.begin) : "line " + std::to_string(tag.line),
        "group code " + std::to_string(tag.code) + " needs a number"};
  return out;
}

long long TagReader::integer(const Tag& tag) const {
  return static_cast<long long>(number(tag));
}

bool parseNumber(const Tag& tag, bool binary, ValueKind kind, double& out) {
  if (binary) {
    switch (kind) {
      case ValueKind::kDouble:
        out = little<double>(tag.value);
        return true;
      case ValueKind::kInt16:
        out = little<std::int16_t>(tag.value);
        return true;
      case ValueKind::kInt32:
        out = little<std::int32_t>(tag.value);
        return true;
      case ValueKind::kInt64:
        out = static_cast<double>(little<std::int64_t>(tag.value));
        return true;
      case ValueKind::kBool:
        out = static_cast<unsigned char>(tag.value[0]);
        return true;
      default:
        return false;
    }
  }
  const std::string text = trimmed(tag.value);
  const char* b = text.data();
  const char* e = b + text.size();
  if (b != e && *b == '+') ++b;
  if (kind == ValueKind::kDouble) {
    const auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
  }
  if (kind == ValueKind::kText || kind == ValueKind::kChunk) return false;
  long long v = 0;
  const auto r = std::from_chars(b, e, v);
  if (b == e || r.ec != std::errc() || r.ptr != e) return false;
  out = static_cast<double>(v);
  return true;
}

std::string encodeDouble(double value, bool binary) {
  if (binary) return littleBytes(value);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, r.ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // a real stays a real
  return text;
}

std::string encodeInteger(long long value, ValueKind kind, bool binary) {
  if (!binary) return std::to_string(value);
  switch (kind) {
    case ValueKind::kInt16:
      return littleBytes(static_cast<std::int16_t>(value));
    case ValueKind::kInt32:
      return littleBytes(static_cast<std::int32_t>(value));
    case ValueKind::kInt64:
      return littleBytes(static_cast<std::int64_t>(value));
    default:
      return std::string(1, static_cast<char>(value));
  }
}

std::string encodeTag(int code, const std::string& value, bool binary, int codeBytes, int codeWidth,
                      bool crlf) {
  std::string out;
  if (binary) {
    if (codeBytes == 2) {
      out += littleBytes(static_cast<std::uint16_t>(code));
    } else if (code >= 255) {
      out += static_cast<char>(255);
      out += littleBytes(static_cast<std::uint16_t>(code));
    } else {
      out += static_cast<char>(code);
    }
    ValueKind kind = ValueKind::kText;
    valueKind(code, kind);
    out += value;
    if (kind == ValueKind::kText) out += '\0';
    return out;
  }
  const std::string eol = crlf ? "\r\n" : "\n";
  std::string c = std::to_string(code);
  if (static_cast<int>(c.size()) < codeWidth) c.insert(0, codeWidth - c.size(), ' ');
  return c + eol + value + eol;
}

}  // namespace dxf_detail
