// Export and import of a profile as .reg files: the round trip, files as the Windows
// registry editor writes them, refusals that leave the profile alone, and a transaction
// that a kill cannot split.
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <sstream>

#include <nlohmann/json.hpp>
#include <random>
#include <thread>

#include "ToolProcess.h"

namespace {

const char kWork[] = "Software\\Orka\\Profiles\\Work";

// The key line differs between profiles; everything after it must be the same bytes.
std::string afterKeyLine(const std::string& utf16File) {
  const std::string closing = utf16le("]\r\n").substr(2);  // without the byte-order mark
  const std::size_t at = utf16File.find(closing);
  return at == std::string::npos ? "" : utf16File.substr(at);
}

class Transfer : public ToolTest {
 protected:
  // A profile with a value of every kind, some far from their defaults.
  void fillProfile() {
    const std::vector<std::pair<std::string, std::string>> values = {
        {"GRIPSIZE", "17"},
        {"OSMODE", "-2147483648"},
        {"MDISTYLE", "2147483647"},
        {"LWDISPSCALE", "0.1"},
        {"POLARDIST", "1e-300"},
        {"UCSAXISANG", "-0"},
        {"BASEFILE", "C:\\a \"b\" é 𝄞.dwt"},
        {"FONTMAP", ""},
        {"INSPOINT", "1e+300,-0.5,3"},
        {"WNDSMAIN", "0.1,0.2"},
        {"COLORX", "RGB:0,0,255"},
        {"GRIPCOLOR", "7"},
        {"PICKBOXCOLOR", "NONE"},
    };
    for (const auto& [name, text] : values) {
      Outcome o = run({"set", name, "--", text});
      ASSERT_EQ(o.status, 0) << name << ": " << o.err;
    }
    ASSERT_EQ(run({"set", "RENDERUSERLIGHTS", "0", "--store", "registry"}).status, 0);
  }
};

TEST_F(Transfer, AnExportImportedIntoAFreshProfileReproducesEveryValue) {
  fillProfile();
  for (const char* form : {"5", "4"}) {
    SCOPED_TRACE(form);
    const std::string first = path(std::string("first") + form + ".reg");
    const std::string second = path(std::string("second") + form + ".reg");
    const std::string profile = std::string(kWork) + form;
    std::vector<std::string> exportArgs = {"export", first, "--all"};  // defaults too
    if (*form == '4') {
      // The older form is read in Windows-1252: text it cannot hold is refused by name.
      exportArgs.push_back("--regedit4");
      Outcome refused = run(exportArgs);
      EXPECT_EQ(refused.status, 1);
      EXPECT_EQ(refused.err,
                "BASEFILE: U+1D11E has no place in Windows-1252, the code page a REGEDIT4 file is "
                "read in; export without --regedit4 keeps it\n");
      EXPECT_FALSE(std::filesystem::exists(first));
      ASSERT_EQ(run({"set", "BASEFILE", "--", "C:\\a \"b\" é €.dwt"}).status, 0);
    }
    Outcome exported = run(exportArgs);
    ASSERT_EQ(exported.status, 0) << exported.err;
    EXPECT_NE(exported.out.find("Exported 521 values"), std::string::npos) << exported.out;

    Outcome imported = run({"--profile", profile, "import", first});
    ASSERT_EQ(imported.status, 0) << imported.err;
    exportArgs[1] = second;
    exportArgs.insert(exportArgs.begin(), {"--profile", profile});
    ASSERT_EQ(run(exportArgs).status, 0);

    const std::string a = readFile(first), b = readFile(second);
    if (*form == '5') {
      EXPECT_EQ(a.substr(0, 2), "\xFF\xFE");
      EXPECT_EQ(a.find(utf16le("Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\")
                           .substr(2)),
                2u);
      ASSERT_FALSE(afterKeyLine(a).empty());
      EXPECT_EQ(afterKeyLine(a), afterKeyLine(b));
    } else {
      EXPECT_EQ(a.rfind("REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\", 0), 0u);
      EXPECT_NE(a.find("\"BASEFILE\"=\"C:\\\\a \\\"b\\\" \xE9 \x80.dwt\""), std::string::npos);
      EXPECT_EQ(a.substr(a.find("]\r\n")), b.substr(b.find("]\r\n")));
    }
  }
  EXPECT_EQ(get("BASEFILE", std::string(kWork) + "5"), "C:\\a \"b\" é 𝄞.dwt");
  EXPECT_EQ(get("BASEFILE", std::string(kWork) + "4"), "C:\\a \"b\" é €.dwt");
}

// The text form: what export --text and dump write, import reads back, whatever the
// value's kind (angles in degrees, colours by name, quoted text with escapes).
TEST_F(Transfer, TheTextFormRoundTripsThroughExportDumpAndStandardInput) {
  fillProfile();
  ASSERT_EQ(run({"set", "UCSAXISANG", "90"}).status, 0);
  const std::string text = path("profile.txt");
  Outcome o = run({"export", "--text", text});
  ASSERT_EQ(o.status, 0) << o.err;
  const std::string written = readFile(text);
  for (const char* line : {"\nUCSAXISANG 90\n", "\nGRIPCOLOR white\n", "\nGRIPSIZE 17\n",
                           "\nBASEFILE \"C:\\\\a \\\"b\\\" é 𝄞.dwt\"\n"})
    EXPECT_NE(written.find(line), std::string::npos) << line << " in\n" << written;
  EXPECT_EQ(written.find("ORKAVER"), std::string::npos) << "the host's version is left out";

  const std::string other = std::string(kWork) + "Text";
  o = run({"--profile", other, "import", text});
  ASSERT_EQ(o.status, 0) << o.err;
  o = run({"--profile", other, "export", "--text", "-"});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out.substr(o.out.find('\n', o.out.find('\n') + 1)),
            written.substr(written.find('\n', written.find('\n') + 1)))
      << "the same values after the header";
  EXPECT_EQ(get("BASEFILE", other), "C:\\a \"b\" é 𝄞.dwt");
  EXPECT_EQ(get("UCSAXISANG", other), "90");

  // A whole dump, every store, through standard input: the profile takes its own values,
  // a locked or read-only one it holds already passes, the other stores are counted.
  const std::string third = std::string(kWork) + "Dump";
  Outcome dump = run({"dump"});
  ASSERT_EQ(dump.status, 0) << dump.err;
  o = run({"--profile", third, "import", "-"}, dump.out);
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_NE(o.err.find("-: "), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("values of session or drawing variables skipped"), std::string::npos)
      << o.err;
  EXPECT_EQ(get("COLORX", third), "RGB:0,0,255");
  EXPECT_EQ(get("INSPOINT", third), "1e+300,-0.5,3");

  // Told apart by content: text with an = in it is text; registry lines without their
  // header are a registry file refused for it.
  o = run({"import", "-"}, "BASEFILE a=b.dwt\n");
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(get("BASEFILE"), "a=b.dwt");
  o = run({"import", "-"}, "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\X\\Config]\n");
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "-:1: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"\n");
}

// Text lines are checked as set checks them, refused by line, all or nothing.
TEST_F(Transfer, TextLinesAreRefusedByLineAndNothingIsApplied) {
  ASSERT_EQ(run({"set", "PICKBOX", "4"}).status, 0);
  const std::string file = path("mixed.txt");
  writeFile(file,
            "# a hand-written file\n"
            "PICKBOX 9  # fine on its own\n"  // 2
            "\n"
            "GRIPSIZE 256\n"        // 4: out of range
            "COLORX purple\n"       // 5: no such colour
            "BASEFILE \"open\n"     // 6: not one quoted text
            "SNAPMODE\n"            // 7: no value
            "CMDECHO 0\n"           // 8: a session variable, skipped in this form
            "SRCHPATH elsewhere\n"  // 9: read-only
            "GRIPSZE 3\r\n");       // 10: unknown, CRLF
  const std::string expected =
      file + ":4: GRIPSIZE: 256 is out of range 1..255\n" + file +
      ":5: COLORX: \"purple\" is not a colour: an index 0..256, red, yellow, green, cyan, "
      "blue, magenta, white, bylayer, byblock, r,g,b (each 0..255), none or foreground\n" +
      file + ":6: BASEFILE: \"open is not one quoted text\n" + file + ":7: SNAPMODE: no value\n" +
      file + ":9: SRCHPATH is read-only; --force imports it\n" + file +
      ":10: GRIPSZE: no such variable; did you mean GRIPSIZE or GRIPS?\n";
  Outcome o = run({"import", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, file +
                       ": 1 value of session or drawing variables skipped; the profile keeps "
                       "registry variables\n" +
                       expected + file +
                       ": 5 values refused, 1 line unreadable; nothing imported\n");
  EXPECT_EQ(get("PICKBOX"), "4");
  o = run({"import", file, "--force"});
  EXPECT_EQ(o.status, 4) << o.err;
  EXPECT_EQ(get("PICKBOX"), "9");
  EXPECT_EQ(get("SRCHPATH"), "elsewhere");
}

TEST_F(Transfer, AFileAsTheWindowsEditorWritesItImports) {
  ASSERT_EQ(run({"--profile", kWork, "set", "TEXTZOOM", "2"}).status, 0);
  const std::string file = path("windows.reg");
  writeFile(file,
            utf16le("Windows Registry Editor Version 5.00\r\n"
                    "\r\n"
                    "; exported on another machine\r\n"
                    "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Elsewhere\\Config]\r\n"
                    "\"GRIPSIZE\"=dword:0000000c\r\n"
                    "\"BASEFILE\"=\"D:\\\\Templates\\\\\\\"Ärger\\\".dwt\"\r\n"
                    "\"INSPOINT\"=hex:00,00,00,00,00,00,f0,3f,00,00,00,00,00,00,00,40,00,00,\\\r\n"
                    "  00,00,00,00,08,40\r\n"
                    "\"FONTALT\"=hex(1):61,00,62,00,00,00\r\n"
                    "\"TEXTZOOM\"=-\r\n"
                    "\"COLORY\"=dword:c2102030\r\n"
                    "\r\n"));
  Outcome o = run({"--profile", kWork, "import", file});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Imported 5 values and deleted 1 into "
            "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Work\\Config\n");
  EXPECT_EQ(get("GRIPSIZE", kWork), "12");
  EXPECT_EQ(get("BASEFILE", kWork), "D:\\Templates\\\"Ärger\".dwt");
  EXPECT_EQ(get("INSPOINT", kWork), "1,2,3");
  EXPECT_EQ(get("FONTALT", kWork), "ab");
  EXPECT_EQ(get("COLORY", kWork), "RGB:16,32,48");
  EXPECT_EQ(get("TEXTZOOM", kWork), "1.5") << "deleted: the default again";

  // The older form, with 8-bit text and a key deleted before it is filled again.
  writeFile(file,
            "REGEDIT4\n\n[-HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\X\\Config]\n\n"
            "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\X\\Config]\n"
            "\"FONTALT\"=\"\xE9t\xE9.shx\"\n");
  o = run({"--profile", kWork, "import", file});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(get("FONTALT", kWork), "été.shx");
  EXPECT_EQ(get("GRIPSIZE", kWork), "5") << "the key was cleared";
}

TEST_F(Transfer, RefusedValuesAreReportedAndNothingIsApplied) {
  ASSERT_EQ(run({"set", "PICKBOX", "4"}).status, 0);
  const std::string file = path("mixed.reg");
  writeFile(file,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Any\\Config]\r\n"
            "\"PICKBOX\"=dword:00000009\r\n"            // 4: fine on its own
            "\"GRIPSIZE\"=dword:00000100\r\n"           // 5: out of range
            "\"GRIPSZE\"=dword:00000001\r\n"            // 6: unknown
            "\"APERTURE\"=hex:01,02\r\n"                // 7: wrong type and size
            "\"CACHEMAXTOTALSIZE\"=dword:00009c40\r\n"  // 8: 40000 needs 17 bits
            "\"CMDECHO\"=dword:00000000\r\n"            // 9: not in the profile
            "\"SRCHPATH\"=\"x\"\r\n"                    // 10: read-only
            "[HKEY_CURRENT_USER\\Software\\Other]\r\n"
            "\"GRIPS\"=dword:00000001\r\n");  // 12: another key
  const std::string expected =
      file + ":5: GRIPSIZE: 256 is out of range 1..255\n" + file +
      ":6: GRIPSZE: no such variable; did you mean GRIPSIZE or GRIPS?\n" + file +
      ":7: APERTURE: expected REG_DWORD of 4 bytes, found REG_BINARY of 2 bytes\n" + file +
      ":8: CACHEMAXTOTALSIZE: 40000 does not fit the 16-bit integer it is set through "
      "(-32768..32767)\n" +
      file + ":9: CMDECHO: a session variable; the profile does not keep it\n" + file +
      ":10: SRCHPATH is read-only; --force imports it\n" + file +
      ":12: GRIPS: under [HKEY_CURRENT_USER\\Software\\Other], not the profile's key\n";

  Outcome o = run({"import", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, expected + file + ": 7 values refused; nothing imported\n");
  EXPECT_EQ(get("PICKBOX"), "4");

  o = run({"import", file, "--dry-run"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, expected);

  // With --json the refusal is one object on stderr, with every refused line; the report
  // is one on stdout. A dry run says the same.
  for (const bool dryRun : {false, true}) {
    o = dryRun ? run({"--json", "import", "--dry-run", file}) : run({"--json", "import", file});
    EXPECT_EQ(o.status, 1);
    ASSERT_EQ(std::count(o.err.begin(), o.err.end(), '\n'), 1) << o.err;
    const nlohmann::json error = nlohmann::json::parse(o.err);
    EXPECT_EQ(error["error"], file + ": 7 values refused; nothing imported");
    std::vector<int> numbers;
    for (const nlohmann::json& problem : error["problems"]) numbers.push_back(problem["line"]);
    EXPECT_EQ(numbers, std::vector<int>({5, 6, 7, 8, 9, 10, 12}));
    EXPECT_EQ(error["problems"][0]["problem"], "GRIPSIZE: 256 is out of range 1..255");
  }
  EXPECT_EQ(nlohmann::json::parse(o.out)["applied"], false);
  EXPECT_EQ(get("PICKBOX"), "4");

  o = run({"import", file, "--force"});
  EXPECT_EQ(o.status, 4) << "some applied, some refused";
  EXPECT_EQ(get("PICKBOX"), "9");
  EXPECT_EQ(get("GRIPSIZE"), "5");
  EXPECT_EQ(get("SRCHPATH"), "x") << "--force imports a read-only value, as set --force sets it";
}

// Suggestions search every name: a file of unknown names gets them for its first few
// names and one line for the rest.
TEST_F(Transfer, UnknownNamesPastTheFirstFewAreCountedNotSpelled) {
  const std::string file = path("unknown.reg");
  std::string text = "REGEDIT4\r\n[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Any\\Config]\r\n";
  for (int i = 0; i < 8; ++i) text += "\"GRIPSIZ" + std::to_string(i) + "\"=dword:00000001\r\n";
  text += "\"PICKBOX\"=dword:00000009\r\n";
  writeFile(file, text);
  Outcome o = run({"import", file});
  EXPECT_EQ(o.status, 1);
  std::string expected;
  for (int i = 0; i < 5; ++i)
    expected += file + ":" + std::to_string(i + 3) + ": GRIPSIZ" + std::to_string(i) +
                ": no such variable; did you mean GRIPSIZE?\n";
  expected += file +
              ":8: and 3 more unknown names from here on (\"sysvars list\" shows every name)\n" +
              file + ": 8 values refused; nothing imported\n";
  EXPECT_EQ(o.err, expected);
  EXPECT_EQ(get("PICKBOX"), "3");
}

// The host writes its version at every start: an export carries it only when asked for
// everything.
TEST_F(Transfer, ExportLeavesOutTheVersionVariablesUnlessAll) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  const std::string file = path("plain.reg");
  for (const bool all : {false, true}) {
    SCOPED_TRACE(all);
    std::vector<std::string> args = {"export", file, "-y"};
    if (all) args.push_back("--all");
    ASSERT_EQ(run(args).status, 0);
    const std::string bytes = readFile(file);
    EXPECT_NE(bytes.find(utf16le("\"GRIPSIZE\"").substr(2)), std::string::npos);
    for (const char* version : {"\"ORKAVER\"", "\"_VERNUM\"", "\"_VENDORNAME\""})
      EXPECT_EQ(bytes.find(utf16le(version).substr(2)) != std::string::npos, all) << version;
  }
}

TEST_F(Transfer, WhatTheWindowsEditorReadsImports) {
  const std::string key = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Any\\Config]";
  const std::string file = path("loose.reg");
  // Windows-1252 text (not UTF-8), comments of both kinds, a comment after the key and
  // after a continuation, blank and comment lines inside a value, a DOS end-of-file mark.
  writeFile(file,
            "REGEDIT4\r\n"
            "\"PICKBOX\"=dword:00000009\r\n"
            "# written by hand\r\n" +
                key + " ;note\r\n" +
                "\"GRIPSIZE\"=dword: 00000007\r\n"
                "\"INSPOINT\"=hex:00,00,00,00,00,00,f0,3f,\\ ;x\r\n"
                "  00,00,00,00,00,00,00,40,\\\r\n"
                "\r\n"
                "; the last coordinate\r\n"
                "  00,00,00,00,00,00,08,40\r\n"
                "\"FONTALT\"=\"\x80t\xE9.shx\"\r\n"
                "\x1A");
  Outcome o = run({"import", file});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, file +
                       ":2: warning: a value before the first [key]; ignored, as the "
                       "registry editor does\n");
  EXPECT_EQ(get("PICKBOX"), "3");
  EXPECT_EQ(get("GRIPSIZE"), "7");
  EXPECT_EQ(get("INSPOINT"), "1,2,3");
  EXPECT_EQ(get("FONTALT"), "€té.shx");

  // Escapes as the editor reads them, each line warned; a file that ends in the middle
  // of a value ends the value.
  writeFile(file, "REGEDIT4\r\n" + key + "\r\n" +
                      "\"BASEFILE\"=\"C:\\Program Files\\new\\\\x.dwt\"\r\n"
                      "\"FONTALT\"=\"a\\\\b\\\"c\\\".shx\"\r\n"
                      "\"INSPOINT\"=hex:00,00,00,00,00,00,00,40,00,00,00,00,00,00,f0,3f,\\\r\n"
                      "  00,00,00,00,00,00,08,40,\\");
  o = run({"import", file});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.err, file +
                       ":3: warning: read as the registry editor reads it: \\P as P, \\n a "
                       "line feed; a backslash is written \\\\\n");
  EXPECT_EQ(get("BASEFILE"), "C:Program Files\\u{a}ew\\x.dwt");
  EXPECT_EQ(get("FONTALT"), "a\\b\"c\".shx");
  EXPECT_EQ(get("INSPOINT"), "2,1,3");
}

TEST_F(Transfer, EveryUnreadableLineIsReportedAndForceSkipsIt) {
  const std::string file = path("broken.reg");
  writeFile(file,
            "REGEDIT4\r\n"
            "[HKEY_CURRENT_USER\\P\\Config]\r\n"
            "\"PICKBOX\"=dword:00000009\r\n"
            "\"GRIPSIZE\"=dword:1234567890\r\n"
            "\"GRIPSIZE\"=dword:\r\n"
            "\"BASEFILE\"=\"open\r\n"
            "\"INSPOINT\"=hex:00,01,\\\r\n"
            "  zz\r\n"
            "GRIPSIZE=5\r\n"
            "\"APERTURE\"=hex:01 ,02\r\n"
            "\"FONTALT\"=\"a\\0b\"\r\n"
            "[HKEY_CURRENT_USER\\P\\Config\r\n"
            "\"GRIPSIZE\"=dword:00000004\r\n"
            "[HKEY_CURRENT_USER\\P\\Config]\r\n"
            "\"APERTURE\"=dword:00000005\r\n");
  const std::string lines = file + ":4: dword: takes 1 to 8 hexadecimal digits\n" + file +
                            ":5: dword: takes 1 to 8 hexadecimal digits\n" + file +
                            ":6: a quoted text is not closed\n" + file +
                            ":8: expected hexadecimal bytes such as 0a,ff\n" + file +
                            ":9: expected [key], \"name\"=value or a ; comment\n" + file +
                            ":10: expected a comma after each hexadecimal byte\n" + file +
                            ":11: \\0 in a quoted text: the registry editor refuses it\n" + file +
                            ":12: a key must end with ]; the values after it are not read either\n";
  Outcome o = run({"import", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, lines + file + ": 8 lines unreadable; nothing imported\n");
  EXPECT_EQ(get("PICKBOX"), "3");
  o = run({"import", file, "--dry-run"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, lines);

  o = run({"import", file, "--force"});
  EXPECT_EQ(o.status, 4);
  EXPECT_EQ(o.err, lines);
  EXPECT_EQ(get("PICKBOX"), "9");
  EXPECT_EQ(get("APERTURE"), "5");
  EXPECT_EQ(get("GRIPSIZE"), "5") << "under the unreadable key: skipped";

  // Without the header nothing of the file is read.
  writeFile(file, "REGEDIT 4\r\n[HKEY_CURRENT_USER\\P\\Config]\r\n\"PICKBOX\"=dword:00000001\r\n");
  o = run({"import", file, "--force"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err,
            file + ":1: expected \"Windows Registry Editor Version 5.00\" or \"REGEDIT4\"\n");
  EXPECT_EQ(get("PICKBOX"), "9");
}

TEST_F(Transfer, ABranchAsTheEditorExportsItImportsAndDeletingTheKeyDeletesIt) {
  const std::string profiles = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles";
  const std::string file = path("branch.reg");
  // regedit /e of HKEY_CURRENT_USER\Software\Orka: the keys above the profile's come
  // first, empty.
  writeFile(file, utf16le("Windows Registry Editor Version 5.00\r\n\r\n"
                          "[HKEY_CURRENT_USER\\Software\\Orka]\r\n\r\n" +
                          profiles + "]\r\n\r\n" + profiles + "\\Seat]\r\n\r\n" + profiles +
                          "\\Seat\\Config]\r\n\"GRIPSIZE\"=dword:0000000b\r\n\r\n"));
  Outcome o = run({"--profile", kWork, "import", file});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(get("GRIPSIZE", kWork), "11");
  // An empty key anywhere else is still one the import cannot make.
  writeFile(file, "REGEDIT4\r\n" + profiles + "\\Seat\\Config]\r\n\"GRIPSIZE\"=dword:0000000c\r\n" +
                      profiles + "\\Other]\r\n" + profiles + "\\Seat\\Config\\Below]\r\n");
  o = run({"--profile", kWork, "import", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, file + ":4: " + profiles + "\\Other]: not the profile's key\n" + file +
                       ":5: " + profiles + "\\Seat\\Config\\Below]: not the profile's key\n" +
                       file + ": 2 values refused; nothing imported\n");

  // [-key] deletes the profile's key with the keys below it, as the editor does.
  const std::string below = std::string(kWork) + "\\Config\\Below";
  ASSERT_EQ(run({"--profile", below, "set", "PICKBOX", "7"}).status, 0);
  writeFile(file, "REGEDIT4\r\n[-HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Seat\\Config]\r\n");
  o = run({"--profile", kWork, "import", file});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(o.out,
            "Imported 0 values after deleting the key into "
            "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Work\\Config\n");
  EXPECT_EQ(get("GRIPSIZE", kWork), "5");
  EXPECT_EQ(run({"--profile", below, "get", "PICKBOX"}).status, 2) << "the key below went with it";
  // The change history saw the profile's values go, so undo puts one back.
  ASSERT_EQ(run({"--profile", kWork, "undo", "GRIPSIZE"}).status, 0);
  EXPECT_EQ(get("GRIPSIZE", kWork), "11");
}

TEST_F(Transfer, OnlyAProfilesConfigKeyStandsForTheProfile) {
  ASSERT_EQ(run({"set", "PICKBOX", "4"}).status, 0);
  const std::string file = path("foreign.reg");
  writeFile(file,
            "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\Software\\Evil]\r\n"
            "\"PICKBOX\"=dword:00000001\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Any\\Config]\r\n"
            "\"PICKBOX\"=dword:00000009\r\n");
  Outcome o = run({"import", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, file +
                       ":4: PICKBOX: under [HKEY_CURRENT_USER\\Software\\Evil], not the "
                       "profile's key\n" +
                       file + ": 1 value refused; nothing imported\n");
  EXPECT_EQ(get("PICKBOX"), "4");
  o = run({"import", file, "--force"});
  EXPECT_EQ(o.status, 4) << "applied in part";
  EXPECT_EQ(o.out,
            "Imported 1 value into HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Default\\Config\n");
  EXPECT_EQ(get("PICKBOX"), "9") << o.err;
}

TEST_F(Transfer, HugeInputIsCutShortAndBounded) {
  // A name far longer than any variable's: refused at once, and echoed cut short.
  const std::string longName(30000, 'Q');
  Outcome o = run({"get", longName});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, std::string(60, 'Q') +
                       "\xE2\x80\xA6: no such variable (\"sysvars list\" "
                       "shows every name)\n");
  o = run({"set", "BASEFILE", std::string(5000, 'x')});
  ASSERT_EQ(o.status, 0) << o.err;
  o = run({"set", "GRIPSIZE", std::string(5000, '7')});
  EXPECT_EQ(o.status, 1);
  EXPECT_LT(o.err.size(), 200u) << o.err;

  const std::string file = path("long.reg");
  writeFile(file, "REGEDIT4\r\n[HKCU\\P\\Config]\r\n\"" + std::string(1000000, 'Z') +
                      "\"=dword:00000001\r\n");
  o = run({"import", file});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, file + ":3: " + std::string(60, 'Z') +
                       "\xE2\x80\xA6: no such variable (\"sysvars list\" shows every name)\n" +
                       file + ": 1 value refused; nothing imported\n");

  // Text that grows past the limit as UTF-16: --dry-run refuses it as the import does.
  writeFile(file, "REGEDIT4\r\n[HKCU\\P\\Config]\r\n\"BASEFILE\"=\"" + std::string(600000, 'x') +
                      "\"\r\n");
  for (const bool dry : {true, false}) {
    o = run(dry ? std::vector<std::string>{"import", file, "--dry-run"}
                : std::vector<std::string>{"import", file});
    EXPECT_EQ(o.status, 1) << dry;
    EXPECT_EQ(o.err.rfind(file + ":3: BASEFILE: larger than the registry keeps (1048576 bytes", 0),
              0u)
        << o.err;
  }

  // Standard input has the same limit as a file.
  o = run({"import", "-"}, "REGEDIT4\r\n;" + std::string((64u << 20) + 10, ' '));
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "standard input: larger than 64 MiB; not a profile export\n");
}

TEST_F(Transfer, ExportKeepsLinksDevicesAndFifos) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  namespace fs = std::filesystem;
  // A link stays a link; the file it points at gets the export.
  const std::string target = path("real.reg"), link = path("link.reg");
  writeFile(target, "old");
  fs::create_symlink(target, link);
  Outcome o = run({"export", link});
  ASSERT_EQ(o.status, 0) << o.err;
  EXPECT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(readFile(target).substr(0, 2), "\xFF\xFE");

  // A character device is written into, never replaced.
  o = run({"export", "/dev/null"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(fs::status("/dev/null").type(), fs::file_type::character);

  // A FIFO gets the data and stays a FIFO.
  const std::string fifo = path("pipe.reg");
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::string received;
  std::thread reader([&] { received = readFile(fifo); });
  o = run({"export", fifo, "--regedit4"});
  reader.join();
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(received.rfind("REGEDIT4\r\n", 0), 0u);
  EXPECT_NE(received.find("\"GRIPSIZE\"=dword:00000009"), std::string::npos);
  EXPECT_EQ(fs::status(fifo).type(), fs::file_type::fifo);

  // "-" is standard output.
  o = run({"export", "-", "--regedit4"});
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.out.rfind("REGEDIT4\r\n", 0), 0u);
}

TEST_F(Transfer, AKilledImportLeavesTheProfileAsItWasOrFullyImported) {
  // Two files over the same names; each import switches the profile between them.
  const char* const names[] = {"GRIPSIZE", "PICKBOX", "APERTURE", "OSMODE",    "ZOOMFACTOR",
                               "AUTOSNAP", "TREEMAX", "SAVETIME", "NFILELIST", "DELOBJ"};
  std::string files[2], states[2];
  for (int which = 0; which < 2; ++which) {
    std::string body = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\X\\Config]\r\n";
    for (const char* name : names)
      body += std::string("\"") + name + "\"=dword:0000000" + (which ? "3" : "2") + "\r\n";
    for (int i = 0; i < 200; ++i)  // a long file keeps the import busy for a while
      body += "; padding line " + std::to_string(i) + "\r\n";
    files[which] = path("state" + std::to_string(which) + ".reg");
    writeFile(files[which], body);
  }
  for (int which = 0; which < 2; ++which) {
    ASSERT_EQ(run({"import", files[which]}).status, 0);
    ASSERT_EQ(run({"export", path("expected" + std::to_string(which) + ".reg")}).status, 0);
    states[which] = readFile(path("expected" + std::to_string(which) + ".reg"));
  }
  ASSERT_NE(states[0], states[1]);

  const auto start = std::chrono::steady_clock::now();
  ASSERT_EQ(run({"import", files[0]}).status, 0);
  const auto span = std::chrono::duration_cast<std::chrono::microseconds>(
                        std::chrono::steady_clock::now() - start)
                        .count();
  std::mt19937 random(20261212);
  int interrupted = 0;
  for (int round = 0; round < 20; ++round) {
    Process import(command({"import", files[(round + 1) % 2]}));
    std::this_thread::sleep_for(std::chrono::microseconds(random() % (span + 1)));
    import.kill(SIGKILL);
    interrupted += import.finish().status == -SIGKILL;
    ASSERT_EQ(run({"export", path("now.reg")}).status, 0);
    const std::string now = readFile(path("now.reg"));
    EXPECT_TRUE(now == states[0] || now == states[1]) << "round " << round << ": a partial import";
  }
  EXPECT_GT(interrupted, 0);
}

}  // namespace
