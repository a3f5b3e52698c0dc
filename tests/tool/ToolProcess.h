// Running the built sysvars program as a person or a script would: fork and exec, no
// shell, with its standard streams on pipes (or a pseudo-terminal).
#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct Outcome {
  int status = -1;  // exit status, or minus the signal that ended it
  std::string out, err;
};

// A program that runs while the test talks to it.
class Process {
 public:
  // With pty, stdin, stdout and stderr are one pseudo-terminal (read through out()).
  // outTo / errTo: a file stdout / stderr is opened on instead (e.g. /dev/full).
  Process(const std::vector<std::string>& argv, bool pty = false, const std::string& outTo = "",
          const std::string& errTo = "");
  ~Process();
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;

  void write(const std::string& text);
  void closeInput();
  // Reads until the stream holds text (after what earlier waits consumed); false when
  // the stream ends or nothing comes for a long while. The text read is in seen().
  bool waitFor(const std::string& text, bool fromStderr = false);
  // On a terminal: waits until the program's line editor has taken the terminal (out of
  // line mode), so that keys typed now reach the editor rather than the line discipline.
  bool waitForEditor();
  const std::string& seen(bool fromStderr = false) const {
    return fromStderr ? m_errText : m_outText;
  }
  void kill(int signal);
  // Reads what is left and waits for the exit.
  Outcome finish();
  pid_t pid() const { return m_pid; }

 private:
  bool pump(int timeoutMs);

  pid_t m_pid = -1;
  int m_master = -1;  // the terminal's side, when there is one
  int m_in = -1, m_out = -1, m_err = -1;
  std::string m_outText, m_errText;
  std::size_t m_outMark = 0, m_errMark = 0;
};

Outcome runProgram(const std::vector<std::string>& argv, const std::string& input = "",
                   const std::string& outTo = "", const std::string& errTo = "");

// Each test gets its own folder and hive file; nothing of the user's profile is touched.
class ToolTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  // sysvars --hive <this test's hive> args...
  std::vector<std::string> command(const std::vector<std::string>& args) const;
  Outcome run(const std::vector<std::string>& args, const std::string& input = "") const;
  // The value as `get` prints it, without the line end; fails the test on an error.
  std::string get(const std::string& name, const std::string& profile = "") const;
  std::string path(const std::string& file) const { return (m_dir / file).string(); }
  static std::string readFile(const std::string& file);
  static void writeFile(const std::string& file, const std::string& bytes);

  std::filesystem::path m_dir;
  std::string m_hive;
};

// The 5.00 form as the Windows registry editor writes it: UTF-16LE with a byte-order mark.
std::string utf16le(const std::string& ascii);
