#include "Shell.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "Failure.h"
#include "Text.h"
#include "Values.h"

#if defined(SYSVARS_HAVE_LIBEDIT)
#include <editline/readline.h>
#endif
#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace tool {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void onInterrupt(int) {
  gInterrupted = 1;
}

std::string trim(const std::string& text) {
  std::size_t b = text.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return text.substr(b, text.find_last_not_of(" \t\r\n") - b + 1);
}

// Lines from the terminal with editing, history and name completion where there is one;
// plain lines otherwise, echoed after their prompt so a transcript reads like a session.
class LineReader {
 public:
  explicit LineReader(const std::vector<std::string>& names)
      : m_interactive(isatty(0) && isatty(1)) {
#if defined(SYSVARS_HAVE_LIBEDIT)
    if (m_interactive) {
      s_names = &names;
      rl_readline_name = "sysvars";
      rl_attempted_completion_function = complete;
      using_history();
    }
#else
    (void)names;
#endif
  }
  ~LineReader() {
#if defined(SYSVARS_HAVE_LIBEDIT)
    if (m_interactive) {
      clear_history();
      s_names = nullptr;
    }
#endif
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool interactive() const {
    return m_interactive;
  }

  enum class Result { kLine, kCancel, kEnd };
  // names: whether Tab completes variable names at this prompt.
  Result read(const std::string& prompt, std::string& line, bool names) {
    gInterrupted = 0;
#if defined(SYSVARS_HAVE_LIBEDIT)
    if (m_interactive) {
      s_completeNames = names;
      char* text = readline(prompt.c_str());
      if (!text) return gInterrupted ? Result::kCancel : Result::kEnd;
      line = text;
      std::free(text);
      if (gInterrupted) return Result::kCancel;
      if (names && !trim(line).empty()) add_history(line.c_str());  // names, not answers
      return Result::kLine;
    }
#else
    (void)names;
#endif
    std::cout << prompt << std::flush;
    if (!std::getline(std::cin, line)) {
      if (!m_interactive) std::cout << "\n";
      return Result::kEnd;
    }
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!m_interactive) std::cout << line << "\n";
    return Result::kLine;
  }

 private:
  bool m_interactive;

#if defined(SYSVARS_HAVE_LIBEDIT)
  static inline const std::vector<std::string>* s_names = nullptr;
  static inline bool s_completeNames = false;

  static char* nextName(const char* text, int state) {
    static std::size_t index;
    if (state == 0) index = 0;
    const std::string prefix = upper(text);
    while (s_names && index < s_names->size()) {
      const std::string& candidate = (*s_names)[index++];
      if (upper(candidate).compare(0, prefix.size(), prefix) == 0) return strdup(candidate.c_str());
    }
    return nullptr;
  }
  static char** complete(const char* text, int start, int) {
    rl_attempted_completion_over = 1;  // never fall back to file names
    if (!s_completeNames || start != 0) return nullptr;
    return rl_completion_matches(text, nextName);
  }
#endif
};

int terminalWidth() {
#if !defined(_WIN32)
  winsize size{};
  if (ioctl(1, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
#endif
  return 80;
}

void listNames(const std::vector<std::string>& names, const std::string& pattern) {
  std::vector<std::string> shown;
  std::size_t widest = 0;
  for (const std::string& n : names) {
    if (!pattern.empty() && !wildcardMatch(pattern, n)) continue;
    shown.push_back(n);
    widest = std::max(widest, n.size());
  }
  if (shown.empty()) {
    std::cout << "No variable matches " << pattern << ".\n";
    return;
  }
  const std::size_t column = widest + 2;
  const std::size_t perLine =
      std::max<std::size_t>(1, static_cast<std::size_t>(terminalWidth()) / column);
  const std::size_t rows = (shown.size() + perLine - 1) / perLine;
  for (std::size_t r = 0; r < rows; ++r) {
    std::string line;
    for (std::size_t i = r; i < shown.size(); i += rows) {
      line += shown[i];
      if (i + rows < shown.size()) line += std::string(column - shown[i].size(), ' ');
    }
    std::cout << line << "\n";
  }
}

void help() {
  std::cout << "Type a variable's name to see its value and enter a new one; Enter keeps it.\n"
               "  NAME VALUE    sets NAME at once\n"
               "  ? [PATTERN]   lists the names, all or those matching, e.g. ? GRIP*\n"
               "  quit          leaves (so does Ctrl-D)\n"
               "Tab completes a name; the arrow keys recall earlier lines.\n";
}

void report(const std::exception& e) {
  std::cout.flush();
  std::cerr << e.what() << "\n";
}

}  // namespace

int shellCommand(Context& c) {
  // Only what the user sets is written; each read below opens a view of its own.
  c.host.endReadView();
  const std::vector<std::string> names = c.variables.names();
  LineReader reader(names);
#if !defined(_WIN32)
  struct sigaction action {};
  action.sa_handler = onInterrupt;  // no SA_RESTART: Ctrl-C ends the read
  sigemptyset(&action.sa_mask);
  struct sigaction previous {};
  const bool interactive = reader.interactive();
  if (interactive) sigaction(SIGINT, &action, &previous);
#endif
  if (reader.interactive())
    std::cout << "Type ? for a list of names, help for more, quit to leave.\n";

  const auto commandPrompt = [&] {
    // The host's command prompt is itself a variable.
    try {
      ReadView view(c.host);
      return shown(formatValue(*c.variables.read(c.variables.resolve("CMDLNTEXT")))) + " ";
    } catch (const Failure&) {
      return std::string("Command: ");
    }
  };

  bool unsaved = false;  // a set the hive did not take: the session ends with that status
  const auto failed = [&](const Failure& f) {
    report(f);
    unsaved = unsaved || f.status() == kExitNotSaved;
  };
  for (;;) {
    std::string line;
    const LineReader::Result got = reader.read(commandPrompt(), line, true);
    if (got == LineReader::Result::kEnd) break;
    if (got == LineReader::Result::kCancel) {
      std::cout << "*Cancel*\n";
      continue;
    }
    line = trim(line);
    if (line.empty()) continue;
    if (line[0] == '?') {
      listNames(names, trim(line.substr(1)));
      continue;
    }
    if (equalsIgnoreCase(line, "quit") || equalsIgnoreCase(line, "exit")) break;
    if (equalsIgnoreCase(line, "help")) {
      help();
      continue;
    }
    const std::size_t space = line.find_first_of(" \t");
    const std::string name = line.substr(0, space);
    const std::string given = space == std::string::npos ? "" : trim(line.substr(space));
    try {
      const VariableDescription& v = c.variables.resolve(name);
      OdResBufPtr current;
      {
        ReadView view(c.host);
        current = c.variables.read(v);
      }
      const std::string label = toUtf8(v.name);
      if (toUtf8(v.family).rfind("computed", 0) == 0) {
        std::cout << label << " = " << listingText(*current) << " (read only)\n";
        continue;
      }
      const bool text = current->restype() == OdResBufCode::kRtString;
      if (!given.empty()) {
        setFromText(c, v, text && given == "\"\"" ? "" : given);
        continue;
      }
      for (;;) {
        const std::string prompt = "Enter new value for " + label +
                                   (text ? ", or . for none <" : " <") + listingText(*current) +
                                   ">: ";
        std::string answer;
        const LineReader::Result r = reader.read(prompt, answer, false);
        if (r != LineReader::Result::kLine) {
          if (r == LineReader::Result::kCancel) std::cout << "*Cancel*\n";
          break;
        }
        if (!text) answer = trim(answer);
        if (answer.empty()) break;  // Enter keeps the value
        // "." or a pair of quotes is the empty text, as at the CAD command line.
        if (text && (answer == "." || answer == "\"\"")) answer.clear();
        try {
          setFromText(c, v, answer);
          break;
        } catch (const Failure& f) {
          failed(f);
          if (f.status() == kExitNotSaved) break;  // asking again would not help
        }
      }
    } catch (const Failure& f) {
      failed(f);
    }
  }
  if (reader.interactive()) std::cout << "\n";
#if !defined(_WIN32)
  if (interactive) sigaction(SIGINT, &previous, nullptr);
#endif
  return unsaved ? kExitNotSaved : kExitOk;
}

}  // namespace tool
