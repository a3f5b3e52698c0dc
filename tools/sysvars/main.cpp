// sysvars: reads, sets, resets, describes, exports, imports and watches the system
// variables of a profile, loading the module as the CAD host does.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <CLI/CLI.hpp>

#include "Commands.h"
#include "Failure.h"
#include "History.h"
#include "Host.h"
#include "Meanings.h"
#include "PolicyCommand.h"
#include "Shell.h"
#include "Text.h"
#include "Usage.h"
#include "Values.h"
#include "Variables.h"
#include "drawing/OdError.h"

#if defined(_WIN32)
#ifndef NOMINMAX
#define NOMINMAX
#endif
#define WIN32_LEAN_AND_MEAN
#include <windows.h>

#include <shellapi.h>
#endif

namespace {

// An exiting process need not free what its end frees; under the leak checker it tears
// down as usual, so that what the checker reports is a real leak.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool kTearDownAtExit = true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool kTearDownAtExit = true;
#else
constexpr bool kTearDownAtExit = false;
#endif
#else
constexpr bool kTearDownAtExit = false;
#endif

using namespace tool;

// Holds the options of every subcommand in one place. Several fields serve more than one command:
// names carries get's and reset's names, search's words, check-drawings' files and diff's one or
// two operands, while name and force are shared by set, profile and import.
struct Arguments {
  HostOptions host;
  bool json = false;
  bool noDrawing = false;
  bool radians = false;
  bool explain = false;
  std::string category;
  std::string name, value, file, store, action, target, since;
  bool all = false, regedit4 = false, force = false, dryRun = false, changed = false;
  bool stored = false;
  bool text = false;  // export in the text form
  std::vector<std::string> names;
  long count = 0;
  bool policyCheck = false;
  std::string standard;
  unsigned jobs = 0;
  bool fix = false;
  std::vector<std::string> policyFiles;
};

// An empty text means --store was not given, so no store is chosen and the variable's serving
// store decides. Any other text has already passed the option's check for registry, session or
// drawing in any case.
std::optional<Store> chosenStore(const std::string& text) {
  if (text.empty()) return std::nullopt;
  return storeFromName(text);
}

// A hive path that SQLite could read as a URI ("file:...") is made a plain relative path,
// so the name given is the file opened.
std::string hivePath(const std::string& path) {
  // The prefix is matched in any case, so "FILE:a.db" becomes "./FILE:a.db". A path shorter than
  // five characters cannot hold the prefix and is kept as given.
  if (path.size() >= 5 && equalsIgnoreCase(path.substr(0, 5), "file:")) return "./" + path;
  return path;
}

// Declared ahead so run() can hand the parsed arguments to the command table defined below it.
int dispatch(Context& c, const Arguments& a, const std::string& command,
             std::optional<Store> store);

// Starts the host, reports the hive's state, rejects a profile that does not exist, runs one
// command and saves the drawing. A Failure thrown at any step propagates to commandLine(), which
// turns it into a message and an exit status.
int run(const Arguments& a, const std::string& command) {
  HostOptions options = a.host;
  // --no-drawing is the only switch that starts the host with no drawing at all.
  options.drawing = !a.noDrawing;
  // Every command starts reading, so that one that changes nothing writes nothing: what
  // the start writes (the version variables, defaults a first read writes back) lands only
  // with a command's own change, in its transaction.
  options.readOnly = true;
  // Only get is marked as asking for the drawing; the other commands read the whole of it anyway.
  options.drawingAsked = command == "get";  // dump, describe, diff, export and sets read it all
  auto owned = std::make_unique<Host>(options);
  Host& host = *owned;
  // A drawing that could not be loaded stops every command before it starts, with the not-saved
  // status.
  if (!host.drawingProblem().empty()) throw Failure(kExitNotSaved, host.drawingProblem());
  const sysvars::HiveStatus hive = host.hive();
  // A hive the module refuses stops the tool. A hive that was salvaged or moved aside is only
  // warned about, and the command goes on.
  if (hive.refused) throw Failure(kExitNotSaved, "sysvars: " + hive.lastError);
  if (hive.salvaged)
    warn(a.json, salvageText(hive));
  else if (hive.movedAside)
    warn(a.json, hive.path + " was not a hive; it was moved to " + hive.movedTo +
                     " and a fresh one started");
  // Each note the hive gathered at start is shown once here. check reports them in its own output
  // instead.
  if (command != "check")  // check lists them itself
    for (const std::string& note : hive.notes) warn(a.json, shown(note));
  // A hive found damaged while the command runs is replaced; say so when it ends.
  struct DamageNotice {
    // The destructor runs however run() leaves, by return or by exception, and compares the hive's
    // status then with the status at start. For check, knownBefore is true and notesBefore is the
    // largest size_t, so neither the salvage text nor any note is repeated.
    bool knownBefore;
    std::size_t notesBefore;
    bool json;
    ~DamageNotice() {
      const sysvars::HiveStatus now = sysvars::hiveStatus();
      if (now.salvaged && !knownBefore) warn(json, salvageText(now));
      // Only notes added while the command ran are shown. Example: 2 notes at start and 3 at the
      // end warns the third alone.
      for (std::size_t i = notesBefore; i < now.notes.size(); ++i) warn(json, shown(now.notes[i]));
    }
  } notice{hive.salvaged || command == "check",  // check says it itself
           command == "check" ? std::size_t(-1) : hive.notes.size(), a.json};
  // A hive that did not open is not fatal: the command runs on defaults, and the warning says
  // nothing it sets will last.
  if (!hive.open)
    warn(a.json, "the hive " + hive.path + " could not be opened" +
                     (hive.lastError.empty() ? "" : " (" + hive.lastError + ")") +
                     "; values are defaults and nothing is saved");

  // A profile named that the hive does not hold is a slip to say, not an empty profile to
  // show: only a write makes one. The default profile is there for every host.
  const bool showsProfile = command == "get" || command == "dump" || command == "diff" ||
                            command == "monitor" ||
                            (command == "export" && options.drawingFile.empty());
  // This applies only to commands that display a profile's values, and only when the hive is open.
  // A missing named profile is refused, while the default profile passes even when the hive holds
  // no key for it.
  if (showsProfile && hive.open && !host.profileExisted() && !isDefaultProfile(options.profile)) {
    // The read view is ended before the throw, so the failure leaves the hive with nothing
    // written.
    host.endReadView();  // the list of profiles is the hive's, without the start's writes
    throw Failure(kExitUsage, noProfileText(options.profile));
  }

  // Text shows angles as the CAD command line does; JSON keeps the stored radians.
  useDegrees(!a.json && !a.radians);
  // variables refers to host and is declared after owned. When teardown runs, it is therefore
  // destroyed first.
  auto variables = std::make_unique<Variables>(host);
  Context c{host, *variables, a.json, a.explain};
  // The check on --store already limited the text, so only an empty text yields no store.
  const std::optional<Store> store = chosenStore(a.store);
  // Every set of the command reaches the drawing in one write, at its end.
  const int status = dispatch(c, a, command, store);
  // The drawing is saved only after dispatch returns normally. A command that throws saves nothing
  // to the drawing.
  host.saveDrawing();
  // The process ends next. The module closes the hive when it unloads at exit; taking
  // every registration and table down first would only free what the exit frees.
  host.endReadView();
  // Releasing both pointers skips their destructors, so the exit, not the tool, frees the host and
  // the tables. Under the leak checker both are destroyed normally.
  if (!kTearDownAtExit) {
    owned.release();
    variables.release();
  }
  return status;
}

// Checks the command name in turn. The commands above fileStore use the --store choice as given,
// and any name not matched below, "shell" included, opens the shell.
int dispatch(Context& c, const Arguments& a, const std::string& command,
             const std::optional<Store> store) {
  if (command == "get") return getCommand(c, a.names, store);
  if (command == "set") return setCommand(c, a.name, a.value, store, a.force);
  if (command == "reset") return resetCommand(c, a.names, a.all, store);
  if (command == "describe") return describeCommand(c, a.names, a.all);
  if (command == "range") return rangeCommand(c, a.names, store);
  if (command == "list") return listCommand(c, store, a.names, a.category);
  if (command == "search") return searchCommand(c, a.names);
  // A drawing named: dump and export are about its variables.
  const std::optional<Store> fileStore = store ? store
                                         : c.host.drawingFile()
                                             ? std::optional<Store>(Store::kDrawing)
                                             : std::nullopt;
  // dump and export fall back to the drawing store when --drawing named a file and no --store was
  // given. An explicit --store always wins.
  if (command == "dump") return dumpCommand(c, fileStore, a.changed, a.names);
  if (command == "check") return checkCommand(c);
  if (command == "profiles") return profilesCommand(c);
  if (command == "profile") return profileCommand(c, a.action, a.name, a.target, a.force);
  // commandLine() fills names with one or two operands. With one, the first argument is empty and
  // the given operand is the second; with two, they are FIRST and SECOND in order.
  if (command == "diff")
    return diffCommand(c, a.names.size() > 1 ? a.names[0] : "", a.names.back(), a.stored);
  // When --drawing is given and no FILE, "-" is passed so the export goes to standard output.
  // commandLine() has already refused a missing FILE without a drawing.
  if (command == "export" && a.text)
    return exportTextCommand(c, a.file.empty() && c.host.drawingFile() ? "-" : a.file, a.all,
                             a.changed, a.force);
  if (command == "export")
    return exportCommand(c, a.file.empty() && c.host.drawingFile() ? "-" : a.file, a.regedit4,
                         a.all, a.changed, a.force);
  if (command == "import") return importCommand(c, a.file, a.force, a.dryRun);
  if (command == "monitor") return monitorCommand(c, a.names, a.count);
  if (command == "log") return logCommand(c, a.names, a.since);
  if (command == "undo") return undoCommand(c, a.names, a.since, a.dryRun, a.force);
  if (command == "check-drawings")
    return checkDrawingsCommand(c, a.standard, a.names, a.fix, a.jobs);
  // policyCheck is set only by the check action's callback. A bare "policy" shows the policy in
  // force.
  if (command == "policy")
    return a.policyCheck ? policyCheckCommand(c, a.policyFiles) : policyCommand(c);
  // Reached for "shell" and for any name not matched above. The parser admits only declared
  // subcommands, and help returns before run().
  return shellCommand(c);
}

// Output that did not all arrive (a full disk, a closed pipe) is a failed write like any
// other: status 3, said on stderr while stderr still takes it.
int checkedOutput(int status, bool json) {
  // errno is cleared so that the reason shown comes from these flushes alone, not from some
  // earlier call.
  errno = 0;
  std::cout.flush();
  // Both layers are checked: the C++ stream's state and the C stdio buffer beneath it. A write
  // error on either counts as failed output.
  const bool outFailed = !std::cout || std::fflush(stdout) != 0 || std::ferror(stdout);
  const int reason = errno;
  if (outFailed) {
    const std::string message =
        "sysvars: standard output: cannot write" +
        (reason ? " (" + std::string(std::strerror(reason)) + ")" : std::string()) +
        "; the output is incomplete";
    // The message goes to stderr in the same form the rest of the output used, JSON or plain text.
    std::cerr << (json ? jsonText({{"error", message}}) : message) << "\n";
  }
  std::cerr.flush();
  const bool errFailed = !std::cerr || std::fflush(stderr) != 0 || std::ferror(stderr);
  // A failure on either stream replaces the command's own status with 3. Example: a get that
  // returned 0 into a closed pipe exits 3.
  return outFailed || errFailed ? kExitNotSaved : status;
}

// Parses the command line, handles help and usage errors, then runs the command. It turns every
// failure into a message on stderr and an exit status.
int commandLine(int argc, char** argv) {
#if defined(_WIN32)
  // Arguments as UTF-8 whatever the code page, and UTF-8 on the console.
  std::vector<std::string> utf8Args;
  std::vector<char*> utf8Argv;
  // On Windows, argc and argv are rebuilt from the wide command line. If that call fails, the
  // narrow arguments are used as passed.
  if (LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &argc)) {
    for (int i = 0; i < argc; ++i) utf8Args.push_back(toUtf8(std::wstring(wide[i])));
    LocalFree(wide);
    // The pointers are taken only after every string has been added. A push_back that grew the
    // vector could move short strings and leave earlier pointers dangling.
    for (std::string& arg : utf8Args) utf8Argv.push_back(arg.data());
    // argv keeps its usual null entry after the last argument.
    utf8Argv.push_back(nullptr);
    argv = utf8Argv.data();
  }
  SetConsoleOutputCP(CP_UTF8);
#endif
  Arguments a;
  const char* envProfile = std::getenv("SYSVARS_PROFILE");
  // An unset or empty SYSVARS_PROFILE falls back to the default profile. --profile, parsed later,
  // overrides both.
  a.host.profile = profileKey(envProfile && *envProfile ? envProfile : kDefaultProfile);

  CLI::App app{
      "Reads and changes the system variables of a CAD profile, loading the Sysvars module "
      "as the host application does.",
      "sysvars"};
  // Fallthrough lets a global option such as --json come after the subcommand's words.
  app.fallthrough();  // global options may also follow the command
  // Exactly one top-level command is required, so the loop that reads the command's name below
  // finds a single one.
  app.require_subcommand(1);
  app.set_version_flag("--version", "sysvars 1.0.0");
  app.footer(
      "Exit status (the same for every command):\n"
      "  0  done (diff, check-drawings: no difference)\n"
      "  1  refused: unknown variable, bad, out-of-range or locked value, bad input file;\n"
      "     diff and check-drawings found differences; policy check found problems; a\n"
      "     shell fed from a file or pipe had a line that failed\n"
      "  2  wrong command line\n"
      "  3  not read or not saved: the hive, a named file or the output could not be read\n"
      "     or written (a missing file included)\n"
      "  4  import --force applied some values and refused others\n"
      "Values: whole numbers as 12, 1e3 or 0x10 (hexadecimal); switches also take on/off,\n"
      "true/false, yes/no; values with named meanings also take their words (LUNITS decimal,\n"
      "OSMODE endpoint,midpoint); angles stored in radians are shown and taken in degrees\n"
      "(45), or radians with an r (0.785r) or --radians; --json shows them in radians.\n"
      "set refuses a variable the type dictionary marks read-only; set --force overrides.\n"
      "Patterns (get, list, dump, describe, range, reset, monitor, the shell's ?): * any\n"
      "run, ? any character, # a digit, @ a letter, . any other character, [AB] [A-F] [~AB]\n"
      "one of / none of, ` escapes, ~ at the start negates, a comma separates alternatives.\n"
      "Profiles: a name below Software\\Orka\\Profiles (Laptop), or the key with \\ or /.\n"
      "Default profile: $SYSVARS_PROFILE, else Software\\Orka\\Profiles\\Default.\n"
      "Default hive: $SYSVARS_HIVE, else $XDG_CONFIG_HOME/orka/registry.sqlite3.\n"
      "sysvars help COMMAND shows a command's options.\n");
  // A global option given twice takes its last value, as in git.
  app.add_option("--hive", a.host.hive, "Hive file to use instead of the per-user default")
      ->transform([](std::string p) { return hivePath(p); })
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The transform normalises a profile name or key to its full key when the option is parsed. A
  // --profile that yields an empty key is refused after the parse.
  app.add_option(
         "--profile", a.host.profile,
         "Profile: a name below Software\\Orka\\Profiles, or its key below HKEY_CURRENT_USER")
      ->transform([](std::string k) { return profileKey(k); })
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  // The text is checked before it is stored. Example: "96" passes, "20" is out of range, and "abc"
  // is not a number.
  app.add_option("--dpi", a.host.dpi, "Screen resolution for screen-scaled defaults (96)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double dpi = 0;
            if (!parseNumber(text, dpi)) return quoted(clip(text)) + " is not a number";
            if (dpi < 24 || dpi > 1200) return shown(clip(text)) + " is out of range 24..1200";
            return "";
          },
          "24..1200"))
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--json", a.json, "Print JSON");
  app.add_flag("--no-drawing", a.noDrawing, "Start with no drawing open");
  app.add_option("--drawing", a.host.drawingFile,
                 "DXF drawing whose variables get, set, reset, dump and describe reach")
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeLast);
  app.add_flag("--radians", a.radians, "Show and take angles in radians, not degrees");

  // Adds the same --store option, with the same check, to get, set, reset, range, list and dump.
  // Every one of them writes into a.store.
  const auto storeOption = [&](CLI::App* sub, const char* what) {
    sub->add_option("--store", a.store, what)
        ->check(CLI::Validator(
            [](std::string& text) -> std::string {
              for (const char* known : {"registry", "session", "drawing"})
                if (equalsIgnoreCase(text, known)) return "";
              return quoted(clip(text)) + " is not registry, session or drawing";
            },
            "registry|session|drawing"));
  };
  CLI::App* get = app.add_subcommand("get", "Print a variable's value");
  get->add_option("NAME", a.names, "Variable names or patterns such as GRIP* or DIM[AB]*")
      ->required();
  storeOption(get, "The store to read from, for a name two stores serve");
  get->add_flag("--explain", a.explain, "Say what the value means: its words or its unit");
  CLI::App* set = app.add_subcommand("set", "Set a variable through its own setter");
  set->add_option("NAME", a.name, "Variable name")->required();
  set->add_option("VALUE", a.value, "New value (put -- before a value that starts with -)")
      ->required();
  storeOption(set, "The store to set, for a name two stores serve");
  set->add_flag("--force", a.force,
                "Set a variable the type dictionary marks read-only (for administrators)");
  CLI::App* reset = app.add_subcommand("reset", "Set a variable, or all, back to the default");
  CLI::Option* resetName =
      reset->add_option("NAME", a.names, "Variable names or patterns such as GRIP*");
  CLI::Option* resetAll = reset->add_flag("--all", a.all, "Every registry and session variable");
  // Names and --all exclude each other. Giving neither is caught after the parse, since either one
  // alone is enough.
  resetName->excludes(resetAll);
  storeOption(reset, "Only this store's variables");
  CLI::App* describe =
      app.add_subcommand("describe", "What a variable means, its store, type, default and range");
  CLI::Option* describeName =
      describe->add_option("NAME", a.names, "Variable names or patterns such as GRIP*");
  describe->add_flag("--all", a.all, "Every variable of every store")->excludes(describeName);
  CLI::App* range = app.add_subcommand("range", "The range a variable's store checks");
  range->add_option("NAME", a.names, "Variable names or patterns such as GRIP*")->required();
  storeOption(range, "The store, for a name two stores serve");
  CLI::App* list = app.add_subcommand("list", "Variable names");
  list->add_option("PATTERN", a.names, "Only the names these patterns or names select");
  storeOption(list, "Only this store's names");
  list->add_option("--category", a.category,
                   "Only the names of this category (display, selection, snapping, files, "
                   "dimensions, text, plotting, 3d, interface, drafting, editing, system)");
  CLI::App* search = app.add_subcommand(
      "search", "The variables whose name, summary, description or value words hold every WORD");
  search->add_option("WORD", a.names, "Words to look for, in any case")->required();
  CLI::App* dump = app.add_subcommand("dump", "Every variable with its value");
  dump->add_option("PATTERN", a.names, "Only the variables these patterns or names select");
  storeOption(dump, "Only this store's variables");
  // check takes no options, so it needs no local name.
  app.add_subcommand("check", "Check the hive file; a damaged one is salvaged into a fresh one");
  dump->add_flag("--changed", a.changed, "Only values that differ from their defaults");
  CLI::App* exportCmd = app.add_subcommand(
      "export", "Write the profile as a .reg file, or with --drawing a drawing standard");
  exportCmd->add_option("FILE", a.file,
                        "File to write (- for standard output, the default with --drawing)");
  CLI::Option* exportRegedit4 = exportCmd->add_flag(
      "--regedit4", a.regedit4, "The older REGEDIT4 text form (text in Windows-1252)");
  exportCmd
      ->add_flag("--text", a.text,
                 "Plain UTF-8 text, NAME value per line as set takes it (import reads it)")
      ->excludes(exportRegedit4);
  CLI::Option* exportAll = exportCmd->add_flag(
      "--all", a.all, "Every registry variable, defaults and the host's version values included");
  exportCmd->add_flag("--changed", a.changed, "Only values that differ from their defaults")
      ->excludes(exportAll);
  exportCmd->add_flag("-y,--force", a.force, "Overwrite an existing file without asking");
  CLI::App* importCmd =
      app.add_subcommand("import", "Apply a .reg file or a text file of NAME value lines");
  importCmd->add_option("FILE", a.file, "File to read (- for standard input)")->required();
  importCmd->add_flag(
      "--force", a.force,
      "Apply the values that pass even when some do not, skipping unreadable lines");
  importCmd->add_flag("--dry-run", a.dryRun, "Check every value and apply nothing");
  CLI::App* monitor = app.add_subcommand("monitor", "Print changes other processes make");
  monitor->add_option("NAME", a.names, "Only these variables, by name or pattern");
  // A whole number of 0 or more is required. Example: "1e3" passes as 1000, while "2.5" and "-1"
  // fail.
  monitor->add_option("--count", a.count, "Stop after this many changes (0: never)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double count = -1;
            if (!parseNumber(text, count) || count < 0 || count != static_cast<long>(count))
              return quoted(clip(text)) + " is not a whole number of 0 or more";
            return "";
          },
          "0 or more"));
  app.add_subcommand("profiles", "The profiles below Software\\Orka\\Profiles, with their values");
  CLI::App* profile = app.add_subcommand("profile", "Copy, rename or delete a profile");
  // profile with no action is a usage error.
  profile->require_subcommand(1);
  // copy and rename declare identical options, both writing a.name, a.target and a.force. Which
  // action ran is read back after the parse.
  for (const char* action : {"copy", "rename"}) {
    CLI::App* sub = profile->add_subcommand(action, std::string(action) == "copy"
                                                        ? "Copy a profile's values to another"
                                                        : "Move a profile's values to another key");
    sub->add_option("SOURCE", a.name, "Profile name or key")->required();
    sub->add_option("TARGET", a.target, "Profile name or key")->required();
    sub->add_flag("--force", a.force, "Replace a target profile that holds values");
  }
  CLI::App* drop = profile->add_subcommand("delete", "Delete a profile's values");
  drop->add_option("NAME", a.name, "Profile name or key")->required();
  drop->add_flag("--force", a.force, "Delete even the profile in use");
  CLI::App* diff = app.add_subcommand(
      "diff",
      "Compare two profiles, a profile and a .reg file, or two DXF drawings (exit 1 when they "
      "differ)");
  // These locals are folded into a.names once the parse is done, since diff's operands do not fit
  // one vector option.
  std::string diffFirst, diffSecond;
  diff->add_option("FIRST", diffFirst,
                   "Profile, .reg or .dxf file; alone, compared with the current profile")
      ->required();
  diff->add_option("SECOND", diffSecond, "Profile, .reg or .dxf file");
  diff->add_flag("--stored", a.stored,
                 "Compare only what each stores; without it a value not stored is its default");
  CLI::App* log = app.add_subcommand("log", "Who changed the profile's values, and when");
  log->add_option("NAME", a.names, "Only these variables (wildcards * and ? allowed)");
  log->add_option("--since", a.since, "Only changes from this time (08:00, 2026-12-13 08:00, 2h)");
  CLI::App* undo = app.add_subcommand("undo", "Put back the value a change replaced");
  undo->add_option("NAME", a.names, "The last change of these variables (wildcards allowed)");
  undo->add_option("--since", a.since, "Every change from this time (08:00, 2026-12-13, 2h)");
  undo->add_flag("--dry-run", a.dryRun, "Show what would be put back and change nothing");
  undo->add_flag("--force", a.force,
                 "Put back a value changed since without a record, or a read-only one");
  app.add_subcommand("shell", "Interactive mode, as at the CAD command line");
  CLI::App* checkDrawings = app.add_subcommand(
      "check-drawings",
      "What differs from a drawing standard in DXF drawings (exit 1 when anything does)");
  checkDrawings->add_option("--standard", a.standard, "Drawing standard: NAME value lines")
      ->required();
  checkDrawings
      ->add_option("FILE", a.names, "DXF drawings, and folders whose *.dxf files are checked")
      ->required();
  checkDrawings->add_flag("--fix", a.fix, "Set what differs, one write per drawing");
  // 0 is refused here. A missing --jobs stays 0 and is replaced after the parse by the core count.
  checkDrawings->add_option("-j,--jobs", a.jobs, "Drawings at a time (default: one per core)")
      ->check(CLI::Validator(
          [](std::string& text) -> std::string {
            double jobs = 0;
            if (!parseNumber(text, jobs) || jobs < 1 || jobs > 256 ||
                jobs != static_cast<unsigned>(jobs))
              return quoted(clip(text)) + " is not a whole number in 1..256";
            return "";
          },
          "1..256"));
  CLI::App* policy = app.add_subcommand("policy", "The administrator policy in force");
  CLI::App* policyCheck = policy->add_subcommand("check", "Check policy files; 1 on any problem");
  policyCheck->add_option("FILE", a.policyFiles, "Policy .reg files")->required();
  // The callback runs only when "policy check" itself was parsed, so it tells that action apart
  // from the bare command.
  policyCheck->callback([&] { a.policyCheck = true; });
  std::vector<std::string> helpWords;
  app.add_subcommand("help", "A command's help: sysvars help get, sysvars help profile copy")
      ->add_option("COMMAND", helpWords, "The command, and the action of profile or policy");
  // The notes at the end of the program's help are said once, there.
  for (CLI::App* sub : app.get_subcommands([](CLI::App*) { return true; })) {
    // Each subcommand and each action below it has its footer cleared. The exit-status notes then
    // appear only in the program's own help.
    sub->footer("");
    for (CLI::App* action : sub->get_subcommands([](CLI::App*) { return true; }))
      action->footer("");
  }

  // Before the parse has run, --json is known only from the words themselves.
  bool json = false;
  // Only the exact word "--json" counts; it is found anywhere among the words.
  for (int i = 1; i < argc; ++i) json = json || std::string(argv[i]) == "--json";
  // stdout is flushed first, so anything already printed comes out before the error on stderr.
  const auto error = [&](const std::string& message, int status) {
    std::cout.flush();
    if (json)
      std::cerr << jsonText({{"error", message}}) << "\n";
    else
      std::cerr << message << "\n";
    return status;
  };

  try {
    // Help and version requests are raised as exceptions and answered by the parser's own exit.
    // Any other parse error becomes a usage message with status 2.
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    return app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    return app.exit(e);
  } catch (const CLI::ParseError& e) {
    return error(usageMessage(app, e, argc, argv), kExitUsage);
  }

  std::string command;
  // Only parsed subcommands are returned, and exactly one is required, so command ends up holding
  // its name.
  for (CLI::App* sub : app.get_subcommands()) command = sub->get_name();
  if (command == "help") {
    try {
      // helpText throws Failure for a command word it does not know, which is reported with that
      // Failure's own status.
      std::cout << helpText(app, helpWords);
      return kExitOk;
    } catch (const Failure& f) {
      return error(f.what(), f.status());
    }
  }
  if (command == "profile")
    for (CLI::App* sub : profile->get_subcommands()) a.action = sub->get_name();
  if (command == "diff")
    a.names = diffSecond.empty() ? std::vector<std::string>{diffFirst}
                                 : std::vector<std::string>{diffFirst, diffSecond};
  // reset and describe need names or --all. The parser cannot require either one alone.
  if ((command == "reset" || command == "describe") && a.names.empty() && !a.all)
    return error(usageLine(command, "NAME or --all is missing"), kExitUsage);
  // Without a drawing, export has no default destination for FILE.
  if (command == "export" && a.file.empty() && a.host.drawingFile.empty())
    return error(usageLine(command, "FILE is missing; - writes to standard output"), kExitUsage);
  if (command == "check-drawings" && a.jobs == 0)
    a.jobs = std::max(1u, std::thread::hardware_concurrency());
  // A profile option whose transform gives an empty key is refused here, before the hive is
  // touched.
  if (a.host.profile.empty()) return error("sysvars: --profile must name a key", kExitUsage);
  // The shell reads lines interactively and has no JSON output, so --json is refused for it.
  if (command == "shell" && a.json)
    return error(usageLine(command, "interactive, it has no JSON form"), kExitUsage);

  try {
    // Failures arising during the run are reported as below, in the output form the user chose.
    return run(a, command);
  } catch (const Failure& caught) {
    // A command line found wrong only once the command runs points at its help as well.
    const Failure f =
        caught.status() == kExitUsage ? caught.retold(usageLine(command, caught.what())) : caught;
    std::cout.flush();
    if (a.json)
      std::cerr << jsonText(f.toJson()) << "\n";
    else
      std::cerr << f.what() << "\n";
    return f.status();
  } catch (const OdError& e) {
    // Errors from the drawing library are reported with its description, under the refused status.
    return error("sysvars: " + toUtf8(e.description()), kExitRefused);
  } catch (const std::exception& e) {
    // Any other standard exception is also reported as refused rather than ending the process
    // uncaught.
    return error("sysvars: " + std::string(e.what()), kExitRefused);
  }
}

}  // namespace

// json is scanned again because commandLine() keeps its own copy. checkedOutput() needs it to word
// an output failure in the same form.
int main(int argc, char** argv) {
  bool json = false;
  for (int i = 1; i < argc; ++i) json = json || std::string(argv[i]) == "--json";
  return checkedOutput(commandLine(argc, argv), json);
}
