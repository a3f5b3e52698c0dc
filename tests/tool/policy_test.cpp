// Administrator policy as the tool shows and respects it: listing and checking policy
// files, describe and dump, and set, reset and import around locked values.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace {

using nlohmann::json;

const std::string kHeader = "Windows Registry Editor Version 5.00\r\n\r\n";
// Values under the key with * in the profile's place are defaults: the listing, describe and reset
// show them as the policy's default, and set may still change them.
const std::string kEvery = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\*\\Config]\r\n";
// Values under the Locked key are locked: set, reset and import refuse to change them, and dump
// and get --json mark them lockedBy.
const std::string kLocked = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\*\\Config\\Locked]\r\n";

// Before each test, deploys one policy file with two defaults (PICKBOX, BASEFILE) and two locked
// values (GRIPSIZE, SNAPSIZE).
class PolicyTool : public ToolTest {
 protected:
  // The policy folder is made before the file is written into it; the line comments in the literal
  // give each value's line in the file.
  void SetUp() override {
    ToolTest::SetUp();
    std::filesystem::create_directories(path("policy"));
    m_office = path("policy/10-office.reg");
    writeFile(m_office, kHeader + kEvery +
                            "\"PICKBOX\"=dword:00000004\r\n"   // line 4
                            "\"BASEFILE\"=\"office.dwt\"\r\n"  // 5
                            "\r\n" +
                            kLocked +                            // 7
                            "\"GRIPSIZE\"=dword:00000007\r\n"    // 8
                            "\"SNAPSIZE\"=dword:00000003\r\n");  // 9
  }
  // The full path of the deployed file; the expected output names it as the source of every value.
  std::string m_office;
};

TEST_F(PolicyTool, CommandsShowThePolicyInForce) {
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> out;  // lines the output holds
  };
  const Case cases[] = {
      {{"policy"},
       {"  read    " + m_office, "GRIPSIZE 7  locked (" + m_office + ":8)",
        "PICKBOX 4  default (" + m_office + ":4)",
        "BASEFILE \"office.dwt\"  default (" + m_office + ":5)"}},
      {{"describe", "GRIPSIZE"}, {"  policy       locked by policy (" + m_office + ")"}},
      {{"describe", "PICKBOX"},
       {"  default      4 pixels", "  policy       default from policy (" + m_office + ")"}},
      {{"dump"}, {"GRIPSIZE 7  # locked by policy", "PICKBOX 4", "BASEFILE \"office.dwt\""}},
      {{"get", "SNAPSIZE"}, {"3"}},
  };
  // Each expected text must end a line of output; where that line stands, and in what order, is
  // not checked.
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    EXPECT_EQ(o.status, 0) << c.args[0] << ": " << o.err;
    for (const std::string& line : c.out)
      EXPECT_NE(o.out.find(line + "\n"), std::string::npos) << c.args[0] << ": " << line << "\n"
                                                            << o.out;
  }

  // The JSON form of describe gives the same text as the plain form, plus the locked value as a
  // number.
  const json described = json::parse(run({"--json", "describe", "GRIPSIZE"}).out);
  EXPECT_EQ(described["policy"]["text"], "locked by policy (" + m_office + ")");
  EXPECT_EQ(described["policy"]["lockedValue"], 7);
  const json dumped = json::parse(run({"--json", "dump"}).out);
  // Only the two values under the Locked key carry lockedBy; PICKBOX and BASEFILE are defaults and
  // have none.
  int locked = 0;
  for (const json& entry : dumped)
    if (entry.contains("lockedBy")) {
      ++locked;
      EXPECT_EQ(entry["lockedBy"], m_office);
    }
  EXPECT_EQ(locked, 2);
  // get says it too: JSON in the value's object, text beside the value on stderr.
  EXPECT_EQ(json::parse(run({"--json", "get", "GRIPSIZE"}).out)["lockedBy"], m_office);
  EXPECT_FALSE(json::parse(run({"--json", "get", "PICKBOX"}).out).contains("lockedBy"));
  // Plain get prints only the value on stdout, so a script that reads it gets 7; the lock note
  // goes to stderr.
  const Outcome got = run({"get", "GRIPSIZE"});
  EXPECT_EQ(got.out, "7\n");
  EXPECT_EQ(got.err, "GRIPSIZE: locked by policy (" + m_office + ")\n");
  const json listed = json::parse(run({"--json", "policy"}).out);
  // 4 settings: the two defaults and the two locked values, with no problems in a valid file.
  EXPECT_EQ(listed["settings"].size(), 4u);
  EXPECT_TRUE(listed["problems"].empty());
}

// The administrator's steps in the text form: export what differs, lock some of it,
// check, deploy; a .conf file checked under another name is read by its content.
TEST_F(PolicyTool, AnExportedTextFileIsAPolicyForEveryProfile) {
  // With the fixture's file gone, the file written below is the only policy in force.
  std::filesystem::remove(m_office);
  // FILEDIA is given as off and read back as 0 later; BASEFILE holds quotes, so its escaping must
  // survive export and policy reading.
  for (const auto& [name, value] :
       std::vector<std::pair<std::string, std::string>>{{"POLARANG", "45"},
                                                        {"COLORX", "red"},
                                                        {"FILEDIA", "off"},
                                                        {"BASEFILE", "o \"b\".dwt"}}) {
    ASSERT_EQ(run({"set", name, value}).status, 0) << name;
  }
  const std::string draft = path("standard.txt");
  ASSERT_EQ(run({"export", "--text", "--changed", draft}).status, 0);
  std::string text = readFile(draft);
  // 11 is the length of "COLORX red\n": 6 + 1 + 3 + 1; the line is removed from the defaults and
  // added again under [locked].
  const std::size_t colour = text.find("COLORX red\n");
  ASSERT_NE(colour, std::string::npos) << text;
  text.erase(colour, 11);
  writeFile(draft, text + "[locked]\nCOLORX red\n");
  Outcome o = run({"policy", "check", draft});
  EXPECT_EQ(o.status, 0) << o.err;
  // 4 settings: the three exported defaults plus the locked COLORX.
  EXPECT_EQ(o.out, "4 settings in 1 file; no problems\n");

  // The same text deployed under a .conf name is read by its content as the text form.
  writeFile(path("policy/50-office.conf"), text + "[locked]\nCOLORX red\n");
  const std::string other = "Software\\Orka\\Profiles\\Other";
  // The set makes the profile Other; the policy's defaults then show in it though the file names
  // no profile.
  ASSERT_EQ(run({"--profile", other, "set", "GRIPSIZE", "6"}).status, 0);  // makes the profile
  EXPECT_EQ(get("POLARANG", other), "45");
  EXPECT_EQ(get("FILEDIA", other), "0");
  EXPECT_EQ(get("BASEFILE", other), "o \"b\".dwt");
  // Another profile still meets the lock: the set fails with status 1, and the message names the
  // file that locks it.
  o = run({"--profile", other, "set", "COLORX", "blue"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("50-office.conf"), std::string::npos) << o.err;
}

TEST_F(PolicyTool, LockedValuesRefuseSetsAndAreSkippedByResetAndImport) {
  // PICKBOX is only a default, so it can be set.
  ASSERT_EQ(run({"set", "PICKBOX", "6"}).status, 0);
  Outcome o = run({"set", "GRIPSIZE", "9"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "GRIPSIZE is locked by policy (" + m_office + ")\n");
  // Setting a locked value to the value it already has changes nothing and succeeds.
  EXPECT_EQ(run({"set", "GRIPSIZE", "7"}).status, 0) << "its own value is no change";

  // Reset of a single locked name fails with status 1.
  o = run({"reset", "GRIPSIZE"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "GRIPSIZE: locked by policy (" + m_office + "); not reset\n");

  // reset --all still succeeds: each locked name is reported on stderr and left alone, and the
  // rest are reset.
  o = run({"reset", "--all"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("GRIPSIZE: locked by policy (" + m_office + "); not reset\n"),
            std::string::npos);
  EXPECT_NE(o.err.find("SNAPSIZE: locked by policy"), std::string::npos);
  EXPECT_EQ(get("PICKBOX"), "4") << "reset goes to the policy's default";

  const std::string file = path("mine.reg");
  writeFile(file,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Any\\Config]\r\n"
            "\"GRIPSIZE\"=dword:00000009\r\n"   // 4: locked
            "\"PICKBOX\"=dword:00000008\r\n");  // 5
  // The import succeeds; the locked line is skipped with file:line and the lock's source, and the
  // other value lands.
  o = run({"import", file});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, file + ":4: GRIPSIZE: locked by policy (" + m_office + "); skipped\n");
  EXPECT_EQ(get("PICKBOX"), "8");
  EXPECT_EQ(get("GRIPSIZE"), "7");
  // A second run with --json lists the one skipped value under locked, with its line.
  const json report = json::parse(run({"--json", "import", file}).out);
  ASSERT_EQ(report["locked"].size(), 1u);
  EXPECT_EQ(report["locked"][0]["line"], 4);
}

TEST_F(PolicyTool, PolicyCheckReportsEveryProblemWithItsLine) {
  // The fixture's own file passes the check.
  EXPECT_EQ(run({"policy", "check", m_office}).status, 0);
  const std::string bad = path("bad.reg");
  // 0x300 is 768, out of GRIPSIZE's range 1..255; NOSUCH is no variable; each bad value is ignored
  // alone.
  writeFile(bad, kHeader + kLocked +
                     "\"GRIPSIZE\"=dword:00000300\r\n"  // 4: out of range
                     "\"NOSUCH\"=dword:1\r\n");         // 5: unknown
  // Checking both files exits 1 because one has problems; only the bad file's lines are reported,
  // in line order.
  Outcome o = run({"policy", "check", m_office, bad});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, bad + ":4: GRIPSIZE: 768 is out of range 1..255; ignored\n" + bad +
                       ":5: NOSUCH: not a variable of the profile; ignored\n");
  const std::string broken = path("broken.reg");
  // An empty dword: is unreadable, and unlike a bad value it makes the whole file ignored.
  writeFile(broken, kHeader + kLocked + "\"GRIPSIZE\"=dword:\r\n");
  o = run({"policy", "check", broken});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, broken + ":4: dword: takes 1 to 8 hexadecimal digits; the file is ignored\n");
  // Deployed, the broken file changes nothing and the listing says why.
  std::filesystem::copy_file(broken, path("policy/20-broken.reg"));
  EXPECT_EQ(get("GRIPSIZE"), "7");
  o = run({"policy"});
  EXPECT_NE(o.err.find("20-broken.reg:4: dword:"), std::string::npos) << o.err;
}

// The host states the version variables at every start, through their setters: policy
// that names them is reported and ignored, and every command keeps working.
TEST_F(PolicyTool, PolicyNeverHoldsTheVersionVariables) {
  const std::string file = path("policy/20-version.reg");
  writeFile(file, kHeader + kLocked +
                      "\"_VERNUM\"=\"1.0\"\r\n"  // 4
                      "\"ORKAVER\"=\"20\"\r\n"   // 5
                      "\r\n" +
                      kEvery +                      // 7
                      "\"_ODAVER\"=\"none\"\r\n");  // 8
  const std::string says =
      ": a version variable, set by the host at every start; policy "
      "neither locks nor defaults it; ignored\n";
  // The three warnings, in the file's line order, each with the same explanation.
  const std::string problems = file + ":4: warning: _VERNUM" + says + file +
                               ":5: warning: ORKAVER" + says + file + ":8: warning: _ODAVER" + says;
  // Each command exits 0 despite the warnings.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"get", "GRIPSIZE"},
                                               {"set", "PICKBOX", "6"},
                                               {"check"},
                                               {"policy"}}) {
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << args[0] << ": " << o.err;
  }
  // The version variables keep the host's values, not the policy's.
  EXPECT_EQ(get("_VERNUM"), "19.220.0.I.VC11.x86.RF84");
  EXPECT_EQ(get("ORKAVER"), "19");
  EXPECT_EQ(get("GRIPSIZE"), "7") << "the rest of the policy holds";
  Outcome o = run({"policy"});
  // policy reports exactly the three warnings on stderr and leaves the version variables out of
  // its listing.
  EXPECT_EQ(o.err, problems);
  EXPECT_EQ(o.out.find("_VERNUM"), std::string::npos) << o.out;
  // A warning, not a fault: a file exported before they were left out still passes.
  o = run({"policy", "check", file});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.err, problems);
  // All three lines are ignored, so the file holds 0 settings, and only warnings keep the status
  // at 0.
  EXPECT_EQ(o.out, "0 settings in 1 file; only warnings\n");
}

}  // namespace
