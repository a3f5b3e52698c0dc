// Conversions at the boundary between OdChar text and stored text.
#pragma once

#include <string>

#include "drawing/OdTypes.h"

namespace sysvars {
namespace os {

std::string toUtf8(const std::wstring& text);
std::wstring fromUtf8(const std::string& text);
// UTF-16LE bytes as the registry stores REG_SZ data, and back. Surrogate pairs become one
// character where OdChar is 32 bits wide; unpaired ones become U+FFFD.
std::string toUtf16le(const OdChar* text, std::size_t length);
std::wstring fromUtf16le(const unsigned char* bytes, std::size_t size);
// The registry's case-insensitive comparison key.
std::wstring foldCase(const std::wstring& text);
// UTF-8 of foldCase(text), into out; ASCII text (every variable name) takes no detour.
void foldedUtf8(const OdChar* text, std::string& out);

}  // namespace os
}  // namespace sysvars
