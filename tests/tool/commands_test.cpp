// The sysvars program end to end on hive files: what it prints, what it refuses and
// with which status, and what it leaves in the profile.
#include <signal.h>
#include <sqlite3.h>

#include <chrono>
#include <future>
#include <map>
#include <regex>
#include <set>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace {

using nlohmann::json;

// The two values set first let the final gets show that no refusal wrote anything. Each refusal
// must be exactly one stderr line, with nothing on stdout.
TEST_F(ToolTest, RefusalsAreOneLineAndChangeNothing) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "12"}).status, 0);
  ASSERT_EQ(run({"set", "LWDISPSCALE", "0.25"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"set", "GRIPSIZE", "256"}, 1, "GRIPSIZE: 256 is out of range 1..255\n"},
      {{"set", "GRIPSIZE", "0"}, 1, "GRIPSIZE: 0 is out of range 1..255\n"},
      {{"set", "LWDISPSCALE", "2"}, 1, "LWDISPSCALE: 2 is out of range 0.1..1\n"},
      {{"set", "GRIPSIZE", "big"}, 1, "GRIPSIZE: \"big\" is not a whole number in 1..255\n"},
      // On/off words only where the variable is a switch; its own range in the refusal.
      {{"set", "GRIPSIZE", "on"}, 1, "GRIPSIZE: \"on\" is not a whole number in 1..255\n"},
      {{"set", "GRIPSIZE", "2.5"}, 1, "GRIPSIZE: \"2.5\" is not a whole number in 1..255\n"},
      {{"set", "CMDECHO", "maybe"},
       1,
       "CMDECHO: \"maybe\" is not on, off or a whole number in 0..1\n"},
      {{"set", "SRCHPATH", "C:\\x"}, 1, "SRCHPATH is read-only\n"},
      {{"set", "POLARANG", "45q"},
       1,
       "POLARANG: \"45q\" is not an angle in degrees such as 45, or in radians such as 0.5r\n"},
      {{"set", "WNDSMAIN", "1,2,3"},
       1,
       "WNDSMAIN: \"1,2,3\" is not a 2D point x,y such as 800,600\n"},
      {{"set", "LWDISPSCALE", "nan"}, 1, "LWDISPSCALE: \"nan\" is not a finite number\n"},
      {{"set", "GRIPSZE", "3"}, 1, "GRIPSZE: no such variable; did you mean GRIPSIZE or GRIPS?\n"},
      // A 16-bit setter cannot carry 40000, though the store's range would allow it.
      {{"set", "CACHEMAXTOTALSIZE", "40000"},
       1,
       "CACHEMAXTOTALSIZE: 40000 does not fit the 16-bit integer it is set through "
       "(-32768..32767)\n"},
      {{"set", "CDATE", "1"}, 1, "CDATE: computed by the host; it cannot be set\n"},
      {{"--no-drawing", "set", "ORTHOMODE", "1"},
       1,
       "ORTHOMODE: a drawing variable, and no drawing is open\n"},
      {{"get", "CELTSCALE"},
       1,
       "CELTSCALE: not kept in this drawing: no drawing file is open (--drawing FILE opens one)\n"},
      {{"get", "GRIPSIZE", "--store", "session"},
       1,
       "GRIPSIZE: not a session variable (it is a registry variable)\n"},
      {{"frobnicate"}, 2, "sysvars: unknown command frobnicate (see sysvars help)\n"},
      {{"reset"}, 2, "sysvars reset: NAME or --all is missing (see sysvars help reset)\n"},
      {{"monitor", "--count", "x"},
       2,
       "sysvars monitor: --count: \"x\" is not a whole number of 0 or more (see sysvars help "
       "monitor)\n"},
      {{"--dpi", "abc", "get", "GRIPSIZE"},
       2,
       "sysvars: --dpi: \"abc\" is not a number (see sysvars help)\n"},
      {{"--dpi", "5000", "get", "GRIPSIZE"},
       2,
       "sysvars: --dpi: 5000 is out of range 24..1200 (see sysvars help)\n"},
  };
  for (const Case& c : cases) {
    // Each case runs as its own process on the test's hive, so a refusal cannot lean on memory
    // left by an earlier one.
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  // 12 and 0.25 outlive every refused set below, including the malformed and out-of-range ones on
  // these same two variables.
  EXPECT_EQ(get("GRIPSIZE"), "12");
  EXPECT_EQ(get("LWDISPSCALE"), "0.25");
}

// A mistake in the command line is said in the tool's words, with the command or option
// most likely meant, and points at that command's help; nothing runs.
TEST_F(ToolTest, CommandLineMistakesNameWhatWasMeant) {
  // Each case must exit with status 2, print its message plus one line end on stderr, and leave
  // stdout empty. The --json case expects the message wrapped in an error object.
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{}, "sysvars: no command given (see sysvars help)"},
      {{"gte", "GRIPSIZE"}, "sysvars: unknown command gte; did you mean get? (see sysvars help)"},
      {{"--json", "--profile", "P", "dupm"},
       "{\"error\":\"sysvars: unknown command dupm; did you mean dump? (see sysvars help)\"}"},
      // An unknown option is named, not the argument the parser then found missing.
      {{"get", "--chnaged"},
       "sysvars get: unknown option --chnaged; --changed is an option of dump or export (see "
       "sysvars help get)"},
      {{"get", "--frobnicate"}, "sysvars get: unknown option --frobnicate (see sysvars help get)"},
      {{"dump", "--chnaged"},
       "sysvars dump: unknown option --chnaged; did you mean --changed? (see sysvars help dump)"},
      {{"--hives", "x", "get", "GRIPSIZE"},
       "sysvars: unknown option --hives; did you mean --hive? (see sysvars help)"},
      {{"set", "GRIPSIZE", "5", "6"},
       "sysvars set: one argument too many: 6 (see sysvars help set)"},
      {{"diff", "A", "B", "C"}, "sysvars diff: one argument too many: C (see sysvars help diff)"},
      {{"set", "GRIPSIZE"}, "sysvars set: VALUE is missing (see sysvars help set)"},
      {{"check-drawings", "x.dxf"},
       "sysvars check-drawings: --standard is missing (see sysvars help check-drawings)"},
      {{"get", "--store", "disk", "GRIPSIZE"},
       "sysvars get: --store: \"disk\" is not registry, session or drawing (see sysvars help "
       "get)"},
      {{"check-drawings", "--standard", "s", "-j", "0", "x.dxf"},
       "sysvars check-drawings: --jobs: \"0\" is not a whole number in 1..256 (see sysvars "
       "help check-drawings)"},
      {{"monitor", "--count"}, "sysvars monitor: --count needs a value (see sysvars help monitor)"},
      {{"get", "GRIPSIZE", "--hive"}, "sysvars: --hive needs a value (see sysvars help)"},
      {{"reset", "--all", "GRIPSIZE"},
       "sysvars reset: give NAME or --all, not both (see sysvars help reset)"},
      {{"profile"},
       "sysvars profile: copy, rename or delete is missing (see sysvars help profile)"},
      {{"profile", "cpy", "A", "B"},
       "sysvars profile: unknown command cpy; did you mean copy? (see sysvars help profile)"},
      // Found wrong only once the command runs: the same form.
      {{"log", "--since", "soon"},
       "sysvars log: --since: \"soon\" is not a time (08:00, 2026-12-13 08:00, or 30m, 2h, 7d "
       "back from now) (see sysvars help log)"},
      {{"help", "gte"}, "sysvars: unknown command gte; did you mean get? (see sysvars help)"},
      {{"help", "profile", "remove"},
       "sysvars profile: unknown command remove (see sysvars help profile)"},
  };
  for (const auto& [args, err] : cases) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << err;
    EXPECT_EQ(o.err, err + "\n");
    EXPECT_EQ(o.out, "");
  }
  // A value that starts with - after -- is a value, and a negative number is one anyway.
  EXPECT_EQ(run({"set", "OSMODE", "--", "-1"}).status, 0);
  // Even without --, a leading minus on a number is read as a value. get then shows the later of
  // the two sets, -2.
  EXPECT_EQ(run({"set", "OSMODE", "-2"}).status, 0);
  EXPECT_EQ(get("OSMODE"), "-2");
}

// Every command says a file it cannot read the same way, with the same status.
TEST_F(ToolTest, AMissingFileIsNotReadForEveryCommand) {
  // path("") names the test folder itself, given as the drawings to check; only the standard file
  // is missing.
  const std::string missing = path("missing.reg");
  const std::vector<std::string> commands[] = {
      {"import", missing},
      {"import", "--dry-run", missing},
      {"diff", missing},
      {"policy", "check", missing},
      {"check-drawings", "--standard", missing, path("")},
  };
  // Every command must exit with status 3 here. Its message only has to contain the path followed
  // by ": cannot read".
  for (const std::vector<std::string>& args : commands) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 3) << args[0] << ": " << o.err;
    EXPECT_NE(o.err.find(missing + ": cannot read"), std::string::npos) << o.err;
  }
}

// help COMMAND is the command's --help; the notes on values and exit status are said once,
// in the program's help.
TEST_F(ToolTest, HelpByCommand) {
  // help with no command must print the same as --help, and only this main text carries the
  // exit-status notes.
  const Outcome main = run({"help"});
  EXPECT_EQ(main.status, 0);
  EXPECT_EQ(main.out, run({"--help"}).out);
  EXPECT_NE(main.out.find("Exit status"), std::string::npos);
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"get"}, {"diff"}, {"profile", "copy"}, {"policy", "check"}}) {
    // For {"profile", "copy"} this builds "help profile copy" and "profile copy --help", which
    // must print the same text, neither with the exit-status notes.
    std::vector<std::string> help = {"help"}, flag = command;
    help.insert(help.end(), command.begin(), command.end());
    flag.push_back("--help");
    const Outcome o = run(help);
    EXPECT_EQ(o.status, 0) << command[0];
    EXPECT_EQ(o.out, run(flag).out) << command[0];
    EXPECT_EQ(o.out.find("Exit status"), std::string::npos) << o.out;
  }
  EXPECT_NE(run({"help", "diff"}).out.find("Usage: sysvars diff [OPTIONS] FIRST [SECOND]\n"),
            std::string::npos);
}

TEST_F(ToolTest, EveryFamilyRoundTripsThroughItsTextForm) {
  // Each pair is set and read back, and get must print exactly the text given. The pairs cover
  // integer, long, real, angle, text with quotes and backslashes, 3D and 2D points, and colours as
  // RGB, index, name and bylayer.
  const std::vector<std::pair<std::string, std::string>> values = {
      {"GRIPSIZE", "9"},
      {"OSMODE", "-1"},        // a long without range: any 32-bit value
      {"LWDISPSCALE", "0.1"},  // a real with range
      {"POLARANG", "45"},      // an angle, in degrees
      {"BASEFILE", "Ünïcode \"q\" \\ path.dwt"},
      {"INSPOINT", "1.5,-2,3"},
      {"WNDSMAIN", "1024,768"},
      {"COLORX", "RGB:1,2,3"},
      {"GRIPCOLOR", "200"},   // an index colour
      {"GRIPHOVER", "blue"},  // index 1..7 by name
      {"PICKBOXCOLOR", "bylayer"},
  };
  for (const auto& [name, text] : values) {
    // -- keeps a value such as -1 from being read as an option.
    Outcome o = run({"set", name, "--", text});
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
  }
  for (const auto& [name, text] : values) EXPECT_EQ(get(name), text) << name;
  // Degrees in text, radians in JSON and with --radians; a trailing r enters radians.
  EXPECT_EQ(json::parse(run({"--json", "get", "POLARANG"}).out),
            json({{"name", "POLARANG"},
                  {"store", "registry"},
                  {"resultType", 5004},
                  {"value", 0.7853981633974483},
                  {"unit", "radians"}}));
  // 45 degrees is pi/4, which is 0.7853981633974483 radians; both JSON and --radians show that
  // number.
  EXPECT_EQ(run({"--radians", "get", "POLARANG"}).out, "0.7853981633974483\n");
  // The r suffix enters pi/2 in radians, and get shows it back in degrees as 90.
  ASSERT_EQ(run({"set", "POLARANG", "1.5707963267948966r"}).status, 0);
  EXPECT_EQ(get("POLARANG"), "90");
  // Under --radians a bare 0.5 is taken as radians, so reading under --radians returns 0.5.
  ASSERT_EQ(run({"--radians", "set", "POLARANG", "0.5"}).status, 0);
  EXPECT_EQ(run({"--radians", "get", "POLARANG"}).out, "0.5\n");
  // Colours as users write them, in any case: names, an index 0..256 (0 byblock, 256
  // bylayer), r,g,b; shown as one form each, words in lower case.
  const std::vector<std::pair<std::string, std::string>> colours = {
      {"Red", "red"},
      {"7", "white"},
      {"0", "byblock"},
      {"256", "bylayer"},
      {"ByLayer", "bylayer"},
      {"BYBLOCK", "byblock"},
      {"10,20,30", "RGB:10,20,30"},
      {"rgb:1,2,3", "RGB:1,2,3"},
      {"Foreground", "foreground"},
  };
  // Each spelling must be shown in its one canonical form: 7 as white, 256 as bylayer, rgb:1,2,3
  // as RGB:1,2,3.
  for (const auto& [given, shown] : colours) {
    ASSERT_EQ(run({"set", "PICKBOXCOLOR", given}).status, 0) << given;
    EXPECT_EQ(get("PICKBOXCOLOR"), shown) << given;
  }
  // 257 is past the index range 0..256, and purple is no known name; both are refused with status
  // 1.
  EXPECT_EQ(run({"set", "PICKBOXCOLOR", "257"}).status, 1);
  EXPECT_EQ(run({"set", "PICKBOXCOLOR", "purple"}).status, 1);
  // Switches take on/off words; whole numbers may be written 1e1 or 0x10.
  const std::vector<std::pair<std::vector<std::string>, std::string>> entries = {
      {{"CMDECHO", "off"}, "0"},   {{"CMDECHO", "Yes"}, "1"},    {{"ACISHIDEMODE", "FALSE"}, "0"},
      {{"GRIPSIZE", "1e1"}, "10"}, {{"GRIPSIZE", "0x10"}, "16"}, {{"GRIPSIZE", "12.0"}, "12"},
  };
  // Whole-number forms are accepted: 1e1 is stored as 10, 0x10 as 16 and 12.0 as 12.
  for (const auto& [args, shown] : entries) {
    Outcome o = run({"set", args[0], args[1]});
    EXPECT_EQ(o.status, 0) << args[1] << ": " << o.err;
    if (args[0] != "CMDECHO") {  // a session value lasts the process
      EXPECT_EQ(get(args[0]), shown) << args[1];
    }
  }
  // An administrator overrides the read-only flag.
  EXPECT_EQ(run({"set", "SRCHPATH", "C:\\lib", "--force"}).status, 0);
  // SRCHPATH, refused as read-only without --force, now holds the new path.
  EXPECT_EQ(get("SRCHPATH"), "C:\\lib");
  // Names in any case; the catalogue's own spelling for the mixed-case ones.
  EXPECT_EQ(run({"set", "acissaveasmode", "1"}).status, 0);
  // The name was set in lower case, and get with the mixed-case spelling finds the same stored
  // value.
  EXPECT_EQ(get("AcisSaveAsMode"), "1");
}

TEST_F(ToolTest, GlobalOptionsStandBeforeOrAfterTheCommand) {
  // The first set puts --profile before the command, the second puts it after, with the
  // HKEY_CURRENT_USER root; each must land in its own profile.
  ASSERT_EQ(run({"--profile", "Software\\Orka\\Profiles\\A", "set", "GRIPSIZE", "7"}).status, 0);
  ASSERT_EQ(
      run({"set", "GRIPSIZE", "8", "--profile", "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\B"})
          .status,
      0);
  EXPECT_EQ(get("GRIPSIZE", "Software\\Orka\\Profiles\\A"), "7");
  EXPECT_EQ(get("GRIPSIZE", "Software\\Orka\\Profiles\\B"), "8");
  EXPECT_EQ(get("GRIPSIZE"), "5") << "the default profile is a third one";

  // The option order must give byte-identical output. At 144 dpi, which is 1.5 times 96, PICKBOX's
  // default of 3 scales to 4.5.
  Outcome before = run({"--json", "--dpi", "144", "get", "PICKBOX"});
  Outcome after = run({"get", "PICKBOX", "--dpi", "144", "--json"});
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(json::parse(before.out)["value"], 5) << "round(3 x 1.5)";
}

TEST_F(ToolTest, AGlobalOptionGivenTwiceTakesTheLast) {
  // The write goes to Software\B, the later --profile. A is never created, which the status-2 get
  // on A below confirms.
  ASSERT_EQ(run({"--profile", "A", "--profile", "Software\\B", "set", "GRIPSIZE", "7"}).status, 0);
  EXPECT_EQ(get("GRIPSIZE", "Software\\B"), "7");
  EXPECT_EQ(run({"--profile", "A", "get", "GRIPSIZE"}).status, 2) << "the first was not used";
  Outcome o = run({"--dpi", "96", "--dpi", "144", "get", "PICKBOX"});
  // Of --dpi 96 and --dpi 144, the later wins: 5 is 3 scaled by 1.5, while 96 would have left 3.
  EXPECT_EQ(o.out, "5\n");
}

TEST_F(ToolTest, WithJsonEveryErrorIsOneObjectOnStderr) {
  struct Case {
    std::vector<std::string> args;
    int status;
    json error;
  };
  const std::string reg = path("bad.reg");
  writeFile(reg, "REGEDIT4\r\n[HKCU\\P\\Config]\r\nGRIPSIZE=5\r\n");
  const std::string standard = path("standard.txt");
  // A standard naming an unknown variable, so check-drawings stops before reading any drawing.
  writeFile(standard, "NOSUCH 1\n");
  const Case cases[] = {
      {{"set", "GRIPSIZE", "300"},
       1,
       {{"error", "GRIPSIZE: 300 is out of range 1..255"},
        {"name", "GRIPSIZE"},
        {"value", "300"},
        {"range", "1..255"}}},
      {{"get", "GRIPSZE"},
       1,
       {{"error", "GRIPSZE: no such variable; did you mean GRIPSIZE or GRIPS?"},
        {"name", "GRIPSZE"}}},
      {{"import", reg},
       1,
       {{"error", reg + ": 1 line unreadable; nothing imported"},
        {"file", reg},
        {"problems",
         {{{"line", 3}, {"problem", "expected [key], \"name\"=value or a ; comment"}}}}}},
      {{"check-drawings", "--standard", standard, path("")},
       1,
       {{"error", standard + ": not a drawing standard (1 problem); no drawing checked"},
        {"file", standard},
        {"problems",
         {{{"line", 1},
           {"problem", "NOSUCH: no such variable (\"sysvars list\" shows every name)"}}}}}},
      {{"frobnicate"}, 2, {{"error", "sysvars: unknown command frobnicate (see sysvars help)"}}},
      {{"get", "--chnaged"},
       2,
       {{"error",
         "sysvars get: unknown option --chnaged; --changed is an option of dump or export (see "
         "sysvars help get)"}}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = c.args;
    args.insert(args.begin(), "--json");
    Outcome o = run(args);
    EXPECT_EQ(o.status, c.status) << c.args[0];
    // All of stderr must be one line that parses to the expected object, carrying fields such as
    // name, value, range or problems where the case lists them.
    ASSERT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    EXPECT_EQ(json::parse(o.err), c.error);
  }
}

// With --json what goes beside the output is JSON as well: notes and warnings are one
// object a line, and the output stays what it is.
TEST_F(ToolTest, WithJsonNotesAndWarningsAreObjectsToo) {
  // "file" is a plain file, so no hive can be created below it. The tool must still succeed, with
  // a warning.
  writeFile(path("file"), "not a folder");
  const std::string blocked = path("file") + "/registry.sqlite3";
  const std::pair<std::vector<std::string>, std::string> cases[] = {
      {{"set", "RENDERUSERLIGHTS", "0"}, "note"},
      {{"undo", "--since", "1h"}, "note"},
      {{"--hive", blocked, "get", "GRIPSIZE"}, "warning"},
  };
  // Each case must exit 0 and write one stderr line holding an object with the single key note or
  // warning. Its stdout must still parse as JSON.
  for (const auto& [args, kind] : cases) {
    std::vector<std::string> withJson = args;
    withJson.insert(withJson.begin(), "--json");
    const Outcome o = run(withJson);
    EXPECT_EQ(o.status, 0) << o.err;
    ASSERT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    const json said = json::parse(o.err);
    EXPECT_EQ(said.size(), 1u) << said;
    EXPECT_TRUE(said.contains(kind)) << said;
    EXPECT_NO_THROW(json::parse(o.out)) << o.out;
  }
}

TEST_F(ToolTest, WithNoDrawingADocumentVariableHasNoValueAndListingsGoOn) {
  // With --no-drawing, a document variable reads as an empty line with status 0, and the reason
  // goes to stderr.
  Outcome o = run({"--no-drawing", "get", "CMDECHO"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out, "\n");
  EXPECT_EQ(o.err, "CMDECHO: no value: no drawing is open\n");
  o = run({"--no-drawing", "--json", "get", "CMDECHO"});
  EXPECT_EQ(o.status, 0);
  // In JSON the value is null and the reason is in noValue.
  EXPECT_EQ(json::parse(o.out)["value"], nullptr);
  EXPECT_EQ(json::parse(o.out)["noValue"], "no drawing is open");

  o = run({"--no-drawing", "dump"});
  EXPECT_EQ(o.status, 0) << o.err;
  // The dump lists the valueless variable as a comment line and goes on with the others, such as
  // GRIPSIZE at its default.
  EXPECT_NE(o.out.find("\n# CMDECHO (no value: no drawing is open)\n"), std::string::npos);
  EXPECT_NE(o.out.find("\nGRIPSIZE 5\n"), std::string::npos);
  Outcome j = run({"--no-drawing", "--json", "dump"});
  EXPECT_EQ(j.status, 0);
  // Each text line holds one variable, so the JSON array's length must equal the number of text
  // lines.
  EXPECT_EQ(json::parse(j.out).size(),
            static_cast<std::size_t>(std::count(o.out.begin(), o.out.end(), '\n')))
      << "text and JSON show the same variables";

  // Drawing variables this drawing library lacks are in neither form.
  o = run({"dump", "--store", "drawing"});
  // The same count check for the drawing store.
  j = run({"--json", "dump", "--store", "drawing"});
  EXPECT_EQ(json::parse(j.out).size(),
            static_cast<std::size_t>(std::count(o.out.begin(), o.out.end(), '\n')));
}

TEST_F(ToolTest, JsonValues) {
  // Gives BASEFILE a stored value, x.dwt, for its case below.
  ASSERT_EQ(run({"set", "BASEFILE", "x.dwt"}).status, 0);
  struct Case {
    const char* name;
    json expected;
  };
  const Case cases[] = {
      // The unit of the value as stored, where it has one.
      {"GRIPSIZE",
       {{"name", "GRIPSIZE"},
        {"store", "registry"},
        {"resultType", 5003},
        {"value", 5},
        {"unit", "pixels"}}},
      {"BASEFILE",
       {{"name", "BASEFILE"},
        {"store", "registry"},
        {"resultType", 5005},
        {"value", "x.dwt"},
        {"unit", "path"}}},
      {"WNDSMAIN",
       {{"name", "WNDSMAIN"},
        {"store", "registry"},
        {"resultType", 5002},
        {"value", {800, 600}},
        {"unit", "pixels"}}},
      {"COLORX",
       {{"name", "COLORX"},
        {"store", "registry"},
        {"resultType", 5011},
        {"value", {{"method", "byColor"}, {"r", 255}, {"g", 0}, {"b", 0}}}}},
      {"GFCLR1",
       {{"name", "GFCLR1"},
        {"store", "session"},
        {"resultType", 5011},
        {"value", {{"method", "byACI"}, {"index", 5}}}}},
      {"HPCOLOR",
       {{"name", "HPCOLOR"},
        {"store", "session"},
        {"resultType", 5011},
        {"value", {{"method", "none"}}}}},
      // Served by the session store; its registry twin is reached by naming the store.
      {"RENDERUSERLIGHTS",
       {{"name", "RENDERUSERLIGHTS"}, {"store", "session"}, {"resultType", 5003}, {"value", 0}}},
  };
  // --json after the name must print exactly the expected object. Colours come out as objects
  // keyed by method: byColor with r, g, b; byACI with an index; or none.
  for (const Case& c : cases) {
    Outcome o = run({"get", c.name, "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json::parse(o.out), c.expected) << c.name;
  }
  // RENDERUSERLIGHTS reads 0 from the session store, while its registry twin, reached with --store
  // registry, holds 1.
  EXPECT_EQ(
      json::parse(run({"get", "RENDERUSERLIGHTS", "--store", "registry", "--json"}).out)["value"],
      1);
}

TEST_F(ToolTest, DescribeAllAsJsonHasOneObjectPerVariableAndStore) {
  // describe --all --json must be one array with an object for each variable in each store, every
  // object having exactly these eighteen keys.
  Outcome o = run({"describe", "--all", "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const json all = json::parse(o.out);
  ASSERT_TRUE(all.is_array());
  const std::set<std::string> keys = {"name",       "store",   "scope",       "family",   "flags",
                                      "resultType", "accepts", "default",     "min",      "max",
                                      "typeDict",   "summary", "description", "category", "unit",
                                      "values",     "bits",    "defaultWords"};
  std::map<std::string, int> perStore;
  // The key is the name and store together, since one name, such as RENDERUSERLIGHTS, has an entry
  // in both the session and the registry store.
  std::map<std::pair<std::string, std::string>, json> byName;
  for (const json& v : all) {
    std::set<std::string> has;
    for (const auto& item : v.items()) has.insert(item.key());
    // An object with a key missing or an extra key fails here, before it is counted.
    ASSERT_EQ(has, keys) << v.dump();
    ++perStore[v["store"]];
    byName[{v["name"], v["store"]}] = v;
  }
  // The counts are exact for the registry and session stores; the drawing store only has a lower
  // bound.
  EXPECT_EQ(perStore["registry"], 521);
  EXPECT_EQ(perStore["session"], 195);
  EXPECT_GT(perStore["drawing"], 250);
  const auto at = [&](const std::string& name, const std::string& store) {
    return byName[{name, store}];
  };

  const json grip = at("GRIPSIZE", "registry");
  // Scope is null in the registry store; session entries carry document or process.
  EXPECT_EQ(grip["scope"], nullptr);
  EXPECT_EQ(grip["resultType"], 5003);
  // GRIPSIZE accepts its own 16-bit type 5003 and the boolean 290. Its type record repeats the
  // range 1..255 as reals, with flags 32.
  EXPECT_EQ(grip["accepts"], json({5003, 290}));
  EXPECT_EQ(grip["default"], 5);
  EXPECT_EQ(grip["min"], 1);
  EXPECT_EQ(grip["max"], 255);
  EXPECT_EQ(
      grip["typeDict"],
      json({{"resultType", 5003}, {"flags", 32}, {"mark", true}, {"min", 1.0}, {"max", 255.0}}));

  EXPECT_EQ(at("RENDERUSERLIGHTS", "session")["scope"], "document");
  EXPECT_EQ(at("RENDERUSERLIGHTS", "registry")["default"], 1);
  EXPECT_EQ(at("CMDECHO", "session")["scope"], "process");
  EXPECT_EQ(at("LWDISPSCALE", "registry")["min"], 0.1);
  EXPECT_EQ(at("OSMODE", "registry")["min"], nullptr);
  EXPECT_EQ(at("COLORX", "registry")["default"],
            json({{"method", "byColor"}, {"r", 255}, {"g", 0}, {"b", 0}}));
  EXPECT_EQ(at("GFCLR2", "session")["default"], json({{"method", "byACI"}, {"index", 2}}));
  EXPECT_EQ(at("HPCOLOR", "session")["default"], json({{"method", "none"}}));
  EXPECT_EQ(at("SCREENPOS", "registry")["default"], json({640, 480, 0}));
  EXPECT_EQ(at("BASEFILE", "registry")["default"], "orka.dwt");
  EXPECT_EQ(at("CMDLNTEXT", "registry")["default"], nullptr) << "host-supplied";
  EXPECT_EQ(at("LASTSCRIPTFILENAME", "registry")["typeDict"], nullptr);

  const json ortho = at("ORTHOMODE", "drawing");
  // In this listing a drawing variable has no resultType, accepts nothing and has no default, yet
  // its type record still gives 5003.
  EXPECT_EQ(ortho["resultType"], nullptr);
  EXPECT_EQ(ortho["accepts"], json::array());
  EXPECT_EQ(ortho["default"], nullptr);
  EXPECT_EQ(ortho["typeDict"]["resultType"], 5003);

  // Defaults are those of the display in use.
  const json scaled = json::parse(run({"--dpi", "144", "describe", "GRIPSIZE", "--json"}).out);
  // The default of 5 at 144 dpi is 5 times 1.5, which is 7.5, described as 8.
  EXPECT_EQ(scaled["default"], 8);

  // One shape for get and describe: one name, one object; patterns and --all, an array.
  // A name two stores serve is described by the store get reads, the other beside it.
  const json both = json::parse(run({"--json", "describe", "RENDERUSERLIGHTS"}).out);
  // One name gives one object, described through the store get reads. alsoIn holds exactly one
  // entry, the other store.
  ASSERT_TRUE(both.is_object()) << both;
  EXPECT_EQ(both["store"], json::parse(run({"--json", "get", "RENDERUSERLIGHTS"}).out)["store"]);
  ASSERT_EQ(both["alsoIn"].size(), 1u);
  EXPECT_NE(both["alsoIn"][0]["store"], both["store"]);
  // A pattern, or two names, gives an array, for get as for describe.
  EXPECT_TRUE(json::parse(run({"--json", "get", "GRIP*"}).out).is_array());
  EXPECT_TRUE(json::parse(run({"--json", "get", "GRIPSIZE", "PICKBOX"}).out).is_array());
}

TEST_F(ToolTest, DescribeRangeListAndDumpInText) {
  // The name is given in lower case. Each expected line must appear somewhere in the description,
  // in any order.
  Outcome describe = run({"describe", "gripsize"});
  ASSERT_EQ(describe.status, 0);
  for (const char* line :
       {"GRIPSIZE\n",
        "  store        registry, profile key "
        "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Default\\Config\n",
        "  family       short or on/off\n", "  accepts      5003 (16-bit integer), 290 (boolean)\n",
        "  Size of grip boxes\n", "  category     display\n", "  unit         pixels\n",
        "  default      5 pixels\n", "  range        1..255\n",
        "  type record  5003 (16-bit integer), range 1..255, flags 32 (kSysvarInRegistry), mark "
        "true\n"})
    EXPECT_NE(describe.out.find(line), std::string::npos) << line << describe.out;
  EXPECT_NE(run({"describe", "RENDERUSERLIGHTS"}).out.find("store        session, document scope"),
            std::string::npos);

  // range prints the bounds, "none" where there are none, and for a drawing variable the bounds
  // from its type dictionary.
  EXPECT_EQ(run({"range", "GRIPSIZE"}).out, "1..255\n");
  EXPECT_EQ(run({"range", "OSMODE"}).out, "none\n");
  EXPECT_EQ(run({"range", "ORTHOMODE"}).out, "0..1 (type dictionary)\n");

  const std::string registry = run({"list", "--store", "registry"}).out;
  EXPECT_EQ(std::count(registry.begin(), registry.end(), '\n'), 521);
  // rfind at position 0 checks that the listing begins with this name; the leading digit sorts it
  // before names that start with a letter.
  EXPECT_EQ(registry.rfind("3DORBITCTRSPHERESIZE\n", 0), 0u) << "sorted by name";

  // An empty string is a valid value, and the dump must show it as two quotes.
  ASSERT_EQ(run({"set", "BASEFILE", ""}).status, 0);
  Outcome dump = run({"dump", "--store", "registry"});
  ASSERT_EQ(dump.status, 0);
  // Still 521 lines: one per registry variable, whether stored or at its default.
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 521);
  EXPECT_NE(dump.out.find("\nGRIPSIZE 5\n"), std::string::npos);
  EXPECT_NE(dump.out.find("\nBASEFILE \"\"\n"), std::string::npos) << "text is quoted";
  EXPECT_NE(run({"dump", "--store", "drawing"}).out.find("ORTHOMODE 0\n"), std::string::npos);
}

TEST_F(ToolTest, ResetTakesTheStoresOwnRoadBackToDefaults) {
  // Two registry values and the registry twin of a session variable are changed, so a full reset
  // can be checked on each kind.
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  ASSERT_EQ(run({"set", "PICKBOX", "7"}).status, 0);
  ASSERT_EQ(run({"set", "RENDERUSERLIGHTS", "0", "--store", "registry"}).status, 0);

  EXPECT_EQ(run({"reset", "GRIPSIZE"}).status, 0);
  EXPECT_EQ(get("GRIPSIZE"), "5");
  EXPECT_EQ(get("PICKBOX"), "7") << "only the variable named";

  // A reset at 144 dpi stores that display's default, 8, which a get at the default resolution
  // reads back unchanged.
  EXPECT_EQ(run({"--dpi", "144", "reset", "GRIPSIZE"}).status, 0);
  EXPECT_EQ(get("GRIPSIZE"), "8") << "the default of the display in use";

  Outcome all = run({"reset", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  // 709 matches 521 registry plus 195 session variables, which is 716, less the 7 version
  // variables.
  EXPECT_EQ(all.out, "Reset 709 values\n") << "all but the 7 version variables";
  EXPECT_EQ(get("GRIPSIZE"), "5");
  EXPECT_EQ(get("PICKBOX"), "3");
  Outcome twin = run({"get", "RENDERUSERLIGHTS", "--store", "registry"});
  EXPECT_EQ(twin.out, "1\n") << "the registry twin of a session variable is reset too";

  // ORTHOMODE is a drawing variable, and resetting it is refused with status 1.
  EXPECT_EQ(run({"reset", "ORTHOMODE"}).status, 1);

  // The version variables stay as a started host sets them, not as placeholders.
  all = run({"--json", "reset", "--all"});
  ASSERT_EQ(all.status, 0) << all.err;
  // The JSON form lists each value reset as an object with a name, and _VERNUM must not be among
  // them.
  for (const json& entry : json::parse(all.out))
    EXPECT_NE(entry["name"], "_VERNUM") << "not among the values reset";
  EXPECT_EQ(get("_VERNUM"), "19.220.0.I.VC11.x86.RF84");
  EXPECT_EQ(get("ORKAVER"), "19");
}

// Every stored value and the history's length, as another connection reads them.
std::string hiveContents(const std::string& hive) {
  // A separate read-only connection sees only what the tool committed. ORDER BY 1 sorts the value
  // rows and the history-count row together, so two snapshots compare as plain text.
  sqlite3* db = nullptr;
  std::string out;
  if (sqlite3_open_v2(hive.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK)
    sqlite3_exec(
        db,
        "SELECT path_fold || '|' || name_fold || '|' || type || '|' || hex(data) FROM reg_values"
        " UNION ALL SELECT 'history ' || count(*) FROM reg_history ORDER BY 1",
        [](void* text, int, char** row, char**) {
          *static_cast<std::string*>(text) += std::string(row[0] ? row[0] : "") + "\n";
          // Returning 0 lets sqlite3_exec go on through every row. A null cell becomes an empty
          // line.
          return 0;
        },
        &out, nullptr);
  // Also runs when opening failed, releasing the handle sqlite3_open_v2 returns even then; on that
  // path out stays empty.
  sqlite3_close(db);
  return out;
}

// Another process holds the hive's write lock for a while: a reset of everything gives up
// within the busy limit and writes nothing then or later, and says so.
TEST_F(ToolTest, ResetAllUnderAnotherProcesssLockWritesNothing) {
  // Three sets leave three history rows, which the snapshot must show.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"GRIPSIZE", "9"}, {"PICKBOX", "7"}, {"CURSORSIZE", "20"}})
    ASSERT_EQ(run({"set", name, value}).status, 0);
  const std::string before = hiveContents(m_hive);
  ASSERT_NE(before.find("history 3\n"), std::string::npos) << before;

  constexpr auto kLockHeld = std::chrono::seconds(4);
  std::promise<bool> locked;
  // On its own connection, the helper thread takes the write lock with BEGIN IMMEDIATE and reports
  // through the promise whether it succeeded. It holds the lock for 4 seconds, then rolls back,
  // writing nothing.
  std::thread holder([&] {
    sqlite3* db = nullptr;
    sqlite3_open(m_hive.c_str(), &db);
    const bool ok = sqlite3_exec(db, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) == SQLITE_OK;
    locked.set_value(ok);
    std::this_thread::sleep_for(kLockHeld);
    sqlite3_exec(db, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  });
  // Blocking on the future makes the reset below start only once the lock is held, or known to
  // have failed.
  const bool holding = locked.get_future().get();
  // The 20 ms busy limit goes into this process's environment, which the child inherits through
  // execv. It is unset before any later run.
  setenv("SYSVARS_HIVE_BUSY_MS", "20", 1);
  const auto start = std::chrono::steady_clock::now();
  Outcome o = run({"reset", "--all"});
  const auto took = std::chrono::steady_clock::now() - start;
  unsetenv("SYSVARS_HIVE_BUSY_MS");
  // Joined before the ASSERT, which can return early: a std::thread still joinable when destroyed
  // ends the program.
  holder.join();
  ASSERT_TRUE(holding);

  // The refusal is status 3, with nothing on stdout and a message naming the hive.
  EXPECT_EQ(o.status, 3) << o.out;
  EXPECT_EQ(o.out, "");
  EXPECT_NE(o.err.find("reset: not saved: the hive " + m_hive + " could not start a transaction"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("; nothing reset\n"), std::string::npos) << o.err;
  // Finishing in under 2 seconds, half the time the lock is held, shows the reset gave up at its
  // busy limit and did not wait for the lock.
  EXPECT_LT(took, kLockHeld / 2) << "waited for the lock beyond the busy limit";
  // The values and the history count are unchanged, and GRIPSIZE still reads 9 once the lock is
  // gone.
  EXPECT_TRUE(hiveContents(m_hive) == before) << "the hive changed";
  EXPECT_EQ(get("GRIPSIZE"), "9");
}

TEST_F(ToolTest, AValueTheHiveDidNotTakeIsNotReportedAsSaved) {
  // A hive path below a file cannot be opened: every write fails.
  const std::string blocked = path("file") + "/registry.sqlite3";
  writeFile(path("file"), "not a folder");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "GRIPSIZE", "8"},
                                               {"reset", "GRIPSIZE"},
                                               {"reset", "--all"}}) {
    // The blocked path is given directly, because command would name the test's own hive.
    std::vector<std::string> argv = {SYSVARS_TOOL, "--hive", blocked};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome o = runProgram(argv);
    // set, a single reset and reset --all alike must exit 3 and say the value was not saved,
    // naming the hive.
    EXPECT_EQ(o.status, 3) << args[0];
    EXPECT_NE(o.err.find(": not saved: the hive " + blocked), std::string::npos) << o.err;
  }
}

TEST_F(ToolTest, ReadingNeverWritesTheHive) {
  // A set and an export create a real hive and a .reg file for the dry-run import, so the snapshot
  // is of actual contents.
  ASSERT_EQ(run({"set", "GRIPSIZE", "8"}).status, 0);
  const std::string reg = path("profile.reg");
  ASSERT_EQ(run({"export", reg}).status, 0);
  const std::string before = readFile(m_hive);
  ASSERT_FALSE(before.empty());
  const std::vector<std::vector<std::string>> reads = {
      {"get", "GRIPSIZE"},
      {"--dpi", "192", "get", "PICKBOX"},
      {"dump"},
      {"--json", "dump"},
      {"list"},
      {"describe", "GRIPSIZE"},
      {"describe", "--all"},
      {"range", "PICKBOX"},
      {"export", "-"},
      {"export", path("again.reg")},
      {"import", reg, "--dry-run"},
      {"profiles"},
      {"--json", "profiles"},
  };
  for (const auto& args : reads) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << args[0] << ": " << o.err;
    // args[1 % args.size()] is the second argument when there is one and the first otherwise: for
    // {"dump"} the index is 1 % 1 = 0.
    EXPECT_TRUE(readFile(m_hive) == before) << args[0] << " " << args[1 % args.size()];
  }
  // This session only reads names, empty lines and quit; the hive's bytes must stay identical.
  Outcome o = run({"shell"}, "PICKBOX\n\nAPERTURE\n\nquit\n");
  EXPECT_EQ(o.status, 0);
  EXPECT_TRUE(readFile(m_hive) == before) << "the shell's reads";
  // monitor runs live. Once its banner is on stderr it gets SIGINT, must exit 0, and must have
  // left the hive untouched.
  Process monitor(command({"monitor"}));
  ASSERT_TRUE(monitor.waitFor("Ctrl-C stops.\n", true)) << monitor.seen(true);
  monitor.kill(SIGINT);
  EXPECT_EQ(monitor.finish().status, 0);
  EXPECT_TRUE(readFile(m_hive) == before) << "monitor";

  // The values read are the ones a host would see, at the resolution given.
  EXPECT_EQ(run({"--dpi", "192", "get", "PICKBOX"}).out, "6\n");
  // At 192 dpi, PICKBOX's default of 3 doubles to 6. A get at the default resolution still reads
  // 3, so the scaled value was shown but not stored.
  EXPECT_EQ(get("PICKBOX"), "3") << "the screen-scaled default was not stored";
  // An export holds what the profile holds; --all adds every default.
  o = run({"export", path("after.reg")});
  // A plain export writes only what the profile holds, so it must not report 521 values. With
  // --all every registry default goes out, which is 521.
  EXPECT_EQ(o.out.find("Exported 521"), std::string::npos) << o.out;
  o = run({"export", path("all.reg"), "--all"});
  EXPECT_NE(o.out.find("Exported 521 values"), std::string::npos) << o.out;
  EXPECT_TRUE(readFile(m_hive) == before) << "export --all";

  // The shell still saves what is set in it.
  o = run({"shell"}, "PICKBOX\n9\nquit\n");
  // A value given in the shell is saved: PICKBOX then reads 9.
  EXPECT_EQ(get("PICKBOX"), "9") << o.err;
}

// A dump reads the defaults of a profile that holds none without their getters: each
// value must come out as from a profile that holds every default.
TEST_F(ToolTest, AFreshProfileDumpsAsOneHoldingEveryDefault) {
  // The clock's variables move between the two dumps.
  const std::set<std::string> clock = {"CDATE",   "DATE",       "TDCREATE", "TDUPDATE",
                                       "TDINDWG", "TDUSRTIMER", "MILLISECS"};
  // Keys each dump line by its first word, the variable's name, and drops the clock variables, so
  // two dumps compare as maps.
  const auto byName = [&](const std::string& text) {
    std::map<std::string, std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) {
      const std::string name = line.substr(0, line.find(' '));
      if (!clock.count(name)) lines[name] = line;
    }
    return lines;
  };
  // Same keying for the JSON objects, by their name field.
  const auto jsonByName = [&](const std::string& text) {
    std::map<std::string, json> entries;
    for (const json& e : json::parse(text))
      if (!clock.count(e["name"].get<std::string>())) entries[e["name"]] = e;
    return entries;
  };
  // These dumps read a profile that holds nothing yet.
  const auto text = byName(run({"dump"}).out);
  const auto asJson = jsonByName(run({"--json", "dump"}).out);
  EXPECT_NE(run({"--dpi", "192", "dump"}).out.find("\nPICKBOX 6\n"), std::string::npos)
      << "the default at the screen's scale";
  // reset --all stores every default. The dumps taken afterwards must then match the fresh ones
  // line for line and object for object.
  ASSERT_EQ(run({"reset", "--all"}).status, 0);
  EXPECT_EQ(byName(run({"dump"}).out), text);
  EXPECT_EQ(jsonByName(run({"--json", "dump"}).out), asJson);
  // At least 521 names compared, one per registry variable.
  EXPECT_GE(text.size(), 521u);
}

// Commands that change nothing leave a profile that is not there, or was deleted, away:
// the version values a start writes stay out of the hive.
TEST_F(ToolTest, CommandsThatChangeNothingBringNoProfileBack) {
  // Gone is made by a set and then deleted; Never is never made.
  const std::string gone = "Software\\Orka\\Profiles\\Gone";
  const std::string never = "Software\\Orka\\Profiles\\Never";
  ASSERT_EQ(run({"--profile", gone, "set", "GRIPSIZE", "9"}).status, 0);
  ASSERT_EQ(run({"profile", "delete", gone}).status, 0);
  const std::string policy = path("office.reg");
  // A policy file that has only the REGEDIT4 header and holds no values.
  writeFile(policy, "REGEDIT4\r\n");
  const std::string before = readFile(m_hive);
  struct Case {
    std::vector<std::string> args;
    int deleted, missing;  // the status on each profile
  };
  const Case cases[] = {
      {{"undo", "--dry-run"}, 0, 1},  // the deleted one has changes to undo
      {{"policy"}, 0, 0},
      {{"policy", "check", policy}, 0, 0},
      {{"check"}, 0, 0},
  };
  // Each command runs once on each profile. Only undo --dry-run differs: 0 on the deleted profile,
  // 1 on the one never made. No run may change the hive's bytes.
  for (const Case& c : cases)
    for (const std::string& profile : {gone, never}) {
      std::vector<std::string> args = {"--profile", profile};
      args.insert(args.end(), c.args.begin(), c.args.end());
      Outcome o = run(args);
      EXPECT_EQ(o.status, profile == gone ? c.deleted : c.missing) << c.args[0] << ": " << o.err;
      EXPECT_TRUE(readFile(m_hive) == before) << c.args[0] << " wrote into " << profile;
    }
  const std::string profiles = run({"profiles"}).out;
  // Neither profile turns up in the listing afterwards.
  EXPECT_EQ(profiles.find("Gone"), std::string::npos) << profiles;
  EXPECT_EQ(profiles.find("Never"), std::string::npos) << profiles;
}

// A command refused, or one that changes no stored value, leaves every profile as it was:
// what its start wrote goes with it.
TEST_F(ToolTest, RefusedCommandsWriteNothing) {
  ASSERT_EQ(run({"--profile", "Work", "set", "GRIPSIZE", "9"}).status, 0);
  const std::string bad = path("bad.reg");
  // dword:000003e7 is 999, past GRIPSIZE's 1..255, so importing this file is refused with status
  // 1.
  writeFile(bad,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\X\\Config]\r\n"
            "\"GRIPSIZE\"=dword:000003e7\r\n");
  std::string before = readFile(m_hive);
  struct Case {
    std::vector<std::string> args;
    std::string environmentProfile;
    int status;
  };
  const Case cases[] = {
      {{"profile", "rename", "Main", "Default"}, "", 2},  // the default profile is not stored
      {{"profile", "delete", "X"}, "X", 2},
      {{"profile", "copy", "Work", "Default"}, "", 0},  // the start left Default empty: copied
      {{"set", "GRIPSIZE", "999"}, "", 1},
      {{"--profile", "New", "set", "GRIPSIZE", "999"}, "", 1},
      {{"--profile", "New", "reset", "NOSUCHVARIABLE"}, "", 1},
      {{"--profile", "New", "import", bad}, "", 1},
      {{"--profile", "New", "set", "CMDECHO", "0"}, "", 0},  // a session variable
  };
  for (const Case& c : cases) {
    // SYSVARS_PROFILE is set only for the case that names it and is cleared right after, so no
    // other case inherits it.
    if (!c.environmentProfile.empty()) setenv("SYSVARS_PROFILE", c.environmentProfile.c_str(), 1);
    const Outcome o = run(c.args);
    unsetenv("SYSVARS_PROFILE");
    // args[size - 2], such as delete or GRIPSIZE, labels the case in failure messages.
    EXPECT_EQ(o.status, c.status) << c.args[c.args.size() - 2] << ": " << o.err;
    // A profile command that succeeded did write, so the snapshot is taken again and the
    // comparison skipped.
    if (c.status == 0 && c.args[0] == "profile") {  // it did change the hive
      before = readFile(m_hive);
      continue;
    }
    EXPECT_TRUE(readFile(m_hive) == before) << c.args[c.args.size() - 2] << " wrote the hive";
  }
  // Only Default (in use, filled by the copy from Work) and Work are listed, with 7 values each;
  // no New appears.
  EXPECT_EQ(run({"profiles"}).out,
            "Software\\Orka\\Profiles\\Default (in use)  7 values\n"
            "Software\\Orka\\Profiles\\Work              7 values\n");
}

// A profile is named by its short name below Software\Orka\Profiles, its key with either
// separator and with or without the root, or its Config key as describe prints it. One
// that is not in the hive is a mistake for every command but a write, which makes it.
TEST_F(ToolTest, ProfilesAreNamedAsPeopleWriteThem) {
  ASSERT_EQ(run({"--profile", "Laptop", "set", "GRIPSIZE", "9"}).status, 0);
  // Six spellings of one profile: the short name in either case, the key with backslashes or
  // slashes, and the Config key with HKEY_CURRENT_USER or HKCU, even with a trailing slash.
  for (const std::string name :
       {"Laptop", "laptop", "Software\\Orka\\Profiles\\Laptop", "Software/Orka/Profiles/Laptop",
        "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Laptop\\Config",
        "HKCU/Software/Orka/Profiles/Laptop/Config/"}) {
    // Each spelling is tried three ways: as --profile, through SYSVARS_PROFILE, and as an operand
    // of diff against Laptop, where status 0 means no difference.
    EXPECT_EQ(get("GRIPSIZE", name), "9") << name;
    setenv("SYSVARS_PROFILE", name.c_str(), 1);
    EXPECT_EQ(get("GRIPSIZE"), "9") << "$SYSVARS_PROFILE " << name;
    unsetenv("SYSVARS_PROFILE");
    const Outcome o = run({"diff", name, "Laptop"});
    EXPECT_EQ(o.status, 0) << name << ": " << o.out << o.err;
  }
  const std::string before = readFile(m_hive);
  // Home does not exist, and each of these commands must fail on it the same way.
  const std::vector<std::string> missing[] = {
      {"--profile", "Home", "get", "GRIPSIZE"},
      {"--profile", "Home", "dump"},
      {"--profile", "Software/Orka/Profiles/Home", "export", "-"},
      {"diff", "Home"},
      {"diff", "Laptop", "HKCU\\Software\\Orka\\Profiles\\Home\\Config"},
      {"profile", "copy", "Home", "Desk"},
      {"profile", "delete", "Home"},
  };
  for (const std::vector<std::string>& args : missing) {
    const Outcome o = run(args);
    EXPECT_EQ(o.status, 2) << args[1] << " " << args[2];
    // The command word is args[2] when --profile leads, as in {"--profile", "Home", "get", ...},
    // and args[0] otherwise. Both the message and the help hint name it.
    const std::string command = args[0] == "--profile" ? args[2] : args[0];
    EXPECT_EQ(o.err, "sysvars " + command +
                         ": no profile Home; profiles: Default, Laptop (see sysvars help " +
                         command + ")\n")
        << args[1] << " " << args[2];
    // None of the failed commands may have written the hive.
    EXPECT_TRUE(readFile(m_hive) == before) << args[1] << " " << args[2] << " wrote the hive";
  }
  // Copying to a name not yet present creates it, here written with forward slashes.
  ASSERT_EQ(run({"profile", "copy", "Laptop", "Software/Orka/Profiles/Desk"}).status, 0);
  EXPECT_EQ(get("GRIPSIZE", "Desk"), "9");
  // The JSON error lists the profiles as they now stand, Desk included.
  EXPECT_EQ(json::parse(run({"--json", "--profile", "Home", "get", "GRIPSIZE"}).err),
            json({{"error",
                   "sysvars get: no profile Home; profiles: Default, Desk, Laptop (see sysvars "
                   "help get)"}}));
}

// A hive file named by --hive or $SYSVARS_HIVE that is no database at all is one of the
// user's own files: refused and left as it is. A damaged hive is still moved aside.
TEST_F(ToolTest, ANamedFileThatIsNoDatabaseIsLeftAlone) {
  const std::string notes = path("notes.txt");
  writeFile(notes, "buy milk\n");
  // Both ways of naming the hive, --hive and SYSVARS_HIVE, are tried with a read, a write and
  // check. Each time: status 3, a message saying the file is left, and its text unchanged.
  for (const bool byEnvironment : {false, true})
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"get", "GRIPSIZE"}, {"set", "GRIPSIZE", "9"}, {"check"}}) {
      std::vector<std::string> argv = {SYSVARS_TOOL};
      if (byEnvironment)
        setenv("SYSVARS_HIVE", notes.c_str(), 1);
      else
        argv.insert(argv.end(), {"--hive", notes});
      argv.insert(argv.end(), args.begin(), args.end());
      const Outcome o = runProgram(argv);
      // Cleared after each run so that the --hive pass is not affected.
      unsetenv("SYSVARS_HIVE");
      EXPECT_EQ(o.status, 3) << args[0];
      EXPECT_EQ(o.err,
                "sysvars: " + notes + " is not a hive (not a SQLite database); left as it is\n");
      EXPECT_EQ(readFile(notes), "buy milk\n");
    }
  // No file in the folder may start with "notes.txt.", so the file was not moved aside under
  // another name.
  for (const auto& entry : std::filesystem::directory_iterator(m_dir))
    EXPECT_EQ(entry.path().filename().string().rfind("notes.txt.", 0), std::string::npos)
        << entry.path();

  // A 4096-byte file: the 16-byte SQLite header, then filler. It looks like a database but is
  // damaged, so it is moved aside to a .corrupt- name and a fresh hive takes the write.
  writeFile(m_hive, std::string("SQLite format 3\0", 16) + std::string(4080, 'x'));
  const Outcome o = run({"set", "GRIPSIZE", "9"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find(m_hive + " was not a hive; it was moved to " + m_hive + ".corrupt-"),
            std::string::npos)
      << o.err;
  EXPECT_EQ(get("GRIPSIZE"), "9");
}

// check reads in the read-only view, yet a damaged hive is salvaged at once (here the
// history's page is damaged; the values are whole).
TEST_F(ToolTest, CheckSalvagesADamagedHive) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  sqlite3* db = nullptr;
  int page = 0, pageSize = 0;
  ASSERT_EQ(sqlite3_open(m_hive.c_str(), &db), SQLITE_OK);
  // The callback stores the root page number of reg_history. The comma expression assigns, then
  // returns 0 so the query carries on.
  sqlite3_exec(
      db, "SELECT rootpage FROM sqlite_master WHERE name = 'reg_history'",
      [](void* out, int, char** row, char**) {
        return *static_cast<int*>(out) = std::atoi(row[0]), 0;
      },
      &page, nullptr);
  // Same pattern for the page size.
  sqlite3_exec(
      db, "PRAGMA page_size",
      [](void* out, int, char** row, char**) {
        return *static_cast<int*>(out) = std::atoi(row[0]), 0;
      },
      &pageSize, nullptr);
  sqlite3_close(db);
  // Page 1 holds the header and the schema; a later page damages only the history table.
  ASSERT_GT(page, 1);
  std::string bytes = readFile(m_hive);
  ASSERT_GE(bytes.size(), static_cast<std::size_t>(page) * pageSize);
  // Pages are numbered from 1, so page p starts at (p - 1) * pageSize: page 3 of 4096-byte pages
  // begins at byte 8192. Its first four bytes are overwritten.
  bytes.replace(static_cast<std::size_t>(page - 1) * pageSize, 4, "\xff\xff\xff\xff");
  writeFile(m_hive, bytes);

  Outcome o = run({"check"});
  // The first check salvages and exits 3. The second finds the hive whole, and the value set
  // earlier survives.
  EXPECT_EQ(o.status, 3) << o.err;
  EXPECT_NE(o.out.find("Salvaged: the hive " + m_hive + " was damaged"), std::string::npos)
      << o.out;
  EXPECT_EQ(run({"check"}).out, "The hive " + m_hive + " is whole\n");
  EXPECT_EQ(get("GRIPSIZE"), "9");
}

TEST_F(ToolTest, WhatDiffersFromTheDefaultsAndBetweenProfiles) {
  const std::string other = "Software\\Orka\\Profiles\\Other";
  // Default gets GRIPSIZE 9, POLARANG 30 and PICKBOX 3; Other gets only GRIPSIZE 7 and PICKBOX 4.
  for (const auto& [name, value] : std::vector<std::pair<std::string, std::string>>{
           {"GRIPSIZE", "9"}, {"POLARANG", "30"}, {"PICKBOX", "3"}})
    ASSERT_EQ(run({"set", name, value}).status, 0);
  ASSERT_EQ(run({"--profile", other, "set", "GRIPSIZE", "7"}).status, 0);
  ASSERT_EQ(run({"--profile", other, "set", "PICKBOX", "4"}).status, 0);

  // --changed: against the defaults at the resolution in use.
  std::string out = run({"dump", "--changed", "--store", "registry"}).out;
  // GRIPSIZE 9 is listed, directly followed by the next changed registry variable in name order,
  // and POLARANG 30 appears as well.
  EXPECT_NE(out.find("GRIPSIZE 9\nORKAVER"), std::string::npos) << out;
  EXPECT_NE(out.find("\nPOLARANG 30\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("PICKBOX"), std::string::npos) << "3 is the default at 96 dpi";
  out = run({"--dpi", "192", "dump", "--changed", "--store", "registry"}).out;
  EXPECT_NE(out.find("\nPICKBOX 3\n"), std::string::npos) << "6 is the default at 192 dpi";
  const std::string seat = path("seat.reg");
  // The REGEDIT4 export with --changed writes GRIPSIZE as a dword of 9 and leaves out PICKBOX,
  // which is at its default.
  ASSERT_EQ(run({"export", seat, "--changed", "--regedit4"}).status, 0);
  EXPECT_NE(readFile(seat).find("\"GRIPSIZE\"=dword:00000009"), std::string::npos);
  EXPECT_EQ(readFile(seat).find("PICKBOX"), std::string::npos);

  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out;
  };
  // Values in effect: one not stored is its default (POLARANG 90, PICKBOX 3).
  const Case cases[] = {
      {{"diff", other}, 1, "~ GRIPSIZE 9 -> 7\n~ PICKBOX 3 -> 4\n~ POLARANG 30 -> 90\n"},
      {{"diff", other, "Software\\Orka\\Profiles\\Default"},
       1,
       "~ GRIPSIZE 7 -> 9\n~ PICKBOX 4 -> 3\n~ POLARANG 90 -> 30\n"},
      {{"diff", seat}, 0, ""},  // the seat file leaves PICKBOX out: at its default
      {{"--profile", other, "diff", other}, 0, ""},
      {{"diff", other, "--stored"}, 1, "~ GRIPSIZE 9 -> 7\n~ PICKBOX 3 -> 4\n- POLARANG 30\n"},
      {{"diff", seat, "--stored"}, 1, "- PICKBOX 3\n"},
  };
  // Plain diff compares values in effect, so an unstored value counts as its default: 90 for
  // Other's POLARANG. Status 1 means a difference. --stored compares stored values only, and "-"
  // marks one held only on the first side.
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args.back() << ": " << o.err;
    EXPECT_EQ(o.out, c.out) << c.args.back();
  }
  const json j = json::parse(run({"--json", "diff", other}).out);
  EXPECT_EQ(j["same"], false);
  // The first change in JSON is GRIPSIZE, from 9 to 7, as numbers.
  EXPECT_EQ(j["changed"][0], json({{"name", "GRIPSIZE"}, {"from", 9}, {"to", 7}}));
  // POLARANG goes from 30 to 90 degrees, given in JSON as pi/6, 0.5235987755982988, to pi/2,
  // 1.5707963267948966.
  EXPECT_EQ(j.at("changed").at(2),
            json({{"name", "POLARANG"}, {"from", 0.5235987755982988}, {"to", 1.5707963267948966}}))
      << "radians in JSON";

  // Every value stored, at its default or not, is the same in effect as none stored.
  ASSERT_EQ(run({"--profile", "Full", "reset", "--all"}).status, 0);
  // After reset --all, Full holds every default, while Bare holds only its one set. In effect they
  // differ only in GRIPSIZE, 4 against 6.
  ASSERT_EQ(run({"--profile", "Full", "set", "GRIPSIZE", "4"}).status, 0);
  ASSERT_EQ(run({"--profile", "Bare", "set", "GRIPSIZE", "6"}).status, 0);
  Outcome o = run({"diff", "Full", "Bare"});
  EXPECT_EQ(o.status, 1) << o.err;
  EXPECT_EQ(o.out, "~ GRIPSIZE 4 -> 6\n");
  o = run({"diff", "Full", "Bare", "--stored"});
  // With --stored, each default held only by Full shows as removed, FILEDIA among them.
  EXPECT_NE(o.out.find("\n- FILEDIA 1\n"), std::string::npos) << o.out.substr(0, 200);

  // A value no variable owns has no default to equal: --changed hands it on.
  ASSERT_EQ(runProgram({SYSVARS_HIVE_WRITER, m_hive, "Software\\Orka\\Profiles\\Default", "setraw",
                        "ThirdPartySetting", "5"})
                .status,
            0);
  // ThirdPartySetting was stored by SYSVARS_HIVE_WRITER and belongs to no variable. --changed
  // exports it as dword 5, while PICKBOX stays out.
  ASSERT_EQ(run({"export", seat, "--changed", "--regedit4", "-y"}).status, 0);
  EXPECT_NE(readFile(seat).find("\"ThirdPartySetting\"=dword:00000005"), std::string::npos)
      << readFile(seat);
  EXPECT_EQ(readFile(seat).find("PICKBOX"), std::string::npos);
}

TEST_F(ToolTest, ProfilesAreCopiedRenamedAndDeletedWhole) {
  const std::string a = "Software\\Orka\\Profiles\\A", b = "Software\\Orka\\Profiles\\B",
                    c = "Software\\Orka\\Profiles\\C";
  ASSERT_EQ(run({"--profile", a, "set", "GRIPSIZE", "11"}).status, 0);
  ASSERT_EQ(run({"--profile", b, "set", "GRIPSIZE", "12"}).status, 0);  // and 6 version values
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"profiles"}, 0, a + "  7 values\n" + b + "  7 values\n", ""},
      {{"profile", "copy", a, c}, 0, "Copied " + a + " to " + c + " (7 values)\n", ""},
      // The profile in use (the default one) stays out of the hive: nothing was set in it.
      {{"profiles"}, 0, a + "  7 values\n" + b + "  7 values\n" + c + "  7 values\n", ""},
      {{"profile", "copy", a, b},
       1,
       "",
       b + ": the profile exists (7 values); --force replaces it\n"},
      {{"profile", "rename", c, b, "--force"},
       0,
       "Renamed " + c + " to " + b + " (7 values, replacing 7)\n",
       ""},

      {{"profile", "delete", c},
       2,
       "",
       "sysvars profile: no profile C; profiles: A, B, Default (see sysvars help profile)\n"},
      {{"profile", "copy", "Software\\Nothing", c},
       2,
       "",
       "sysvars profile: no profile Software\\Nothing; profiles: A, B, Default (see sysvars help "
       "profile)\n"},
  };
  // The cases depend on each other in order. C is copied from A, copying onto B is refused without
  // --force, C is renamed over B, and C then no longer exists.
  for (const Case& k : cases) {
    Outcome o = run(k.args);
    EXPECT_EQ(o.status, k.status) << k.args[1] << " " << k.args[2];
    EXPECT_EQ(o.out, k.out);
    EXPECT_EQ(o.err, k.err);
  }
  // B holds A's 11, carried by the copy to C and then the rename.
  EXPECT_EQ(get("GRIPSIZE", b), "11") << "b now holds a's values";
  EXPECT_EQ(json::parse(run({"--json", "profiles"}).out),
            json::array({{{"profile", a}, {"values", 7}, {"current", false}},
                         {{"profile", b}, {"values", 7}, {"current", false}}}))
      << "the renamed profile's key is gone";
  // A and B now match, so diff reports no difference.
  EXPECT_EQ(run({"diff", a, b}).status, 0);

  // The profile in use, however it was chosen, is deleted only when forced.
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  // Deleting the profile in use is refused whatever the spelling: Default with no --profile, or a
  // short name against a full key either way round.
  const std::vector<std::string> inUse[] = {{"profile", "delete", "Default"},
                                            {"--profile", "A", "profile", "delete", a},
                                            {"--profile", a, "profile", "delete", "A"}};
  for (const std::vector<std::string>& args : inUse) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 1) << args.back();
    EXPECT_EQ(o.err, args.back() + ": the profile in use; --force deletes it anyway\n");
  }
  // Choosing the profile through SYSVARS_PROFILE is refused the same way until --force.
  setenv("SYSVARS_PROFILE", a.c_str(), 1);
  Outcome o = run({"profile", "delete", a});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, a + ": the profile in use; --force deletes it anyway\n");
  o = run({"profile", "delete", a, "--force"});
  unsetenv("SYSVARS_PROFILE");
  EXPECT_EQ(o.status, 0) << o.err;
  // Default, filled by the set above, is deleted with --force, leaving only B.
  ASSERT_EQ(run({"profile", "delete", "Default", "--force"}).status, 0);
  EXPECT_EQ(run({"profiles"}).out, b + "  7 values\n") << "a deleted profile leaves no key behind";
  o = run({"--profile", a, "get", "GRIPSIZE"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.err, "sysvars get: no profile A; profiles: B, Default (see sysvars help get)\n");

  // A key that holds more than the profile's values stays when they go.
  ASSERT_EQ(run({"--profile", b + "\\Nested", "set", "GRIPSIZE", "3"}).status, 0);
  // Deleting B removes its values but keeps its key, which has Nested below it; Nested still reads
  // 3.
  ASSERT_EQ(run({"profile", "delete", b}).status, 0);
  EXPECT_EQ(get("GRIPSIZE", b + "\\Nested"), "3");
  EXPECT_EQ(run({"profiles"}).out,
            "No profiles below HKEY_CURRENT_USER\\Software\\Orka\\Profiles\n")
      << "the key with another below it is no profile";
}

TEST_F(ToolTest, PatternsAndSeveralNamesSelectVariables) {
  // GRIPSIZE 8 differs from its default of 5, so outputs show a stored value.
  ASSERT_EQ(run({"set", "GRIPSIZE", "8"}).status, 0);
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string out, err;
  };
  const Case cases[] = {
      {{"get", "GRIPSIZE"}, 0, "8\n", ""},
      {{"get", "gripsize", "PICKBOX"}, 0, "GRIPSIZE 8\nPICKBOX 3\n", ""},
      // Plain names alone come out in the list's order too, whatever order they are given in.
      {{"get", "PICKBOX", "gripsize"}, 0, "GRIPSIZE 8\nPICKBOX 3\n", ""},
      {{"list", "_VERNUM", "orkaver"}, 0, "ORKAVER\n_VERNUM\n", ""},
      {{"get", "GRIPS?ZE,PICKBOX"}, 0, "GRIPSIZE 8\nPICKBOX 3\n", ""},
      {{"list", "GRIPS*"}, 0, "GRIPS\nGRIPSIZE\n", ""},
      {{"list", "_VER*", "ORKAVER"}, 0, "ORKAVER\n_VERNUM\n", ""},
      {{"dump", "GRIP[SB]*", "--store", "registry"},
       0,
       "GRIPBLOCK 0\nGRIPBYKEYBOARD 0\nGRIPS 1\nGRIPSIZE 8\n",
       ""},
      {{"list", "ZZZ*"}, 1, "", "ZZZ*: no variable matches\n"},
      {{"get", "GRIPSZE", "PICKBOX"},
       1,
       "",
       "GRIPSZE: no such variable; did you mean GRIPSIZE or GRIPS?\n"},
  };
  // ? stands for one character, * for any run, [SB] for one of two letters, and a comma separates
  // names in one argument. Several names print NAME VALUE lines in list order, and one unknown
  // name fails the whole command.
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[1];
    EXPECT_EQ(o.out, c.out) << c.args[1];
    EXPECT_EQ(o.err, c.err) << c.args[1];
  }
  const json j = json::parse(run({"--json", "get", "GRIPSIZE", "PICKBOX"}).out);
  // Two names give a JSON array in list order, with PICKBOX second.
  ASSERT_EQ(j.size(), 2u);
  EXPECT_EQ(j[1]["name"], "PICKBOX");

  // reset and describe take what get takes.
  Outcome o = run({"describe", "GRIPS?ZE", "PICKBOX"});
  // describe separates the descriptions with a blank line, GRIPSIZE first.
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("GRIPSIZE\n", 0), 0u) << o.out;
  EXPECT_NE(o.out.find("\n\nPICKBOX\n"), std::string::npos) << o.out;
  EXPECT_EQ(json::parse(run({"--json", "describe", "GRIPS*"}).out).size(), 2u);
  ASSERT_EQ(run({"set", "GRIPBLOCK", "1"}).status, 0);
  ASSERT_EQ(run({"set", "PICKBOX", "9"}).status, 0);
  // GRIP[SB]* matches GRIPBLOCK, GRIPBYKEYBOARD, GRIPS and GRIPSIZE, hence 4 values reset. PICKBOX
  // keeps its 9.
  o = run({"reset", "GRIP[SB]*"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "Reset 4 values\n");
  EXPECT_EQ(run({"get", "GRIP*BLOCK,GRIPSIZE", "PICKBOX"}).out,
            "GRIPBLOCK 0\nGRIPSIZE 5\nPICKBOX 9\n");
  o = run({"range", "GRIPS*", "PICKBOX"});
  // With several variables selected, range prefixes each line with its name.
  EXPECT_EQ(o.out, "GRIPS 0..1\nGRIPSIZE 1..255\nPICKBOX 0..50\n") << o.err;
  EXPECT_EQ(json::parse(run({"--json", "range", "GRIPSIZE,PICKBOX"}).out).size(), 2u);
  // Each selecting command refuses a pattern that matches nothing, with status 1 and the same
  // message.
  for (const char* command : {"reset", "describe", "range"}) {
    o = run({command, "ZZZ*"});
    EXPECT_EQ(o.status, 1) << command;
    EXPECT_EQ(o.err, "ZZZ*: no variable matches\n") << command;
  }
}

TEST_F(ToolTest, MonitorPrintsWhatOtherProcessesChange) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "5"}).status, 0);  // the profile exists before watching
  ASSERT_EQ(run({"set", "PICKBOX", "3"}).status, 0);
  // Watches two names and exits by itself after 2 changes. Its banner on stderr marks the point
  // from which changes are seen.
  Process monitor(command({"monitor", "GRIPSIZE", "PICKBOX", "--count", "2"}));
  ASSERT_TRUE(monitor.waitFor("Ctrl-C stops.\n", true)) << monitor.seen(true);
  ASSERT_EQ(run({"set", "GRIPSIZE", "11"}).status, 0);
  ASSERT_EQ(run({"set", "OSMODE", "7"}).status, 0);  // not watched
  ASSERT_EQ(run({"set", "PICKBOX", "4"}).status, 0);
  // finish returns once the monitor has printed its two changes and exited; OSMODE's change is not
  // among them.
  Outcome o = monitor.finish();
  EXPECT_EQ(o.status, 0);
  // Each change names the process that made it, from the hive's history.
  EXPECT_TRUE(std::regex_match(o.out, std::regex("GRIPSIZE 11  by sysvars \\(pid [0-9]+\\)\n"
                                                 "PICKBOX 4  by sysvars \\(pid [0-9]+\\)\n")))
      << o.out;

  // A pattern selects too: the GRIPSIZE change is skipped, and the one line counted is OSMODE's.
  Process byPattern(command({"monitor", "OSM*", "--count", "1"}));
  ASSERT_TRUE(byPattern.waitFor("Ctrl-C stops.\n", true)) << byPattern.seen(true);
  ASSERT_EQ(run({"set", "GRIPSIZE", "12"}).status, 0);
  ASSERT_EQ(run({"set", "OSMODE", "8"}).status, 0);
  o = byPattern.finish();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.rfind("OSMODE 8", 0), 0u) << o.out;

  ASSERT_EQ(run({"set", "WNDSMAIN", "1,2"}).status, 0);
  Process watcher(command({"monitor", "--json", "--count", "1"}));
  // With --json the banner is an object on stderr naming the watched Config key and the hive; its
  // closing "}\n" ends the wait.
  ASSERT_TRUE(watcher.waitFor("}\n", true));
  EXPECT_EQ(json::parse(watcher.seen(true)),
            json({{"watching", "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Default\\Config"},
                  {"hive", m_hive}}));
  ASSERT_EQ(run({"set", "WNDSMAIN", "10,20"}).status, 0);
  // The one event is the whole stdout. writer, pid and cause are checked and removed before the
  // rest is compared.
  json event = json::parse(watcher.finish().out);
  EXPECT_EQ(event["writer"], "sysvars");
  EXPECT_TRUE(event["pid"].is_number_integer());
  EXPECT_EQ(event["cause"], "set");
  for (const char* key : {"writer", "pid", "cause"}) event.erase(key);
  EXPECT_EQ(event, json({{"name", "WNDSMAIN"},
                         {"store", "registry"},
                         {"resultType", 5002},
                         {"value", {10, 20}}}));
}

TEST_F(ToolTest, MonitorShowsEveryChangeInOrder) {
  const std::string home = "Software\\Orka\\Profiles\\Default";
  ASSERT_EQ(run({"set", "GRIPSIZE", "5"}).status, 0);  // the values exist before watching
  ASSERT_EQ(run({"set", "PICKBOX", "3"}).status, 0);
  // Ends after four changes: three from one writer process and one unrecorded.
  Process monitor(command({"monitor", "--count", "4"}));
  ASSERT_TRUE(monitor.waitFor("Ctrl-C stops.\n", true)) << monitor.seen(true);
  // Back to back in one process: no poll can fall between them.
  ASSERT_EQ(runProgram({SYSVARS_HIVE_WRITER, m_hive, home, "set", "PICKBOX", "8", "PICKBOX", "9",
                        "GRIPSIZE", "7"})
                .status,
            0);
  // A writer that keeps no history is still seen, without a name to give.
  setenv("SYSVARS_HISTORY_MAX", "0", 1);
  // With SYSVARS_HISTORY_MAX 0 the writer leaves no history row, so its change is printed without
  // a writer.
  const Outcome unrecorded =
      runProgram({SYSVARS_HIVE_WRITER, m_hive, home, "set", "GRIPSIZE", "6"});
  unsetenv("SYSVARS_HISTORY_MAX");
  ASSERT_EQ(unrecorded.status, 0);
  // \1 requires the three recorded changes to carry the same pid, that of the one writer process,
  // in the order written.
  const std::regex all(
      "PICKBOX 8  by hive_writer \\(pid ([0-9]+)\\)\n"
      "PICKBOX 9  by hive_writer \\(pid \\1\\)\n"
      "GRIPSIZE 7  by hive_writer \\(pid \\1\\)\n"
      "GRIPSIZE 6\n");
  // waitFor returns once the last expected line has come; regex_match then checks the whole output
  // so far.
  const bool whole = monitor.waitFor("GRIPSIZE 6\n") && std::regex_match(monitor.seen(), all);
  if (!whole) monitor.kill(SIGTERM);  // --count 4 would never be reached
  const Outcome o = monitor.finish();
  EXPECT_TRUE(whole) << o.out;
  EXPECT_EQ(o.status, 0);
}

// Whether text holds anything a terminal acts on or that reorders a line: C0 controls but
// the line end, DEL, C1, bidirectional overrides, isolates and marks.
bool reachesTerminalRaw(const std::string& text) {
  // next(k) gives 0 past the end, so a multi-byte sequence cut off at the end of the text never
  // matches.
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    const auto next = [&](std::size_t k) {
      return i + k < text.size() ? static_cast<unsigned char>(text[i + k]) : 0;
    };
    if ((c < 0x20 && c != '\n') || c == 0x7F) return true;
    if (c == 0xC2 && next(1) >= 0x80 && next(1) <= 0x9F) return true;
    if (c == 0xE2 && next(1) == 0x80 &&
        (next(2) == 0x8E || next(2) == 0x8F || (next(2) >= 0xAA && next(2) <= 0xAE)))
      return true;
    if (c == 0xE2 && next(1) == 0x81 && next(2) >= 0xA6 && next(2) <= 0xA9) return true;
  }
  return false;
}

TEST_F(ToolTest, StoredTextReachesTheTerminalEscapedAndJsonExact) {
  struct Hostile {
    std::string text, bare, quoted;  // as stored; as get shows it; in a listing
  };
  const Hostile cases[] = {
      {"\x1b]2;OWNED\x07\x1b[31mRED", "\\u{1b}]2;OWNED\\u{7}\\u{1b}[31mRED",
       "\"\\u{1b}]2;OWNED\\u{7}\\u{1b}[31mRED\""},
      {"a\xc2\x9b"
       "31mb\x7f"
       "c",
       "a\\u{9b}31mb\\u{7f}c", "\"a\\u{9b}31mb\\u{7f}c\""},
      {"\xe2\x80\xae"
       "exe.\xe2\x81\xa6"
       "txt\xe2\x81\xa9\xe2\x80\x8f",
       "\\u{202e}exe.\\u{2066}txt\\u{2069}\\u{200f}",
       "\"\\u{202e}exe.\\u{2066}txt\\u{2069}\\u{200f}\""},
      {"one\r\ntwo\tthree", "one\\u{d}\\u{a}two\\u{9}three", "\"one\\r\\ntwo\\tthree\""},
      // Text that looks like an escape is told apart from one.
      {"C:\\dir\\u{1b}", "C:\\dir\\u{5c}u{1b}", "\"C:\\\\dir\\\\u{1b}\""},
  };
  const std::string home = "Software\\Orka\\Profiles\\Default";
  // row numbers the cases and names each case's own hive, so history and monitor counts start
  // fresh.
  int row = 0;
  for (const Hostile& h : cases) {
    SCOPED_TRACE(h.bare);
    const std::string hive = path("hostile" + std::to_string(++row) + ".sqlite3");
    const auto tool = [&](std::vector<std::string> args) {
      args.insert(args.begin(), {SYSVARS_TOOL, "--hive", hive});
      return args;
    };
    // Another program, its executable named with the text, writes a value named with it.
    std::string executable = path(std::to_string(row) + h.text);
    // The copy's file name carries the row and the text, so the text reaches the history as a
    // writer's name.
    std::filesystem::copy_file(SYSVARS_HIVE_WRITER, executable);
    // A backslash would split the key, a line break the .reg file's key line.
    std::string profile = "P" + h.text;
    // For "one\r\ntwo\tthree" the profile becomes "Ponetwo\tthree", keeping the tab.
    for (char ch : {'\\', '\r', '\n'})
      profile.erase(std::remove(profile.begin(), profile.end(), ch), profile.end());
    profile = "Software\\Orka\\Profiles\\" + profile;

    // The hive's first writes (defaults, version values) come before the monitor starts,
    // so that it counts only the changes below.
    ASSERT_EQ(runProgram(tool({"set", "BASEFILE", "before.dwt"})).status, 0);
    // The monitor watches the default profile and stops after 2 changes: the BASEFILE set and the
    // raw value written there. The third write goes to the other profile.
    Process monitor(tool({"monitor", "--count", "2"}));
    ASSERT_TRUE(monitor.waitFor("Ctrl-C stops.\n", true)) << monitor.seen(true);
    ASSERT_EQ(runProgram(tool({"set", "BASEFILE", "--", h.text})).status, 0);
    // The copied writer stores a value whose name is the text itself.
    Outcome raw = runProgram({executable, hive, home, "setraw", h.text, "5"});
    ASSERT_EQ(raw.status, 0) << raw.err;
    ASSERT_EQ(runProgram(tool({"--profile", profile, "set", "BASEFILE", "--", h.text})).status, 0);
    Outcome watched = monitor.finish();
    EXPECT_NE(watched.out.find("BASEFILE " + h.quoted), std::string::npos) << watched.out;

    // get shows the bare form with the hostile characters escaped; listings and the monitor use
    // the quoted form.
    EXPECT_EQ(runProgram(tool({"get", "BASEFILE"})).out, h.bare + "\n");
    EXPECT_NE(runProgram(tool({"dump", "BASEF*"})).out.find("BASEFILE " + h.quoted),
              std::string::npos);
    const Outcome log = runProgram(tool({"log"}));
    // The log shows the old and new values quoted, joined by an arrow.
    EXPECT_NE(log.out.find("\"before.dwt\" \u2192 " + h.quoted), std::string::npos) << log.out;
    const Outcome exported = runProgram(tool({"--profile", profile, "export", "-"}));
    writeFile(path("exported.reg"), exported.out);
    const std::vector<std::vector<std::string>> commands = {
        {"get", "BASEFILE", "GRIPSIZE"},
        {"list", h.text},
        {"--profile", profile, "describe", "BASEFILE"},
        {"undo", "--dry-run", "BASEFILE"},
        {"diff", home, profile},
        {"profiles"},
        {"--profile", profile, "export", path("other.reg"), "-y"},
        {"undo"},  // the raw value, by the other program
    };
    // watched and log come first, so after the eight commands the final undo is outcomes[9].
    std::vector<Outcome> outcomes = {watched, log};
    for (const auto& args : commands) outcomes.push_back(runProgram(tool(args)));
    for (const Outcome& o : outcomes) {
      // No stdout or stderr of any of these may carry a raw control or reordering character.
      EXPECT_FALSE(reachesTerminalRaw(o.out)) << o.out;
      EXPECT_FALSE(reachesTerminalRaw(o.err)) << o.err;
    }
    EXPECT_EQ(outcomes[9].status, 0) << outcomes[9].err;  // undo

    // JSON keeps every character, each escaped where a terminal would act on it.
    for (const auto& args : std::vector<std::vector<std::string>>{
             {"--json", "get", "BASEFILE"}, {"--json", "log"}, {"--json", "undo", "--dry-run"}}) {
      const Outcome o = runProgram(tool(args));
      EXPECT_FALSE(reachesTerminalRaw(o.out)) << o.out;
    }
    const json value = json::parse(runProgram(tool({"--json", "get", "BASEFILE"})).out);
    // Despite the escaping, JSON gives back exactly the stored text.
    EXPECT_EQ(value["value"], h.text);
    const json rows = json::parse(runProgram(tool({"--json", "log"})).out);
    ASSERT_GE(rows.size(), 2u);
    // The second log row's writer is the copied program's file name, text included.
    EXPECT_EQ(rows[1]["writer"], std::to_string(row) + h.text) << "the change undone";

    // The .reg form keeps the bytes: read back, the file differs from the profile only
    // where the profile changed since.
    ASSERT_EQ(exported.status, 0);
    // The profile changes after the export, so a diff against the exported file shows only that
    // change, from "other" back to the exported text.
    ASSERT_EQ(runProgram(tool({"--profile", profile, "set", "BASEFILE", "other"})).status, 0);
    EXPECT_EQ(runProgram(tool({"--profile", profile, "diff", path("exported.reg")})).out,
              "~ BASEFILE \"other\" -> " + h.quoted + "\n");
  }
}

TEST_F(ToolTest, OutputThatCannotBeWrittenIsNotSaved) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  const std::vector<std::vector<std::string>> commands = {
      {"get", "GRIPSIZE"},
      {"--json", "get", "GRIPSIZE"},
      {"dump"},
      {"list"},
      {"describe", "--all"},
      {"log"},
      {"--json", "log"},
      {"export", "-"},
      {"profiles"},
      {"range", "GRIPSIZE"},
      {"policy"},
      {"--help"},
  };
  for (const auto& args : commands) {
    // /dev/full fails every write, so each command's stdout fails: status 3, with the reason on
    // stderr.
    const Outcome o = runProgram(command(args), "", "/dev/full");
    EXPECT_EQ(o.status, 3) << args[0] << " " << args.back();
    EXPECT_NE(o.err.find("standard output: cannot write"), std::string::npos) << o.err;
  }
  // A message that cannot be written fails the command too, whatever it was.
  EXPECT_EQ(runProgram(command({"set", "GRIPSIZE", "999"}), "", "", "/dev/full").status, 3);
  // With both streams full, get fails with status 3 as well.
  EXPECT_EQ(runProgram(command({"get", "GRIPSIZE"}), "", "/dev/full", "/dev/full").status, 3);
  EXPECT_EQ(runProgram(command({"get", "GRIPSIZE"}), "", "", "/dev/full").status, 0)
      << "nothing to say on stderr";
  // No failed output changed the stored value; GRIPSIZE still reads 9.
  EXPECT_EQ(get("GRIPSIZE"), "9");
}

}  // namespace
