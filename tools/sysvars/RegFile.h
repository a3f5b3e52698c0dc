// Registry files in the two forms the Windows registry editor reads and writes:
// "Windows Registry Editor Version 5.00" (UTF-16LE with a byte-order mark) and the older
// "REGEDIT4" (8-bit text).
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "registry/RegFileReader.h"
#include "sysvars/Profile.h"

namespace tool {

using sysvars::RegFormat;

struct RegValueLine {
  int line = 0;         // where the value starts
  OdString name;        // empty for the key's default value ("@")
  bool remove = false;  // "name"=-
  unsigned type = 0;
  std::vector<unsigned char> data;  // as the registry stores it (REG_SZ in UTF-16LE)
  // Data no registry keeps (above kLargestRegValue in any form): not read, data empty.
  bool tooLarge = false;
};

struct RegSection {
  int line = 0;
  std::string key;      // as written, e.g. "HKEY_CURRENT_USER\Software\..."
  bool remove = false;  // [-key]
  std::vector<RegValueLine> values;
};

struct RegFile {
  RegFormat format = RegFormat::kVersion5;
  std::vector<RegSection> sections;
};

using sysvars::kLargestRegValue;

// Reads a file in either form through the module's reader (registry/RegFileReader.h),
// with the key as UTF-8. A malformed line throws Failure "<fileName>:<line>: <what was
// expected>".
RegFile parseRegFile(const std::string& bytes, const std::string& fileName);
// The same, handing over each section as it starts (its values empty) and each value as
// it is read, so no more than one value is held at a time.
struct RegReader {
  std::function<void(const RegSection&)> section;
  std::function<void(const RegSection&, RegValueLine&)> value;
  // When set, a line that cannot be read is told here and skipped, as the editor skips
  // it (with a value over several lines, the whole value; with a key, its values too),
  // and the reading goes on. A file without the header still throws.
  std::function<void(int line, const std::string& what)> unreadable;
  // A line read as the editor reads it that a person may have meant otherwise: escapes
  // other than \\ and \" in quoted text, a value before the first [key] (ignored).
  std::function<void(int line, const std::string& what)> warning;
};
RegFormat readRegFile(const std::string& bytes, const std::string& fileName,
                      const RegReader& reader);

// The file the registry editor would export for one key: values in the given order,
// strings quoted where that keeps their bytes, everything else as dword or hex. The older
// form's text is Windows-1252: a character it cannot hold throws Failure naming the value.
std::string writeRegFile(RegFormat format, const std::string& keyPath,
                         const std::vector<sysvars::RegistryValue>& values);
// The data of one value as the 5.00 form writes it: "text", dword:0000000a or hex(..):..
std::string regValueText(const sysvars::RegistryValue& value);

}  // namespace tool
