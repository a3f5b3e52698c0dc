// The hive's history at the command line: who changed a value and when, with the cause,
// and undo through the variables' own setters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <regex>
#include <thread>

#include <nlohmann/json.hpp>

#include "ToolProcess.h"

namespace {

using nlohmann::json;

class HistoryTool : public ToolTest {
 protected:
  json log(std::vector<std::string> args = {}) {
    args.insert(args.begin(), {"--json", "log"});
    Outcome o = run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return json::parse(o.out);
  }
};

TEST_F(HistoryTool, LogAnswersWhoChangedAValueAmongSeveralPrograms) {
  ASSERT_EQ(run({"set", "FILEDIA", "0"}).status, 0);
  Outcome other = runProgram({SYSVARS_HIVE_WRITER, m_hive, "Software\\Orka\\Profiles\\Default",
                              "set", "FILEDIA", "1", "GRIPSIZE", "7"});
  ASSERT_EQ(other.status, 0) << other.err;
  ASSERT_EQ(run({"set", "FILEDIA", "0"}).status, 0);
  ASSERT_EQ(run({"--profile", "Software\\Orka\\Profiles\\Other", "set", "FILEDIA", "0"}).status, 0);

  Outcome text = run({"log", "FILEDIA"});
  EXPECT_EQ(text.status, 0);
  const std::string stamp = "[0-9]{4}-[0-9]{2}-[0-9]{2} [0-9]{2}:[0-9]{2}:[0-9]{2}";
  EXPECT_TRUE(std::regex_match(
      text.out, std::regex(stamp + "  FILEDIA  1 \u2192 0  by sysvars \\(pid [0-9]+\\)  set\n" +
                           stamp + "  FILEDIA  0 \u2192 1  by hive_writer \\(pid [0-9]+\\)  set\n" +
                           stamp + "  FILEDIA  1 \u2192 0  by sysvars \\(pid [0-9]+\\)  set\n")))
      << text.out;

  const json rows = log({"F*", "GRIP?IZE"});
  ASSERT_EQ(rows.size(), 4u);  // newest first; the other profile's change is not here
  EXPECT_EQ(rows[1]["name"], "GRIPSIZE");
  EXPECT_EQ(rows[1]["before"], 5);
  EXPECT_EQ(rows[1]["after"], 7);
  EXPECT_EQ(rows[1]["writer"], "hive_writer");
  EXPECT_EQ(rows[1]["key"], "HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Default\\Config");
  for (std::size_t i = 1; i < rows.size(); ++i)
    EXPECT_GT(rows[i - 1]["id"].get<long>(), rows[i]["id"].get<long>());
  EXPECT_EQ(log({"--profile", "Software\\Orka\\Profiles\\Other"}).size(), 1u);
  EXPECT_EQ(log({"--since", "1h", "FILEDIA"}).size(), 3u);
  EXPECT_EQ(log({"--since", "2999-01-01"}).size(), 0u);

  Outcome unknown = run({"log", "FILEDAI"});
  EXPECT_EQ(unknown.status, 1);
  EXPECT_NE(unknown.err.find("did you mean FILEDIA"), std::string::npos) << unknown.err;
  Outcome badTime = run({"log", "--since", "yesterday-ish"});
  EXPECT_EQ(badTime.status, 2);
  EXPECT_NE(badTime.err.find("is not a time"), std::string::npos) << badTime.err;
}

TEST_F(HistoryTool, EachWriteOfTheToolCarriesItsCause) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "12"}).status, 0);
  ASSERT_EQ(run({"export", path("a.reg")}).status, 0);
  struct Case {
    std::vector<std::string> args;
    std::string cause;
    json before, after;
  };
  const Case cases[] = {
      {{"set", "GRIPSIZE", "3"}, "set", 12, 3},
      {{"import", path("a.reg")}, "import", 3, 12},
      {{"reset", "GRIPSIZE"}, "reset", 12, 5},
      {{"undo"}, "undo", 5, 12},
  };
  for (const Case& c : cases) {
    Outcome o = run(c.args);
    ASSERT_EQ(o.status, 0) << c.args[0] << ": " << o.err;
    const json rows = log({"GRIPSIZE"});
    ASSERT_FALSE(rows.empty());
    EXPECT_EQ(rows[0]["cause"], c.cause) << c.args[0];
    EXPECT_EQ(rows[0]["before"], c.before) << c.args[0];
    EXPECT_EQ(rows[0]["after"], c.after) << c.args[0];
  }
  // A profile copied carries its values into the target as one change each.
  ASSERT_EQ(run({"profile", "copy", "Software\\Orka\\Profiles\\Default",
                 "Software\\Orka\\Profiles\\Copy"})
                .status,
            0);
  const json copied = log({"--profile", "Software\\Orka\\Profiles\\Copy", "GRIPSIZE"});
  ASSERT_FALSE(copied.empty());
  EXPECT_EQ(copied[0]["cause"], "profile");
  EXPECT_EQ(copied[0]["after"], 12);
  // Reading leaves no row, even where it writes a default back.
  const std::size_t before = log().size();
  ASSERT_EQ(run({"dump"}).status, 0);
  EXPECT_EQ(log().size(), before);
}

// A reset of everything records what it changed, and nothing of the version values,
// which end as the host states them.
TEST_F(HistoryTool, AResetOfEverythingRecordsNoVersionValue) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  ASSERT_EQ(run({"reset", "--all"}).status, 0);
  const json rows = log();
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["cause"], "reset");
  bool gripsize = false;
  for (const json& row : rows) {
    const std::string name = row["name"];
    gripsize = gripsize || (name == "GRIPSIZE" && row["cause"] == "reset" && row["after"] == 5);
    for (const char* version : {"_SOURCEREVISION", "_SOURCEBRANCH", "_VERNUM", "ORKAVER",
                                "_VENDORNAME", "_ODAVER", "_RASTERVERNUM"})
      EXPECT_NE(name, version) << row.dump();
  }
  EXPECT_TRUE(gripsize);
}

TEST_F(HistoryTool, UndoPutsBackTheLastChangeANamedOneOrEverythingSinceATime) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  ASSERT_EQ(run({"set", "PICKBOX", "7"}).status, 0);
  ASSERT_EQ(run({"set", "GRIPSIZE", "12"}).status, 0);

  Outcome dry = run({"undo", "--dry-run"});
  EXPECT_EQ(dry.status, 0);
  EXPECT_EQ(dry.out.substr(0, dry.out.find("  (")), "Would set GRIPSIZE  12 \u2192 9");
  EXPECT_EQ(get("GRIPSIZE"), "12");

  ASSERT_EQ(run({"undo", "PICKBOX"}).status, 0);
  EXPECT_EQ(get("PICKBOX"), "3");  // its default, the value before
  EXPECT_EQ(get("GRIPSIZE"), "12");

  // Every change since a time: each value goes back to what it was before its first one.
  // The mark: the second after the newest change so far (times are in whole seconds).
  std::tm tm{};
  ASSERT_EQ(std::sscanf(log()[0]["time"].get<std::string>().c_str(), "%d-%d-%dT%d:%d:%d",
                        &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min, &tm.tm_sec),
            6);
  tm.tm_year -= 1900;
  tm.tm_mon -= 1;
  const std::time_t next = timegm(&tm) + 1;
  gmtime_r(&next, &tm);
  char mark[32];
  std::strftime(mark, sizeof mark, "%Y-%m-%d %H:%M:%SZ", &tm);
  std::this_thread::sleep_for(std::chrono::milliseconds(2100));
  ASSERT_EQ(run({"set", "GRIPSIZE", "20"}).status, 0);
  ASSERT_EQ(run({"set", "GRIPSIZE", "21"}).status, 0);
  ASSERT_EQ(run({"set", "PICKBOX", "8"}).status, 0);
  ASSERT_EQ(run({"set", "OSMODE", "1"}).status, 0);
  Outcome since = run({"undo", "--since", mark});
  EXPECT_EQ(since.status, 0) << since.err;
  EXPECT_EQ(get("GRIPSIZE"), "12");
  EXPECT_EQ(get("PICKBOX"), "3");
  EXPECT_EQ(get("OSMODE"), "4133");
  const json rows = log({"--since", mark});
  ASSERT_EQ(rows.size(), 7u);  // four changes, three undone in one go
  for (int i = 0; i < 3; ++i) EXPECT_EQ(rows[i]["cause"], "undo");

  Outcome nothing = run({"undo", "ZOOMFACTOR"});
  EXPECT_EQ(nothing.status, 1);
  EXPECT_EQ(nothing.err, "undo: no change recorded of ZOOMFACTOR\n");
}

TEST_F(HistoryTool, UndoGoesThroughTheSetterAndChangesNothingWhenItRefuses) {
  // A value the setter refuses, written as raw data by some other program.
  ASSERT_EQ(run({"set", "PICKBOX", "7"}).status, 0);
  Outcome raw = runProgram({SYSVARS_HIVE_WRITER, m_hive, "Software\\Orka\\Profiles\\Default",
                            "setraw", "GRIPSIZE", "999"});
  ASSERT_EQ(raw.status, 0) << raw.err;
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  ASSERT_EQ(run({"set", "PICKBOX", "8"}).status, 0);
  // Undoing both: PICKBOX could go back, GRIPSIZE cannot (999 is out of range): neither does.
  Outcome o = run({"undo", "GRIPSIZE", "PICKBOX"});
  EXPECT_EQ(o.status, 1);
  EXPECT_EQ(o.err, "GRIPSIZE: 999 is out of range 1..255; nothing undone\n");
  EXPECT_EQ(get("GRIPSIZE"), "9");
  EXPECT_EQ(get("PICKBOX"), "8");
  EXPECT_EQ(log({"--since", "1h"})[0]["cause"], "set");  // no undo row
}

TEST_F(HistoryTool, ValuesNoVariableOwnsStayOnOneLineAndUndoAsRawData) {
  const std::string profile = "Software\\Orka\\Profiles\\Default";
  for (const char* value : {"1", "2"}) {
    Outcome o = runProgram({SYSVARS_HIVE_WRITER, m_hive, profile, "setraw", "Evil\nName", value});
    ASSERT_EQ(o.status, 0) << o.err;
  }
  Outcome text = run({"log"});
  EXPECT_EQ(text.status, 0);
  EXPECT_EQ(std::count(text.out.begin(), text.out.end(), '\n'), 2) << text.out;
  EXPECT_NE(text.out.find("  Evil\\u{a}Name  dword:00000001 \u2192 dword:00000002  by hive_writer"),
            std::string::npos)
      << text.out;
  Outcome undo = run({"undo"});
  EXPECT_EQ(undo.status, 0) << undo.err;
  const json rows = log();
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0]["cause"], "undo");
  EXPECT_EQ(rows[0]["after"], json({{"raw", "dword:00000001"}}));
}

}  // namespace
