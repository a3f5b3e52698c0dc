/*
 * Reads and writes DXF group-code/value pairs in the text form (a code line, then a value line)
 * and in the binary form (a one- or two-byte code, then a fixed-width, length-prefixed or
 * NUL-ended value). TagReader holds a sliding buffer over a FILE. more() refills it and drops the
 * bytes before the current tag unless a kept region is being held. next() hands out RawTags that
 * point into that buffer, so their pointers may move on the next read; copyTag turns them into
 * owning Tags. Codes are classified through a table built once, and text values of numeric kinds
 * are checked as they are read. HeaderScan indexes each '$' of raw HEADER bytes until the ENDSEC
 * line, and later resolves variable names against that index and counts their lines.
 */
#include "DxfTags.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif
#if defined(_MSC_VER) && !defined(__clang__)
#include <intrin.h>
#endif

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

// Goes through memcpy, so any byte position of the buffer can be read whatever its alignment; the
// counterpart of littleBytes below.
template <typename T>
T little(const char* bytes) {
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

namespace {

// Gives false for a code in none of the ranges, which the table below stores as -1; for example
// 1004 is a chunk, 1071 a 32-bit integer and 1072 unknown.
bool kindOf(int code, ValueKind& kind) {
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

// The kinds of the codes -5..1071, looked up once per tag.
constexpr int kLowestCode = -5, kHighestCode = 1071;
// Slot code - kLowestCode, so -5 is slot 0 and 1071 slot 1076; each slot holds a ValueKind as a
// small number, or -1 for an unknown code.
struct Kinds {
  signed char of[kHighestCode - kLowestCode + 1];
  Kinds() {
    for (int code = kLowestCode; code <= kHighestCode; ++code) {
      ValueKind kind = ValueKind::kText;
      of[code - kLowestCode] = kindOf(code, kind) ? static_cast<signed char>(kind) : -1;
    }
  }
};
const Kinds gKinds;

#if defined(__SSE2__) || defined(_M_X64)
// The index of the lowest set bit; ctz of zero is undefined, and every caller here passes a mask
// with a bit set.
inline unsigned lowestBit64(std::uint64_t mask) {
#if defined(_MSC_VER) && !defined(__clang__)
  unsigned long at;
  _BitScanForward64(&at, mask);
  return static_cast<unsigned>(at);
#else
  return static_cast<unsigned>(__builtin_ctzll(mask));
#endif
}
inline unsigned lowestBit(unsigned mask) {
  return lowestBit64(mask);
}
#endif

// A group code: digits between blanks, as from_chars takes them (longer ones go to it).
bool parseCode(const char* b, const char* e, int& code) {
  if (e - b == 3) {  // as most files write them: right-aligned in three columns
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    const char c0 = b[0], c1 = b[1], c2 = b[2];
    // "  8" passes with both spaces and gives 8, " 10" gives 10 and "999" gives 999; "1 0" fails
    // here because a space in the middle column needs a space before it, and the loop below then
    // rejects it too.
    if (digit(c2) && (digit(c1) ? c0 == ' ' || digit(c0) : c1 == ' ' && c0 == ' ')) {
      code = (c2 - '0') + (c1 == ' ' ? 0 : (c1 - '0') * 10) + (c0 == ' ' ? 0 : (c0 - '0') * 100);
      return true;
    }
  }
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  const char* digits = b < e && *b == '-' ? b + 1 : b;
  // No digits, or more than nine, go to from_chars so that overflow comes back as an error; nine
  // digits always fit in an int.
  if (digits == e || e - digits > 9) {
    const auto r = std::from_chars(b, e, code);
    return b != e && r.ec == std::errc() && r.ptr == e;
  }
  int n = 0;
  for (const char* p = digits; p != e; ++p) {
    if (*p < '0' || *p > '9') return false;
    n = n * 10 + (*p - '0');
  }
  code = digits == b ? n : -n;
  return true;
}

// Whether a value is a plain number ("-12", "0.25"), which from_chars surely takes: most
// of a HEADER's are, and the others go to it.
bool plainNumber(const char* b, const char* e, bool real) {
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
  // Only digits with at most one '.' and digits after it pass; ".5", "1.", "1e3" and "+2" return
  // false, as does a '.' when an integer is wanted.
  if (b < e && *b == '-') ++b;
  if (b == e || e - b > 15) return false;
  const char* p = b;
  while (p != e && *p >= '0' && *p <= '9') ++p;
  if (p == b) return false;
  if (p != e && real && *p == '.') {
    const char* fraction = ++p;
    while (p != e && *p >= '0' && *p <= '9') ++p;
    if (p == fraction) return false;
  }
  return p == e;
}

// The ends of the two lines from `pos`, when both end within its next 16 bytes.
inline bool twoLines(const char* data, std::size_t pos, std::size_t size, std::size_t& first,
                     std::size_t& second) {
#if defined(__SSE2__) || defined(_M_X64)
  // The 16-byte load must stay inside [pos, size).
  if (size - pos < 16) return false;
  const __m128i chunk = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + pos));
  unsigned mask =
      static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(chunk, _mm_set1_epi8('\n'))));
  // Fewer than two newlines in the 16 bytes: the caller reads the lines one by one instead.
  if (!(mask & (mask - 1))) return false;
  first = pos + lowestBit(mask);
  mask &= mask - 1;
  second = pos + lowestBit(mask);
  return true;
#else
  (void)data, (void)pos, (void)size, (void)first, (void)second;
  return false;
#endif
}

// The line ends in data[0, size).
std::uint64_t countLines(const char* data, std::size_t size) {
  std::uint64_t count = 0;
  std::size_t i = 0;
#if defined(__SSE2__) || defined(_M_X64)
  const __m128i newline = _mm_set1_epi8('\n'), zero = _mm_setzero_si128();
  while (i + 16 <= size) {
    // Up to 255 blocks add their matches (each -1) byte by byte before they are summed.
    __m128i sums = zero;
    // A byte lane counts one per matching block, so 255 blocks is as far as it goes without
    // wrapping.
    for (int k = 0; k < 255 && i + 16 <= size; ++k, i += 16)
      sums = _mm_sub_epi8(
          sums,
          _mm_cmpeq_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(data + i)), newline));
    // Sums each half's eight byte counts; with 255 blocks of nothing but newlines each half gives
    // 8 * 255 = 2040.
    const __m128i total = _mm_sad_epu8(sums, zero);
    count += static_cast<std::uint64_t>(_mm_cvtsi128_si32(total)) +
             static_cast<std::uint64_t>(_mm_cvtsi128_si32(_mm_srli_si128(total, 8)));
  }
#endif
  for (; i < size; ++i) count += data[i] == '\n';
  return count;
}

}  // namespace

// Codes outside -5..1071, and the gaps inside, are unknown and return false with kind left as it
// was.
bool valueKind(int code, ValueKind& kind) {
  if (code < kLowestCode || code > kHighestCode) return false;
  const signed char k = gKinds.of[code - kLowestCode];
  if (k < 0) return false;
  kind = static_cast<ValueKind>(k);
  return true;
}

// Reading starts with a kFirstBlock buffer; offset and line give the file position and lines
// before the first byte read.
TagReader::TagReader(std::FILE* file, bool binary, int codeBytes, std::uint64_t offset,
                     std::uint64_t line)
    : m_file(file),
      m_binary(binary),
      m_codeBytes(codeBytes),
      m_base(offset),
      m_line(line),
      m_buffer(kFirstBlock) {}

// Continues in bytes already read: reading resumes at pos, and the file comes from `more` only
// when the buffer runs out.
TagReader::TagReader(Bytes buffer, std::size_t size, std::size_t pos, bool binary, int codeBytes,
                     std::uint64_t base, std::uint64_t line, std::function<std::FILE*()> more)
    : m_more(std::move(more)),
      m_binary(binary),
      m_codeBytes(codeBytes),
      m_base(base),
      m_line(line),
      m_buffer(std::move(buffer)),
      m_pos(pos),
      m_size(size),
      m_tag(pos) {}

// Lines are shown counting from 1; binary files have no lines and give a byte offset.
std::string TagReader::here() const {
  return m_binary ? "byte " + std::to_string(offset()) : "line " + std::to_string(m_line + 1);
}

void TagReader::fail(const std::string& message) const {
  throw Malformed{here(), message};
}

// From here on more() holds on to every byte from m_pos until more than `limit` bytes are kept.
void TagReader::keep(std::size_t limit) {
  m_keeping = m_keptAll = true;
  m_keep = m_pos;
  m_keepLimit = limit;
}

// Hands the whole buffer, starting at the old m_base, to the caller and leaves the reader with an
// empty one; the reader's offsets then go on from m_pos.
bool TagReader::takeKept(Bytes& bytes, std::uint64_t& base, std::size_t& size) {
  if (!m_keptAll) return false;
  base = m_base;
  size = m_size;
  bytes.swap(m_buffer);
  m_buffer = Bytes();
  m_base += m_pos;
  m_pos = m_size = m_tag = m_keep = 0;
  m_keeping = m_keptAll = false;
  return true;
}

// Reads the next block behind the bytes in the buffer. Bytes before the current tag go,
// unless they are kept; the buffer grows when the tag (or what is kept) fills it.
bool TagReader::more() {
  // The deferred file is opened once, on the first read past the given buffer.
  if (!m_file && m_more) {
    m_file = m_more();
    m_more = nullptr;
  }
  if (!m_file) return false;
  // Past the limit keeping ends for good, and takeKept then has nothing to give.
  if (m_keeping && m_size - m_keep > m_keepLimit) m_keeping = m_keptAll = false;
  const bool full = m_size == m_buffer.size();
  const std::size_t drop = m_keeping ? std::min(m_keep, m_tag) : m_tag;
  // The move runs only when the buffer is full or it frees at least half of it, so short steps do
  // not shift the bytes each read.
  if (drop > 0 && (full || drop >= m_buffer.size() / 2)) {
    std::memmove(m_buffer.data(), m_buffer.data() + drop, m_size - drop);
    m_base += drop;
    m_size -= drop;
    m_pos -= drop;
    m_tag -= drop;
    m_keep -= std::min(m_keep, drop);
  }
  // A long scan reads ever larger blocks; a long tag, or what is kept, gets room.
  if (full && m_buffer.size() < kBlock)
    m_buffer.resize(std::min(kBlock, m_buffer.size() * 4), m_size);
  // At least kFirstBlock bytes are always free for the read; a full 1 MiB buffer grows by half, to
  // 1.5 MiB.
  if (m_buffer.size() - m_size < kFirstBlock)
    m_buffer.resize(m_size + std::max(kFirstBlock, m_size / 2), m_size);
  const std::size_t n = std::fread(m_buffer.data() + m_size, 1, m_buffer.size() - m_size, m_file);
  // A short read without an error is the end of the file, and more() returns false.
  if (n == 0 && std::ferror(m_file)) fail("cannot read the file");
  m_size += n;
  return n > 0;
}

bool TagReader::readMore() {
  // more() may end the keeping as it reads, so the flag is tested again after it.
  return m_keptAll && more() && m_keptAll;
}

// Reads until `count` bytes lie from m_pos on; false when the file ends first.
bool TagReader::need(std::size_t count) {
  while (m_size - m_pos < count)
    if (!more()) return false;
  return true;
}

// One line from m_pos: [begin, end) of the buffer without its end of line.
// A line within the buffer, which most are, without a call; the rest in readLongLine().
inline bool TagReader::readLine(std::size_t& begin, std::size_t& end, bool& crlf) {
  // m_pos moves past the '\n' and m_line counts the line; a '\r' before it is cut off and reported
  // in crlf.
  begin = m_pos;
  const char* data = m_buffer.data();
  const void* nl = std::memchr(data + m_pos, '\n', m_size - m_pos);
  if (!nl) return readLongLine(begin, end, crlf);
  end = static_cast<std::size_t>(static_cast<const char*>(nl) - data);
  // A line too long is left to readLongLine, which fails on it.
  if (end - begin > kLongestLine) return readLongLine(begin, end, crlf);
  m_pos = end + 1;
  ++m_line;
  crlf = end > begin && data[end - 1] == '\r';
  end -= crlf;
  return true;
}

bool TagReader::readLongLine(std::size_t& begin, std::size_t& end, bool& crlf) {
  // `scanned` marks where the search for the '\n' stopped, so bytes already searched are not
  // searched again after a read.
  std::size_t scanned = m_pos;
  for (;;) {
    const char* from = m_buffer.data() + scanned;
    const void* nl = std::memchr(from, '\n', m_size - scanned);
    if (nl) {
      end = static_cast<std::size_t>(static_cast<const char*>(nl) - m_buffer.data());
      m_pos = end + 1;
      break;
    }
    // Fails as soon as the unfinished line passes the limit, so the buffer does not grow without
    // end.
    if (m_size - begin > kLongestLine)
      fail("a line longer than " + std::to_string(kLongestLine) + " bytes; not DXF");
    const std::size_t before = m_pos;
    scanned = m_size;
    if (!more()) {
      // Nothing left at all is the end of the tags, not an error.
      if (m_size == begin) return false;
      end = m_pos = m_size;  // a last line without its end
      break;
    }
    // more() moves m_pos back by as much as it dropped, and begin and scanned move with it.
    begin -= before - m_pos;  // the buffer may have moved what it holds
    scanned -= before - m_pos;
  }
  if (end - begin > kLongestLine)
    fail("a line longer than " + std::to_string(kLongestLine) + " bytes; not DXF");
  ++m_line;
  crlf = end > begin && m_buffer[end - 1] == '\r';
  if (crlf) --end;
  return true;
}

namespace {

void trim(const char*& b, const char*& e) {
  while (b < e && (*b == ' ' || *b == '\t')) ++b;
  while (e > b && (e[-1] == ' ' || e[-1] == '\t')) --e;
}

}  // namespace

bool TagReader::next(RawTag& tag) {
  // m_tag marks the start that more() keeps while the tag's lines are read.
  m_tag = m_pos;
  tag.start = offset();
  if (!m_binary) {
    std::size_t cb = 0, ce = 0, vb = 0, ve = 0;
    bool crlf = false;
    // Most tags are both their lines within 16 bytes: one compare finds both ends.
    const bool both = twoLines(m_buffer.data(), m_pos, m_size, ce, ve);
    if (both) {
      // On the fast path the code's '\r' is cut here; crlf reports only the value line's.
      cb = m_pos;
      vb = ce + 1;
      ++m_line;
      ce -= ce > cb && m_buffer[ce - 1] == '\r';
    } else if (!readLine(cb, ce, crlf)) {
      return false;
    }
    const std::size_t codeLine = cb - m_tag;  // the buffer may move under the value's read
    int code = 0;
    ValueKind kind = ValueKind::kText;
    if (!parseCode(m_buffer.data() + cb, m_buffer.data() + ce, code)) {
      const char* b = m_buffer.data() + cb;
      const char* e = m_buffer.data() + ce;
      trim(b, e);
      // The code line was already counted, and this takes it back so here() names that line.
      --m_line;
      fail("a group code was expected, not \"" + std::string(b, e).substr(0, 40) + "\"");
    }
    if (!valueKind(code, kind)) {
      --m_line;
      fail("unknown group code " + std::to_string(code));
    }
    if (both) {
      m_pos = ve + 1;
      ++m_line;
      crlf = ve > vb && m_buffer[ve - 1] == '\r';
      ve -= crlf;
    } else if (!readLine(vb, ve, crlf)) {
      fail("the file ends after a group code");
    }
    const char* data = m_buffer.data();
    // A number that is not plain goes to parseNumber, and a value neither of them takes ends the
    // read.
    if (kind != ValueKind::kText && kind != ValueKind::kChunk) {
      double ignored;
      if (!plainNumber(data + vb, data + ve, kind == ValueKind::kDouble) &&
          !parseNumber(data + vb, ve - vb, false, kind, ignored)) {
        --m_line;
        const char* b = data + vb;
        const char* e = data + ve;
        trim(b, e);
        fail("group code " + std::to_string(code) + " needs a number, not \"" +
             std::string(b, e).substr(0, 40) + "\"");
      }
    }
    tag.code = code;
    tag.kind = kind;
    tag.crlf = crlf;
    // more() shifts m_tag along with the bytes, so m_tag + codeLine still finds the code line
    // after the value's read.
    tag.codeText = data + m_tag + codeLine;
    tag.codeSize = ce - cb;
    tag.value = data + vb;
    tag.size = ve - vb;
    tag.begin = m_base + vb;
    tag.end = m_base + ve;
    // After both lines m_line is the value line counted from 1; number() reports this as it is.
    tag.line = m_line;
    return true;
  }
  if (!need(1)) return false;
  // Binary: one code byte, or two with codeBytes == 2.
  int code = static_cast<unsigned char>(m_buffer[m_pos]);
  std::size_t codeSize = 1;
  if (m_codeBytes == 2) {
    if (!need(2)) {
      m_pos = m_size;
      fail("the file ends inside a group code");
    }
    // Two little-endian bytes, sign-extended, so FF FF gives -1, which the table knows.
    code = static_cast<std::int16_t>(code | (static_cast<unsigned char>(m_buffer[m_pos + 1]) << 8));
    codeSize = 2;
  } else if (code == 255) {
    if (!need(3)) {
      m_pos = m_size;
      fail("the file ends inside a group code");
    }
    code = static_cast<unsigned char>(m_buffer[m_pos + 1]) |
           (static_cast<unsigned char>(m_buffer[m_pos + 2]) << 8);
    codeSize = 3;
  }
  if (!valueKind(code, tag.kind)) fail("unknown group code " + std::to_string(code));
  m_pos += codeSize;
  tag.code = code;
  tag.line = 0;
  tag.crlf = false;
  std::size_t width = 0;
  switch (tag.kind) {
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
    case ValueKind::kChunk:
      if (!need(1)) fail("the file ends inside a value");
      // A one-byte length comes first, so a chunk holds at most 255 bytes.
      width = static_cast<unsigned char>(m_buffer[m_pos++]);
      break;
    case ValueKind::kText: {
      std::size_t scanned = m_pos;
      for (;;) {
        // The value ends at a NUL, searched for as readLongLine does its '\n', with `scanned`
        // moved back as the buffer moves.
        const void* nul = std::memchr(m_buffer.data() + scanned, 0, m_size - scanned);
        if (nul) {
          width = static_cast<std::size_t>(static_cast<const char*>(nul) - m_buffer.data()) - m_pos;
          break;
        }
        if (m_size - m_pos > kLongestLine) {
          m_pos += kLongestLine + 1;
          fail("a text longer than " + std::to_string(kLongestLine) + " bytes; not DXF");
        }
        const std::size_t before = m_pos;
        scanned = m_size;
        if (!more()) {
          m_pos = m_size;
          fail("the file ends inside a text value");
        }
        scanned -= before - m_pos;
      }
      if (width > kLongestLine) {
        m_pos += kLongestLine + 1;
        fail("a text longer than " + std::to_string(kLongestLine) + " bytes; not DXF");
      }
      break;
    }
  }
  if (!need(width)) {
    m_pos = m_size;
    fail("the file ends inside a value");
  }
  tag.begin = offset();
  tag.end = tag.begin + width;
  tag.codeText = m_buffer.data() + m_tag;
  tag.codeSize = codeSize;
  tag.value = m_buffer.data() + m_pos;
  tag.size = width;
  // Text values also skip their NUL.
  m_pos += width + (tag.kind == ValueKind::kText ? 1 : 0);
  return true;
}

bool TagReader::next(Tag& tag) {
  RawTag raw;
  if (!next(raw)) return false;
  // Copies the tag out of the buffer, so the Tag outlives later reads.
  copyTag(raw, m_binary, tag);
  return true;
}

void copyTag(const RawTag& raw, bool binary, Tag& tag) {
  tag.code = raw.code;
  tag.value.assign(raw.value, raw.size);
  tag.start = raw.start;
  tag.begin = raw.begin;
  tag.end = raw.end;
  tag.line = raw.line;
  // Binary tags keep no text of their code.
  if (binary)
    tag.codeText.clear();
  else
    tag.codeText.assign(raw.codeText, raw.codeSize);
  tag.crlf = raw.crlf;
}

// Counts from the last offset counted, so offsets asked for in order cost only the lines between
// them; an earlier one starts again from m_from. The bytes from the last counted offset to `at`
// must be in d.
std::uint64_t HeaderScan::linesBefore(const char* d, std::uint64_t base, std::uint64_t at) {
  if (at < m_counted) m_counted = m_from, m_countedLines = m_fromLines;
  m_countedLines += countLines(d + (m_counted - base), static_cast<std::size_t>(at - m_counted));
  m_counted = at;
  return m_countedLines;
}

namespace {

// A name's key: its first and fourth letters, in any case, so that names sharing their
// first letters (the DIM ones) still spread. Shorter names are looked for among all.
constexpr std::size_t kKeyed = 5;  // "$" and four letters
// The ASCII letters are folded to lower case by | 0x20; "$DIMSCALE" gives (100 * 7 + 115) & 63 =
// 47 and "$DIMASZ" (700 + 97) & 63 = 29.
inline unsigned nameKey(const char* dollar) {
  return ((static_cast<unsigned>(dollar[1] | 0x20) * 7) + static_cast<unsigned>(dollar[4] | 0x20)) &
         63;
}

}  // namespace

// Adds the '$' at `at` to the front of its key's chain: m_next links each entry to the one before;
// a '$' with fewer than five bytes after it in the buffer goes under key 0.
void HeaderScan::keep(const char* d, std::uint64_t base, std::size_t size, std::size_t at) {
  const unsigned key = at + kKeyed <= size ? nameKey(d + at) : 0;
  m_next.push_back(m_first[key]);
  m_first[key] = static_cast<std::uint32_t>(m_dollars.size());
  // Kept relative to m_from in 32 bits; find() adds m_from back.
  m_dollars.push_back(static_cast<std::uint32_t>(base + at - m_from));
}

// Tests whether the word at `at` fills a value line whose code line above holds 9 for a name or 0
// for ENDSEC.
HeaderScan::Seen HeaderScan::candidate(const char* d, std::uint64_t base, std::size_t size,
                                       std::size_t at, ScanName* name) {
  std::size_t start = at;  // the line's, before its padding
  while (start > 0 && (d[start - 1] == ' ' || d[start - 1] == '\t')) --start;
  // Only a word at a line start, after its padding, counts; with no byte before it that cannot be
  // told.
  if (start == 0 || d[start - 1] != '\n') return Seen::kNothing;
  const void* nl = std::memchr(d + at, '\n', size - at);
  // No line end yet: the caller must wait for more bytes.
  if (!nl) return Seen::kMore;
  const std::size_t lineEnd = static_cast<std::size_t>(static_cast<const char*>(nl) - d);
  const bool crlf = lineEnd > start && d[lineEnd - 1] == '\r';
  const std::size_t valueEnd = lineEnd - crlf;
  if (name ? !sameWord(d + start, valueEnd - start, name->name, name->length, true)
           : !sameWord(d + start, valueEnd - start, "ENDSEC", 6, false))
    return Seen::kNothing;
  // The line before: its group code. The bytes given start at a line start.
  std::size_t codeStart = start - 1, codeEnd = start - 1;
  while (codeStart > 0 && d[codeStart - 1] != '\n') --codeStart;
  if (codeEnd > codeStart && d[codeEnd - 1] == '\r') --codeEnd;
  int code = -1;
  if (!parseCode(d + codeStart, d + codeEnd, code) || code != (name ? 9 : 0)) return Seen::kNothing;
  if (name) {
    // A match records the offset after its value line, with its line count filled in by find(),
    // and the scan goes on.
    name->found.push_back({static_cast<std::size_t>(base + lineEnd + 1), 0});
    return Seen::kNothing;
  }
  // The ENDSEC's code and value positions and the offset after it are kept for the caller.
  ended = true;
  endStart = base + codeStart;
  endCodeSize = codeEnd - codeStart;
  endValue = base + start;
  endAfter = base + lineEnd + 1;
  endCrlf = crlf;
  return Seen::kEnd;
}

// Picks up at m_pos from an earlier call and returns true once the ENDSEC is found; false means it
// paused for more bytes or ran out of them.
bool HeaderScan::scan(const char* d, std::uint64_t base, std::size_t size, bool last) {
  // The index starts empty, with every chain head kNone.
  if (m_dollars.empty()) {
    m_dollars.reserve(512);
    m_next.reserve(512);
    std::fill(std::begin(m_first), std::end(m_first), kNone);
  }
  std::size_t i = static_cast<std::size_t>(m_pos - base);
  const auto pause = [&](std::size_t at) {
    m_pos = base + at;
    return false;
  };
  // 1: the ENDSEC; -1: more bytes are needed to tell; 0: not it.
  const auto end = [&](std::size_t at) {
    switch (candidate(d, base, size, at, nullptr)) {
      case Seen::kMore:
        return pause(at), -1;
      case Seen::kEnd:
        return 1;
      default:
        return 0;
    }
  };
#if defined(__SSE2__) || defined(_M_X64)
  // 64 bytes at a time: each '$' is kept for the names; an E with a C five bytes on may
  // be the ENDSEC.
  const __m128i dollar = _mm_set1_epi8('$'), e = _mm_set1_epi8('E'), c = _mm_set1_epi8('C');
  // Bytes i + 53 to i + 69 are the last ones loaded, so 69 keeps the loads inside the data.
  for (; i + 69 <= size; i += 64) {
    std::uint64_t dollars = 0, ends = 0;
    for (int k = 0; k < 4; ++k) {
      const __m128i at = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 16 * k));
      const __m128i five = _mm_loadu_si128(reinterpret_cast<const __m128i*>(d + i + 16 * k + 5));
      dollars |= static_cast<std::uint64_t>(
                     static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(at, dollar))))
                 << (16 * k);
      ends |= static_cast<std::uint64_t>(static_cast<unsigned>(
                  _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(at, e), _mm_cmpeq_epi8(five, c)))))
              << (16 * k);
    }
    // Only the '$' before the ENDSEC count: those up to each E go first.
    for (; ends; ends &= ends - 1) {
      // The bits below the lowest E left: for ends 101000 in binary, below is 111.
      const std::uint64_t below = (ends & (0 - ends)) - 1;
      for (std::uint64_t before = dollars & below; before; before &= before - 1)
        keep(d, base, size, i + lowestBit64(before));
      dollars &= ~below;
      // A found ENDSEC returns true before any later '$' is kept; a pause returns false at this E,
      // and the '$' after it are kept when the scan resumes there.
      const int r = end(i + lowestBit64(ends));
      if (r) return r > 0;
    }
    for (; dollars; dollars &= dollars - 1) keep(d, base, size, i + lowestBit64(dollars));
  }
#endif
  // The rest a byte at a time.
  for (; i < size; ++i) {
    // The E and C test needs the byte five on, so unless this is the last part the scan pauses
    // here to resume with more bytes.
    if (i + 5 >= size && !last) return pause(i);
    if (d[i] == '$') keep(d, base, size, i);
    if (d[i] == 'E' && i + 5 < size && d[i + 5] == 'C') {
      const int r = end(i);
      if (r) return r > 0;
    }
  }
  // The bytes ran out with no ENDSEC; m_pos lets the next call resume.
  return pause(i);
}

// Appends the name's matches to name.found in file order, each with the lines before its value's
// end.
void HeaderScan::find(const char* d, std::uint64_t base, std::size_t size, ScanName& name) {
  const std::size_t before = name.found.size();
  const auto look = [&](std::uint32_t k) {
    const std::size_t i = static_cast<std::size_t>(m_from + m_dollars[k] - base);
    // A cheap test of the name's last letter, in either case, before the full comparison.
    if (i + name.length <= size &&
        (d[i + name.length - 1] | 0x20) == (name.name[name.length - 1] | 0x20))
      candidate(d, base, size, i, &name);
  };
  if (name.length < kKeyed) {
    for (std::uint32_t k = 0; k < m_dollars.size(); ++k) look(k);
  } else {
    // A name of five bytes or more walks only its key's chain, newest first, until kNone.
    for (std::uint32_t k = m_first[nameKey(name.name)]; k != kNone; k = m_next[k]) look(k);
    // The chain runs from the last '$' back.
    std::reverse(name.found.begin() + static_cast<std::ptrdiff_t>(before), name.found.end());
  }
  // Lines are counted from the first.
  for (std::size_t k = before; k < name.found.size(); ++k)
    name.found[k].line = linesBefore(d, base, name.found[k].after);
}

// Any failure is thrown with the tag's value line, or its byte offset in a binary file.
double TagReader::number(const Tag& tag) const {
  ValueKind kind = ValueKind::kText;
  double out = 0;
  if (!valueKind(tag.code, kind) || !parseNumber(tag, m_binary, kind, out))
    throw Malformed{
        m_binary ? "byte " + std::to_string(tag.begin) : "line " + std::to_string(tag.line),
        "group code " + std::to_string(tag.code) + " needs a number"};
  return out;
}

// The cast drops the fraction toward zero: 2.9 gives 2 and -2.9 gives -2.
long long TagReader::integer(const Tag& tag) const {
  return static_cast<long long>(number(tag));
}

bool parseNumber(const char* value, std::size_t size, bool binary, ValueKind kind, double& out) {
  if (binary) {
    const char* bytes = value;
    // Too few bytes for the kind is a failure; text and chunks also need 8 bytes here and then
    // fail in the switch.
    if (size < (kind == ValueKind::kBool    ? 1u
                : kind == ValueKind::kInt16 ? 2u
                : kind == ValueKind::kInt32 ? 4u
                                            : 8u))
      return false;
    switch (kind) {
      case ValueKind::kDouble:
        out = little<double>(bytes);
        return true;
      case ValueKind::kInt16:
        out = little<std::int16_t>(bytes);
        return true;
      case ValueKind::kInt32:
        out = little<std::int32_t>(bytes);
        return true;
      case ValueKind::kInt64:
        out = static_cast<double>(little<std::int64_t>(bytes));
        return true;
      case ValueKind::kBool:
        out = static_cast<unsigned char>(bytes[0]);
        return true;
      default:
        return false;
    }
  }
  const char* b = value;
  const char* e = value + size;
  trim(b, e);
  // from_chars takes no leading '+', so it is skipped here.
  if (b != e && *b == '+') ++b;
  if (kind == ValueKind::kDouble) {
    const auto r = std::from_chars(b, e, out);
    return b != e && r.ec == std::errc() && r.ptr == e;
  }
  if (kind == ValueKind::kText || kind == ValueKind::kChunk) return false;
  long long v = 0;
  // Integer kinds go through long long, so "1.5" fails for them.
  const auto r = std::from_chars(b, e, v);
  if (b == e || r.ec != std::errc() || r.ptr != e) return false;
  out = static_cast<double>(v);
  return true;
}

bool parseNumber(const Tag& tag, bool binary, ValueKind kind, double& out) {
  return parseNumber(tag.value.data(), tag.value.size(), binary, kind, out);
}

std::string encodeDouble(double value, bool binary) {
  if (binary) return littleBytes(value);
  char buf[64];
  const auto r = std::to_chars(buf, buf + sizeof buf, value);
  std::string text(buf, r.ptr);
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";  // a real stays a real
  return text;
}

// Binary values are cut to the kind's width; booleans and anything else give one byte.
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
    // An unknown code leaves kind as text, so its value also gets a NUL.
    valueKind(code, kind);
    out += value;
    if (kind == ValueKind::kText) out += '\0';
    return out;
  }
  const std::string eol = crlf ? "\r\n" : "\n";
  std::string c = std::to_string(code);
  // Right-aligned to codeWidth: code 8 with width 3 becomes "  8", then the value, each line
  // ending in eol.
  if (static_cast<int>(c.size()) < codeWidth) c.insert(0, codeWidth - c.size(), ' ');
  return c + eol + value + eol;
}

}  // namespace dxf_detail
