// The library's reader of registry files ("Windows Registry Editor Version 5.00" in
// UTF-16 or UTF-8, and "REGEDIT4"), for the policy files an administrator deploys.
#pragma once

#include <stdexcept>
#include <string>
#include <vector>

namespace sysvars {

struct RegFileValue {
  int line = 0;
  std::wstring name;  // empty for the key's default value ("@")
  bool remove = false;
  unsigned type = 0;
  std::vector<unsigned char> data;  // as the registry stores it (text as UTF-16LE)
};

struct RegFileSection {
  int line = 0;
  std::wstring key;  // as written
  bool remove = false;
  std::vector<RegFileValue> values;
};

// A file that is not a registry file, with the line where reading stopped.
class RegFileError : public std::runtime_error {
 public:
  RegFileError(int line, const std::string& what) : std::runtime_error(what), m_line(line) {}
  int line() const { return m_line; }

 private:
  int m_line;
};

std::vector<RegFileSection> readRegFile(const std::string& bytes);

}  // namespace sysvars
