/*
 * Converts text between wide strings and UTF-8 or UTF-16, reading wchar_t as UTF-16 where it is
 * two bytes wide and as code points where it is wider. Each converter first copies the leading run
 * that needs no encoding one unit for one, then works in code points: codePoints splits wide text
 * into them, decodeUtf8 reads them from UTF-8, and appendWide writes them back as one or two
 * wchar_t. Unpaired surrogates, values above U+10FFFF and bad UTF-8 become U+FFFD instead of
 * failing the call; only odFromUtf8 reports this, through `valid`.
 */
#include "drawing/OdCharConv.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool isSurrogate(char32_t c) {
  return c >= 0xD800 && c <= 0xDFFF;
}

// Code points of wide text, whatever the width of wchar_t.
std::u32string codePoints(const std::wstring& text) {
  std::u32string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = static_cast<char32_t>(text[i]);
    // With a two-byte wchar_t the mask drops any sign extension, and a high unit followed by a low
    // unit combines into one code point, e.g. D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 =
    // 0x1F600. A high unit at the end, or one not followed by a low unit, falls through and
    // becomes U+FFFD.
    if (sizeof(wchar_t) == 2) {
      c &= 0xFFFF;
      if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) {
        char32_t low = static_cast<char32_t>(text[i + 1]) & 0xFFFF;
        if (low >= 0xDC00 && low <= 0xDFFF) {
          out.push_back(0x10000 + ((c - 0xD800) << 10) + (low - 0xDC00));
          ++i;
          continue;
        }
      }
    }
    // This also catches surrogates and out-of-range values where wchar_t is four bytes wide, since
    // that path does no pairing.
    out.push_back(isSurrogate(c) || c > 0x10FFFF ? kReplacement : c);
  }
  return out;
}

void appendWide(std::wstring& out, char32_t c) {
  // This is the inverse of the pairing in codePoints: 0x1F600 becomes 0xF600, which writes 0xD800
  // + 0x3D = D83D and then 0xDC00 + 0x200 = DE00.
  if (sizeof(wchar_t) == 2 && c >= 0x10000) {
    c -= 0x10000;
    out.push_back(static_cast<wchar_t>(0xD800 + (c >> 10)));
    out.push_back(static_cast<wchar_t>(0xDC00 + (c & 0x3FF)));
  } else {
    out.push_back(static_cast<wchar_t>(c));
  }
}

// Decodes one UTF-8 sequence at text[i] and advances i. Overlong forms, surrogates and
// truncated sequences yield U+FFFD and clear ok.
char32_t decodeUtf8(const std::string& text, std::size_t& i, bool& ok) {
  const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
  const unsigned char b0 = byte(i++);
  if (b0 < 0x80) return b0;
  int extra = 0;
  char32_t c = 0, least = 0;
  // The lead byte sets how many continuation bytes follow and the smallest value that length may
  // encode. A lead of 0x80–0xBF or 0xF8 and above takes the else branch.
  if ((b0 & 0xE0) == 0xC0) {
    extra = 1, c = b0 & 0x1F, least = 0x80;
  } else if ((b0 & 0xF0) == 0xE0) {
    extra = 2, c = b0 & 0x0F, least = 0x800;
  } else if ((b0 & 0xF8) == 0xF0) {
    extra = 3, c = b0 & 0x07, least = 0x10000;
  } else {
    ok = false;
    return kReplacement;
  }
  for (int k = 0; k < extra; ++k) {
    // A missing continuation byte is not consumed, so the byte that stopped the sequence is
    // decoded next as its own lead.
    if (i >= text.size() || (byte(i) & 0xC0) != 0x80) {
      ok = false;
      return kReplacement;
    }
    c = (c << 6) | (byte(i++) & 0x3F);
  }
  // `least` rejects overlong forms: C0 80 decodes to 0, which is below 0x80. The other checks
  // reject leads F5–F7 and F4 90 onward, which exceed 0x10FFFF, and ED A0 80, which is the
  // surrogate D800.
  if (c < least || c > 0x10FFFF || isSurrogate(c)) {
    ok = false;
    return kReplacement;
  }
  return c;
}

// How many characters (or units) at the start of text are below limit (at most 0x80 for
// bytes, 0xD800 otherwise, so none is part of a sequence or half of a pair): those convert
// one for one.
template <typename Text>
std::size_t plainPrefix(const Text& text, char32_t limit) {
  // A signed char of 0x80 or above converts to a huge char32_t, so such bytes still end the run
  // where char is signed.
  std::size_t i = 0;
  while (i < text.size() && static_cast<char32_t>(text[i]) < limit) ++i;
  return i;
}

}  // namespace

std::string odToUtf8(const std::wstring& text) {
  // The prefix holds only units below 0x80, so substr cannot split a surrogate pair.
  const std::size_t plain = plainPrefix(text, 0x80);
  std::string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(plain));
  if (plain == text.size()) return out;
  out.reserve(text.size() + 8);
  // Each code point takes 1 to 4 bytes by range, e.g. U+00E9 becomes 0xC0 | (0xE9 >> 6) = C3, then
  // 0x80 | 0x29 = A9.
  for (char32_t c : codePoints(text.substr(plain))) {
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
  }
  return out;
}

// `ok` starts true, and any bad sequence clears it. The text is still returned with U+FFFD in
// place of each bad sequence, and `valid` may be null.
std::wstring odFromUtf8(const std::string& text, bool* valid) {
  std::size_t i = plainPrefix(text, 0x80);
  std::wstring out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(i));
  bool ok = true;
  if (i < text.size()) out.reserve(text.size());
  while (i < text.size()) appendWide(out, decodeUtf8(text, i, ok));
  if (valid) *valid = ok;
  return out;
}

// Units below 0xD800 cannot be surrogates, so they copy as they are. Units from 0xE000 up go
// through codePoints, which leaves them unchanged.
std::u16string odToUtf16(const std::wstring& text) {
  const std::size_t plain = plainPrefix(text, 0xD800);
  std::u16string out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(plain));
  if (plain == text.size()) return out;
  out.reserve(text.size() + 8);
  for (char32_t c : codePoints(text.substr(plain))) {
    if (c >= 0x10000) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c));
    }
  }
  return out;
}

// A valid pair is combined here and then split again by appendWide when wchar_t is two bytes, so
// it comes out unchanged. A lone surrogate becomes U+FFFD.
std::wstring odFromUtf16(const std::u16string& text) {
  const std::size_t plain = plainPrefix(text, 0xD800);
  std::wstring out(text.begin(), text.begin() + static_cast<std::ptrdiff_t>(plain));
  if (plain == text.size()) return out;
  out.reserve(text.size());
  for (std::size_t i = plain; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
      ++i;
    } else if (isSurrogate(c)) {
      c = kReplacement;
    }
    appendWide(out, c);
  }
  return out;
}
