/*
 * Starts a program with fork and exec and talks to it through three pipes, or through one
 * pseudo-terminal descriptor that carries both input and output. Process keeps the child's pid,
 * its descriptors and everything read so far. pump polls the open streams and appends to m_outText
 * and m_errText. waitFor searches those texts from a mark that moves past each match. finish
 * closes input, drains both streams, then reaps the child and sets m_pid to -1, so the destructor
 * only kills a child that finish never collected. ToolTest gives each test its own folder and
 * hive, and builds each command line with --hive.
 */
#include "ToolProcess.h"

#include "drawing/OdCharConv.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

namespace {

// Nothing a test waits for takes this long; it only keeps a broken run from hanging.
constexpr int kPatienceMs = 30000;

// execv needs a null-terminated array of pointers, and here they point into argv's own strings.
// execv does no PATH search, so argv[0] must be a path. _exit rather than exit keeps a child whose
// exec failed from running the parent's exit handlers.
[[noreturn]] void execute(const std::vector<std::string>& argv) {
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  execv(args[0], args.data());
  _exit(127);
}

}  // namespace

Process::Process(const std::vector<std::string>& argv, bool pty, const std::string& outTo,
                 const std::string& errTo) {
  // The child runs on a new 40 by 100 pseudo-terminal with TERM set. The one master descriptor
  // serves as input and output, and m_err stays -1.
  if (pty) {
    int master = -1;
    winsize size{};
    size.ws_row = 40;
    size.ws_col = 100;
    m_pid = forkpty(&master, nullptr, nullptr, &size);
    if (m_pid == 0) {
      setenv("TERM", "xterm", 1);
      execute(argv);
    }
    m_master = m_in = m_out = master;
    return;
  }
  int in[2], out[2], err[2];
  if (pipe(in) || pipe(out) || pipe(err)) return;
  m_pid = fork();
  if (m_pid == 0) {
    dup2(in[0], 0);
    dup2(out[1], 1);
    dup2(err[1], 2);
    // If the child kept in[1] open, its stdin would never reach end of file.
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) close(fd);
    // A named file is opened over stdout or stderr after the pipe was put there, and so replaces
    // it. A failed open or dup exits with 126, which is distinct from exec's 127.
    for (const auto& [file, fd] : {std::make_pair(outTo, 1), std::make_pair(errTo, 2)}) {
      if (file.empty()) continue;
      const int opened = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (opened < 0 || dup2(opened, fd) < 0) _exit(126);
      close(opened);
    }
    execute(argv);
  }
  // The parent closes the child's ends, so reading out and err reaches end of file once the child
  // has let go of them.
  close(in[0]);
  close(out[1]);
  close(err[1]);
  m_in = in[1];
  m_out = out[0];
  m_err = err[0];
  signal(SIGPIPE, SIG_IGN);  // a child that stops reading must not end the test
}

// A positive m_pid means finish never reaped the child. On a terminal, m_in and m_out are the
// master itself, so only the master is closed, and only once.
Process::~Process() {
  if (m_pid > 0) {
    ::kill(m_pid, SIGKILL);
    waitpid(m_pid, nullptr, 0);
  }
  if (m_master >= 0) {
    close(m_master);
    return;
  }
  for (int fd : {m_in, m_out, m_err})
    if (fd >= 0) close(fd);
}

void Process::write(const std::string& text) {
  std::size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::write(m_in, text.data() + done, text.size() - done);
    // Stops on an error or a zero write. With SIGPIPE ignored, a child that closed its stdin gives
    // EPIPE here.
    if (n <= 0) return;
    done += static_cast<std::size_t>(n);
  }
}

void Process::closeInput() {
  // On a terminal, input and output share one descriptor, so closing input would lose the output.
  if (m_master < 0 && m_in >= 0) {
    close(m_in);
    m_in = -1;
  }
}

// Reads whatever either stream has; false when both have ended or nothing came in time.
bool Process::pump(int timeoutMs) {
  // Only streams still open are polled, and each ready stream gets one read of up to 4096 bytes
  // per call.
  pollfd fds[2];
  int count = 0;
  for (int fd : {m_out, m_err})
    if (fd >= 0) fds[count++] = {fd, POLLIN, 0};
  if (count == 0) return false;
  if (poll(fds, static_cast<nfds_t>(count), timeoutMs) <= 0) return false;
  for (int i = 0; i < count; ++i) {
    if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
    char buf[4096];
    ssize_t n = read(fds[i].fd, buf, sizeof buf);
    std::string& into = fds[i].fd == m_out ? m_outText : m_errText;
    if (n > 0) {
      into.append(buf, static_cast<std::size_t>(n));
    } else {  // the end (EIO on a terminal whose program has gone)
      // The master stays open for the destructor; only a pipe is closed here.
      if (m_master < 0) close(fds[i].fd);
      (fds[i].fd == m_out ? m_out : m_err) = -1;
    }
  }
  return true;
}

bool Process::waitFor(const std::string& text, bool fromStderr) {
  std::string& stream = fromStderr ? m_errText : m_outText;
  std::size_t& mark = fromStderr ? m_errMark : m_outMark;
  for (;;) {
    // In "ok\nok\n", waiting twice for "ok\n" matches at 0 and moves the mark to 3, then matches
    // at 3 and moves it to 6.
    std::size_t at = stream.find(text, mark);
    if (at != std::string::npos) {
      mark = at + text.size();
      return true;
    }
    if (!pump(kPatienceMs)) return false;
  }
}

bool Process::waitForEditor() {
  // Works only on a terminal: on -1, tcgetattr fails and the result is false.
  for (int waited = 0; waited < kPatienceMs; ++waited) {
    termios mode{};
    if (tcgetattr(m_master, &mode) != 0) return false;
    if (!(mode.c_lflag & ICANON)) return true;
    usleep(1000);
  }
  return false;
}

void Process::kill(int signal) {
  ::kill(m_pid, signal);
}

Outcome Process::finish() {
  // Input is closed first so that a program reading to end of input can finish.
  closeInput();
  while (pump(kPatienceMs)) {
  }
  if (m_out >= 0 || m_err >= 0) ::kill(m_pid, SIGKILL);  // silent for too long: stuck
  Outcome o;
  int status = 0;
  waitpid(m_pid, &status, 0);
  m_pid = -1;
  o.status = WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
  o.out = m_outText;
  o.err = m_errText;
  return o;
}

Outcome runProgram(const std::vector<std::string>& argv, const std::string& input,
                   const std::string& outTo, const std::string& errTo) {
  Process p(argv, false, outTo, errTo);
  p.write(input);
  return p.finish();
}

void ToolTest::SetUp() {
  // Keeps a profile or hive chosen outside the test from being used.
  unsetenv("SYSVARS_PROFILE");
  unsetenv("SYSVARS_HIVE");
  // The pid and the test name make the folder distinct across runs and tests. remove_all clears a
  // folder left over from an earlier run.
  m_dir =
      fs::temp_directory_path() / ("sysvars-tool-" + std::to_string(getpid()) + "-" +
                                   ::testing::UnitTest::GetInstance()->current_test_info()->name());
  fs::remove_all(m_dir);
  fs::create_directories(m_dir);
  m_hive = path("registry.sqlite3");
  // The machine's own policy stays out; a test that wants policy writes it here.
  setenv("SYSVARS_POLICY_DIR", path("policy").c_str(), 1);
}

void ToolTest::TearDown() {
  fs::remove_all(m_dir);
}

std::vector<std::string> ToolTest::command(const std::vector<std::string>& args) const {
  std::vector<std::string> argv = {SYSVARS_TOOL, "--hive", m_hive};
  argv.insert(argv.end(), args.begin(), args.end());
  return argv;
}

Outcome ToolTest::run(const std::vector<std::string>& args, const std::string& input) const {
  return runProgram(command(args), input);
}

std::string ToolTest::get(const std::string& name, const std::string& profile) const {
  std::vector<std::string> args = {"get", name};
  // --profile is put before the command word.
  if (!profile.empty()) args.insert(args.begin(), {"--profile", profile});
  Outcome o = run(args);
  EXPECT_EQ(o.status, 0) << o.err;
  // Drops exactly one line end. EXPECT_EQ does not stop the test, so the output is returned even
  // on failure.
  if (!o.out.empty() && o.out.back() == '\n') o.out.pop_back();
  return o.out;
}

std::string ToolTest::readFile(const std::string& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void ToolTest::writeFile(const std::string& file, const std::string& bytes) {
  std::ofstream(file, std::ios::binary) << bytes;
}

std::string utf16le(const std::string& utf8) {
  // "A" becomes FF FE 41 00, and a character above U+FFFF becomes two code units.
  std::string out = "\xFF\xFE";
  for (char16_t u : odToUtf16(odFromUtf8(utf8))) {
    out.push_back(static_cast<char>(u & 0xFF));
    out.push_back(static_cast<char>(u >> 8));
  }
  return out;
}
