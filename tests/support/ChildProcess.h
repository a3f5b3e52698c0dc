// Running a built program as a separate process (no shell): its standard output is read
// through a pipe, its exit status collected. POSIX only.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace testing_support {

struct Child {
  pid_t pid = -1;
  FILE* out = nullptr;  // the child's standard output
};

inline Child spawn(const std::vector<std::string>& args) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], 1);
    close(fds[0]);
    close(fds[1]);
    std::vector<char*> argv;
    for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  close(fds[1]);
  return {pid, fdopen(fds[0], "r")};
}

// Reads what is left of the output (into output, when given) and waits: the exit
// status, or minus the signal that ended the child.
inline int finish(Child& c, std::string* output = nullptr) {
  char line[256];
  while (c.out && std::fgets(line, sizeof line, c.out))
    if (output) *output += line;
  if (c.out) std::fclose(c.out);
  c.out = nullptr;
  int status = 0;
  waitpid(c.pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -WTERMSIG(status);
}

inline std::string run(const std::vector<std::string>& args, int* code = nullptr) {
  Child c = spawn(args);
  std::string out;
  int rc = finish(c, &out);
  if (code) *code = rc;
  return out;
}

}  // namespace testing_support
