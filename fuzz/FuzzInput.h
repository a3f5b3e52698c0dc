// Reads a fuzzer's bytes as a stream of small decisions; past the end it yields zeros.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

class FuzzInput {
 public:
  FuzzInput(const uint8_t* data, std::size_t size) : m_data(data), m_size(size) {}
  bool done() const { return m_pos >= m_size; }
  uint8_t byte() { return m_pos < m_size ? m_data[m_pos++] : 0; }
  uint16_t u16() { return static_cast<uint16_t>(byte() | (byte() << 8)); }
  uint32_t u32() { return static_cast<uint32_t>(u16() | (static_cast<uint32_t>(u16()) << 16)); }
  double real() {
    uint64_t bits = static_cast<uint64_t>(u32()) | (static_cast<uint64_t>(u32()) << 32);
    double d;
    std::memcpy(&d, &bits, sizeof d);
    return d;
  }
  std::string bytes(std::size_t n) {
    n = std::min(n, m_size - std::min(m_pos, m_size));
    std::string s(reinterpret_cast<const char*>(m_data + m_pos), n);
    m_pos += n;
    return s;
  }
  std::wstring text(std::size_t maxLength) {
    std::size_t n = byte() % (maxLength + 1);
    std::wstring s;
    for (std::size_t i = 0; i < n && !done(); ++i) s.push_back(static_cast<wchar_t>(u16()));
    return s;
  }
  // Text as a user could type it: no NUL, and whole characters only (a surrogate unit
  // stands for a character beyond the basic plane instead).
  std::wstring characters(std::size_t maxLength) {
    std::size_t n = byte() % (maxLength + 1);
    std::wstring s;
    for (std::size_t i = 0; i < n && !done(); ++i) {
      uint32_t c = u16();
      if (c == 0) c = L' ';
      if (c < 0xD800 || c > 0xDFFF) {
        s.push_back(static_cast<wchar_t>(c));
        continue;
      }
      c = 0x10000 + ((c - 0xD800) << 6);
      if (sizeof(wchar_t) == 2) {
        s.push_back(static_cast<wchar_t>(0xD800 + ((c - 0x10000) >> 10)));
        s.push_back(static_cast<wchar_t>(0xDC00 + ((c - 0x10000) & 0x3FF)));
      } else {
        s.push_back(static_cast<wchar_t>(c));
      }
    }
    return s;
  }

 private:
  const uint8_t* m_data;
  std::size_t m_size;
  std::size_t m_pos = 0;
};

// Stops the run on a broken promise, saying which.
[[noreturn]] inline void fuzzFailure(const char* what) {
  std::fprintf(stderr, "fuzz check failed: %s\n", what);
  __builtin_trap();
}
#define FUZZ_CHECK(condition)                  \
  do {                                         \
    if (!(condition)) fuzzFailure(#condition); \
  } while (0)
