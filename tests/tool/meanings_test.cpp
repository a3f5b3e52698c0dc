// What the program says a variable means: describe, --explain, values given by their
// words, list by category, search, the shell's ?, and units deciding how values show.
#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace {

using json = nlohmann::ordered_json;

bool holds(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

TEST_F(ToolTest, DescribeSaysWhatAVariableMeansAndItsDefaultInWords) {
  const Outcome o = run({"describe", "OSMODE"});
  ASSERT_EQ(o.status, 0) << o.err;
  for (const char* line : {"OSMODE\n  Running object snap modes\n", "  category     snapping\n",
                           "  default      4133: endpoint, center, intersection, extension\n",
                           "  bits             1  endpoint", "\n                4096  extension"})
    EXPECT_TRUE(holds(o.out, line)) << line << "\n" << o.out;

  const json described = json::parse(run({"--json", "describe", "OSMODE"}).out);
  EXPECT_EQ(described["category"], "snapping");
  EXPECT_EQ(described["summary"], "Running object snap modes");
  EXPECT_EQ(described["values"], json::array());
  EXPECT_EQ(described["defaultWords"], json({"endpoint", "center", "intersection", "extension"}));
  EXPECT_EQ(described["bits"][0],
            json({{"value", 1}, {"word", "endpoint"}, {"meaning", "Endpoint"}}));
  EXPECT_EQ(json::parse(run({"--json", "describe", "GRIPSIZE"}).out)["unit"], "pixels");
}

TEST_F(ToolTest, ValuesAreExplainedAndTakenByTheirWords) {
  EXPECT_EQ(run({"get", "--explain", "OSMODE"}).out,
            "4133: endpoint, center, intersection, extension\n");
  EXPECT_EQ(run({"get", "--explain", "GRIPSIZE"}).out, "5 pixels\n");
  EXPECT_EQ(run({"get", "--explain", "GRIPSIZE", "OSMODE"}).out,
            "GRIPSIZE 5 pixels\nOSMODE 4133: endpoint, center, intersection, extension\n");

  struct Case {
    const char* name;
    const char* given;
    const char* explained;  // get --explain afterwards
  };
  const Case cases[] = {
      {"OSMODE", "endpoint,midpoint", "3: endpoint, midpoint\n"},
      {"OSMODE", " Center , 1 ", "5: endpoint, center\n"},  // any case, blanks, numbers mixed
      {"OSMODE", "none", "0: none\n"},
      {"OSMODE", "32768", "32768: 32768\n"},  // a bit the table does not name
      {"OSNAPCOORD", "keyboard", "1: keyboard\n"},
      {"OSNAPCOORD", "0", "0: snap\n"},
  };
  for (const Case& c : cases) {
    const Outcome set = run({"set", c.name, c.given});
    EXPECT_EQ(set.status, 0) << c.given << ": " << set.err;
    EXPECT_EQ(run({"get", "--explain", c.name}).out, c.explained) << c.given;
  }
  const json got = json::parse(run({"--json", "get", "--explain", "OSNAPCOORD"}).out);
  EXPECT_EQ(got["value"], 0);
  EXPECT_EQ(got["words"], json({"snap"}));

  // A word the variable does not take is refused with the words it takes; nothing changes.
  const Outcome bad = run({"set", "OSNAPCOORD", "keybored"});
  EXPECT_EQ(bad.status, 1);
  EXPECT_TRUE(holds(bad.err, "or one of: snap, keyboard, keyboard-not-scripts")) << bad.err;
  const Outcome badBit = run({"set", "OSMODE", "endpoint,midpiont"});
  EXPECT_EQ(badBit.status, 1);
  EXPECT_TRUE(holds(badBit.err, "or words joined by commas from: endpoint, midpoint,"))
      << badBit.err;
  EXPECT_EQ(get("OSNAPCOORD"), "0");
  EXPECT_EQ(get("OSMODE"), "32768");
  // An enumeration takes one word, not several.
  EXPECT_EQ(run({"set", "OSNAPCOORD", "snap,keyboard"}).status, 1);
}

TEST_F(ToolTest, OnlyValuesStoredInRadiansShowInDegrees) {
  // UCSAXISANG is handed out as an angle but holds degrees: it shows and takes them as
  // they are, where POLARANG's radians show as degrees.
  EXPECT_EQ(get("UCSAXISANG"), "90");
  ASSERT_EQ(run({"set", "UCSAXISANG", "45"}).status, 0);
  EXPECT_EQ(json::parse(run({"--json", "get", "UCSAXISANG"}).out)["value"], 45.0);
  EXPECT_EQ(json::parse(run({"--json", "get", "UCSAXISANG"}).out)["unit"], "degrees");
  EXPECT_EQ(run({"set", "UCSAXISANG", "0.5r"}).status, 1) << "no radians to enter";
  EXPECT_TRUE(holds(run({"describe", "UCSAXISANG"}).out, "  default      90 degrees\n"));

  EXPECT_EQ(get("POLARANG"), "90");
  EXPECT_TRUE(holds(run({"describe", "POLARANG"}).out,
                    "  unit         radians, shown and taken in degrees"));
  // A drawing's angle in radians too (the drawing lives as long as the shell).
  const Outcome shell = run({"shell"}, "ANGBASE 90\nANGBASE\n\n");
  EXPECT_TRUE(holds(shell.out, "Enter new value for ANGBASE <90>: ")) << shell.out << shell.err;
}

TEST_F(ToolTest, ListByCategoryAndSearch) {
  const std::string snapping = run({"list", "--category", "snapping"}).out;
  EXPECT_TRUE(holds(snapping, "\nOSMODE\n"));
  EXPECT_FALSE(holds(snapping, "GRIPSIZE"));
  EXPECT_EQ(run({"list", "--category", "snapping", "--store", "drawing", "OS*"}).out, "");
  const Outcome unknown = run({"list", "--category", "snap"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_TRUE(holds(unknown.err, "the categories are display, selection, snapping,"))
      << unknown.err;

  // Names, summaries, descriptions and value words, every word given, any case.
  const Outcome found = run({"search", "OBJECT", "snap"});
  ASSERT_EQ(found.status, 0) << found.err;
  EXPECT_TRUE(holds(found.out, "\nOSMODE  ")) << found.out;
  EXPECT_TRUE(holds(run({"search", "apparent-intersection"}).out, "OSMODE")) << "a value word";
  EXPECT_TRUE(holds(run({"search", "gripsiz"}).out, "GRIPSIZE  Size of grip boxes\n"));
  const json results = json::parse(run({"--json", "search", "gripsize"}).out);
  ASSERT_EQ(results.size(), 1u);
  EXPECT_EQ(results[0]["name"], "GRIPSIZE");
  EXPECT_EQ(results[0]["category"], "display");
  const Outcome none = run({"search", "snap", "qqqq"});
  EXPECT_EQ(none.status, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_TRUE(holds(none.err, "search: no variable's name or meaning holds \"snap qqqq\""));
}

TEST_F(ToolTest, TheShellsQuestionMarkShowsSummariesAndMeanings) {
  const Outcome o = run({"shell"}, "? GRIPS*\n? osmode\nOSMODE endpoint\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(holds(o.out, "GRIPS     ")) << o.out;
  EXPECT_TRUE(holds(o.out, "GRIPSIZE  Size of grip boxes\n")) << o.out;
  EXPECT_TRUE(holds(o.out, "OSMODE\n  Running object snap modes\n")) << o.out;
  EXPECT_TRUE(holds(o.out, "  bits             1  endpoint")) << o.out;
  EXPECT_EQ(get("OSMODE"), "1");
}

}  // namespace
