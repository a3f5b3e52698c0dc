#include "platform/os/Text.h"

namespace sysvars {
namespace os {

namespace {

constexpr char32_t kReplacement = 0xFFFD;

// Code points of wide text, whatever the width of OdChar.
template <class F>
void forEachCodePoint(const OdChar* text, std::size_t length, F emit) {
  for (std::size_t i = 0; i < length; ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    if (sizeof(OdChar) == 2 && c >= 0xD800 && c <= 0xDBFF && i + 1 < length) {
      char32_t low = static_cast<char32_t>(text[i + 1]);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        emit(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    emit(c);
  }
}

void appendCodePoint(std::wstring& out, char32_t c) {
  if (sizeof(OdChar) == 2 && c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<OdChar>(0xD800 + (c >> 10)));
    out.push_back(static_cast<OdChar>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<OdChar>(c));
  }
}

}  // namespace

std::string toUtf8(const std::wstring& text) {
  std::string out;
  out.reserve(text.size());
  forEachCodePoint(text.data(), text.size(), [&](char32_t c) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (c >> 12)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (c >> 18)));
      out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  });
  return out;
}

std::wstring fromUtf8(const std::string& text) {
  std::wstring out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    unsigned char b = static_cast<unsigned char>(text[i]);
    int extra = b < 0x80 ? 0 : (b >> 5) == 6 ? 1 : (b >> 4) == 14 ? 2 : (b >> 3) == 30 ? 3 : -1;
    char32_t c = extra == 0 ? b : extra == 1 ? (b & 0x1F) : extra == 2 ? (b & 0x0F) : (b & 0x07);
    bool ok = extra >= 0 && i + static_cast<std::size_t>(extra) < text.size();
    for (int k = 1; ok && k <= extra; ++k) {
      unsigned char cont = static_cast<unsigned char>(text[i + static_cast<std::size_t>(k)]);
      if ((cont & 0xC0) != 0x80) ok = false;
      c = (c << 6) | (cont & 0x3F);
    }
    if (!ok) {
      appendCodePoint(out, kReplacement);
      ++i;
      continue;
    }
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = kReplacement;
    appendCodePoint(out, c);
    i += static_cast<std::size_t>(extra) + 1;
  }
  return out;
}

std::string toUtf16le(const OdChar* text, std::size_t length) {
  std::string out;
  out.reserve(length * 2);
  auto unit = [&](char32_t u) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>((u >> 8) & 0xFF));
  };
  forEachCodePoint(text, length, [&](char32_t c) {
    if (c >= 0x10000) {
      c -= 0x10000;
      unit(0xD800 + (c >> 10));
      unit(0xDC00 + (c & 0x3FF));
    } else {
      unit(c);
    }
  });
  return out;
}

std::wstring fromUtf16le(const unsigned char* bytes, std::size_t size) {
  std::wstring out;
  std::size_t units = size / 2;
  out.reserve(units);
  for (std::size_t i = 0; i < units; ++i) {
    char32_t c = bytes[2 * i] | (static_cast<char32_t>(bytes[2 * i + 1]) << 8);
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < units) {
      char32_t low = bytes[2 * i + 2] | (static_cast<char32_t>(bytes[2 * i + 3]) << 8);
      if (low >= 0xDC00 && low <= 0xDFFF) {
        appendCodePoint(out, 0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
        ++i;
        continue;
      }
    }
    if (c >= 0xD800 && c <= 0xDFFF) c = kReplacement;
    appendCodePoint(out, c);
  }
  return out;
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

}  // namespace os
}  // namespace sysvars
