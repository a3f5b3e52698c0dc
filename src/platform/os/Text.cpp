/*
 * Converts between OdChar wide text and its stored forms, which are UTF-8 and UTF-16LE, through
 * the drawing library's converters. It also builds the registry's case-insensitive comparison key.
 * foldedUtf8 folds plain ASCII one byte at a time and switches to foldCase followed by toUtf8 at
 * the first character of U+0080 or above.
 */
#include "platform/os/Text.h"

#include "drawing/OdCharConv.h"

namespace sysvars {
namespace os {

std::string toUtf8(const std::wstring& text) {
  return odToUtf8(text);
}

std::wstring fromUtf8(const std::string& text) {
  return odFromUtf8(text);
}

std::string toUtf16le(const OdChar* text, std::size_t length) {
  const std::u16string units = odToUtf16(std::wstring(text, length));
  std::string out;
  out.reserve(units.size() * 2);
  for (char16_t u : units) {
    // The low byte goes first, so each code unit is little-endian whatever the host's order.
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}

std::wstring fromUtf16le(const unsigned char* bytes, std::size_t size) {
  std::u16string units;
  units.reserve(size / 2);
  // A trailing odd byte forms no code unit and is dropped.
  for (std::size_t i = 0; i + 1 < size; i += 2)
    units.push_back(static_cast<char16_t>(bytes[i] | (bytes[i + 1] << 8)));
  return odFromUtf16(units);
}

std::wstring foldCase(const std::wstring& text) {
  // Upper case of the scripts key and value names are written in; the registry itself
  // compares with its own table, which agrees on these.
  std::wstring out(text);
  for (auto& ch : out) {
    char32_t c = static_cast<char32_t>(ch);
    if (c >= U'a' && c <= U'z')
      c -= 0x20;
    else if ((c >= 0xE0 && c <= 0xFE && c != 0xF7) || (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) ||
             (c >= 0x430 && c <= 0x44F))
      c -= 0x20;
    else if (c >= 0x450 && c <= 0x45F)
      c -= 0x50;
    ch = static_cast<OdChar>(c);
  }
  return out;
}

void foldedUtf8(const OdChar* text, std::string& out) {
  out.clear();
  for (const OdChar* p = text; *p; ++p) {
    const auto c = static_cast<char32_t>(*p);
    if (c >= 0x80) {
      // Starts over from the whole text, so the ASCII prefix already pushed is replaced, not kept.
      out = toUtf8(foldCase(text));
      return;
    }
    out.push_back(static_cast<char>(c >= U'a' && c <= U'z' ? c - 0x20 : c));
  }
}

}  // namespace os
}  // namespace sysvars
