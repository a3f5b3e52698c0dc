// The SQLite file format as far as salvage needs it: the header, the free list, the
// write-ahead journal's committed frames, index b-tree pages (a WITHOUT ROWID table is
// one) with their overflow chains, and records.
#if !defined(_WIN32)

#include "platform/os/HivePages.h"

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <set>

#include "platform/os/Text.h"

namespace sysvars {
namespace os {

namespace {

using Bytes = const unsigned char*;

// In large reads, not a character at a time: salvage reads a whole hive and its log.
std::string readWhole(const std::string& path) {
  // A missing or unreadable file gives an empty string; the loop condition also takes the last
  // short read, which sets the fail bit but still leaves its bytes counted in gcount().
  std::string bytes;
  std::ifstream in(path, std::ios::binary);
  char buffer[1 << 16];
  while (in.read(buffer, sizeof buffer) || in.gcount() > 0)
    bytes.append(buffer, static_cast<std::size_t>(in.gcount()));
  return bytes;
}

// Big-endian, the byte order of every integer in the database header, page headers and journal
// frame headers.
std::uint32_t get2(Bytes p) {
  return static_cast<std::uint32_t>(p[0]) << 8 | p[1];
}
std::uint32_t get4(Bytes p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}
// Little-endian reading, used for checksum words when the journal's magic has its low bit clear.
std::uint32_t get4le(Bytes p) {
  return static_cast<std::uint32_t>(p[3]) << 24 | static_cast<std::uint32_t>(p[2]) << 16 |
         static_cast<std::uint32_t>(p[1]) << 8 | p[0];
}

// A SQLite varint: up to eight bytes giving seven bits each while the high bit is set, and a ninth
// that gives all eight bits. For example, 0x81 0x00 gives (1 << 7) | 0 = 128. It returns false
// when the bytes run out before the varint ends, and leaves p just past what it read.
bool varint(Bytes& p, Bytes end, std::uint64_t& v) {
  v = 0;
  for (int i = 0; i < 9; ++i) {
    if (p >= end) return false;
    const unsigned char b = *p++;
    if (i == 8) {
      v = (v << 8) | b;
      return true;
    }
    v = (v << 7) | (b & 0x7F);
    if (!(b & 0x80)) return true;
  }
  return true;
}

// The journal's running checksum, over 8-byte words in the byte order its magic names.
void walChecksum(bool bigEndian, Bytes data, std::size_t size, std::uint32_t& s0,
                 std::uint32_t& s1) {
  // Bytes after the last whole 8-byte word are left out, and s0 and s1 carry over between calls,
  // so separate calls chain over a frame header and its page.
  for (std::size_t i = 0; i + 8 <= size; i += 8) {
    s0 += (bigEndian ? get4(data + i) : get4le(data + i)) + s1;
    s1 += (bigEndian ? get4(data + i + 4) : get4le(data + i + 4)) + s0;
  }
}

// One column of a record; a real keeps only its kind, and its eight bytes are skipped.
struct Value {
  enum Kind { kNull, kInt, kReal, kText, kBlob } kind = kNull;
  long long integer = 0;
  std::string bytes;
};

// The header size counts from the start of the payload, its own varint included, and the values'
// bodies follow in header order. False on a reserved type or a body that runs past the payload.
bool parseRecord(const std::string& payload, std::vector<Value>& out) {
  out.clear();
  Bytes p = reinterpret_cast<Bytes>(payload.data());
  Bytes const end = p + payload.size();
  Bytes head = p;
  std::uint64_t headerSize = 0;
  if (!varint(head, end, headerSize) || headerSize > payload.size()) return false;
  Bytes const headerEnd = p + headerSize;
  Bytes body = headerEnd;
  while (head < headerEnd) {
    std::uint64_t type = 0;
    if (!varint(head, headerEnd, type)) return false;
    Value v;
    std::size_t size = 0;
    // Serial types 1 to 6 are integers of 1, 2, 3, 4, 6 and 8 bytes, looked up by type.
    if (type >= 1 && type <= 6) {
      static const std::size_t kSizes[] = {0, 1, 2, 3, 4, 6, 8};
      size = kSizes[type];
      v.kind = Value::kInt;
    } else if (type == 7) {
      size = 8;
      v.kind = Value::kReal;
    } else if (type == 8 || type == 9) {
      v.kind = Value::kInt;
      v.integer = type == 9 ? 1 : 0;
    } else if (type >= 12) {
      size = static_cast<std::size_t>((type - 12) / 2);
      v.kind = type % 2 ? Value::kText : Value::kBlob;
    } else if (type != 0) {
      return false;  // 10 and 11 are reserved
    }
    if (static_cast<std::size_t>(end - body) < size) return false;
    if (v.kind == Value::kInt && size) {
      // The first byte is sign-extended and the rest are added big-endian: type 2 with bytes 0xFF
      // 0xFE gives -1 * 256 + 254 = -2.
      long long n = static_cast<signed char>(body[0]);
      for (std::size_t i = 1; i < size; ++i) n = n * 256 + body[i];
      v.integer = n;
    } else if (v.kind == Value::kText || v.kind == Value::kBlob) {
      v.bytes.assign(reinterpret_cast<const char*>(body), size);
    }
    body += size;
    out.push_back(std::move(v));
  }
  return true;
}

// A row is taken only when its stored folded text is what folding its stored text gives; bytes
// that merely decode as a record seldom pass this.
bool folds(const std::string& folded, const std::string& text) {
  return toUtf8(foldCase(fromUtf8(text))) == folded;
}

}  // namespace

// The 16 bytes compared include the literal's terminating NUL; the application id is the
// big-endian word at offset 68. A file shorter than the header gives false.
bool headerSaysHive(const std::string& path, int applicationId) {
  std::ifstream in(path, std::ios::binary);
  unsigned char header[100];
  if (!in.read(reinterpret_cast<char*>(header), sizeof header)) return false;
  return std::memcmp(header, "SQLite format 3", 16) == 0 &&
         get4(header + 68) == static_cast<std::uint32_t>(applicationId);
}

// Only a file that says it is this hive is judged; anything else gives false. It is damaged when
// the page size (1 meaning 65536) is not a power of two of at least 512, the versions at 18 and 19
// are not 1 or 2, the payload fractions at 21 to 23 are not 64, 32, 32, the schema format is
// outside 1 to 4, or the text encoding is outside 1 to 3.
bool hiveHeaderDamaged(const std::string& path, int applicationId) {
  std::ifstream in(path, std::ios::binary);
  unsigned char h[100];
  if (!in.read(reinterpret_cast<char*>(h), sizeof h)) return false;
  if (std::memcmp(h, "SQLite format 3", 16) != 0 ||
      get4(h + 68) != static_cast<std::uint32_t>(applicationId))
    return false;
  const std::uint32_t pageSize = get2(h + 16) == 1 ? 65536 : get2(h + 16);
  const std::uint32_t schemaFormat = get4(h + 44), encoding = get4(h + 56);
  return pageSize < 512 || (pageSize & (pageSize - 1)) != 0 || h[18] < 1 || h[18] > 2 ||
         h[19] < 1 || h[19] > 2 || h[21] != 64 || h[22] != 32 || h[23] != 32 || schemaFormat < 1 ||
         schemaFormat > 4 || encoding < 1 || encoding > 3;
}

namespace {

constexpr std::uint32_t kWalMagic = 0x377F0682;  // | 1: checksums over big-endian words
constexpr std::uint32_t kWalVersion = 3007000;

void put4(unsigned char* p, std::uint32_t v) {
  p[0] = static_cast<unsigned char>(v >> 24);
  p[1] = static_cast<unsigned char>(v >> 16);
  p[2] = static_cast<unsigned char>(v >> 8);
  p[3] = static_cast<unsigned char>(v);
}

// Whole means the stored checksum at 24 and 28 matches the one run over the first 24 bytes;
// comparisons against the magic ignore its low byte-order bit.
bool walHeaderWhole(Bytes w, std::size_t size) {
  if (size < 32 || (get4(w) & 0xFFFFFFFE) != kWalMagic) return false;
  std::uint32_t s0 = 0, s1 = 0;
  walChecksum(get4(w) & 1, w, 24, s0, s1);
  return s0 == get4(w + 24) && s1 == get4(w + 28);
}

// Calls commit(end of the transaction's last frame) for each transaction whose frames
// carry the header's salts and an unbroken checksum chain; returns how many there were.
template <class Commit>
std::size_t walCommits(Bytes w, std::size_t size, std::uint32_t pageSize, Commit commit) {
  // The chain is seeded from the header's checksum, and the journal's page size must equal the
  // database's.
  if (!walHeaderWhole(w, size) || get4(w + 8) != pageSize) return 0;
  const bool bigEndian = get4(w) & 1;
  std::uint32_t s0 = get4(w + 24), s1 = get4(w + 28);
  std::size_t commits = 0;
  // Each frame is a 24-byte header followed by one page; a trailing partial frame ends the scan.
  for (std::size_t at = 32; at + 24 + pageSize <= size; at += 24 + pageSize) {
    Bytes const frame = w + at;
    // Frames whose salts differ from the header's belong to an earlier run of the journal, so the
    // scan stops at the first one.
    if (get4(frame + 8) != get4(w + 16) || get4(frame + 12) != get4(w + 20)) break;
    // Only the first 8 bytes of the frame header (page number and database size) are summed, then
    // the page.
    walChecksum(bigEndian, frame, 8, s0, s1);
    walChecksum(bigEndian, frame + 24, pageSize, s0, s1);
    if (s0 != get4(frame + 16) || s1 != get4(frame + 20)) break;
    // A nonzero database size marks a commit. Frames before it are passed on only through the
    // commit's end offset, so an uncommitted tail is never reported.
    if (get4(frame + 4) == 0) continue;  // not a commit
    ++commits;
    commit(at + 24 + pageSize);
  }
  return commits;
}

// The running checksum taken back over words it was run over: the state before them.
void walChecksumBack(bool bigEndian, Bytes data, std::size_t size, std::uint32_t& s0,
                     std::uint32_t& s1) {
  // Undoes walChecksum word pair by word pair from the last whole word: forward s0' = s0 + a + s1
  // and s1' = s1 + b + s0', so back s1 = s1' - (b + s0') and s0 = s0' - (a + s1).
  for (std::size_t i = size - size % 8; i >= 8; i -= 8) {
    s1 -= (bigEndian ? get4(data + i - 4) : get4le(data + i - 4)) + s0;
    s0 -= (bigEndian ? get4(data + i - 8) : get4le(data + i - 8)) + s1;
  }
}

// The header is the seed of the frames' checksum chain, and every field of it but the
// checkpoint count is known (magic, version, page size) or repeated in each frame (the
// salts). The first frame's checksum, taken back over the frame, gives the seed; the
// count is what makes the header's own checksum come out at that seed.
std::string rebuildWalHeader(Bytes w, std::size_t size, std::uint32_t pageSize) {
  // At least one whole frame after a 32-byte header is needed; otherwise empty.
  if (size < 32 + 24 + pageSize) return std::string();
  Bytes const frame = w + 32;
  // The damaged magic no longer says the byte order, so each is tried, and the one that yields a
  // verified chain is kept.
  for (const bool bigEndian : {false, true}) {
    const auto word = [&](Bytes p) { return bigEndian ? get4(p) : get4le(p); };
    std::uint32_t seed0 = get4(frame + 16), seed1 = get4(frame + 20);
    walChecksumBack(bigEndian, frame + 24, pageSize, seed0, seed1);
    walChecksumBack(bigEndian, frame, 8, seed0, seed1);
    unsigned char h[32] = {};
    put4(h, kWalMagic | (bigEndian ? 1u : 0u));
    put4(h + 4, kWalVersion);
    put4(h + 8, pageSize);
    std::memcpy(h + 16, frame + 8, 8);
    std::uint32_t t0 = 0, t1 = 0;
    walChecksum(bigEndian, h, 8, t0, t1);
    // u0 and u1 become the state after the first 16 header bytes, once the salt words are taken
    // back out of the seed.
    std::uint32_t u0 = seed0, u1 = seed1;
    walChecksumBack(bigEndian, h + 16, 8, u0, u1);
    // After magic and version, the next pair of words is page size and count: s0 = t0 + pageSize +
    // t1 must equal u0, or this byte order cannot reach the seed.
    if (u0 != t0 + word(h + 8) + t1) continue;
    // From s1 = t1 + count + u0, with unsigned wrap-around.
    const std::uint32_t count = u1 - t1 - u0;
    // The count as the checksum reads it: in the magic's byte order.
    unsigned char c[4];
    put4(c, count);
    // put4 writes big-endian, so the bytes are reversed for get4le to read back the same count.
    if (!bigEndian) std::reverse(c, c + 4);
    std::memcpy(h + 12, c, 4);
    put4(h + 24, seed0);
    put4(h + 28, seed1);
    std::string rebuilt(reinterpret_cast<const char*>(h), 32);
    // The rebuilt header is accepted only if the whole journal then yields at least one committed
    // transaction.
    std::string candidate = rebuilt + std::string(reinterpret_cast<const char*>(w) + 32, size - 32);
    if (walCommits(reinterpret_cast<Bytes>(candidate.data()), candidate.size(), pageSize,
                   [](std::size_t) {}) > 0)
      return rebuilt;
  }
  return std::string();
}

}  // namespace

// An absent or empty journal, or one whose header checks, is reported undamaged. Otherwise the
// header is rebuilt when the hive gives a sound page size; commits counts the transactions it
// would recover, and bytes keeps the raw journal either way.
DamagedLog inspectLog(const std::string& hivePath) {
  DamagedLog log;
  std::string wal = readWhole(hivePath + "-wal");
  if (wal.empty()) return log;
  Bytes const w = reinterpret_cast<Bytes>(wal.data());
  if (walHeaderWhole(w, wal.size())) return log;
  log.damaged = true;
  std::ifstream in(hivePath, std::ios::binary);
  unsigned char h[100];
  if (in.read(reinterpret_cast<char*>(h), sizeof h) && std::memcmp(h, "SQLite format 3", 16) == 0) {
    const std::uint32_t pageSize = get2(h + 16) == 1 ? 65536 : get2(h + 16);
    if (pageSize >= 512 && (pageSize & (pageSize - 1)) == 0) {
      log.header = rebuildWalHeader(w, wal.size(), pageSize);
      if (!log.header.empty()) {
        std::string candidate = log.header + wal.substr(32);
        log.commits = walCommits(reinterpret_cast<Bytes>(candidate.data()), candidate.size(),
                                 pageSize, [](std::size_t) {});
      }
    }
  }
  log.bytes = std::move(wal);
  return log;
}

// Reads rows straight from the file's pages rather than through SQLite, overlays committed journal
// frames, and keeps index-page records shaped as value rows (five columns) or key rows (two text
// columns).
std::vector<HiveRow> readRowsFromPages(const std::string& path) {
  std::vector<HiveRow> rows;
  const std::string file = readWhole(path);
  if (file.size() < 512 || std::memcmp(file.data(), "SQLite format 3", 16) != 0) return rows;
  Bytes const base = reinterpret_cast<Bytes>(file.data());
  std::uint32_t pageSize = get2(base + 16);
  if (pageSize == 1) pageSize = 65536;
  if (pageSize < 512 || (pageSize & (pageSize - 1)) != 0) return rows;
  // Byte 20 is the reserved space at the end of each page; the format allows no fewer than 480
  // usable bytes.
  const std::uint32_t usable = pageSize - base[20];
  if (usable < 480) return rows;

  // Pages are numbered from 1, so slot 0 stays null; a partial last page of the file gets no slot.
  std::vector<Bytes> pages(file.size() / pageSize + 1, nullptr);  // by page number
  for (std::size_t n = 1; n < pages.size(); ++n) pages[n] = base + (n - 1) * pageSize;

  // The journal's frames replace pages, a transaction at a time, as far as the frames'
  // salts and checksums hold.
  const std::string wal = readWhole(path + "-wal");
  Bytes const w = reinterpret_cast<Bytes>(wal.data());
  // Each commit applies every frame up to its end, so later frames of the same page override
  // earlier ones.
  std::size_t applied = 32;
  walCommits(w, wal.size(), pageSize, [&](std::size_t end) {
    for (; applied < end; applied += 24 + pageSize) {
      Bytes const frame = w + applied;
      const std::uint32_t number = get4(frame);
      // Page numbers of 0 or above 2^24 are skipped, which also bounds the resize.
      if (number == 0 || number > (1u << 24)) continue;
      if (number >= pages.size()) pages.resize(number + 1, nullptr);
      pages[number] = frame + 24;
    }
  });
  if (pages.size() < 2 || !pages[1]) return rows;

  // Pages on the free list hold what was deleted.
  std::set<std::uint32_t> freePages;
  // The first trunk is at offset 32 of page 1. A trunk holds the next trunk at 0, a leaf count at
  // 4 and leaf numbers from 8; a trunk seen twice ends the walk.
  for (std::uint32_t trunk = get4(pages[1] + 32);
       trunk && trunk < pages.size() && pages[trunk] && freePages.insert(trunk).second;) {
    Bytes const t = pages[trunk];
    const std::uint32_t count = get4(t + 4);
    for (std::uint32_t i = 0; i < count && 8 + 4 * (i + 1) <= usable; ++i)
      freePages.insert(get4(t + 8 + 4 * i));
    trunk = get4(t);
  }

  // For usable = 4096: maxLocal = 4084 * 64 / 255 - 23 = 1002 and minLocal = 4084 * 32 / 255 - 23
  // = 489.
  const std::uint32_t maxLocal = (usable - 12) * 64 / 255 - 23;
  const std::uint32_t minLocal = (usable - 12) * 32 / 255 - 23;
  std::vector<Value> record;
  // Starts at page 2, so cells on page 1 are never read.
  for (std::uint32_t n = 2; n < pages.size(); ++n) {
    Bytes const page = pages[n];
    if (!page || freePages.count(n)) continue;
    const unsigned char kind = page[0];
    if (kind != 0x0A && kind != 0x02) continue;  // index b-tree leaf or interior
    // Interior pages carry a 4-byte right child, hence 12 bytes of header against 8.
    const std::uint32_t headerSize = kind == 0x0A ? 8 : 12;
    const std::uint32_t cells = get2(page + 3);
    if (headerSize + 2 * cells > usable) continue;
    for (std::uint32_t i = 0; i < cells; ++i) {
      const std::uint32_t offset = get2(page + headerSize + 2 * i);
      if (offset < headerSize + 2 * cells || offset >= usable) continue;
      // An interior cell begins with its 4-byte left child page number.
      Bytes cell = page + offset + (kind == 0x02 ? 4 : 0);
      Bytes const end = page + usable;
      std::uint64_t size = 0;
      // Payload sizes over 64 MiB are taken as damage and skipped.
      if (cell >= end || !varint(cell, end, size) || size > (64u << 20)) continue;
      std::uint64_t local = size;
      if (size > maxLocal) {
        // With usable 4096 and size 5000: k = 489 + 4511 % 4092 = 908, which is at most 1002, so
        // 908 bytes stay on the page and the rest go to overflow.
        const std::uint64_t k = minLocal + (size - minLocal) % (usable - 4);
        local = k <= maxLocal ? k : minLocal;
      }
      // The local bytes, and the 4-byte first overflow page number when there is one, must fit on
      // the page.
      if (static_cast<std::uint64_t>(end - cell) < local + (local < size ? 4 : 0)) continue;
      std::string payload(reinterpret_cast<const char*>(cell), static_cast<std::size_t>(local));
      if (local < size) {
        std::uint32_t next = get4(cell + local);
        // Each overflow page gives its next page number in its first 4 bytes and up to usable - 4
        // bytes of payload; the hop limit stops a cycle.
        for (std::size_t hops = 0; payload.size() < size && next && next < pages.size() &&
                                   pages[next] && hops < pages.size();
             ++hops) {
          const std::size_t take =
              static_cast<std::size_t>(std::min<std::uint64_t>(usable - 4, size - payload.size()));
          payload.append(reinterpret_cast<const char*>(pages[next] + 4), take);
          next = get4(pages[next]);
        }
        // A broken overflow chain drops the cell.
        if (payload.size() < size) continue;
      }
      if (!parseRecord(payload, record)) continue;
      HiveRow row;
      // A value row: folded path, folded name, name, type and data.
      if (record.size() == 5 && record[0].kind == Value::kText && record[1].kind == Value::kText &&
          record[2].kind == Value::kText && record[3].kind == Value::kInt &&
          record[4].kind == Value::kBlob) {
        row.isValue = true;
        row.pathFold = record[0].bytes;
        row.nameFold = record[1].bytes;
        row.name = record[2].bytes;
        row.type = record[3].integer;
        row.data = record[4].bytes;
        if (!folds(row.nameFold, row.name)) continue;
      } else if (record.size() == 2 && record[0].kind == Value::kText &&
                 record[1].kind == Value::kText) {
        row.pathFold = record[0].bytes;
        row.name = record[1].bytes;
        if (!folds(row.pathFold, row.name)) continue;
      } else {
        continue;
      }
      rows.push_back(std::move(row));
    }
  }
  return rows;
}

}  // namespace os
}  // namespace sysvars

#endif
