// The streaming tag reader under DxfDrawing: it yields (group code, value bytes, byte
// range) one tag at a time from a file, ASCII or binary, and keeps nothing it has passed
// unless asked to. A raw tag points into the reader's buffer and costs no allocation.
#pragma once

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace dxf_detail {

enum class ValueKind { kText, kDouble, kInt16, kInt32, kInt64, kBool, kChunk };

// Bytes read from a file: a block that grows keeping what it holds, and does not clear
// the room it adds (it is read into).
class Bytes {
 public:
  Bytes() = default;
  explicit Bytes(std::size_t size) : m_data(new char[size]), m_size(size) {}
  char* data() { return m_data.get(); }
  const char* data() const { return m_data.get(); }
  std::size_t size() const { return m_size; }
  char& operator[](std::size_t i) { return m_data[i]; }
  void resize(std::size_t size, std::size_t used) {
    std::unique_ptr<char[]> grown(new char[size]);
    if (used) std::memcpy(grown.get(), m_data.get(), used);
    m_data = std::move(grown);
    m_size = size;
  }
  void swap(Bytes& other) {
    m_data.swap(other.m_data);
    std::swap(m_size, other.m_size);
  }

 private:
  std::unique_ptr<char[]> m_data;
  std::size_t m_size = 0;
};
// The kind of value a group code carries; false for a code the format does not have.
bool valueKind(int code, ValueKind& kind);

struct Tag {
  int code = 0;
  std::string value;        // ASCII: the value line without its end; binary: the bytes
  std::uint64_t start = 0;  // where the tag's group code starts
  std::uint64_t begin = 0;  // the value's bytes: [begin, end)
  std::uint64_t end = 0;
  std::uint64_t line = 0;  // ASCII: the value's line (1-based); 0 in binary files
  std::string codeText;    // ASCII: the group-code line as written (its padding)
  bool crlf = false;       // ASCII: the value line ends in CR LF
};

// A tag as it sits in the reader's buffer: the pointers hold until the next read.
struct RawTag {
  int code = 0;
  ValueKind kind = ValueKind::kText;
  const char* value = nullptr;  // ASCII: the value line without its end; binary: the bytes
  std::size_t size = 0;
  const char* codeText = nullptr;  // ASCII: the group-code line as written
  std::size_t codeSize = 0;
  std::uint64_t start = 0, begin = 0, end = 0, line = 0;  // as in Tag
  bool crlf = false;
};

// Thrown for content the reader cannot take; where() says "line N" or "byte N".
struct Malformed : std::exception {
  Malformed(std::string w, std::string m) : where(std::move(w)), message(std::move(m)) {}
  const char* what() const noexcept override { return message.c_str(); }
  std::string where;
  std::string message;
};

class TagReader {
 public:
  // Reads from the file's current position, which must be `offset`.
  TagReader(std::FILE* file, bool binary, int codeBytes, std::uint64_t offset, std::uint64_t line);
  // Reads bytes already in memory, buffer[0, size) from the file offset `base` on,
  // starting at buffer[pos]; past them, from the file `more` opens (positioned after them).
  TagReader(Bytes buffer, std::size_t size, std::size_t pos, bool binary, int codeBytes,
            std::uint64_t base, std::uint64_t line, std::function<std::FILE*()> more = nullptr);
  bool next(RawTag& tag);  // false at the end of the file, only between tags
  bool next(Tag& tag);
  std::uint64_t offset() const { return m_base + m_pos; }
  std::uint64_t line() const { return m_line; }
  std::string here() const;

  // Keeps every byte from the next tag on in the buffer, up to `limit` bytes in all.
  void keep(std::size_t limit);
  // Hands over the buffer, bytes[0, size) from the file offset `base` on, holding every
  // byte read since keep(); false (and nothing handed) when that went past the limit.
  bool takeKept(Bytes& bytes, std::uint64_t& base, std::size_t& size);

  // Reads the next block, keeping every byte since keep(); false at the end of the file or
  // past keep()'s limit. The bytes read so far are window()'s.
  bool readMore();
  bool keepsAll() const { return m_keptAll; }
  const char* window() const { return m_buffer.data(); }
  std::size_t windowSize() const { return m_size; }
  std::uint64_t windowBase() const { return m_base; }

  // Numbers of a tag, checked: throws Malformed for a value that is none.
  double number(const Tag& tag) const;
  long long integer(const Tag& tag) const;

 private:
  bool more();
  bool readLine(std::size_t& begin, std::size_t& end, bool& crlf);
  bool readLongLine(std::size_t& begin, std::size_t& end, bool& crlf);
  bool need(std::size_t count);  // that many bytes after m_pos; false at the end
  [[noreturn]] void fail(const std::string& message) const;

  std::FILE* m_file = nullptr;
  std::function<std::FILE*()> m_more;
  bool m_binary;
  int m_codeBytes;
  std::uint64_t m_base;  // the file offset of m_buffer[0]
  std::uint64_t m_line;
  Bytes m_buffer;  // m_buffer[0, m_size) are read; m_pos is the next to take
  std::size_t m_pos = 0, m_size = 0, m_tag = 0;  // m_tag: where the current tag starts
  bool m_keeping = false, m_keptAll = false;
  std::size_t m_keep = 0, m_keepLimit = 0;  // where the kept bytes start
};

void copyTag(const RawTag& raw, bool binary, Tag& tag);

// A name whose "9 $NAME" tags a HEADER scan finds: where the lines of its values start.
struct ScanName {
  const char* name;  // upper case: "$LTSCALE"
  std::size_t length;
  struct Found {
    std::size_t after;   // the offset after the name's line
    std::uint64_t line;  // the lines before it
  };
  std::vector<Found> found;
};

// Finds the "0 ENDSEC" of an ASCII HEADER and then its names over its bytes, without
// reading the tags between: in a well-formed HEADER a line "$NAME" after a group-code
// line 9 is a name, and the first "ENDSEC" after a group-code line 0 ends it. Offsets are
// the file's; the bytes given start at a line start.
class HeaderScan {
 public:
  HeaderScan() = default;
  HeaderScan(std::uint64_t from, std::uint64_t line)
      : m_from(from), m_fromLines(line), m_pos(from), m_counted(from), m_countedLines(line) {}
  // Scans on through bytes[0, size) (from the file offset base on) for the ENDSEC,
  // keeping where each '$' before it is. False when it needs the bytes past them; with
  // `last` (none follow), when the ENDSEC is not there.
  bool scan(const char* bytes, std::uint64_t base, std::size_t size, bool last);
  // The name's tags before the ENDSEC, in the bytes scan() went through.
  void find(const char* bytes, std::uint64_t base, std::size_t size, ScanName& name);

  // The lines before the offset, which is in the bytes scan() went through.
  std::uint64_t linesBefore(const char* bytes, std::uint64_t base, std::uint64_t at);

  // The ENDSEC tag, once found.
  bool ended = false;
  std::uint64_t endStart = 0, endValue = 0, endAfter = 0;
  std::size_t endCodeSize = 0;
  bool endCrlf = false;

 private:
  enum class Seen { kNothing, kMore, kEnd };
  Seen candidate(const char* bytes, std::uint64_t base, std::size_t size, std::size_t at,
                 ScanName* name);
  void keep(const char* bytes, std::uint64_t base, std::size_t size, std::size_t at);
  std::uint64_t m_from = 0, m_fromLines = 0;
  std::uint64_t m_pos = 0;
  // Where each '$' is (from m_from on), chained by a key of the letters after it.
  static constexpr std::uint32_t kNone = UINT32_MAX;
  std::vector<std::uint32_t> m_dollars, m_next;
  std::uint32_t m_first[64] = {};
  std::uint64_t m_counted = 0, m_countedLines = 0;  // the lines before m_counted
};

// The value, without its padding, is `word` (an upper-case word, when any case will do).
inline bool sameWord(const char* value, std::size_t size, const char* word, std::size_t length,
                     bool anyCase) {
  const char* b = value;
  const char* e = value + size;
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  if (static_cast<std::size_t>(e - b) != length) return false;
  for (; b != e; ++b, ++word) {
    char c = *b;
    if (anyCase && c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c != *word) return false;
  }
  return true;
}
template <std::size_t N>
bool sameWord(const RawTag& tag, const char (&word)[N], bool anyCase = false) {
  return sameWord(tag.value, tag.size, word, N - 1, anyCase);
}

// Numbers as the file keeps them.
bool parseNumber(const char* value, std::size_t size, bool binary, ValueKind kind, double& out);
bool parseNumber(const Tag& tag, bool binary, ValueKind kind, double& out);
// Value bytes of a new tag: ASCII text or binary bytes.
std::string encodeDouble(double value, bool binary);
std::string encodeInteger(long long value, ValueKind kind, bool binary);
// A whole tag (code and value with their line ends or widths), for an insertion.
std::string encodeTag(int code, const std::string& value, bool binary, int codeBytes, int codeWidth,
                      bool crlf);

}  // namespace dxf_detail
