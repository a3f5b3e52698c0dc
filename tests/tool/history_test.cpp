// The hive's history at the command line: who changed a value and when, with the cause,
// and undo through the variables' own setters.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <regex>
#include <thread>

#include <sqlite3.h>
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
  // Runs statements on the hive through a connection of the test's own.
  void sql(const std::string& statements) const {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(m_hive.c_str(), &db), SQLITE_OK);
    sqlite3_busy_timeout(db, 5000);
    EXPECT_EQ(sqlite3_exec(db, statements.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
        << sqlite3_errmsg(db);
    sqlite3_close(db);
  }
  std::string hex(const std::string& query) const {
    sqlite3* db = nullptr;
    sqlite3_open(m_hive.c_str(), &db);
    sqlite3_stmt* q = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, query.c_str(), -1, &q, nullptr) == SQLITE_OK &&
        sqlite3_step(q) == SQLITE_ROW && sqlite3_column_text(q, 0))
      out = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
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

// Another process holds the hive's write lock for longer than the busy limit while undo
// has many values to put back: it writes none of them and says so, rather than one by
// one as the lock allows.
TEST_F(HistoryTool, UndoUnderAnotherProcesssLockWritesNothing) {
  std::vector<std::string> args = {SYSVARS_HIVE_WRITER, m_hive, "Software\\Orka\\Profiles\\Default",
                                   "setraw"};
  const int values = 150;
  for (int i = 0; i < values; ++i) {
    args.push_back("V" + std::to_string(i));
    args.push_back(std::to_string(i + 1));
  }
  Outcome written = runProgram(args);
  ASSERT_EQ(written.status, 0) << written.err;
  const auto remaining = [&] {
    return hex("SELECT count(*) FROM reg_values WHERE name_fold GLOB 'V[0-9]*'");
  };
  ASSERT_EQ(remaining(), std::to_string(values));

  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(m_hive.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  // Released while undo would still be writing value by value (20 ms a value).
  std::thread release([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(1500));
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
  });
  setenv("SYSVARS_HIVE_BUSY_MS", "20", 1);
  Outcome o = run({"undo", "--since", "1h"});
  unsetenv("SYSVARS_HIVE_BUSY_MS");
  release.join();
  sqlite3_close(holder);
  EXPECT_EQ(o.status, 3) << o.out << o.err;
  EXPECT_NE(o.err.find("could not start a transaction"), std::string::npos) << o.err;
  EXPECT_NE(o.err.find("nothing undone"), std::string::npos) << o.err;
  EXPECT_EQ(remaining(), std::to_string(values));
  EXPECT_EQ(log({"--since", "1h"})[0]["cause"], "set");  // no undo row
}

// What undo refuses it refuses before writing anything, and a dry run says so too: a
// value locked by policy, one changed since by a writer that kept no history, a
// read-only one (unless forced), one whose value before the history keeps only as its
// size and digest.
TEST_F(HistoryTool, UndoRefusesWhatItCannotPutBackAndTheDryRunPredictsIt) {
  ASSERT_EQ(run({"set", "GRIPSIZE", "9"}).status, 0);
  std::filesystem::create_directories(path("policy"));
  writeFile(path("policy/lock.reg"),
            "Windows Registry Editor Version 5.00\r\n\r\n"
            "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\*\\Config\\Locked]\r\n"
            "\"GRIPSIZE\"=dword:00000007\r\n");

  ASSERT_EQ(run({"set", "PICKBOX", "10"}).status, 0);
  ASSERT_EQ(run({"set", "PICKBOX", "20"}).status, 0);
  setenv("SYSVARS_HISTORY_MAX", "0", 1);
  ASSERT_EQ(run({"set", "PICKBOX", "30"}).status, 0);  // leaves no row
  unsetenv("SYSVARS_HISTORY_MAX");

  Outcome readOnly = run({"set", "--force", "SRCHPATH", "/office/support"});
  ASSERT_EQ(readOnly.status, 0) << readOnly.err;

  const std::string large(5000, 'x');  // 10,002 bytes as stored
  ASSERT_EQ(run({"set", "BASEFILE", large}).status, 0);
  ASSERT_EQ(run({"set", "BASEFILE", "small.dwt"}).status, 0);
  Outcome shown = run({"log", "BASEFILE"});
  EXPECT_NE(shown.out.find("<10,002 bytes, sha256 "), std::string::npos) << shown.out;
  EXPECT_EQ(log({"BASEFILE"})[0]["before"]["size"], 10002);

  struct Case {
    const char* name;
    std::string refusal;
    std::string stays;  // the value before and after
    bool forceHelps;
    std::string forcedTo;  // after undo --force
  };
  const Case cases[] = {
      {"GRIPSIZE", "GRIPSIZE: locked by policy (", "7", false, ""},
      {"PICKBOX", "PICKBOX: changed since (now 30, the change left 20", "30", true, "10"},
      {"SRCHPATH", "SRCHPATH is read-only", "/office/support", true, ""},
      {"BASEFILE", "BASEFILE: the value before (<10,002 bytes, sha256 ", "small.dwt", false, ""},
  };
  // With --json every refusal is in the one error object.
  const Outcome both = run({"--json", "undo", "GRIPSIZE", "PICKBOX"});
  EXPECT_EQ(both.status, 1);
  ASSERT_EQ(std::count(both.err.begin(), both.err.end(), '\n'), 1) << both.err;
  const json refused = json::parse(both.err);
  ASSERT_EQ(refused["refusals"].size(), 2u) << refused;
  for (const Case& c : {cases[0], cases[1]}) {
    const auto said = [&](const json& line) {
      return line.get<std::string>().rfind(c.refusal, 0) == 0;
    };
    EXPECT_EQ(std::count_if(refused["refusals"].begin(), refused["refusals"].end(), said), 1)
        << c.name << ": " << refused;
  }
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (const bool dryRun : {true, false}) {
      std::vector<std::string> args = {"undo", c.name};
      if (dryRun) args.push_back("--dry-run");
      Outcome o = run(args);
      EXPECT_EQ(o.status, 1) << o.out;
      EXPECT_EQ(o.err.rfind(c.refusal, 0), 0u) << o.err;
      EXPECT_NE(o.err.find(dryRun ? "undo would put back nothing" : "; nothing undone"),
                std::string::npos)
          << o.err;
      EXPECT_EQ(get(c.name), c.stays);
    }
    Outcome forced = run({"undo", "--force", c.name});
    if (!c.forceHelps) {
      EXPECT_EQ(forced.status, 1);
      EXPECT_EQ(get(c.name), c.stays);
    } else {
      EXPECT_EQ(forced.status, 0) << forced.err;
      EXPECT_EQ(get(c.name), c.forcedTo);
    }
  }
}

// Undo puts back the bytes that were stored, even a text the variable's own conversion
// would not keep as it is (an unpaired surrogate).
TEST_F(HistoryTool, UndoPutsBackTheBytesStored) {
  ASSERT_EQ(run({"set", "BASEFILE", "a"}).status, 0);
  // "a", an unpaired high surrogate, "b", the terminator: as another program stored it.
  const std::string bytes =
      "610000D86200"
      "0000";
  sql("UPDATE reg_values SET data = x'" + bytes + "' WHERE name_fold = 'BASEFILE'");
  ASSERT_EQ(run({"set", "BASEFILE", "c"}).status, 0);
  Outcome o = run({"undo", "BASEFILE"});
  EXPECT_EQ(o.status, 0) << o.err;
  EXPECT_EQ(hex("SELECT hex(data) FROM reg_values WHERE name_fold = 'BASEFILE'"), bytes);
  const json rows = log({"BASEFILE"});
  ASSERT_FALSE(rows.empty());
  EXPECT_EQ(rows[0]["cause"], "undo");
}

}  // namespace
