// --drawing FILE: a DXF drawing's variables read, set (one write for the command), reset
// to the format's default and described; bad drawings and refused values change nothing.
#include "ToolProcess.h"
#include "drawing/DxfFiles.h"

namespace {

using dxftest::Tags;

const Tags kHeader{{9, "$LTSCALE"}, {40, "2.5"},    {9, "$INSUNITS"},
                   {70, "4"},       {9, "$CLAYER"}, {8, "Walls"}};

TEST_F(ToolTest, DrawingVariablesLiveInTheDxfFileNamed) {
  const std::string file = path("plan.dxf");
  const std::string before = dxftest::ascii(dxftest::drawing("AC1015", kHeader));
  writeFile(file, before);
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
  EXPECT_EQ(readFile(file), before);

  o = run({"--drawing", file, "set", "LTSCALE", "1"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, "");
  std::string expected = before;
  expected.replace(expected.find("\n2.5\n"), 5, "\n1.0\n");
  EXPECT_EQ(readFile(file), expected);
  o = run({"--drawing", file, "reset", "INSUNITS"});  // the format's default: inches
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(run({"--drawing", file, "get", "INSUNITS"}).out, "1\n");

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
  EXPECT_EQ(o.status, 3);
  EXPECT_EQ(o.err, file + ": line 8: group code 40 needs a number, not \"x\"\n");
  EXPECT_EQ(readFile(file), bytes);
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
  Tags header = kHeader;
  header.insert(header.end(), {{9, "$DIMPOST"}, {1, "<> \"mm\""}, {9, "$ANGDIR"}, {70, "0"}});
  writeFile(file, dxftest::ascii(dxftest::drawing("AC1015", header)));
  const std::string changed =
      "CLAYER \"Walls\"\nDIMPOST \"<> \\\"mm\\\"\"\nGRIDMODE 1\nINSUNITS 4\nLTSCALE 2.5\n";
  Outcome o = run({"--drawing", file, "dump", "--changed"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, changed);
  o = run({"--drawing", file, "dump"});  // every value the file holds, defaults included
  EXPECT_EQ(o.out.find("ANGDIR 0\n"), 0u) << o.out;
  EXPECT_NE(o.out.find("\nVIEWSIZE 9\n"), std::string::npos) << o.out;

  o = run({"--drawing", file, "export", "--changed"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out, "# Drawing standard: the drawing variables of " + file +
                       " (AC1015) that differ from a new drawing's\n"
                       "# NAME value, as sysvars set takes it; angles in degrees\n" +
                       changed);
  o = run({"--drawing", file, "export", path("office.std")});
  EXPECT_EQ(o.status, 0) << o.err;
  const std::string all = readFile(path("office.std"));
  EXPECT_NE(all.find("\nANGDIR 0\n"), std::string::npos) << all;
  EXPECT_EQ(all.find("DWGNAME"), std::string::npos) << all;  // the file's own, not settable

  o = run({"export"});
  EXPECT_EQ(o.status, 2);
  EXPECT_NE(o.err.find("export needs a FILE"), std::string::npos) << o.err;
}

}  // namespace
