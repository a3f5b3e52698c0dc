// The interactive mode on a pseudo-terminal, as a person at the CAD command line meets
// it, and the same dialogue read from a pipe.
#include "ToolProcess.h"

namespace {

// The terminal escape sequence that the up-arrow key sends.
const char kUp[] = "\x1b[A";

// A prompt is up and its line editor reads the keys.
bool prompted(Process& shell, const std::string& prompt) {
  // Waits for the prompt text, then for the line editor to take keys; tests type only after both,
  // so the keys reach the prompt meant for them.
  return shell.waitFor(prompt) && shell.waitForEditor();
}

TEST_F(ToolTest, ShellOnATerminal) {
  // Here the shell runs on a pseudo-terminal, with the line editor, unlike the piped Process later
  // in this file.
  Process shell(command({"shell"}), true);
  ASSERT_TRUE(prompted(shell, "Command: ")) << shell.seen();

  // On a terminal Enter sends \r; the prompt shows the current value in angle brackets.
  shell.write("GRIPSI\t\r");  // Tab completes the name
  ASSERT_TRUE(prompted(shell, "Enter new value for GRIPSIZE <5>: ")) << shell.seen();
  shell.write("300\r");
  // An out-of-range value does not leave the prompt: the same question comes back with the old
  // value.
  ASSERT_TRUE(shell.waitFor("GRIPSIZE: 300 is out of range 1..255")) << shell.seen();
  ASSERT_TRUE(prompted(shell, "Enter new value for GRIPSIZE <5>: ")) << "asked again";
  shell.write("8\r");
  ASSERT_TRUE(prompted(shell, "Command: "));

  // The up arrow brings back GRIPSIZE, not 8, and the prompt now shows 8 as the current value.
  shell.write(std::string(kUp) + "\r");  // history recalls the name, not the answers
  ASSERT_TRUE(prompted(shell, "Enter new value for GRIPSIZE <8>: ")) << shell.seen();
  shell.write("\r");  // Enter keeps the value
  ASSERT_TRUE(prompted(shell, "Command: "));

  // ? with a pattern lists the matching names.
  shell.write("? GRIP*\r");
  ASSERT_TRUE(shell.waitFor("GRIPTIPS")) << shell.seen();
  ASSERT_TRUE(prompted(shell, "Command: "));

  shell.write("FONTALT\r");
  ASSERT_TRUE(prompted(shell, "Enter new value for FONTALT, or . for none <\"simplex.shx\">: "));
  // The . answer clears the text; FONTALT reads back empty at the end.
  shell.write(".\r");
  ASSERT_TRUE(prompted(shell, "Command: "));

  shell.write("PICKBOX\r");
  ASSERT_TRUE(prompted(shell, "Enter new value for PICKBOX <3>: "));
  // After Ctrl-C, PICKBOX keeps 3, as the check at the end shows.
  shell.write("\x03");  // Ctrl-C abandons the prompt
  ASSERT_TRUE(shell.waitFor("*Cancel*")) << shell.seen();
  ASSERT_TRUE(prompted(shell, "Command: "));

  // A read-only variable is reported and gets no prompt.
  shell.write("CDATE\r");
  ASSERT_TRUE(shell.waitFor("(read only)"));
  ASSERT_TRUE(prompted(shell, "Command: "));
  // Ctrl-D at the command prompt ends the session with status 0.
  shell.write("\x04");  // Ctrl-D leaves
  EXPECT_EQ(shell.finish().status, 0);

  EXPECT_EQ(get("GRIPSIZE"), "8");
  EXPECT_EQ(get("FONTALT"), "");
  EXPECT_EQ(get("PICKBOX"), "3");
}

TEST_F(ToolTest, ExportAsksBeforeOverwritingAtATerminal) {
  const std::string file = path("profile.reg");
  struct Case {
    std::vector<std::string> extra;
    std::string answer;  // empty: no question expected
    bool replaced;
  };
  // The answers n and a bare Enter keep the file, since No is the default; y replaces it; -y and
  // --force skip the question.
  const Case cases[] = {
      {{}, "n\r", false}, {{}, "\r", false},       {{}, "y\r", true},
      {{"-y"}, "", true}, {{"--force"}, "", true},
  };
  for (const Case& c : cases) {
    // Each round starts from the same content, so a replaced file is told by its content no longer
    // being keep.
    writeFile(file, "keep");
    std::vector<std::string> args = {"export", file};
    args.insert(args.end(), c.extra.begin(), c.extra.end());
    Process p(command(args), true);
    // With no answer expected, nothing is waited for; finish then collects the outcome.
    if (!c.answer.empty()) {
      ASSERT_TRUE(p.waitFor(file + " exists. Overwrite it? (y/N) ")) << p.seen();
      p.write(c.answer);
    }
    const Outcome o = p.finish();
    // A declined overwrite exits 1 and says not overwritten.
    EXPECT_EQ(o.status, c.replaced ? 0 : 1) << o.out;
    EXPECT_EQ(readFile(file) != "keep", c.replaced) << c.answer;
    if (!c.replaced) {
      EXPECT_NE(o.out.find("not overwritten"), std::string::npos) << o.out;
    }
  }
  // Without a terminal (a script), the file is replaced as before.
  writeFile(file, "keep");
  EXPECT_EQ(run({"export", file}).status, 0);
  EXPECT_NE(readFile(file), "keep");
}

TEST_F(ToolTest, ShellFromAPipeReadsLikeATranscript) {
  ASSERT_EQ(run({"set", "FONTALT", "x.shx"}).status, 0);
  ASSERT_EQ(run({"set", "BASEFILE", "y.dwt"}).status, 0);
  // Name and answer can come on separate lines or on one; an empty answer keeps the value; "" is
  // the empty text.
  Outcome o = run({"shell"},
                  "CMDECHO\n0\nCMDECHO\n\nNOSUCHTHING\nOSMODE 7\nFONTALT\n\"\"\nBASEFILE \"\"\n"
                  "SRCHPATH x\nquit\n");
  // NOSUCHTHING and SRCHPATH fail, so the session ends with status 1.
  EXPECT_EQ(o.status, 1) << "a script whose lines failed fails";
  // From a pipe each input line is echoed after its prompt; a line with name and value gets no
  // value prompt.
  EXPECT_EQ(o.out,
            "Command: CMDECHO\n"
            "Enter new value for CMDECHO <1>: 0\n"
            "Command: CMDECHO\n"
            "Enter new value for CMDECHO <0>: \n"  // a session value lasts the session
            "Command: NOSUCHTHING\n"
            "Command: OSMODE 7\n"
            "Command: FONTALT\n"
            "Enter new value for FONTALT, or . for none <\"x.shx\">: \"\"\n"
            "Command: BASEFILE \"\"\n"
            "Command: SRCHPATH x\n"
            "Command: quit\n");
  // The errors go to stderr alone, in input order.
  EXPECT_EQ(o.err,
            "NOSUCHTHING: no such variable (? lists every name)\n"
            "SRCHPATH is read-only\n");
  EXPECT_EQ(get("OSMODE"), "7");
  EXPECT_EQ(get("FONTALT"), "") << "a pair of quotes is the empty text";
  EXPECT_EQ(get("BASEFILE"), "");
  EXPECT_EQ(run({"shell"}, "GRIPSIZE 9\nquit\n").status, 0);
  // Input that ends without quit still ends the session; the one refused value makes the status 1.
  o = run({"shell"}, "GRIPSIZE 999\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "GRIPSIZE: 999 is out of range 1..255\n");
}

TEST_F(ToolTest, ShellShowsWhatAnotherProcessSetMeanwhile) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "11"}).status, 0);
  // A piped shell, so its output is the transcript checked below.
  Process shell(command({"shell"}));
  ASSERT_TRUE(shell.waitFor("Command: "));
  shell.write("GRIPSIZE\n");
  ASSERT_TRUE(shell.waitFor("Enter new value for GRIPSIZE <11>: ")) << shell.seen();
  shell.write("\n");
  ASSERT_TRUE(shell.waitFor("Command: "));

  // Both changes come from other processes while the shell waits at its prompt.
  ASSERT_EQ(run({"set", "GRIPSIZE", "12"}).status, 0);
  ASSERT_EQ(run({"set", "CMDLNTEXT", "Befehl:"}).status, 0);
  shell.write("GRIPSIZE\n");
  // Only the prompt's end is awaited; the value shown in it is checked in the transcript.
  ASSERT_TRUE(shell.waitFor(">: "));
  shell.write("13\n");
  shell.write("quit\n");
  const Outcome o = shell.finish();
  EXPECT_EQ(o.status, 0);
  // The prompt shows 12, set meanwhile, and the next prompt is the new CMDLNTEXT.
  EXPECT_NE(o.out.find("Command: GRIPSIZE\n"
                       "Enter new value for GRIPSIZE <12>: 13\n"
                       "Befehl: quit\n"),
            std::string::npos)
      << o.out;
  EXPECT_EQ(get("GRIPSIZE"), "13");
}

// A set the hive did not take is reported at once, and the session ends with status 3
// (refusals of a value do not count: the shell asks again).
TEST_F(ToolTest, ShellEndsNotSavedWhenASetDidNotLand) {
  // The hive path runs under a regular file, so the hive cannot be made there.
  const std::string blocked = path("file") + "/registry.sqlite3";
  writeFile(path("file"), "not a folder");
  // One script ends with quit, the other after a refused value; both end with status 3, since a
  // refusal does not count.
  for (const std::string input : {"GRIPSIZE 8\nquit\n", "PICKBOX\n4\nGRIPSIZE 300\n"}) {
    // The tool is run with the blocked hive named by --hive.
    Outcome o = runProgram({SYSVARS_TOOL, "--hive", blocked, "shell"}, input);
    EXPECT_EQ(o.status, 3) << input;
    EXPECT_NE(o.err.find(": not saved: the hive " + blocked), std::string::npos) << o.err;
  }
}

}  // namespace
