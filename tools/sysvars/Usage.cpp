/*
 * Turns a CLI11 parse error into one line of the tool's own wording, and builds the help for a
 * named command. usageMessage first reads argv again through readWords, following the App tree the
 * way the parser does, to find the command chain and the first unknown command or option; these
 * are reported with suggestions from closeWords. Otherwise the concrete CLI11 error type is tested
 * and parts of its message, cut out with before and after, are rephrased. helpText follows the
 * same tree by command names and throws a usage Failure for a name it cannot find. Every line is
 * built by usageLine.
 */
#include "Usage.h"

#include <CLI/CLI.hpp>

#include "Failure.h"
#include "Text.h"
#include "Values.h"

namespace tool {

namespace {

// What the words of the command line name, read as the parser reads them.
struct Reading {
  std::vector<const CLI::App*> chain;  // the program, then the command, then its action
  std::string unknownCommand;          // a word where a command (or action) belongs
  std::string unknownOption;
};

// Searches from the innermost app outwards and returns the first named (non-positional) option
// that answers to the name; positional options never match.
const CLI::Option* optionNamed(const std::vector<const CLI::App*>& chain, const std::string& name) {
  for (auto app = chain.rbegin(); app != chain.rend(); ++app)  // options fall through outwards
    for (const CLI::Option* o : (*app)->get_options())
      if (o->nonpositional() && o->check_name(name)) return o;
  return nullptr;
}

std::vector<const CLI::App*> commandsOf(const CLI::App* app) {
  // The predicate accepts every subcommand, so all of them are returned.
  return app->get_subcommands([](const CLI::App*) { return true; });
}

const CLI::App* commandNamed(const CLI::App* app, const std::string& word) {
  for (const CLI::App* sub : commandsOf(app))
    if (sub->get_name() == word) return sub;
  return nullptr;
}

bool hasPositionals(const CLI::App* app) {
  for (const CLI::Option* o : app->get_options())
    if (!o->nonpositional()) return true;
  return false;
}

// Only classifies words, never checks values: it stops at the first unknown command or option, and
// otherwise the chain it returns is the deepest command named.
Reading readWords(const CLI::App& app, int argc, const char* const* argv) {
  Reading r;
  r.chain.push_back(&app);
  bool positionalsOnly = false;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    double number = 0;
    // After "--" every word is a positional or command word, even one starting with '-'.
    if (!positionalsOnly && word == "--") {
      positionalsOnly = true;
      continue;
    }
    // A word such as "-5" that parses as a number is a value, not an option; a lone "-" is an
    // ordinary word.
    if (!positionalsOnly && word.size() > 1 && word[0] == '-' && !parseNumber(word, number)) {
      const bool isLong = word.compare(0, 2, "--") == 0;
      // Long options are looked up without any "=value" part; short ones by their first two
      // characters, so "-j4" looks up "-j".
      const std::string name = isLong ? word.substr(0, word.find('=')) : word.substr(0, 2);
      const CLI::Option* o = optionNamed(r.chain, name);
      if (!o) {
        r.unknownOption = name;  // what follows may be its value: the first mistake is the one
        break;
      }
      // Its value is the next word unless it came with the option (--count=3, -j4).
      const bool joined = isLong ? name.size() < word.size() : word.size() > 2;
      // Flags expect no items and consume nothing; an option that takes a value skips the next
      // word unless the value was joined to it.
      if (o->get_items_expected_max() > 0 && !joined) ++i;
      continue;
    }
    const CLI::App* inner = r.chain.back();
    // A word naming a subcommand of the innermost app descends into it.
    if (const CLI::App* sub = commandNamed(inner, word)) {
      r.chain.push_back(sub);
      continue;
    }
    // A word where only a command can stand.
    if (r.chain.size() < 3 && !hasPositionals(inner) && !commandsOf(inner).empty()) {
      r.unknownCommand = word;
      break;
    }
  }
  return r;
}

std::string commandPath(const std::vector<const CLI::App*>& chain) {
  std::string path;
  // The program itself (chain[0]) is left out; command and action names are joined with spaces,
  // giving "" when no command was read.
  for (std::size_t i = 1; i < chain.size(); ++i) path += (i > 1 ? " " : "") + chain[i]->get_name();
  return path;
}

std::string meant(const std::string& word, const std::vector<std::string>& candidates) {
  const std::vector<std::string> near = closeWords(word, candidates);
  // Empty when no candidate is close, so the caller can append it unconditionally.
  return near.empty() ? "" : "; did you mean " + joinAlternatives(near) + "?";
}

std::vector<std::string> commandNames(const CLI::App* app) {
  std::vector<std::string> names;
  for (const CLI::App* sub : commandsOf(app)) names.push_back(sub->get_name());
  return names;
}

// The part of a parser message after "NAME: ", or before " is required" and the like.
std::string before(const std::string& text, const std::string& mark) {
  // before gives the whole text when the mark is absent, while after gives the empty string.
  const std::size_t at = text.find(mark);
  return at == std::string::npos ? text : text.substr(0, at);
}
std::string after(const std::string& text, const std::string& mark) {
  const std::size_t at = text.find(mark);
  return at == std::string::npos ? "" : text.substr(at + mark.size());
}

bool isGlobal(const CLI::App& app, const std::string& name) {
  // True for options of the program itself, whose messages then carry no command path.
  for (const CLI::Option* o : app.get_options())
    if (o->nonpositional() && o->check_name(name)) return true;
  return false;
}

}  // namespace

std::string usageLine(const std::string& command, const std::string& text) {
  const std::string where = command.empty() ? "" : " " + command;
  return "sysvars" + where + ": " + text + " (see sysvars help" + where + ")";
}

std::string usageMessage(const CLI::App& app, const CLI::Error& error, int argc,
                         const char* const* argv) {
  const Reading r = readWords(app, argc, argv);
  const CLI::App* inner = r.chain.back();
  const std::string where = commandPath(r.chain);
  // Unknown commands are reported first, with suggestions from the commands of the innermost app.
  if (!r.unknownCommand.empty())
    return usageLine(where, "unknown command " + shown(clip(r.unknownCommand)) +
                                meant(r.unknownCommand, commandNames(inner)));
  if (!r.unknownOption.empty()) {
    // Every named option in scope, in both its long and short spellings, is a candidate.
    std::vector<std::string> names;
    for (const CLI::App* a : r.chain)
      for (const CLI::Option* o : a->get_options()) {
        if (!o->nonpositional()) continue;
        for (const std::string& n : o->get_lnames()) names.push_back("--" + n);
        for (const std::string& n : o->get_snames()) names.push_back("-" + n);
      }
    std::string hint = meant(r.unknownOption, names);
    // Only tried when nothing in scope is close and a command was given.
    if (hint.empty() && r.chain.size() > 1) {
      // Meant for another command, perhaps: get --changed is dump's.
      std::vector<std::string> owners;
      std::string option;
      for (const CLI::App* other : commandsOf(&app))
        for (const CLI::Option* o : other->get_options())
          for (const std::string& n : o->get_lnames())
            if (!closeWords(r.unknownOption, {"--" + n}).empty() &&
                (option.empty() || option == "--" + n)) {
              option = "--" + n;
              owners.push_back(other->get_name());
            }
      if (!owners.empty()) hint = "; " + option + " is an option of " + joinAlternatives(owners);
    }
    return usageLine(where, "unknown option " + shown(clip(r.unknownOption)) + hint);
  }
  const std::string what = error.what();
  // The parser's kinds of mistake, each said once in the tool's words.
  if (dynamic_cast<const CLI::RequiredError*>(&error)) {
    // A required error whose message mentions a subcommand means a command or action was missing,
    // not an option.
    if (what.find("subcommand") != std::string::npos) {
      if (r.chain.size() == 1) return usageLine("", "no command given");
      return usageLine(where, joinAlternatives(commandNames(inner)) + " is missing");
    }
    return usageLine(where, before(what, " is required") + " is missing");
  }
  if (dynamic_cast<const CLI::ExtrasError*>(&error)) {
    const std::string extra = after(what, "expected: ");
    // A space in the extra text means the parser listed more than one word.
    return usageLine(where, (extra.find(' ') == std::string::npos ? "one argument too many: "
                                                                  : "arguments too many: ") +
                                shown(clip(extra)));
  }
  // Parser messages of the remaining kinds begin with the option name and a colon.
  const std::string name = before(what, ":");
  // Program-level options are reported without the command path.
  const std::string scope = isGlobal(app, name) ? "" : where;
  if (dynamic_cast<const CLI::ArgumentMismatch*>(&error)) {
    if (what.find("missing") != std::string::npos) return usageLine(scope, name + " needs a value");
    return usageLine(where, "too many values for " + name);
  }
  if (dynamic_cast<const CLI::ValidationError*>(&error)) return usageLine(scope, what);
  if (dynamic_cast<const CLI::ConversionError*>(&error)) {
    // The option name sits between "convert: " and " = ", and the value refused follows " = ".
    const std::string option = before(after(what, "convert: "), " = ");
    return usageLine(isGlobal(app, option) ? "" : where,
                     option + ": " + quoted(clip(after(what, " = "))) + " is not a valid value");
  }
  if (dynamic_cast<const CLI::ExcludesError*>(&error))
    return usageLine(where, "give " + before(what, " excludes ") + " or " +
                                after(what, " excludes ") + ", not both");
  // Any other error: the parser's message, clipped to 200 characters and made printable.
  return usageLine(where, shown(clip(what, 200)));
}

std::string helpText(const CLI::App& app, const std::vector<std::string>& words) {
  const CLI::App* chosen = &app;
  std::string path = "sysvars";
  for (const std::string& word : words) {
    const CLI::App* sub = commandNamed(chosen, word);
    if (!sub) {
      // Drops "sysvars " (8 characters) to leave the command path already walked.
      const std::string where = path == "sysvars" ? "" : path.substr(8);
      throw Failure(kExitUsage, usageLine(where, "unknown command " + shown(clip(word)) +
                                                     meant(word, commandNames(chosen))));
    }
    chosen = sub;
    path += " " + word;
  }
  // CLI11's formatter for the chosen app, titled with the full command path.
  return chosen->get_formatter()->make_help(chosen, path, CLI::AppFormatMode::Normal);
}

}  // namespace tool
