// Wide text to and from the encodings files, terminals and stores speak. Whatever cannot
// be decoded or encoded (broken sequences, lone surrogates) becomes U+FFFD.
#pragma once

#include <string>

#include "drawing/DrawingExport.h"

DRAWING_API std::string odToUtf8(const std::wstring& text);
// valid, when given, tells whether the input was well-formed UTF-8.
DRAWING_API std::wstring odFromUtf8(const std::string& text, bool* valid = nullptr);
// UTF-16 code units (as REG_SZ data and .reg files hold them, before byte order).
DRAWING_API std::u16string odToUtf16(const std::wstring& text);
DRAWING_API std::wstring odFromUtf16(const std::u16string& text);
