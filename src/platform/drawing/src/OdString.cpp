/*
 * Case mapping, printf-style formatting and case-insensitive comparison for OdString's wide text.
 * The case functions map one character at a time through towupper and towlower, so they follow the
 * current C locale and never change the length.
 */
#include "drawing/OdString.h"

#include <cwchar>
#include <cwctype>
#include <vector>

OdString& OdString::makeUpper() {
  for (auto& c : m_text) c = static_cast<OdChar>(std::towupper(static_cast<wint_t>(c)));
  return *this;
}

OdString& OdString::makeLower() {
  for (auto& c : m_text) c = static_cast<OdChar>(std::towlower(static_cast<wint_t>(c)));
  return *this;
}

OdString& OdString::format(const OdChar* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  formatV(fmt, args);
  va_end(args);
  return *this;
}

OdString& OdString::formatV(const OdChar* fmt, va_list args) {
  // vswprintf reports overflow only by failing, so grow until the text fits.
  std::vector<OdChar> buffer(256);
  // The buffer starts at 256 units and grows fourfold up to 2^24. A format that still fails at
  // that size, including one vswprintf rejects outright, leaves the text empty.
  for (;;) {
    va_list copy;
    // Each attempt consumes its argument list, so every try formats from a fresh copy.
    va_copy(copy, args);
    int n = std::vswprintf(buffer.data(), buffer.size(), fmt, copy);
    va_end(copy);
    if (n >= 0 && static_cast<std::size_t>(n) < buffer.size()) {
      m_text.assign(buffer.data(), static_cast<std::size_t>(n));
      return *this;
    }
    if (buffer.size() >= (std::size_t(1) << 24)) {
      m_text.clear();
      return *this;
    }
    buffer.resize(buffer.size() * 4);
  }
}

int OdString::iCompare(const OdChar* other) const {
  const OdChar* a = m_text.c_str();
  const OdChar* b = other ? other : L"";
  // A null `other` compares as empty. The loop stops at the first differing uppercased character
  // or at the shared end, so "a" sorts before "B".
  for (;; ++a, ++b) {
    wint_t ca = std::towupper(static_cast<wint_t>(*a));
    wint_t cb = std::towupper(static_cast<wint_t>(*b));
    if (ca != cb) return ca < cb ? -1 : 1;
    if (*a == 0) return 0;
  }
}
