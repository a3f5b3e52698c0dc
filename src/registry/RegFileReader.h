// The one reader of registry files ("Windows Registry Editor Version 5.00" in UTF-16 or
// UTF-8, and "REGEDIT4"), as the Windows registry editor reads them: for the policy files
// an administrator deploys and for the command-line program's import. Built as a static
// library that the module and the program both link, so neither exports it.
#pragma once

#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

namespace sysvars {

enum class RegFormat { kVersion5, kRegedit4 };

// The registry's limit for one value in its standard format, in bytes as stored.
constexpr std::size_t kLargestRegValue = 1u << 20;

struct RegFileValue {
  int line = 0;         // where the value starts
  std::wstring name;    // empty for the key's default value ("@")
  bool remove = false;  // "name"=-
  unsigned type = 0;
  std::vector<unsigned char> data;  // as the registry stores it (text as UTF-16LE)
  // Data no registry keeps (above kLargestRegValue in any form): not read, data empty.
  bool tooLarge = false;
};

struct RegFileSection {
  int line = 0;
  std::wstring key;     // as written, e.g. "HKEY_CURRENT_USER\Software\..."
  bool remove = false;  // [-key]
  std::vector<RegFileValue> values;
};

// A file that is not a registry file, with the line where reading stopped (0: the file
// as a whole).
class RegFileError : public std::runtime_error {
 public:
  RegFileError(int line, const std::string& what) : std::runtime_error(what), m_line(line) {}
  int line() const { return m_line; }

 private:
  int m_line;
};

// Each section as it starts (its values empty) and each value as it is read, so no more
// than one value is held at a time.
struct RegFileListener {
  std::function<void(const RegFileSection&)> section;
  std::function<void(const RegFileSection&, RegFileValue&)> value;
  // When set, a line that cannot be read is told here and skipped, as the editor skips
  // it (with a value over several lines, the whole value; with a key, its values too),
  // and the reading goes on. A file without the header still throws.
  std::function<void(int line, const std::string& what)> unreadable;
  // A line read as the editor reads it that a person may have meant otherwise: escapes
  // other than \\ and \" in quoted text, a value before the first [key] (ignored).
  std::function<void(int line, const std::string& what)> warning;
};

// Reads a file in either form as the registry editor reads it (BOM or none; CRLF, LF or
// CR; ; and # comments; continuation lines; text without a BOM as UTF-8 where it is valid,
// else Windows-1252). A malformed line throws RegFileError unless the listener takes it.
RegFormat readRegFile(const std::string& bytes, const RegFileListener& listener);

// Whether the bytes start as a registry file does, after any byte-order mark.
bool looksLikeRegFile(const std::string& bytes);

// Checked in place: a file of many megabytes is not decoded to find out.
bool isUtf8(const std::string& text);
// The code page a REGEDIT4 file is read in. False when a character has no byte in it;
// `bad` is then that character.
std::wstring fromWindows1252(const std::string& text);
bool toWindows1252(const std::wstring& text, std::string& out, wchar_t& bad);

}  // namespace sysvars
