/*
 * Converts between .reg file bytes and the tool's records, in both editor forms. Reading passes
 * the bytes to sysvars::readRegFile with callbacks that turn each section and value into a
 * RegSection or RegValueLine for the caller's RegReader. A reader error becomes a Failure naming
 * the file and line. Writing builds one key's export: REGEDIT4 as Windows-1252 text, 5.00 as
 * UTF-16LE. Each value becomes quoted text, a dword or wrapped hex.
 */
#include "RegFile.h"

#include <algorithm>
#include <cstdio>

#include "Failure.h"
#include "Text.h"

namespace tool {

namespace {

const wchar_t kHeader5[] = L"Windows Registry Editor Version 5.00";

// The standard registry type codes; any other type is written as hex(N).
constexpr unsigned kRegSz = 1, kRegExpandSz = 2, kRegBinary = 3, kRegDword = 4, kRegMultiSz = 7;

bool isTextType(unsigned type) {
  return type == kRegSz || type == kRegExpandSz || type == kRegMultiSz;
}

// A line break inside quotes would end the line: it is written as the editor writes it.
std::wstring escapeQuoted(const std::wstring& text) {
  // Example: a"b followed by a line break becomes "a\"b\n", with a backslash and the letter n in
  // place of the break.
  std::wstring out = L"\"";
  for (wchar_t c : text) {
    if (c == L'\\' || c == L'"' || c == L'\n' || c == L'\r') out.push_back(L'\\');
    out.push_back(c == L'\n' ? L'n' : c == L'\r' ? L'r' : c);
  }
  return out + L"\"";
}

// REG_SZ data that a quoted text reproduces byte for byte: UTF-16 ending in its one NUL,
// no line breaks, no unpaired surrogates.
bool quotable(const std::vector<unsigned char>& data, std::wstring& text) {
  // Fewer than 2 bytes or an odd count cannot be whole UTF-16 units ending in a terminator. Such
  // data is written as hex(1).
  if (data.size() < 2 || data.size() % 2) return false;
  std::u16string units = utf16FromBytes(data);
  // Two zero bytes pass and give the empty text "".
  if (units.back() != 0) return false;
  units.pop_back();
  // An embedded NUL or a line break sends the value to hex instead.
  for (char16_t c : units)
    if (c == 0 || c == u'\r' || c == u'\n') return false;
  text = fromUtf16(units);
  return toUtf16(text) == units;  // false for an unpaired surrogate
}

// The editor wraps hex data near 80 columns with a backslash and a two-space indent;
// column 0 asks for one line.
std::wstring hexLine(const std::wstring& prefix, std::size_t column,
                     const std::vector<unsigned char>& data) {
  static const wchar_t kDigits[] = L"0123456789abcdef";
  // Example: with the name "A"= (column 4) and prefix "hex:", the column starts at 8 and grows by
  // 3 per byte and comma. The 23rd byte's comma passes 76, so 23 bytes fit on the first line.
  // Every later line starts at column 2.
  const bool wrap = column > 0;
  std::wstring out = prefix;
  out.reserve(prefix.size() + data.size() * 3 + data.size() / 8);
  column += prefix.size();
  for (std::size_t i = 0; i < data.size(); ++i) {
    out += kDigits[data[i] >> 4];
    out += kDigits[data[i] & 0xF];
    column += 2;
    if (i + 1 < data.size()) {
      out += L",";
      ++column;
      if (wrap && column > 76) {
        out += L"\\\r\n  ";
        column = 2;
      }
    }
  }
  return out;
}

}  // namespace

RegFormat readRegFile(const std::string& bytes, const std::string& fileName,
                      const RegReader& reader) {
  sysvars::RegFileListener listener;
  // Shared by both callbacks, so each value is handed over with the section opened last. A section
  // is passed before any value, with its values empty.
  RegSection current;
  listener.section = [&](const sysvars::RegFileSection& section) {
    current.line = section.line;
    current.key = toUtf8(section.key);
    current.remove = section.remove;
    reader.section(current);
  };
  listener.value = [&](const sysvars::RegFileSection&, sysvars::RegFileValue& value) {
    RegValueLine line;
    line.line = value.line;
    line.name = OdString(value.name);
    line.remove = value.remove;
    line.type = value.type;
    // Moved, not copied; the reader's value callback gets a non-const line, so it may move the
    // data on as well.
    line.data = std::move(value.data);
    line.tooLarge = value.tooLarge;
    reader.value(current, line);
  };
  // The reader's words name what it read; shown here, as text from a file is.
  if (reader.unreadable)
    listener.unreadable = [&](int line, const std::string& what) {
      reader.unreadable(line, shown(what));
    };
  if (reader.warning)
    listener.warning = [&](int line, const std::string& what) {
      reader.warning(line, shown(what));
    };
  try {
    return sysvars::readRegFile(bytes, listener);
  } catch (const sysvars::RegFileError& e) {
    // Message "file:line: what"; the ":line" part is left out when the error has no line.
    Failure failure(kExitRefused, fileName + (e.line() > 0 ? ":" + std::to_string(e.line()) : "") +
                                      ": " + e.what());
    if (e.line() > 0) failure.with("line", e.line());
    throw failure.with("file", fileName);
  }
}

RegFile parseRegFile(const std::string& bytes, const std::string& fileName) {
  RegFile file;
  RegReader reader;
  reader.section = [&](const RegSection& section) { file.sections.push_back(section); };
  // Values arrive only after a section has been handed over, so each one joins the last section
  // read.
  reader.value = [&](const RegSection&, RegValueLine& value) {
    file.sections.back().values.push_back(std::move(value));
  };
  file.format = readRegFile(bytes, fileName, reader);
  return file;
}

namespace {

// Text in the code page a REGEDIT4 file is read in, or a refusal naming what holds it.
std::string narrowText(const std::wstring& text, const std::string& what) {
  std::string out;
  wchar_t bad = 0;
  // On failure, bad holds the character that cannot be written; it is shown in the form U+00XX.
  if (!sysvars::toWindows1252(text, out, bad)) {
    char code[16];
    std::snprintf(code, sizeof code, "U+%04lX", static_cast<unsigned long>(bad));
    throw Failure(kExitRefused, what + ": " + code +
                                    " has no place in Windows-1252, the code page a REGEDIT4 "
                                    "file is read in; export without --regedit4 keeps it");
  }
  return out;
}

// "@" for the key's default value. Other names are shown and clipped, for use in error messages.
std::string label(const OdString& name) {
  return name.isEmpty() ? "@" : shown(clip(toUtf8(name)));
}

std::wstring valueData(RegFormat format, const sysvars::RegistryValue& v, std::size_t column) {
  std::wstring text;
  if (v.type == kRegSz && quotable(v.data, text)) return escapeQuoted(text);
  // Bytes are read least significant first, so 0a 00 00 00 gives dword:0000000a. A dword whose
  // data is not exactly 4 bytes falls through to hex(4).
  if (v.type == kRegDword && v.data.size() == 4) {
    wchar_t buf[16];
    const unsigned long word = v.data[0] | (v.data[1] << 8) | (v.data[2] << 16) |
                               (static_cast<unsigned long>(v.data[3]) << 24);
    std::swprintf(buf, 16, L"dword:%08lx", word);
    return buf;
  }
  std::vector<unsigned char> data = v.data;
  // REGEDIT4 hex for text types holds the Windows-1252 bytes instead of UTF-16. A character
  // outside that code page throws, naming the value.
  if (format == RegFormat::kRegedit4 && isTextType(v.type)) {
    const std::string narrow = narrowText(fromUtf16(utf16FromBytes(v.data)), label(v.name));
    data.assign(narrow.begin(), narrow.end());
  }
  wchar_t type[24];
  if (v.type == kRegBinary)
    std::swprintf(type, 24, L"hex:");
  else
    std::swprintf(type, 24, L"hex(%x):", v.type);
  // The column is the width of the name, so wrapping counts from the start of the line.
  return hexLine(type, column, data);
}

}  // namespace

std::string writeRegFile(RegFormat format, const std::string& keyPath,
                         const std::vector<sysvars::RegistryValue>& values) {
  if (format == RegFormat::kRegedit4) {
    std::string out = "REGEDIT4\r\n\r\n[" +
                      narrowText(fromUtf8(keyPath).str(), "the key " + shown(keyPath)) + "]\r\n";
    for (const auto& v : values) {
      const std::wstring name = (v.name.isEmpty() ? L"@" : escapeQuoted(v.name.str())) + L"=";
      // The whole line, name included, is narrowed, so a name outside the code page also throws.
      out += narrowText(name + valueData(format, v, name.size()), label(v.name)) + "\r\n";
    }
    return out + "\r\n";
  }
  std::wstring text = kHeader5;
  text += L"\r\n\r\n[" + fromUtf8(keyPath).str() + L"]\r\n";
  for (const auto& v : values) {
    const std::wstring name = (v.name.isEmpty() ? L"@" : escapeQuoted(v.name.str())) + L"=";
    text += name + valueData(format, v, name.size()) + L"\r\n";
  }
  text += L"\r\n";
  // UTF-16LE after its byte-order mark.
  const std::vector<unsigned char> bytes = bytesFromUtf16(toUtf16(text));
  std::string out = "\xFF\xFE";
  out.append(bytes.begin(), bytes.end());
  return out;
}

std::string regValueText(const sysvars::RegistryValue& value) {
  // Column 0 keeps the value on one line, and the 5.00 form keeps text types in UTF-16.
  return toUtf8(valueData(RegFormat::kVersion5, value, 0));
}

}  // namespace tool
