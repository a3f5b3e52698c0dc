// --drawing FILE: a DXF drawing's variables read, set (one write for the command), reset
// to the format's default and described; bad drawings and refused values change nothing.
#include <filesystem>

#include <nlohmann/json.hpp>

#include "ToolProcess.h"
#include "drawing/DxfFiles.h"

namespace {

namespace fs = std::filesystem;
using dxftest::Tags;

// Header tags in pairs: group code 9 names a variable and the next tag carries its value's group
// code and text. Here LTSCALE is 2.5, INSUNITS is 4 and CLAYER is Walls.
const Tags kHeader{{9, "$LTSCALE"}, {40, "2.5"},    {9, "$INSUNITS"},
                   {70, "4"},       {9, "$CLAYER"}, {8, "Walls"}};

TEST_F(ToolTest, DrawingVariablesLiveInTheDxfFileNamed) {
  const std::string file = path("plan.dxf");
  const std::string before = dxftest::ascii(dxftest::drawing("AC1015", kHeader));
  writeFile(file, before);
  // Several names print as sorted "NAME value" lines, not in the order asked. A single name prints
  // only its value, as the INSUNITS get below shows.
  Outcome o = run({"--drawing", file, "get", "LTSCALE", "INSUNITS", "GRIDMODE"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "GRIDMODE 1\nINSUNITS 4\nLTSCALE 2.5\n");

  // Refusals: the type record's range, a version without the variable; nothing written.
  o = run({"--drawing", file, "set", "INSUNITS", "21"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "INSUNITS: 21 is out of range 0..20\n");
  writeFile(path("r12.dxf"), dxftest::ascii(dxftest::drawing("AC1009", kHeader)));
  o = run({"--drawing", path("r12.dxf"), "set", "PSTYLEMODE", "0"});
  EXPECT_EQ(o.status, 1);
  EXPECT_NE(o.err.find("PSTYLEMODE: not kept in this drawing"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("version AC1009"), std::string::npos) << o.err;
  // Neither refusal wrote anything: plan.dxf still has its original bytes.
  EXPECT_EQ(readFile(file), before);

  o = run({"--drawing", file, "set", "LTSCALE", "1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  // Only the value's line changes: 1.0 replaces 2.5 and every other byte stays, so the whole file
  // can be compared.
  std::string expected = before;
  expected.replace(expected.find("\n2.5\n"), 5, "\n1.0\n");
  EXPECT_EQ(readFile(file), expected);
  o = run({"--drawing", file, "reset", "INSUNITS"});  // the format's default: inches
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(run({"--drawing", file, "get", "INSUNITS"}).out, "1\n");

  // describe names the header tag holding the value, its group code and the line of the file it is
  // on.
  o = run({"--drawing", file, "describe", "LTSCALE"});
  EXPECT_NE(o.out.find("lives in     HEADER $LTSCALE, group code 40, line 14"), std::string::npos)
      << o.out;
}

TEST_F(ToolTest, ADrawingThatCannotBeReadIsNamedWithItsLine) {
  const std::string file = path("bad.dxf");
  const std::string bytes = dxftest::ascii(
      {{0, "SECTION"}, {2, "HEADER"}, {9, "$LTSCALE"}, {40, "x"}, {0, "ENDSEC"}, {0, "EOF"}});
  writeFile(file, bytes);
  Outcome o = run({"--drawing", file, "set", "LTSCALE", "2"});
  // Status 3 is a drawing that cannot be read or opened; the refused set leaves its bytes as they
  // were.
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err, file + ": line 8: group code 40 needs a number, not \"x\"\n");
  EXPECT_EQ(readFile(file), bytes);

  // A get checks the tags it reads; what writes or shows every variable checks them all.
  const std::string other = path("other.dxf");
  const std::string otherBytes = dxftest::ascii(
      dxftest::drawing("AC1015", {{9, "$LTSCALE"}, {40, "2.5"}, {9, "$INSUNITS"}, {70, "four"}}));
  writeFile(other, otherBytes);
  // The match below leaves out the final newline, because the get's error may go on past it.
  const std::string says = other + ": line 18: group code 70 needs a number, not \"four\"\n";
  o = run({"--drawing", other, "get", "LTSCALE"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "2.5\n");
  o = run({"--drawing", other, "get", "INSUNITS"});
  EXPECT_NE(o.status, 0);
  EXPECT_NE(o.err.find(says.substr(0, says.size() - 1)), std::string::npos) << o.err;
  // Each of these commands reads every tag, so each fails on INSUNITS with status 3 and exactly
  // that message, even when only LTSCALE is named.
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"dump"}, {"set", "LTSCALE", "2"}, {"describe", "LTSCALE"}}) {
    std::vector<std::string> args{"--drawing", other};
    args.insert(args.end(), command.begin(), command.end());
    o = run(args);
    EXPECT_EQ(o.status, 3) << command[0];
    EXPECT_EQ(o.err, says) << command[0];
  }
  EXPECT_EQ(readFile(other), otherBytes);

  o = run({"--drawing", path("none.dxf"), "get", "LTSCALE"});
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find("none.dxf: cannot open"), std::string::npos) << o.err;
}

}  // namespace

namespace {

// dump --changed and export --changed compare with the format's new-drawing values, the
// ones reset writes; the standard export writes is read back in the same forms.
TEST_F(ToolTest, DumpAndExportTheDrawingsChangedValues) {
  const std::string file = path("plan.dxf");
  // ANGDIR 0 equals a new drawing's value, so --changed leaves it out while a plain dump lists it.
  // DIMPOST's text holds quotes.
  Tags header = kHeader;
  header.insert(header.end(), {{9, "$DIMPOST"}, {1, "<> \"mm\""}, {9, "$ANGDIR"}, {70, "0"}});
  writeFile(file, dxftest::ascii(dxftest::drawing("AC1015", header)));
  // Quoted values escape their inner quotes: <> "mm" prints as "<> \"mm\"".
  const std::string changed =
      "CLAYER \"Walls\"\nDIMPOST \"<> \\\"mm\\\"\"\nGRIDMODE 1\nINSUNITS 4\nLTSCALE 2.5\n";
  Outcome o = run({"--drawing", file, "dump", "--changed"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, changed);
  o = run({"--drawing", file, "dump"});  // every value the file holds, defaults included
  // ANGDIR sorts first of all names, so the full dump starts with it.
  EXPECT_EQ(o.out.find("ANGDIR 0\n"), 0u) << o.out;
  EXPECT_NE(o.out.find("\nVIEWSIZE 9\n"), std::string::npos) << o.out;

  o = run({"--drawing", file, "export", "--changed"});
  EXPECT_EQ(o.status, 0) << o.err;
  // Two lines starting with # head the export, and its body is the same as the dump --changed
  // output.
  EXPECT_EQ(o.out, "# Drawing standard: the drawing variables of " + file +
                       " (AC1015) that differ from a new drawing's\n"
                       "# NAME value, as sysvars set takes it; angles in degrees\n" +
                       changed);
  o = run({"--drawing", file, "export", path("office.std")});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string all = readFile(path("office.std"));
  EXPECT_NE(all.find("\nANGDIR 0\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("DWGNAME"), std::string::npos) << all;  // the file's own, not settable

  // export with no FILE is a usage error, status 2, and points at the command's help.
  o = run({"export"});
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(
      o.err,
      "sysvars export: FILE is missing; - writes to standard output (see sysvars help export)\n");
}

}  // namespace

namespace {

// check-drawings against a standard: text and JSON reports, folders walked for *.dxf in
// any case, --fix in one write per drawing on several threads, a value an older version
// cannot keep left reported.
TEST_F(ToolTest, CheckDrawingsReportsAndFixesWhatDiffersFromAStandard) {
  // The standard allows a comment, CRLF, a blank line and extra spaces around names; ANGBASE is
  // given in degrees.
  writeFile(path("office.std"),
            "# office\r\nLTSCALE 1\n\n  INSUNITS   4\nDIMPOST \"<> \\\"mm\\\"\"\nANGBASE 90\n");
  const Tags same{{9, "$LTSCALE"}, {40, "1.0"},      {9, "$INSUNITS"}, {70, "4"},
                  {9, "$DIMPOST"}, {1, "<> \"mm\""}, {9, "$ANGBASE"},  {50, "90.0"}};
  Tags r12 = same;
  r12.erase(r12.begin() + 2, r12.begin() + 4);  // no INSUNITS before AC1015
  fs::create_directories(path("job/sub"));
  writeFile(path("plan.dxf"), dxftest::ascii(dxftest::drawing("AC1015", kHeader)));
  // The walk finds the upper-case .DXF in a subfolder and skips notes.txt, which is why three
  // drawings are counted.
  writeFile(path("job/sub/OK.DXF"), dxftest::ascii(dxftest::drawing("AC1032", same)));
  writeFile(path("job/r12.dxf"), dxftest::ascii(dxftest::drawing("AC1009", r12)));
  writeFile(path("job/notes.txt"), "not a drawing");
  const std::vector<std::string> check{"check-drawings", "--standard", path("office.std"),
                                       path("plan.dxf"), path("job")};

  Outcome o = run(check);
  EXPECT_EQ(o.status, 1) << o.err;
  // Each drawing that differs is named, followed by its differences. OK.DXF matches, so it has no
  // lines. r12.dxf's INSUNITS is reported as a value its version cannot keep. Status 1 because
  // some drawings differ.
  EXPECT_EQ(o.out, path("plan.dxf") +
                       "\n"
                       "  ~ LTSCALE 2.5 -> 1\n"
                       "  ~ DIMPOST (not in the file) -> \"<> \\\"mm\\\"\"\n"
                       "  ~ ANGBASE (not in the file) -> 90\n" +
                       path("job/r12.dxf") +
                       "\n"
                       "  ~ INSUNITS (not kept in version AC1009) -> 4\n"
                       "Checked 3 drawings against " +
                       path("office.std") +
                       ": 2 differ, 1 with values their version cannot keep\n");
  EXPECT_EQ(o.err, "");  // no progress bar where stderr is no terminal

  std::vector<std::string> json = check;
  json.insert(json.end(), {"--json", "-j", "1"});
  o = run(json);
  EXPECT_EQ(o.status, 1) << o.err;
  const auto report = nlohmann::json::parse(o.out);
  EXPECT_EQ(report["differ"], 2);
  EXPECT_EQ(report["drawings"][0]["differences"][0],
            nlohmann::json(
                {{"name", "LTSCALE"}, {"drawing", 2.5}, {"standard", 1.0}, {"settable", true}}));
  // The third difference of plan.dxf is ANGBASE; the 90 degrees of the standard appears as π/2.
  EXPECT_DOUBLE_EQ(report["drawings"][0]["differences"][2]["standard"].get<double>(),
                   1.5707963267948966);            // radians in JSON, as stored
  // In JSON, drawings are listed in the same order: plan.dxf, r12.dxf, then OK.DXF, which is
  // marked same.
  EXPECT_EQ(report["drawings"][2]["same"], true);  // job/sub/OK.DXF

  const std::string r12Before = readFile(path("job/r12.dxf"));
  std::vector<std::string> fix = check;
  fix.insert(fix.end(), {"--fix", "-j", "3", path("plan.dxf")});  // named twice: one write
  o = run(fix);
  EXPECT_EQ(o.status, 1) << o.err;  // r12.dxf cannot keep INSUNITS
  EXPECT_NE(o.out.find("Checked 3 drawings against " + path("office.std") +
                       ": 2 differ, 1 fixed, 1 with values"),
            std::string::npos)
      << o.out;
  // r12.dxf's only difference cannot be kept, so its bytes stay as they were.
  EXPECT_EQ(readFile(path("job/r12.dxf")), r12Before);
  // The fix wrote the three values the standard names and kept CLAYER, which it does not name.
  o = run({"--drawing", path("plan.dxf"), "get", "LTSCALE", "DIMPOST", "ANGBASE", "CLAYER"});
  EXPECT_EQ(o.out, "ANGBASE 90\nCLAYER \"Walls\"\nDIMPOST \"<> \\\"mm\\\"\"\nLTSCALE 1\n");
  // After the fix, plan.dxf and OK.DXF both match the standard, so the check ends with status 0.
  o = run({"check-drawings", "--standard", path("office.std"), path("plan.dxf"), path("job/sub")});
  EXPECT_EQ(o.status, 0) << o.out << o.err;
}

// A bad drawing is named with its line and never written, the others are; a bad standard
// checks no drawing at all.
TEST_F(ToolTest, CheckDrawingsRefusesBadDrawingsAndBadStandards) {
  writeFile(path("office.std"), "LTSCALE 1\n");
  writeFile(path("plan.dxf"), dxftest::ascii(dxftest::drawing("AC1015", kHeader)));
  const std::string bad = dxftest::ascii(
      {{0, "SECTION"}, {2, "HEADER"}, {9, "$LTSCALE"}, {40, "x"}, {0, "ENDSEC"}, {0, "EOF"}});
  writeFile(path("bad.dxf"), bad);
  // The run mixes a bad drawing, a good one and a missing one. The status is 3, the bad and
  // missing ones are named, and plan.dxf is still fixed.
  Outcome o = run({"check-drawings", "--standard", path("office.std"), "--fix", path("bad.dxf"),
                   path("plan.dxf"), path("none.dxf")});
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find(path("bad.dxf") + ": line 8: group code 40 needs a number, not \"x\"; "
                                         "not written\n"),
            std::string::npos)
      << o.err;
  EXPECT_NE(o.err.find("none.dxf: cannot open"), std::string::npos) << o.err;
  EXPECT_EQ(readFile(path("bad.dxf")), bad);
  EXPECT_EQ(run({"--drawing", path("plan.dxf"), "get", "LTSCALE"}).out, "1\n");

  writeFile(path("bad.std"),
            "# checked first\nLTSCALE x\nNOSUCHVAR 1\nDWGNAME \"a\"\n"
            "INSUNITS 99\nDIMPOST \"open\n");
  const std::string before = readFile(path("plan.dxf"));
  // A bad standard stops the run with status 1 before any drawing is read, so plan.dxf keeps its
  // bytes.
  o = run({"check-drawings", "--standard", path("bad.std"), "--fix", path("plan.dxf")});
  EXPECT_EQ(o.status, 1);
  for (const char* line : {"bad.std:2: LTSCALE: \"x\" is not a number", "bad.std:3: NOSUCHVAR",
                           "bad.std:4: DWGNAME: a DXF drawing does not let it be set",
                           "bad.std:5: INSUNITS: 99 is out of range 0..20",
                           "bad.std:6: DIMPOST: \"open is not one quoted text",
                           "not a drawing standard (5 problems); no drawing checked"})
    EXPECT_NE(o.err.find(line), std::string::npos) << line << "\n" << o.err;
  EXPECT_EQ(readFile(path("plan.dxf")), before);
}

}  // namespace

namespace {

// diff of two drawings: the profile diff's form, over the HEADER and the active viewport.
TEST_F(ToolTest, DiffOfTwoDrawingsListsTheVariablesThatDiffer) {
  writeFile(path("plan.dxf"), dxftest::ascii(dxftest::drawing("AC1015", kHeader)));
  const Tags other{{9, "$LTSCALE"}, {40, "1.0"},     {9, "$CLAYER"},
                   {8, "Walls"},    {9, "$ANGBASE"}, {50, "90.0"}};
  // The copy is binary DXF with an upper-case extension, and its viewport tags make SNAPMODE
  // differ. diff compares the variables whatever form each file takes.
  writeFile(path("copy.DXF"),
            dxftest::binary(dxftest::drawing("AC1015", other,
                                             {{12, "5.0"}, {22, "4.0"}, {40, "9.0"}, {75, "1"}}),
                            false));
  Outcome o = run({"diff", path("plan.dxf"), path("copy.DXF")});
  EXPECT_EQ(o.status, 1) << o.err;
  // + marks a variable only in the second file, - one only in the first, and ~ a changed value.
  // Lines are sorted by name, and the status is 1 when any variable differs.
  EXPECT_EQ(o.out,
            "+ ANGBASE 90\n- GRIDMODE 1\n- INSUNITS 4\n~ LTSCALE 2.5 -> 1\n~ SNAPMODE 0 -> 1\n");
  o = run({"diff", "--json", path("plan.dxf"), path("copy.DXF")});
  const auto report = nlohmann::json::parse(o.out);
  EXPECT_EQ(report["same"], false);
  EXPECT_EQ(report["changed"][0],
            nlohmann::json({{"name", "LTSCALE"}, {"from", 2.5}, {"to", 1.0}}));
  // The added ANGBASE, 90 degrees in the file, is reported in radians.
  EXPECT_DOUBLE_EQ(report["added"][0]["value"].get<double>(), 1.5707963267948966);

  // Comparing a drawing with itself prints nothing and exits 0.
  o = run({"diff", path("plan.dxf"), path("plan.dxf")});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "");
  EXPECT_EQ(run({"diff", path("plan.dxf"), path("office.reg")}).status, 1);
  // A file that ends just after its first SECTION tag cannot be read: status 3, and the message
  // names the file.
  writeFile(path("bad.dxf"), "  0\nSECTION\n");
  o = run({"diff", path("plan.dxf"), path("bad.dxf")});
  EXPECT_EQ(o.status, 3);
  EXPECT_NE(o.err.find(path("bad.dxf")), std::string::npos) << o.err;
}

}  // namespace
