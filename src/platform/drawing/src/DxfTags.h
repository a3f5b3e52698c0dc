// The streaming tag reader under DxfDrawing: it yields (group code, value bytes, byte
// range) one tag at a time from a file, ASCII or binary, and keeps nothing it has passed.
#pragma once

#include <cstdint>
#include <cstdio>
#include <exception>
#include <string>
#include <utility>
#include <vector>

namespace dxf_detail {

enum class ValueKind { kText, kDouble, kInt16, kInt32, kInt64, kBool, kChunk };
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
  bool next(Tag& tag);  // false at the end of the file, only between tags
  std::uint64_t offset() const { return m_offset; }
  std::uint64_t line() const { return m_line; }
  std::string here() const;

  // Numbers of a tag, checked: throws Malformed for a value that is none.
  double number(const Tag& tag) const;
  long long integer(const Tag& tag) const;

 private:
  bool fill();
  int byte();
  bool readLine(std::string& out, std::uint64_t& begin, std::uint64_t& end, bool& crlf);
  [[noreturn]] void fail(const std::string& message) const;

  std::FILE* m_file;
  bool m_binary;
  int m_codeBytes;
  std::uint64_t m_offset;
  std::uint64_t m_line;
  std::vector<char> m_buffer;
  std::size_t m_pos = 0, m_size = 0;
};

// Numbers as the file keeps them.
bool parseNumber(const Tag& tag, bool binary, ValueKind kind, double& out);
// Value bytes of a new tag: ASCII text or binary bytes.
std::string encodeDouble(double value, bool binary);
std::string encodeInteger(long long value, ValueKind kind, bool binary);
// A whole tag (code and value with their line ends or widths), for an insertion.
std::string encodeTag(int code, const std::string& value, bool binary, int codeBytes, int codeWidth,
                      bool crlf);

}  // namespace dxf_detail
