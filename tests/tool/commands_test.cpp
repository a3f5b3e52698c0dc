// The sysvars program end to end on hive files: what it prints, what it refuses and
// with which status, and what it leaves in the profile.
#include <regex>
#include <set>

#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace {

using nlohmann::json;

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
      {{"set", "GRIPSIZE", "big"},
       1,
       "GRIPSIZE: \"big\" is not a whole number from -32768 to 32767\n"},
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
       "CELTSCALE: a drawing variable this drawing library does not provide\n"},
      {{"get", "GRIPSIZE", "--store", "session"},
       1,
       "GRIPSIZE: not a session variable (it is a registry variable)\n"},
      {{"frobnicate"}, 2, "sysvars: unknown command frobnicate (see sysvars --help)\n"},
      {{"reset"}, 2, "sysvars: reset needs a NAME or --all (see sysvars --help)\n"},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, c.status) << c.args[0] << " " << c.args[1];
    EXPECT_EQ(o.err, c.err);
    EXPECT_EQ(o.out, "");
  }
  EXPECT_EQ(get("GRIPSIZE"), "12");
  EXPECT_EQ(get("LWDISPSCALE"), "0.25");
}

TEST_F(ToolTest, EveryFamilyRoundTripsThroughItsTextForm) {
  const std::vector<std::pair<std::string, std::string>> values = {
      {"GRIPSIZE", "9"},
      {"OSMODE", "-1"},                    // a long without range: any 32-bit value
      {"LWDISPSCALE", "0.1"},              // a real with range
      {"POLARANG", "0.7853981633974483"},  // an angle
      {"BASEFILE", "Ünïcode \"q\" \\ path.dwt"},
      {"INSPOINT", "1.5,-2,3"},
      {"WNDSMAIN", "1024,768"},
      {"COLORX", "RGB:1,2,3"},
      {"GRIPCOLOR", "5"},  // an index colour
      {"PICKBOXCOLOR", "BYLAYER"},
  };
  for (const auto& [name, text] : values) {
    Outcome o = run({"set", name, "--", text});
    EXPECT_EQ(o.status, 0) << name << ": " << o.err;
  }
  for (const auto& [name, text] : values) EXPECT_EQ(get(name), text) << name;
  // Names in any case; the catalogue's own spelling for the mixed-case ones.
  EXPECT_EQ(run({"set", "acissaveasmode", "1"}).status, 0);
  EXPECT_EQ(get("AcisSaveAsMode"), "1");
}

TEST_F(ToolTest, GlobalOptionsStandBeforeOrAfterTheCommand) {
  ASSERT_EQ(run({"--profile", "Software\\Orka\\Profiles\\A", "set", "GRIPSIZE", "7"}).status, 0);
  ASSERT_EQ(
      run({"set", "GRIPSIZE", "8", "--profile", "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\B"})
          .status,
      0);
  EXPECT_EQ(get("GRIPSIZE", "Software\\Orka\\Profiles\\A"), "7");
  EXPECT_EQ(get("GRIPSIZE", "Software\\Orka\\Profiles\\B"), "8");
  EXPECT_EQ(get("GRIPSIZE"), "5") << "the default profile is a third one";

  Outcome before = run({"--json", "--dpi", "144", "get", "PICKBOX"});
  Outcome after = run({"get", "PICKBOX", "--dpi", "144", "--json"});
  EXPECT_EQ(before.out, after.out);
  EXPECT_EQ(json::parse(before.out)["value"], 5) << "round(3 x 1.5)";
}

TEST_F(ToolTest, JsonValues) {
  ASSERT_EQ(run({"set", "BASEFILE", "x.dwt"}).status, 0);
  struct Case {
    const char* name;
    json expected;
  };
  const Case cases[] = {
      {"GRIPSIZE",
       {{"name", "GRIPSIZE"}, {"store", "registry"}, {"resultType", 5003}, {"value", 5}}},
      {"BASEFILE",
       {{"name", "BASEFILE"}, {"store", "registry"}, {"resultType", 5005}, {"value", "x.dwt"}}},
      {"WNDSMAIN",
       {{"name", "WNDSMAIN"}, {"store", "registry"}, {"resultType", 5002}, {"value", {800, 600}}}},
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
  for (const Case& c : cases) {
    Outcome o = run({"get", c.name, "--json"});
    ASSERT_EQ(o.status, 0) << o.err;
    EXPECT_EQ(json::parse(o.out), c.expected) << c.name;
  }
  EXPECT_EQ(
      json::parse(run({"get", "RENDERUSERLIGHTS", "--store", "registry", "--json"}).out)["value"],
      1);
}

TEST_F(ToolTest, DescribeAllAsJsonHasOneObjectPerVariableAndStore) {
  Outcome o = run({"describe", "--all", "--json"});
  ASSERT_EQ(o.status, 0) << o.err;
  const json all = json::parse(o.out);
  ASSERT_TRUE(all.is_array());
  const std::set<std::string> keys = {"name",    "store", "scope", "resultType", "accepts",
                                      "default", "min",   "max",   "typeDict"};
  std::map<std::string, int> perStore;
  std::map<std::pair<std::string, std::string>, json> byName;
  for (const json& v : all) {
    std::set<std::string> has;
    for (const auto& item : v.items()) has.insert(item.key());
    ASSERT_EQ(has, keys) << v.dump();
    ++perStore[v["store"]];
    byName[{v["name"], v["store"]}] = v;
  }
  EXPECT_EQ(perStore["registry"], 521);
  EXPECT_EQ(perStore["session"], 195);
  EXPECT_GT(perStore["drawing"], 250);
  const auto at = [&](const std::string& name, const std::string& store) {
    return byName[{name, store}];
  };

  const json grip = at("GRIPSIZE", "registry");
  EXPECT_EQ(grip["scope"], nullptr);
  EXPECT_EQ(grip["resultType"], 5003);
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
  EXPECT_EQ(ortho["resultType"], nullptr);
  EXPECT_EQ(ortho["accepts"], json::array());
  EXPECT_EQ(ortho["default"], nullptr);
  EXPECT_EQ(ortho["typeDict"]["resultType"], 5003);

  // Defaults are those of the display in use.
  const json scaled = json::parse(run({"--dpi", "144", "describe", "GRIPSIZE", "--json"}).out);
  EXPECT_EQ(scaled.at(0)["default"], 8);
}

TEST_F(ToolTest, DescribeRangeListAndDumpInText) {
  Outcome describe = run({"describe", "gripsize"});
  ASSERT_EQ(describe.status, 0);
  for (const char* line :
       {"GRIPSIZE\n",
        "  store        registry, profile key "
        "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Default\\Config\n",
        "  family       short or on/off\n", "  accepts      5003 (16-bit integer), 290 (boolean)\n",
        "  default      5\n", "  range        1..255\n",
        "  type record  5003 (16-bit integer), range 1..255, flags 32 (kSysvarInRegistry), mark "
        "true\n"})
    EXPECT_NE(describe.out.find(line), std::string::npos) << line << describe.out;
  EXPECT_NE(run({"describe", "RENDERUSERLIGHTS"}).out.find("store        session, document scope"),
            std::string::npos);

  EXPECT_EQ(run({"range", "GRIPSIZE"}).out, "1..255\n");
  EXPECT_EQ(run({"range", "OSMODE"}).out, "none\n");
  EXPECT_EQ(run({"range", "ORTHOMODE"}).out, "0..1 (type dictionary)\n");

  const std::string registry = run({"list", "--store", "registry"}).out;
  EXPECT_EQ(std::count(registry.begin(), registry.end(), '\n'), 521);
  EXPECT_EQ(registry.rfind("3DORBITCTRSPHERESIZE\n", 0), 0u) << "sorted by name";

  ASSERT_EQ(run({"set", "BASEFILE", ""}).status, 0);
  Outcome dump = run({"dump", "--store", "registry"});
  ASSERT_EQ(dump.status, 0);
  EXPECT_EQ(std::count(dump.out.begin(), dump.out.end(), '\n'), 521);
  EXPECT_NE(dump.out.find("\nGRIPSIZE 5\n"), std::string::npos);
  EXPECT_NE(dump.out.find("\nBASEFILE \"\"\n"), std::string::npos) << "text is quoted";
  EXPECT_NE(run({"dump", "--store", "drawing"}).out.find("ORTHOMODE 0\n"), std::string::npos);
}

TEST_F(ToolTest, ResetTakesTheStoresOwnRoadBackToDefaults) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  ASSERT_EQ(run({"set", "PICKBOX", "7"}).status, 0);
  ASSERT_EQ(run({"set", "RENDERUSERLIGHTS", "0", "--store", "registry"}).status, 0);

  EXPECT_EQ(run({"reset", "GRIPSIZE"}).status, 0);
  EXPECT_EQ(get("GRIPSIZE"), "5");
  EXPECT_EQ(get("PICKBOX"), "7") << "only the variable named";

  EXPECT_EQ(run({"--dpi", "144", "reset", "GRIPSIZE"}).status, 0);
  EXPECT_EQ(get("GRIPSIZE"), "8") << "the default of the display in use";

  Outcome all = run({"reset", "--all"});
  EXPECT_EQ(all.status, 0) << all.err;
  EXPECT_EQ(get("GRIPSIZE"), "5");
  EXPECT_EQ(get("PICKBOX"), "3");
  Outcome twin = run({"get", "RENDERUSERLIGHTS", "--store", "registry"});
  EXPECT_EQ(twin.out, "1\n") << "the registry twin of a session variable is reset too";

  EXPECT_EQ(run({"reset", "ORTHOMODE"}).status, 1);
}

TEST_F(ToolTest, AValueTheHiveDidNotTakeIsNotReportedAsSaved) {
  // A hive path below a file cannot be opened: every write fails.
  const std::string blocked = path("file") + "/registry.sqlite3";
  writeFile(path("file"), "not a folder");
  for (const std::vector<std::string>& args : {std::vector<std::string>{"set", "GRIPSIZE", "8"},
                                               {"reset", "GRIPSIZE"},
                                               {"reset", "--all"}}) {
    std::vector<std::string> argv = {SYSVARS_TOOL, "--hive", blocked};
    argv.insert(argv.end(), args.begin(), args.end());
    Outcome o = runProgram(argv);
    EXPECT_EQ(o.status, 3) << args[0];
    EXPECT_NE(o.err.find(": not saved: the hive " + blocked), std::string::npos) << o.err;
  }
}

TEST_F(ToolTest, MonitorPrintsWhatOtherProcessesChange) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "5"}).status, 0);  // the profile exists before watching
  ASSERT_EQ(run({"set", "PICKBOX", "3"}).status, 0);
  Process monitor(command({"monitor", "GRIPSIZE", "PICKBOX", "--count", "2"}));
  ASSERT_TRUE(monitor.waitFor("Ctrl-C stops.\n", true)) << monitor.seen(true);
  ASSERT_EQ(run({"set", "GRIPSIZE", "11"}).status, 0);
  ASSERT_EQ(run({"set", "OSMODE", "7"}).status, 0);  // not watched
  ASSERT_EQ(run({"set", "PICKBOX", "4"}).status, 0);
  Outcome o = monitor.finish();
  EXPECT_EQ(o.status, 0);
  // Each change names the process that made it, from the hive's history.
  EXPECT_TRUE(std::regex_match(o.out, std::regex("GRIPSIZE 11  by sysvars \\(pid [0-9]+\\)\n"
                                                 "PICKBOX 4  by sysvars \\(pid [0-9]+\\)\n")))
      << o.out;

  ASSERT_EQ(run({"set", "WNDSMAIN", "1,2"}).status, 0);
  Process watcher(command({"monitor", "--json", "--count", "1"}));
  ASSERT_TRUE(watcher.waitFor("Ctrl-C stops.\n", true));
  ASSERT_EQ(run({"set", "WNDSMAIN", "10,20"}).status, 0);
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

}  // namespace
