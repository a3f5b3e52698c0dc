// How a command ends when it cannot do what was asked: one line for stderr and the exit
// status that tells scripts which kind of failure it was.
#pragma once

#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

namespace tool {

enum ExitStatus : int {
  kExitOk = 0,
  kExitRefused = 1,   // unknown variable, unparsable or refused value, bad input file
  kExitUsage = 2,     // the command line itself is wrong
  kExitNotSaved = 3,  // the hive, a file, stdout or stderr could not be read or written
  kExitPartial = 4,   // import --force: some values applied, others refused
};

class Failure : public std::runtime_error {
 public:
  Failure(int status, const std::string& line) : std::runtime_error(line), m_status(status) {}
  int status() const { return m_status; }

  // What a script reads beside the message with --json: "name", "value", "range", "line".
  Failure& with(const std::string& key, nlohmann::ordered_json value) {
    m_details[key] = std::move(value);
    return *this;
  }
  // The same failure said in another line, its details kept.
  Failure retold(const std::string& line) const {
    Failure f(m_status, line);
    f.m_details = m_details;
    return f;
  }
  // {"error": the line, then the details}.
  nlohmann::ordered_json toJson() const {
    nlohmann::ordered_json out = {{"error", what()}};
    for (const auto& item : m_details.items()) out[item.key()] = item.value();
    return out;
  }

 private:
  int m_status;
  nlohmann::ordered_json m_details = nlohmann::ordered_json::object();
};

}  // namespace tool
