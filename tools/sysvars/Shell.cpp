#include "Shell.h"

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <type_traits>

#include "Failure.h"
#include "Meanings.h"
#include "Text.h"
#include "Values.h"
#include "sysvars/Profile.h"

#if defined(SYSVARS_HAVE_LIBEDIT)
#include <dlfcn.h>
#include <editline/readline.h>
#endif
#if defined(_WIN32)
#include <io.h>
#define isatty _isatty
#else
#include <unistd.h>
#endif

namespace tool {

namespace {

volatile std::sig_atomic_t gInterrupted = 0;
extern "C" void onInterrupt(int) {
  gInterrupted = 1;
}

#if defined(SYSVARS_HAVE_LIBEDIT)
// The line editor, loaded when an interactive shell starts: no other command pays for
// loading it and the libraries it needs. Without it the shell reads plain lines.
struct LineEditor {
  decltype(&::readline) readline = nullptr;
  decltype(&::add_history) addHistory = nullptr;
  decltype(&::using_history) usingHistory = nullptr;
  decltype(&::clear_history) clearHistory = nullptr;
  decltype(&::rl_completion_matches) completionMatches = nullptr;
  decltype(&::rl_readline_name) readlineName = nullptr;
  decltype(&::rl_attempted_completion_function) attemptedCompletionFunction = nullptr;
  decltype(&::rl_completer_word_break_characters) completerWordBreakCharacters = nullptr;
  decltype(&::rl_attempted_completion_over) attemptedCompletionOver = nullptr;
  decltype(&::rl_line_buffer) lineBuffer = nullptr;

  static const LineEditor* load() {
    static const LineEditor* loaded = []() -> const LineEditor* {
      void* library = dlopen(SYSVARS_LIBEDIT_SONAME, RTLD_NOW | RTLD_LOCAL);
      if (!library) return nullptr;
      static LineEditor e;
      bool all = true;
      const auto find = [&](auto& field, const char* name) {
        field = reinterpret_cast<std::remove_reference_t<decltype(field)>>(dlsym(library, name));
        all = all && field;
      };
      find(e.readline, "readline");
      find(e.addHistory, "add_history");
      find(e.usingHistory, "using_history");
      find(e.clearHistory, "clear_history");
      find(e.completionMatches, "rl_completion_matches");
      find(e.readlineName, "rl_readline_name");
      find(e.attemptedCompletionFunction, "rl_attempted_completion_function");
      find(e.completerWordBreakCharacters, "rl_completer_word_break_characters");
      find(e.attemptedCompletionOver, "rl_attempted_completion_over");
      find(e.lineBuffer, "rl_line_buffer");
      return all ? &e : nullptr;
    }();
    return loaded;
  }
};
#endif

// Lines from the terminal with editing, history and completion of names and value words
// where there is one; plain lines otherwise, echoed after their prompt so a transcript reads
// like a session.
class LineReader {
 public:
  explicit LineReader(const Variables& variables) : m_interactive(isatty(0) && isatty(1)) {
#if defined(SYSVARS_HAVE_LIBEDIT)
    if (m_interactive) s_editor = LineEditor::load();
    if (s_editor) {
      s_variables = &variables;
      *s_editor->readlineName = "sysvars";
      *s_editor->attemptedCompletionFunction = complete;
      static char breaks[] = " \t,";  // a bit set's words are joined by commas
      *s_editor->completerWordBreakCharacters = breaks;
      s_editor->usingHistory();
    }
#else
    (void)variables;
#endif
  }
  ~LineReader() {
#if defined(SYSVARS_HAVE_LIBEDIT)
    if (s_editor) {
      s_editor->clearHistory();
      s_variables = nullptr;
    }
#endif
  }
  LineReader(const LineReader&) = delete;
  LineReader& operator=(const LineReader&) = delete;

  bool interactive() const {
    return m_interactive;
  }

  enum class Result { kLine, kCancel, kEnd };
  // answering: the variable whose new value the prompt asks for; null at the command prompt.
  Result read(const std::string& prompt, std::string& line,
              const VariableDescription* answering = nullptr) {
    const bool names = answering == nullptr;
    gInterrupted = 0;
#if defined(SYSVARS_HAVE_LIBEDIT)
    if (s_editor) {
      s_answering = answering;
      char* text = s_editor->readline(prompt.c_str());
      if (!text) return gInterrupted ? Result::kCancel : Result::kEnd;
      line = text;
      std::free(text);
      if (gInterrupted) return Result::kCancel;
      if (names && !trim(line).empty()) s_editor->addHistory(line.c_str());  // names only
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
  static inline const LineEditor* s_editor = nullptr;
  static inline const Variables* s_variables = nullptr;
  static inline const VariableDescription* s_answering = nullptr;
  static inline std::vector<std::string> s_candidates;

  static char* nextCandidate(const char* text, int state) {
    static std::size_t index;
    if (state == 0) index = 0;
    const std::string prefix = upper(text);
    while (index < s_candidates.size()) {
      const std::string& candidate = s_candidates[index++];
      if (upper(candidate).compare(0, prefix.size(), prefix) == 0) return strdup(candidate.c_str());
    }
    return nullptr;
  }
  static char** complete(const char* text, int start, int) {
    *s_editor->attemptedCompletionOver = 1;  // never fall back to file names
    if (!s_variables) return nullptr;
    const char* line = *s_editor->lineBuffer;
    s_candidates = shellCompletions(*s_variables, line ? line : "", static_cast<std::size_t>(start),
                                    s_answering);
    return s_editor->completionMatches(text, nextCandidate);
  }
#endif
};

// "? GRIP*": the names matching, each with its summary; "? OSMODE": what one variable
// means, with its words.
void listNames(const Variables& variables, const std::vector<std::string>& names,
               const std::string& pattern) {
  if (!pattern.empty() && !isPattern(pattern)) {
    const std::vector<const VariableDescription*> found = variables.find(pattern);
    if (!found.empty()) {
      std::cout << toUtf8(found.front()->name) << "\n";
      printMeaningHead(*found.front());
      printMeaningWords(*found.front());
      return;
    }
  }
  std::vector<std::string> matching;
  for (const std::string& n : names)
    if (pattern.empty() || wildcardMatch(pattern, n)) matching.push_back(n);
  if (matching.empty()) {
    std::cout << "No variable matches " << shown(pattern) << ".\n";
    return;
  }
  printSummaries(matching);
}

void help() {
  std::cout << "Type a variable's name to see its value and enter a new one; Enter keeps it.\n"
               "  NAME VALUE    sets NAME at once (a number, or the words of its meaning)\n"
               "  ? [PATTERN]   lists the names with their summaries, e.g. ? GRIP*\n"
               "  ? NAME        says what the variable means and which words it takes\n"
               "  quit          leaves (so does Ctrl-D)\n"
               "Tab completes a name and a value's words; the arrow keys recall earlier lines.\n";
}

// The values shown are the hive's now: when the change stamp says another process wrote,
// what the store cached is dropped and read again. Asking costs a look at the stamp.
class HiveValues {
 public:
  explicit HiveValues(Host& host) : m_host(host), m_stamp(sysvars::hiveChangeStamp()) {}
  void refresh() {
    const OdUInt64 now = sysvars::hiveChangeStamp();
    if (now == m_stamp) return;
    m_stamp = now;
    m_host.forgetCachedRegistryValues();
  }

 private:
  Host& m_host;
  OdUInt64 m_stamp;
};

void report(const std::exception& e) {
  std::cout.flush();
  std::cerr << e.what() << "\n";
}

}  // namespace

std::vector<std::string> shellCompletions(const Variables& variables, const std::string& line,
                                          std::size_t start, const VariableDescription* answering) {
  const std::string before = line.substr(0, std::min(start, line.size()));
  const VariableDescription* variable = answering;
  if (!variable) {
    const std::size_t first = before.find_first_not_of(" \t");
    if (first == std::string::npos) return variables.allNames();  // the name itself
    const std::size_t end = before.find_first_of(" \t", first);
    if (end == std::string::npos) return {};  // inside the name: no break there
    const auto found = variables.find(before.substr(first, end - first));
    if (found.empty()) return {};
    variable = found.front();
  }
  const sysvars::VariableMeaning* m = meaningOf(*variable);
  // Only a bit set's words join with commas; an enumeration takes one word.
  if (m && m->bitCount == 0 && before.find_last_of(",") != std::string::npos &&
      before.find_last_of(",") > before.find_last_of(" \t"))
    return {};
  return allValueWords(*variable);
}

int shellCommand(Context& c) {
  // Only what the user sets is written; each read below opens a view of its own.
  c.host.endReadView();
  c.variables.setNamesHint("? lists every name");
  const std::vector<std::string>& names = c.variables.allNames();
  LineReader reader(c.variables);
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

  HiveValues hive(c.host);
  const auto commandPrompt = [&] {
    // The host's command prompt is itself a variable.
    try {
      hive.refresh();
      ReadView view(c.host);
      const VariableDescription& prompt = c.variables.resolve("CMDLNTEXT");
      return shown(formatValue(*c.variables.read(prompt), &prompt)) + " ";
    } catch (const Failure&) {
      return std::string("Command: ");
    }
  };

  bool unsaved = false;  // a set the hive did not take: the session ends with that status
  bool refused = false;  // fed from a script, a line that failed fails the run at its end
  const auto failed = [&](const Failure& f) {
    report(f);
    unsaved = unsaved || f.status() == kExitNotSaved;
    refused = true;
  };
  for (;;) {
    std::string line;
    const LineReader::Result got = reader.read(commandPrompt(), line);
    if (got == LineReader::Result::kEnd) break;
    if (got == LineReader::Result::kCancel) {
      std::cout << "*Cancel*\n";
      continue;
    }
    line = trim(line);
    if (line.empty()) continue;
    if (line[0] == '?') {
      listNames(c.variables, names, trim(line.substr(1)));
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
        hive.refresh();  // the user may have waited at the prompt
        ReadView view(c.host);
        current = c.variables.read(v);
      }
      const std::string label = toUtf8(v.name);
      if (toUtf8(v.family).rfind("computed", 0) == 0) {
        std::cout << label << " = " << listingText(*current, &v) << " (read only)\n";
        continue;
      }
      const bool text = current->restype() == OdResBufCode::kRtString;
      if (!given.empty()) {
        setFromText(c, v, text && given == "\"\"" ? "" : given);
        continue;
      }
      for (;;) {
        const std::string prompt = "Enter new value for " + label +
                                   (text ? ", or . for none <" : " <") + listingText(*current, &v) +
                                   ">: ";
        std::string answer;
        const LineReader::Result r = reader.read(prompt, answer, &v);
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
  if (unsaved) return kExitNotSaved;
  return refused && !reader.interactive() ? kExitRefused : kExitOk;
}

}  // namespace tool
