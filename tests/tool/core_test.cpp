// The tool's parts in-process, for what a run of the program cannot stage: a refusal no
// exception announces, .reg files that carry values no variable owns, and the wildcard
// matcher case by case.
#include <gtest/gtest.h>

#include "Commands.h"
#include "Failure.h"
#include "History.h"
#include "RegFile.h"
#include "Shell.h"
#include "Text.h"
#include "Values.h"
#include "sysvars/RegVarPoll.h"

namespace {

// A host on a hive that lives and dies with the test.
tool::HostOptions inMemory() {
  tool::HostOptions options;
  options.hive = ":memory:";
  // Each test builds its own Host from these options; the profile is the key inside the hive where
  // the registry store keeps its values, so tests never share stored values.
  options.profile = "Software\\Orka\\Profiles\\Test";
  return options;
}

// A host reactor that refuses every change of an integer without a word.
class SilentVeto : public IOrkaRegVarPollEnv {
 public:
  // Returning false refuses the change without throwing or reporting anything, so the tool has to
  // see for itself that nothing changed. The tests below expect that to become a tool::Failure.
  // The other two notifications do nothing.
  bool onIntChanging(const RkConstString&, OdInt32) override { return false; }
  void onChanging(const RkConstString&) override {}
  void onChanged(const RkConstString&) override {}
};

// The reactor is added only after the host exists and is removed at the end. addReactor is called
// on the class, not on the host, so a reactor left registered would reach later tests. ADD_FAILURE
// and EXPECT do not return early, so the removal is always reached.
TEST(ToolCore, ASilentVetoIsAFailureNotASuccess) {
  tool::Host host(inMemory());
  tool::Variables variables(host);
  tool::Context context{host, variables, false};
  SilentVeto veto;
  IOrkaRegVarPoll::addReactor(&veto);
  try {
    // On a fresh hive GRIPSIZE is 5, which is the value the expected message says stays. Reaching
    // ADD_FAILURE means setFromText returned normally even though the change was refused.
    tool::setFromText(context, variables.resolve("GRIPSIZE"), "9");
    ADD_FAILURE() << "a vetoed value was reported as set";
  } catch (const tool::Failure& f) {
    EXPECT_EQ(f.status(), tool::kExitRefused);
    // The exact text is checked: the variable, the value asked for and the value that stayed.
    EXPECT_STREQ(f.what(), "GRIPSIZE: the change to 9 was refused; the value stays 5");
  }
  IOrkaRegVarPoll::removeReactor(&veto);
}

TEST(ToolCore, AnUndoAReactorRefusesChangesNothing) {
  tool::Host host(inMemory());
  tool::Variables variables(host);
  tool::Context context{host, variables, false};
  // Both variables are set before the veto exists, so each change goes through and leaves one
  // history row.
  tool::setFromText(context, variables.resolve("GRIPSIZE"), "9");
  tool::setFromText(context, variables.resolve("PICKBOX"), "7");
  SilentVeto veto;
  IOrkaRegVarPoll::addReactor(&veto);
  try {
    // Every integer change is now refused, so the undo of both names must fail as a whole. The
    // reads after it find both values still at 9 and 7, not one of them rolled back.
    tool::undoCommand(context, {"GRIPSIZE", "PICKBOX"}, "", false, false);
    ADD_FAILURE() << "a vetoed undo was reported as done";
  } catch (const tool::Failure& f) {
    EXPECT_EQ(f.status(), tool::kExitRefused);
    EXPECT_NE(std::string(f.what()).find("nothing undone"), std::string::npos) << f.what();
  }
  IOrkaRegVarPoll::removeReactor(&veto);
  EXPECT_EQ(variables.read(variables.resolve("GRIPSIZE"))->getInt16(), 9);
  EXPECT_EQ(variables.read(variables.resolve("PICKBOX"))->getInt16(), 7);
  std::vector<sysvars::HistoryEntry> rows;
  // Exactly two rows means the two sets were recorded and the refused undo added none.
  ASSERT_TRUE(sysvars::readHistory({}, rows));
  ASSERT_EQ(rows.size(), 2u);  // no undo recorded
  EXPECT_EQ(rows[0].cause, sysvars::ChangeCause::kSet);
}

// Lays out UTF-16 code units as bytes, low byte first, and adds a two-byte zero terminator unless
// terminated is false. For example, u"ab" gives 61 00 62 00 00 00. This is the byte form that the
// string cases below carry as registry data.
std::vector<unsigned char> text(const std::u16string& units, bool terminated = true) {
  std::vector<unsigned char> out;
  for (char16_t c : units) {
    out.push_back(static_cast<unsigned char>(c & 0xFF));
    out.push_back(static_cast<unsigned char>(c >> 8));
  }
  if (terminated) out.insert(out.end(), {0, 0});
  return out;
}

// A dump of everything picks with one sort what a lookup of each name picks: the same
// description (the served one where stores share a name), in the list's order.
TEST(ToolCore, EveryNameResolvedAtOnceAsOneByOne) {
  tool::Host host(inMemory());
  tool::Variables variables(host);
  using sysvars::Store;
  // The empty optional asks for no particular store, and each of the three stores is then tried
  // alone.
  for (std::optional<Store> store :
       {std::optional<Store>(), std::optional<Store>(Store::kRegistry),
        std::optional<Store>(Store::kSession), std::optional<Store>(Store::kDrawing)}) {
    const std::vector<std::string> names = variables.names(store);
    const std::vector<const sysvars::VariableDescription*> all = variables.resolveAll(store);
    // resolveAll must give one description per name, in the order names lists them. Comparing
    // pointers rather than contents checks that the batch picks the very same description a single
    // resolve does, including which store wins where names are shared.
    ASSERT_EQ(all.size(), names.size());
    for (std::size_t i = 0; i < names.size(); ++i)
      EXPECT_EQ(all[i], &variables.resolve(names[i], store)) << names[i];
  }
}

TEST(ToolCore, RegFilesKeepEveryValuesBytes) {
  std::vector<unsigned char> longBinary;
  // The product i * 7 is stored in a byte, so it wraps past 255. 100 bytes are enough that the
  // writer has to wrap the value over several lines, as checked at the end.
  for (int i = 0; i < 100; ++i) longBinary.push_back(static_cast<unsigned char>(i * 7));
  struct Case {
    sysvars::RegistryValue value;
    bool eightBitFormToo;  // text the older form can carry
  };
  // Each case gives a value name, a registry type number and the raw bytes. The cases marked false
  // are a string of an odd byte count and one with an unpaired surrogate. They go only into the
  // version 5 form, where their exact bytes must still come back. The empty name and the name full
  // of quotes and backslashes test how names are escaped.
  const Case cases[] = {
      {{L"quoted", 1, text(u"a\"b\\c \u00e9")}, true},
      {{L"lines", 1, text(u"a\r\nb")}, true},
      {{L"inner NUL", 1, text(std::u16string(u"a\0b", 3))}, true},
      {{L"odd", 1, {0x61}}, false},
      {{L"unpaired", 1, text(u"\xD800")}, false},
      {{L"unterminated", 1, text(u"ab", false)}, true},
      {{L"multi", 7, text(std::u16string(u"a\0b\0", 4))}, true},
      {{L"expand", 2, text(u"%TEMP%\\x")}, true},
      {{L"short dword", 4, {1, 2}}, true},
      {{L"dword", 4, {1, 2, 3, 0xC2}}, true},
      {{L"qword", 11, {1, 2, 3, 4, 5, 6, 7, 8}}, true},
      {{L"empty", 3, {}}, true},
      {{L"long", 3, longBinary}, true},
      {{L"", 1, text(u"the key's default")}, true},
      {{L"say \"\\\"", 0, {9}}, true},
  };
  // Each format writes one section and parses it back; every name, type and byte must come back,
  // in the order written.
  for (tool::RegFormat format : {tool::RegFormat::kVersion5, tool::RegFormat::kRegedit4}) {
    std::vector<sysvars::RegistryValue> values;
    for (const Case& c : cases)
      if (format == tool::RegFormat::kVersion5 || c.eightBitFormToo) values.push_back(c.value);
    const std::string file = tool::writeRegFile(format, "HKEY_CURRENT_USER\\K", values);
    const tool::RegFile read = tool::parseRegFile(file, "x.reg");
    ASSERT_EQ(read.sections.size(), 1u);
    EXPECT_EQ(read.sections[0].key, "HKEY_CURRENT_USER\\K");
    ASSERT_EQ(read.sections[0].values.size(), values.size());
    for (std::size_t i = 0; i < values.size(); ++i) {
      const tool::RegValueLine& got = read.sections[0].values[i];
      EXPECT_EQ(got.name, values[i].name);
      EXPECT_EQ(got.type, values[i].type) << values[i].name.c_str();
      EXPECT_EQ(got.data, values[i].data) << values[i].name.c_str();
    }
  }
  // Long data wraps as the registry editor wraps it: lines under 80 columns.
  const std::string file =
      tool::writeRegFile(tool::RegFormat::kRegedit4, "HKEY_CURRENT_USER\\K", {cases[12].value});
  // Splits the output at each CRLF and keeps the longest line's length. Together with the comma,
  // backslash, CRLF and two spaces searched for below, this shows the 100-byte value was wrapped
  // rather than written on one line.
  std::size_t start = 0, longest = 0;
  for (std::size_t end; (end = file.find("\r\n", start)) != std::string::npos; start = end + 2)
    longest = std::max(longest, end - start);
  EXPECT_LE(longest, 80u);
  EXPECT_NE(file.find(",\\\r\n  "), std::string::npos);
}

TEST(ToolCore, WildcardsMatchAsTheCadProgramsDo) {
  struct Case {
    const char* pattern;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"GRIP*", "gripsize", true},
      {"GRIP*", "PICKBOX", false},
      {"GRIPS?ZE", "GRIPSIZE", true},
      {"DIM??", "DIMASO", false},
      {"#*", "3DORBITMODE", true},
      {"#*", "DIMASO", false},
      {"@@@", "ABC", true},
      {"@@@", "AB1", false},
      {"_VER.UM", "_VER_UM", true},
      {"_VER.UM", "_VERNUM", false},
      {".VERNUM", "_VERNUM", true},
      {"[AB]*", "BASEFILE", true},
      {"[AB]*", "CLAYER", false},
      {"[~AB]*", "CLAYER", true},
      {"[A-C]LAYER", "CLAYER", true},
      {"[D-F]LAYER", "CLAYER", false},
      {"~GRIP*", "PICKBOX", true},
      {"~GRIP*", "GRIPS", false},
      {"GRIP`*", "GRIP*", true},
      {"GRIP`*", "GRIPS", false},
      {"PICKBOX,GRIPS", "GRIPS", true},
      {"PICKBOX,GRIPS", "GRIPSIZE", false},
      {"A`,B", "A,B", true},
      {"*A*A*A*A*A*A*B", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},
      {"[AB", "[ABC", false},
      {"[AB*", "[AB", true},
  };
  // The run of stars with no B to find must still end in false. An unclosed [ is matched as
  // itself, so "[AB*" matches "[AB" while "[AB" does not match "[ABC".
  for (const Case& c : cases)
    EXPECT_EQ(tool::wildcardMatch(c.pattern, c.text), c.match) << c.pattern << " " << c.text;
}

// Import tells a registry file from the text form by its first line, whatever the
// byte-order mark and encoding.
TEST(ToolCore, ARegistryFileIsToldByItsHeader) {
  const std::string bom16 = "\xFF\xFE", bom8 = "\xEF\xBB\xBF";
  // Builds UTF-16 text from ASCII behind a byte-order mark. For big-endian it writes FE FF, then a
  // zero byte before each character. For little-endian it writes FF FE, then each character
  // followed by a zero byte.
  const auto utf16 = [](const std::string& ascii, bool big) {
    std::string out = big ? "\xFE\xFF" : "\xFF\xFE";
    for (char c : ascii) out += big ? std::string{'\0', c} : std::string{c, '\0'};
    return out;
  };
  struct Case {
    std::string bytes;
    bool reg;
  };
  // A header counts after leading spaces and a UTF-8 or UTF-16 mark in either byte order. Each of
  // these is not a registry file: a header behind a comment, "REGEDIT 4" with a space, a mark
  // followed by an odd number of bytes, and empty input.
  const Case cases[] = {
      {utf16("Windows Registry Editor Version 5.00\r\n", false), true},
      {utf16("Windows Registry Editor Version 5.00\r\n", true), true},
      {bom8 + "Windows Registry Editor Version 5.00\r\n", true},
      {"REGEDIT4\n[HKEY_CURRENT_USER\\K]\n", true},
      {"  REGEDIT4", true},
      {"GRIPSIZE 5\n", false},
      {bom8 + "# REGEDIT4\nGRIPSIZE 5\n", false},
      {"REGEDIT 4\n", false},
      {"\xFF\xFEW", false},  // odd: not even UTF-16
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(sysvars::looksLikeRegFile(c.bytes), c.reg) << c.bytes;
}

TEST(ToolCore, ValuesTooLargeForAnyRegistryAreFlaggedAndTheRestRead) {
  // The registry's limit and more, on one line and wrapped over many, then a small value:
  // the large ones are flagged with no data kept, the reader finds the next line.
  std::string oneLine = "\"A\"=hex:", wrapped = "\"B\"=hex(1):";
  // Each of A and B gets twice the limit of bytes plus the closing 00, so both are over it. B
  // wraps with a continuation after every 25th byte.
  for (std::size_t i = 0; i < 2 * tool::kLargestRegValue; ++i) {
    oneLine += "41,";
    wrapped += i % 25 == 24 ? "41,\\\r\n  " : "41,";
  }
  oneLine += "00";
  wrapped += "00";
  std::string limit = "\"C\"=hex:";  // exactly the limit: read
  // The loop writes limit − 1 bytes with commas and then one without, so C holds exactly
  // kLargestRegValue bytes, the largest a value can have and still be read.
  for (std::size_t i = 0; i + 1 < tool::kLargestRegValue; ++i) limit += "7f,";
  limit += "7f";
  const std::string file = "REGEDIT4\r\n\r\n[HKEY_CURRENT_USER\\K]\r\n" + oneLine + "\r\n" +
                           wrapped + "\r\n" + limit + "\r\n\"D\"=dword:00000005\r\n";
  const tool::RegFile read = tool::parseRegFile(file, "x.reg");
  ASSERT_EQ(read.sections.size(), 1u);
  const auto& values = read.sections[0].values;
  ASSERT_EQ(values.size(), 4u);
  for (int i : {0, 1}) {
    EXPECT_TRUE(values[i].tooLarge) << i;
    EXPECT_TRUE(values[i].data.empty()) << i;
  }
  EXPECT_EQ(values[1].line, 5);
  EXPECT_FALSE(values[2].tooLarge);
  EXPECT_EQ(values[2].data.size(), tool::kLargestRegValue);
  EXPECT_EQ(values[3].name, OdString(L"D"));
  EXPECT_EQ(values[3].line, 5 + static_cast<int>(2 * tool::kLargestRegValue / 25) + 1 + 1);
  // dword:00000005 becomes four bytes, low byte first.
  EXPECT_EQ(values[3].data, (std::vector<unsigned char>{5, 0, 0, 0}));
}

TEST(ToolCore, TextIsShownWithWhatATerminalActsOnEscaped) {
  struct Case {
    std::string text, shown, quoted, json;
  };
  const Case cases[] = {
      {"plain C:\\dir \"q\"", "plain C:\\dir \"q\"", "\"plain C:\\\\dir \\\"q\\\"\"",
       "\"plain C:\\\\dir \\\"q\\\"\""},
      {"\x1b[31m\x07", "\\u{1b}[31m\\u{7}", "\"\\u{1b}[31m\\u{7}\"", "\"\\u001b[31m\\u0007\""},
      {"a\x7f"
       "b\xc2\x9b"
       "c\xc2\x85",
       "a\\u{7f}b\\u{9b}c\\u{85}", "\"a\\u{7f}b\\u{9b}c\\u{85}\"", "\"a\\u007fb\\u009bc\\u0085\""},
      {"\xe2\x80\xae"
       "x\xe2\x81\xa6"
       "y\xe2\x80\x8f"
       "z\xef\xbb\xbf",
       "\\u{202e}x\\u{2066}y\\u{200f}z\\u{feff}", "\"\\u{202e}x\\u{2066}y\\u{200f}z\\u{feff}\"",
       "\"\\u202ex\\u2066y\\u200fz\\ufeff\""},
      {"\r\n\t", "\\u{d}\\u{a}\\u{9}", "\"\\r\\n\\t\"", "\"\\r\\n\\t\""},
      {"\\u{1b}", "\\u{5c}u{1b}", "\"\\\\u{1b}\"", "\"\\\\u{1b}\""},
      // Not UTF-8: the replacement character; accents and other scripts as they are.
      {"\xff\xc3", "\xef\xbf\xbd\xef\xbf\xbd", "\"\xef\xbf\xbd\xef\xbf\xbd\"",
       "\"\xef\xbf\xbd\xef\xbf\xbd\""},
      {"\xc3\x9cnic\xc3\xb6"
       "de \xe6\x97\xa5",
       "\xc3\x9cnic\xc3\xb6"
       "de \xe6\x97\xa5",
       "\"\xc3\x9cnic\xc3\xb6"
       "de \xe6\x97\xa5\"",
       "\"\xc3\x9cnic\xc3\xb6"
       "de \xe6\x97\xa5\""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tool::shown(c.text), c.shown);
    EXPECT_EQ(tool::quoted(c.text), c.quoted);
    EXPECT_EQ(tool::jsonText(c.text), c.json);
    // Only valid UTF-8 can go both ways: the JSON parses back to the same bytes, and unquoted
    // undoes quoted. The replacement case cannot come back.
    if (tool::isValidUtf8(c.text)) {
      EXPECT_EQ(nlohmann::json::parse(tool::jsonText(c.text)), c.text) << "the same text";
      std::string back;
      EXPECT_TRUE(tool::unquoted(c.quoted, back)) << c.quoted;
      EXPECT_EQ(back, c.text) << "quoted text reads back";
    }
  }
  std::string back;
  for (const char* bad : {"", "\"", "plain", "\"open", "\"a\"b\"", "\"\\q\"", "\"end\\\"",
                          "\"\\u{110000}\"", "\"\\u{d800}\"", "\"\\u{}\"", "\"\\u{zz}\""})
    EXPECT_FALSE(tool::unquoted(bad, back)) << bad;
  // A code point above U+FFFF comes back as four UTF-8 bytes.
  EXPECT_TRUE(tool::unquoted("\"\\u{1f600}\"", back));
  EXPECT_EQ(back, "\xf0\x9f\x98\x80");
}

TEST(ToolCore, ValueWordsCompleteAndParseForEveryStore) {
  tool::Host host(inMemory());
  tool::Variables variables(host);
  using Words = std::vector<std::string>;
  // The cursor is always at the end of the line. When asked is set, it is the variable whose value
  // is being prompted for, so the line holds only the value, as the OSNAPCOORD prompt below shows.
  const auto completions = [&](const std::string& line, const tool::VariableDescription* asked) {
    return tool::shellCompletions(variables, line, line.size(), asked);
  };
  // A name first, then the words of the variable named, one more after a bit set's comma.
  EXPECT_EQ(completions("", nullptr).size(), variables.allNames().size());
  EXPECT_EQ(completions("OSNAPCOORD ", nullptr),
            Words({"snap", "keyboard", "keyboard-not-scripts"}));
  EXPECT_EQ(completions("osmode endpoint,", nullptr).front(), "endpoint");
  EXPECT_TRUE(completions("OSNAPCOORD snap,", nullptr).empty()) << "an enumeration takes one word";
  // An unknown name gets no completions at all, not every variable's words.
  EXPECT_TRUE(completions("NOSUCHNAME ", nullptr).empty());
  EXPECT_EQ(completions("", &variables.resolve("OSNAPCOORD")).size(), 3u);  // the value prompt
  EXPECT_TRUE(completions("", &variables.resolve("GRIPSIZE")).empty());

  // A drawing variable's words parse as well, whatever store serves the name.
  const tool::VariableDescription& lunits = variables.resolve("LUNITS");
  // The word "decimal" for LUNITS parses to 2, and valueWords maps 4 back to its single word.
  const OdResBufPtr decimal = tool::parseValue(lunits, OdResBufCode::kRtInt16, "decimal", nullptr);
  EXPECT_EQ(decimal->getInt16(), 2);
  EXPECT_EQ(tool::valueWords(lunits, 4), Words({"architectural"}));
}

}  // namespace
