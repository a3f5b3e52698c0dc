// How a command ends when it cannot do what was asked: one line for stderr and the exit
// status that tells scripts which kind of failure it was.
#pragma once

#include <stdexcept>
#include <string>

namespace tool {

enum ExitStatus : int {
  kExitOk = 0,
  kExitRefused = 1,   // unknown variable, unparsable or refused value, bad input file
  kExitUsage = 2,     // the command line itself is wrong
  kExitNotSaved = 3,  // the hive or a file could not be read or written
};

class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& line) : std::runtime_error(line), m_status(status) {}
  int status() const { return m_status; }

 private:
  int m_status;
};

}  // namespace tool
