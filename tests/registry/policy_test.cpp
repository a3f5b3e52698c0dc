// Administrator policy over the registry store: defaults that replace the catalogue's,
// locks that hold a value whatever the hive holds, and files that apply whole or not at
// all.
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <string>

#include "drawing/OdCharConv.h"
#include "drawing/OdError.h"
#include "registry/Policy.h"
#include "registry/RegistryFixture.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Policy.h"
#include "sysvars/Profile.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
#define getpid _getpid
#else
#include <unistd.h>
#endif

namespace {

namespace fs = std::filesystem;

void setPolicyDir(const std::string& dir) {
#if defined(_WIN32)
  _putenv_s("SYSVARS_POLICY_DIR", dir.c_str());
#else
  setenv("SYSVARS_POLICY_DIR", dir.c_str(), 1);
#endif
}

std::string hexOf(const void* data, std::size_t size) {
  std::string out;
  const auto* bytes = static_cast<const unsigned char*>(data);
  for (std::size_t i = 0; i < size; ++i) {
    char buf[4];
    std::snprintf(buf, sizeof buf, "%s%02x", i ? "," : "", bytes[i]);
    out += buf;
  }
  return out;
}

template <class T>
std::string hexValue(const T& v) {
  return "hex:" + hexOf(&v, sizeof v);
}

OdResBufPtr get(const OdChar* name) {
  OdSysVarGetter getter = nullptr;
  OdSysVarSetter setter = nullptr;
  EXPECT_TRUE(sysvars::registryAccessors(name, &getter, &setter)) << name;
  return getter(nullptr);
}

void set(const OdChar* name, const OdResBuf& value) {
  OdSysVarGetter getter = nullptr;
  OdSysVarSetter setter = nullptr;
  ASSERT_TRUE(sysvars::registryAccessors(name, &getter, &setter)) << name;
  setter(nullptr, &value);
}

// The value's bytes as the hive stores them (text as UTF-16LE); empty when absent.
std::vector<unsigned char> stored(const OdChar* name) {
  std::vector<sysvars::RegistryValue> values;
  sysvars::readRegistryKey(kConfigKey, values);
  for (const auto& v : values)
    if (v.name == name) return v.data;
  return {};
}

void forget(const OdChar* name) {
  sysvars::deleteRegistryValue(kConfigKey, name);
}

bool sameValue(const OdResBuf& a, const OdResBuf& b) {
  return a.getInt32() == b.getInt32() && a.getDouble() == b.getDouble() &&
         a.getString() == b.getString() && a.getPoint3d().isEqualTo(b.getPoint3d()) &&
         a.getColor() == b.getColor();
}

// Counts every question and announcement.
class CountingEnv : public IOrkaRegVarPollEnv {
 public:
  int asked = 0;
  std::vector<std::wstring> changed;
  void onChanging(const RkConstString&) override {}
  void onChanged(const RkConstString& name) override { changed.emplace_back(name.c_str()); }
  bool onIntChanging(const RkConstString&, OdInt32) override { return ++asked, true; }
  bool onDoubleChanging(const RkConstString&, double) override { return ++asked, true; }
  bool onStringChanging(const RkConstString&, const OdString&) override { return ++asked, true; }
  bool onPoint2dChanging(const RkConstString&, const OdGePoint2d&) override {
    return ++asked, true;
  }
  bool onPoint3dChanging(const RkConstString&, const OdGePoint3d&) override {
    return ++asked, true;
  }
  bool onColorChanging(const RkConstString&, const OdCmColor&) override { return ++asked, true; }
};

// The store's reset: ReInitializePoll with reload and defaultsOnly, the variable read while
// it is announced (as a host's reactor does).
OdResBufPtr resetAndRead(const OdChar* name) {
  struct ReadOnAnnounce : IOrkaRegVarPollEnv {
    const OdChar* name = nullptr;
    OdResBufPtr seen;
    void onChanging(const RkConstString&) override {}
    void onChanged(const RkConstString& n) override {
      if (OdString(n) == name) seen = get(name);
    }
  } reader;
  reader.name = name;
  IOrkaRegVarPoll::addReactor(&reader);
  IOrkaRegVarPoll::ReInitializePoll(kProfile, true, true);
  IOrkaRegVarPoll::removeReactor(&reader);
  return reader.seen;
}

// One variable of each family: the policy's value as a .reg line writes it, the same as
// the getter hands it out, and another value the user might set.
struct FamilyCase {
  const OdChar* name;
  std::string regData;
  OdResBufPtr policy;
  OdResBufPtr other;
  std::vector<unsigned char> stored;  // the hive's bytes of the policy value
};

std::vector<unsigned char> bytesOf(const void* data, std::size_t size) {
  const auto* b = static_cast<const unsigned char*>(data);
  return std::vector<unsigned char>(b, b + size);
}

std::vector<FamilyCase> familyCases() {
  std::vector<FamilyCase> cases;
  {
    const OdInt32 v = 7;
    cases.push_back({L"GRIPSIZE", "dword:00000007", makeInt(OdResBufCode::kRtInt16, 7),
                     makeInt(OdResBufCode::kRtInt16, 9), bytesOf(&v, 4)});
  }
  {
    const double v = 0.25;
    cases.push_back({L"LWDISPSCALE", hexValue(v), makeDouble(OdResBufCode::kRtDouble, v),
                     makeDouble(OdResBufCode::kRtDouble, 0.5), bytesOf(&v, 8)});
  }
  {
    OdResBufPtr p = OdResBuf::newRb(OdResBufCode::kRtString),
                o = OdResBuf::newRb(OdResBufCode::kRtString);
    p->setString(L"office.dwt");
    o->setString(L"mine.dwt");
    const char16_t text[] = u"office.dwt";
    cases.push_back({L"BASEFILE", "\"office.dwt\"", p, o, bytesOf(text, sizeof text)});
  }
  {
    const double xyz[3] = {1.5, -2, 3};
    OdResBufPtr p = OdResBuf::newRb(OdResBufCode::kRtPoint3d),
                o = OdResBuf::newRb(OdResBufCode::kRtPoint3d);
    p->setPoint3d(OdGePoint3d(1.5, -2, 3));
    o->setPoint3d(OdGePoint3d(9, 9, 9));
    cases.push_back({L"SCREENPOS", "hex:" + hexOf(xyz, 24), p, o, bytesOf(xyz, 24)});
  }
  {
    const double xy[2] = {1024, 768};
    OdResBufPtr p = OdResBuf::newRb(OdResBufCode::kRtPoint2d),
                o = OdResBuf::newRb(OdResBufCode::kRtPoint2d);
    p->setPoint2d(OdGePoint2d(1024, 768));
    o->setPoint2d(OdGePoint2d(10, 10));
    cases.push_back({L"WNDSMAIN", "hex:" + hexOf(xy, 16), p, o, bytesOf(xy, 16)});
  }
  {
    const OdUInt32 word = 0xC200FF00;  // true colour green
    OdCmColor green, blue;
    green.setColor(word);
    blue.setRGB(0, 0, 255);
    OdResBufPtr p = OdResBuf::newRb(OdResBufCode::kRtColor),
                o = OdResBuf::newRb(OdResBufCode::kRtColor);
    p->setColor(green);
    o->setColor(blue);
    cases.push_back({L"COLORX", "dword:c200ff00", p, o, bytesOf(&word, 4)});
  }
  return cases;
}

const char kHeader[] = "Windows Registry Editor Version 5.00\r\n\r\n";
const char kDefaults[] = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Test\\Config]\r\n";
const char kLocks[] = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Test\\Config\\Locked]\r\n";

std::string line(const OdChar* name, const std::string& data) {
  return "\"" + odToUtf8(name) + "\"=" + data + "\r\n";
}

class PolicyTest : public RegistryTest {
 protected:
  void SetUp() override {
    static int serial = 0;
    m_dir = fs::temp_directory_path() /
            ("sysvars-policy-" + std::to_string(static_cast<long>(getpid())) + "-" +
             std::to_string(++serial));
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    setPolicyDir(m_dir.string());
    RegistryTest::SetUp();
  }
  void TearDown() override {
    setPolicyDir("");
    IOrkaRegVarPoll::InitializePoll(kProfile);  // no policy for the tests that follow
    RegistryTest::TearDown();
    std::error_code ec;
    fs::remove_all(m_dir, ec);
  }

  // Writes a policy file (header added) and reads the policy again as a host does.
  std::string write(const std::string& file, const std::string& body, bool utf16 = false) {
    const fs::path path = m_dir / file;
    std::ofstream out(path, std::ios::binary);
    const std::string text = kHeader + body;
    if (utf16) {
      out << "\xFF\xFE";
      for (char16_t u : odToUtf16(odFromUtf8(text)))
        out << static_cast<char>(u & 0xFF) << static_cast<char>(u >> 8);
    } else {
      out << text;
    }
    return path.string();
  }
  void reload(const OdChar* profile = kProfile) { IOrkaRegVarPoll::InitializePoll(profile); }
  // A policy file in the text form, as written.
  std::string writeText(const std::string& file, const std::string& text) {
    const fs::path path = m_dir / file;
    std::ofstream(path, std::ios::binary) << text;
    return path.string();
  }

  fs::path m_dir;
};

TEST_F(PolicyTest, DefaultsReplaceTheCataloguesForWriteBackResetAndDescribe) {
  for (const FamilyCase& c : familyCases()) {
    SCOPED_TRACE(odToUtf8(c.name));
    const std::string file = write("50-office.reg", kDefaults + line(c.name, c.regData), true);
    reload();
    // First read: the policy's default, written back as the catalogue's would be.
    EXPECT_TRUE(sameValue(*get(c.name), *c.policy));
    EXPECT_EQ(stored(c.name), c.stored);
    // The user's value stands over a default.
    set(c.name, *c.other);
    EXPECT_TRUE(sameValue(*get(c.name), *c.other));
    // A reset (defaults only, read while announced) goes back to the policy's default.
    const OdResBufPtr reset = resetAndRead(c.name);
    ASSERT_FALSE(reset.isNull());
    EXPECT_TRUE(sameValue(*reset, *c.policy));
    EXPECT_EQ(stored(c.name), c.stored);
    const auto d = sysvars::describeVariable(c.name);
    ASSERT_FALSE(d.empty());
    EXPECT_EQ(d.front().defaultFrom, file);
    EXPECT_TRUE(d.front().lockedBy.empty());
    ASSERT_FALSE(d.front().defaultValue.isNull());
    EXPECT_TRUE(sameValue(*d.front().defaultValue, *c.policy));
  }
}

TEST_F(PolicyTest, LocksHoldAgainstTheHiveRefuseOtherValuesAndTakeTheirOwn) {
  for (const FamilyCase& c : familyCases()) {
    SCOPED_TRACE(odToUtf8(c.name));
    // The user's hive holds another value; the lock holds and the hive is left alone.
    IOrkaRegVarPoll::InitializePoll(kProfile);
    set(c.name, *c.other);
    const std::vector<unsigned char> before = stored(c.name);
    const std::string file = write("50-office.reg", kLocks + line(c.name, c.regData));
    reload();
    CountingEnv env;
    addEnv(&env);
    EXPECT_TRUE(sameValue(*get(c.name), *c.policy));
    try {
      set(c.name, *c.other);
      ADD_FAILURE() << "a locked variable took another value";
    } catch (const OdError& e) {
      EXPECT_EQ(e.code(), eIsWriteProtected);
      const std::string message = odToUtf8(e.description().str());
      EXPECT_NE(message.find(odToUtf8(c.name)), std::string::npos) << message;
      EXPECT_NE(message.find(file), std::string::npos) << message;
    }
    set(c.name, *c.policy);  // its own value: nothing happens
    EXPECT_EQ(env.asked, 0);
    EXPECT_TRUE(env.changed.empty());
    EXPECT_TRUE(sameValue(*get(c.name), *c.policy));
    EXPECT_EQ(stored(c.name), before);
    const auto d = sysvars::describeVariable(c.name);
    EXPECT_EQ(d.front().lockedBy, file);
    ASSERT_FALSE(d.front().lockedValue.isNull());
    EXPECT_TRUE(sameValue(*d.front().lockedValue, *c.policy));
    IOrkaRegVarPoll::removeReactor(&env);
    // A reset reads the lock and leaves the hive alone too.
    const OdResBufPtr reset = resetAndRead(c.name);
    ASSERT_FALSE(reset.isNull());
    EXPECT_TRUE(sameValue(*reset, *c.policy));
    EXPECT_EQ(stored(c.name), before);
  }
}

TEST_F(PolicyTest, ALockRefusesEvenBeforeTheFirstRead) {
  write("50-office.reg", std::string(kLocks) + "\"GRIPSIZE\"=dword:00000007\r\n");
  reload();
  EXPECT_THROW(set(L"GRIPSIZE", *makeInt(OdResBufCode::kRtInt16, 9)), OdError);
  EXPECT_NO_THROW(set(L"GRIPSIZE", *makeInt(OdResBufCode::kRtInt16, 7)));
  EXPECT_EQ(readRaw(kConfigKey, L"GRIPSIZE").status, sysvars::os::kRegNotFound);
}

TEST_F(PolicyTest, FilesThatCannotBeReadAreIgnoredWholeAndReportedByLine) {
  struct Case {
    const char* what;
    std::string body;
    int line;  // of the problem, counting the two header lines
    const char* says;
  };
  const std::string good = "\"GRIPSIZE\"=dword:00000007\r\n";
  const Case cases[] = {
      {"a malformed value", kLocks + good + "\"PICKBOX\"=dword:\r\n", 5, "dword"},
      {"a line that is no value", kLocks + good + "PICKBOX=3\r\n", 5, "expected"},
      {"a foreign key", kLocks + good + "[HKEY_CURRENT_USER\\Software\\Evil]\r\n\"X\"=\"y\"\r\n", 5,
       "not a profile's Config"},
      {"a deleted key",
       kLocks + good + "[-HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Test\\Config]\r\n", 5,
       "cannot delete"},
      {"a deleted value", kLocks + good + "\"PICKBOX\"=-\r\n", 5, "cannot delete"},
      {"an unclosed quote", kLocks + good + "\"PICKBOX=dword:00000003\r\n", 5, "not closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    const std::string file = write("50-bad.reg", c.body);
    reload();
    EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 5);  // the catalogue's default: nothing applied
    const sysvars::PolicyStatus s = sysvars::policyStatus();
    EXPECT_TRUE(s.settings.empty());
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0].source, file);
    EXPECT_EQ(s.problems[0].line, c.line);
    EXPECT_NE(s.problems[0].message.find(c.says), std::string::npos) << s.problems[0].message;
    EXPECT_NE(s.problems[0].message.find("ignored"), std::string::npos) << s.problems[0].message;
    // The same answer from a check of the file alone.
    const sysvars::PolicyStatus checked = sysvars::checkPolicyFiles({file});
    ASSERT_EQ(checked.problems.size(), 1u);
    EXPECT_EQ(checked.problems[0].line, c.line);
  }
}

TEST_F(PolicyTest, ValuesTheSetterWouldRefuseAreIgnoredAndReported) {
  struct Case {
    std::string line;
    const char* says;
  };
  const Case cases[] = {
      {"\"GRIPSIZE\"=dword:00000300\r\n", "768 is out of range 1..255"},
      {"\"GRIPSIZE\"=\"7\"\r\n", "expected REG_DWORD of 4 bytes, found REG_SZ"},
      {"\"LWDISPSCALE\"=" + hexValue(2.0) + "\r\n", "out of range"},
      {"\"SCREENPOS\"=hex:00,00\r\n", "expected REG_BINARY of 24 bytes"},
      {"\"BASEFILE\"=\"" + std::string(600000, 'x') + "\"\r\n", "above the limit"},
      {"\"NOSUCHVAR\"=dword:00000001\r\n", "not a variable of the profile"},
      {"\"CMDECHO\"=dword:00000001\r\n", "not a variable of the profile"},  // a session variable
      // The host sets the version variables at every start, through their setters.
      {"\"_VERNUM\"=\"19.220.0.I.VC11.x86.RF84\"\r\n", "set by the host at every start"},
      {"\"orkaver\"=\"20\"\r\n", "set by the host at every start"},
      {"\"_RASTERVERNUM\"=\"\"\r\n", "set by the host at every start"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string file =
        write("50-office.reg", kLocks + c.line + "\"PICKBOX\"=dword:00000004\r\n");
    reload();
    const sysvars::PolicyStatus s = sysvars::policyStatus();
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0].line, 4);
    EXPECT_NE(s.problems[0].message.find(c.says), std::string::npos) << s.problems[0].message;
    // The rest of the file applies.
    EXPECT_EQ(get(L"PICKBOX")->getInt16(), 4);
    EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 5);
  }
}

TEST_F(PolicyTest, NamedProfilesWinOverEveryProfileAndLaterFilesOverEarlier) {
  const std::string every = "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\*\\Config]\r\n";
  const std::string machine =
      "[HKEY_LOCAL_MACHINE\\Software\\Policies\\Orka\\Profiles\\Test\\Config]\r\n";
  struct Case {
    const char* what;
    std::string first, second;  // 10-first.reg, 20-second.reg
    int expected;
  };
  const Case cases[] = {
      {"later file wins", kDefaults + std::string("\"GRIPSIZE\"=dword:6\r\n"),
       kDefaults + std::string("\"GRIPSIZE\"=dword:7\r\n"), 7},
      {"named profile over *, whatever the order",
       kDefaults + std::string("\"GRIPSIZE\"=dword:6\r\n"), every + "\"GRIPSIZE\"=dword:7\r\n", 6},
      {"* applies where nothing names the profile", "", every + "\"GRIPSIZE\"=dword:8\r\n", 8},
      {"the machine policy key names the profile too", every + "\"GRIPSIZE\"=dword:6\r\n",
       machine + "\"GRIPSIZE\"=dword:9\r\n", 9},
      {"in one file, the later line", "",
       kDefaults + std::string("\"GRIPSIZE\"=dword:6\r\n\"GRIPSIZE\"=dword:a\r\n"), 10},
      {"another profile's policy does not apply",
       "[HKEY_CURRENT_USER\\Software\\Orka\\Profiles\\Other\\Config]\r\n\"GRIPSIZE\"=dword:6\r\n",
       "", 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    if (!c.first.empty()) write("10-first.reg", c.first);
    if (!c.second.empty()) write("20-second.reg", c.second);
    forget(L"GRIPSIZE");
    reload();
    EXPECT_TRUE(sysvars::policyStatus().problems.empty());
    EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), c.expected);
  }
  // "*" reaches a profile no file names.
  fs::remove_all(m_dir);
  fs::create_directories(m_dir);
  write("10-every.reg", every + "\"GRIPSIZE\"=dword:b\r\n");
  reload(L"Software\\Orka\\Profiles\\Drafting");
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 11);
}

TEST_F(PolicyTest, ALockHoldsOverADefaultWhateverTheOrder) {
  write("10-locks.reg", kLocks + std::string("\"GRIPSIZE\"=dword:6\r\n"));
  write("20-defaults.reg", kDefaults + std::string("\"GRIPSIZE\"=dword:7\r\n"));
  reload();
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 6);
  EXPECT_THROW(set(L"GRIPSIZE", *makeInt(OdResBufCode::kRtInt16, 7)), OdError);
}

TEST_F(PolicyTest, APolicyChangeAtReInitializePollIsAnnouncedAndTakesEffect) {
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 5);
  CountingEnv env;
  addEnv(&env);
  write("50-office.reg", kLocks + std::string("\"GRIPSIZE\"=dword:7\r\n"));
  IOrkaRegVarPoll::ReInitializePoll(kProfile, false, false);
  EXPECT_EQ(env.changed, std::vector<std::wstring>{L"GRIPSIZE"});
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 7);
  EXPECT_THROW(set(L"GRIPSIZE", *makeInt(OdResBufCode::kRtInt16, 9)), OdError);
  // The same policy again: nothing to announce.
  env.changed.clear();
  IOrkaRegVarPoll::ReInitializePoll(kProfile, false, false);
  EXPECT_TRUE(env.changed.empty());
  // The lock goes: the hive's value is back, announced.
  fs::remove(m_dir / "50-office.reg");
  IOrkaRegVarPoll::ReInitializePoll(kProfile, false, false);
  EXPECT_EQ(env.changed, std::vector<std::wstring>{L"GRIPSIZE"});
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 5);
  set(L"GRIPSIZE", *makeInt(OdResBufCode::kRtInt16, 9));  // free again
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 9);
}

// Returns once a file changed now would show a later change time than the given one.
void waitForTheClockToPass(const fs::path& file) {
  sysvars::os::FileStamp last, probe;
  if (!sysvars::os::fileStamp(file.string(), last)) return;  // no stamps on this system
  const fs::path p = file.parent_path() / "clock.probe";
  for (int i = 0; i < 1000000 && probe.changed <= last.changed; ++i) {
    std::ofstream(p) << i;
    sysvars::os::fileStamp(p.string(), probe);
  }
  fs::remove(p);
}

// Policy is read at every profile switch and reset; a load that finds every file as the
// last one left it keeps the policy in force. However an administrator changes a file,
// the next load reads it. Files written here are too new to be trusted unread, so this
// policy takes every file as settled: each change must show in the file's stamp.
TEST_F(PolicyTest, AnyChangeOfTheFilesTakesEffectAtTheNextLoad) {
  const auto gripsize = [](const std::string& dword) {
    return kDefaults + std::string("\"GRIPSIZE\"=dword:") + dword + "\r\n";
  };
  struct Case {
    const char* what;
    std::function<void(const fs::path&)> change;
    int expected;  // GRIPSIZE's default afterwards; 0 for none
  };
  const Case cases[] = {
      {"nothing", [](const fs::path&) {}, 6},
      {"rewritten in place, same size, its time set back",
       [&](const fs::path& file) {
         const auto time = fs::last_write_time(file);
         write(file.filename().string(), gripsize("00000007"));
         fs::last_write_time(file, time);
       },
       7},
      {"replaced by a file of the same size and time",
       [&](const fs::path& file) {
         const fs::path other = write("new.tmp", gripsize("00000007"));
         fs::last_write_time(other, fs::last_write_time(file));
         fs::rename(other, file);
       },
       7},
      {"removed", [](const fs::path& file) { fs::remove(file); }, 0},
      {"another file after it",
       [&](const fs::path&) { write("60-more.reg", gripsize("00000008")); }, 8},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    sysvars::Policy policy([](const std::string& file, sysvars::os::FileStamp& stamp) {
      return sysvars::os::fileStamp(file, stamp);
    });
    const fs::path file = write("50-office.reg", gripsize("00000006"));
    policy.load(kProfile);
    ASSERT_NE(policy.defaultValue<OdInt32>(L"GRIPSIZE"), nullptr);
    EXPECT_EQ(*policy.defaultValue<OdInt32>(L"GRIPSIZE"), 6);
    // What settling guarantees: the change comes at a later tick of the file system's
    // clock, which may be coarser than the nanoseconds of its stamps.
    waitForTheClockToPass(file);
    c.change(file);
    policy.load(kProfile);
    const OdInt32* now = policy.defaultValue<OdInt32>(L"GRIPSIZE");
    EXPECT_EQ(now ? *now : 0, c.expected);
  }
}

// A file system clock that does not tick while a test runs (as FAT's two seconds): a
// file keeps the times of its first stamp however often it is rewritten. Only the age of
// those times, as the real check judges it, can tell that a file may have changed.
struct StillClock {
  static inline std::map<std::string, sysvars::os::FileStamp> first;
  static inline std::int64_t age = 0;  // nanoseconds taken off both times at first sight

  static bool stamp(const std::string& file, sysvars::os::FileStamp& out) {
    if (!sysvars::os::fileStamp(file, out)) return false;
    auto it = first.find(file);
    if (it == first.end()) {
      out.written -= age;
      out.changed -= age;
      it = first.emplace(file, out).first;
    }
    out.written = it->second.written;
    out.changed = it->second.changed;
    return sysvars::os::settled(out);
  }
};

// A file rewritten in place with its size, within the window in which a stamp may not
// show a change, is read again at the next load; only a file whose both times were older
// than the window is trusted unread.
TEST_F(PolicyTest, AFileRewrittenWithinTheWindowIsReadAgain) {
  sysvars::os::FileStamp probe;
  if (!sysvars::os::fileStamp(write("probe.txt", ""), probe))
    GTEST_SKIP() << "no file stamps here: every file is read at every load";
  constexpr std::int64_t kHour = 3600LL * 1000000000;
  struct Case {
    const char* what;
    std::int64_t age;     // of both times when first stamped
    bool writtenSetBack;  // the modification time set back an hour at each write
    int expected;         // GRIPSIZE's default after the rewrite
  };
  const Case cases[] = {
      {"both times new", 0, false, 7},
      {"modified long ago, changed just now", 0, true, 7},
      {"both times older than the window", kHour, false, 6},  // trusted: not read again
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(m_dir);
    fs::create_directories(m_dir);
    StillClock::first.clear();
    StillClock::age = c.age;
    sysvars::Policy policy(&StillClock::stamp);
    const auto rewrite = [&](const char* dword) {
      const fs::path file =
          write("50-office.reg", kDefaults + std::string("\"GRIPSIZE\"=dword:") + dword + "\r\n");
      if (c.writtenSetBack)
        fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(1));
    };
    rewrite("00000006");
    policy.load(kProfile);
    ASSERT_NE(policy.defaultValue<OdInt32>(L"GRIPSIZE"), nullptr);
    rewrite("00000007");
    policy.load(kProfile);
    const OdInt32* now = policy.defaultValue<OdInt32>(L"GRIPSIZE");
    EXPECT_EQ(now ? *now : 0, c.expected);
  }
}

TEST_F(PolicyTest, StatusListsSourcesAndTheSettingsInForce) {
  const std::string a = write("10-a.reg", kDefaults + std::string("\"PICKBOX\"=dword:4\r\n"));
  const std::string b = write("20-b.reg", kLocks + std::string("\"GRIPSIZE\"=dword:7\r\n"));
  write("notes.txt", "not policy");
  reload();
  const sysvars::PolicyStatus s = sysvars::policyStatus();
  EXPECT_EQ(s.folder, m_dir.string());
  EXPECT_EQ(s.sources, (std::vector<std::string>{a, b}));
  ASSERT_EQ(s.settings.size(), 2u);
  for (const sysvars::PolicySetting& setting : s.settings) {
    const bool lock = setting.name == L"GRIPSIZE";
    EXPECT_EQ(setting.locked, lock);
    EXPECT_EQ(setting.source, lock ? b : a);
    EXPECT_EQ(setting.line, 4);
    EXPECT_EQ(setting.profile, "Software\\Orka\\Profiles\\Test");
  }
}

// The text form: values as people type them, defaults before any section and under
// [config], locks under [locked], for every profile; a named profile's .reg still wins.
TEST_F(PolicyTest, TextFilesGiveDefaultsAndLocksToEveryProfile) {
  const std::string conf = writeText("40-office.conf",
                                     "\xEF\xBB\xBF# the office standard\n"
                                     "PICKBOX 6\n"
                                     "POLARANG 45  # degrees\n"
                                     "[Locked]\n"
                                     "GRIPSIZE 7\n"
                                     "BASEFILE \"a \\\"b\\\".dwt\"\r\n"
                                     "[config]\n"
                                     "COLORX red\n"
                                     "FILEDIA off\n");
  write("50-test.reg", kDefaults + std::string("\"FILEDIA\"=dword:00000001\r\n"));
  reload();
  EXPECT_EQ(get(L"PICKBOX")->getInt16(), 6);
  EXPECT_NEAR(get(L"POLARANG")->getDouble(), 0.78539816339744831, 1e-12);
  EXPECT_EQ(get(L"COLORX")->getColor().colorIndex(), 1);
  EXPECT_EQ(get(L"BASEFILE")->getString(), OdString(L"a \"b\".dwt"));
  EXPECT_EQ(get(L"FILEDIA")->getInt16(), 1) << "the named profile's file wins over every profile's";
  EXPECT_THROW(set(L"GRIPSIZE", *makeInt(OdResBufCode::kRtInt16, 9)), OdError);
  const sysvars::PolicyStatus s = sysvars::policyStatus();
  EXPECT_TRUE(s.problems.empty()) << s.problems.front().message;
  for (const sysvars::PolicySetting& setting : s.settings) {
    if (setting.source != conf) continue;
    EXPECT_EQ(setting.locked, setting.name == L"GRIPSIZE" || setting.name == L"BASEFILE");
    EXPECT_EQ(setting.profile, "*");
  }
  // Another profile takes them too.
  reload(L"Software\\Orka\\Profiles\\Other");
  EXPECT_EQ(get(L"PICKBOX")->getInt16(), 6);
  EXPECT_EQ(get(L"FILEDIA")->getInt16(), 0);
}

// A line that is no setting spoils its file, as in a registry file; a value the setter
// would refuse is reported and the rest applies.
TEST_F(PolicyTest, TextFilesReportEachProblemByLine) {
  struct Case {
    std::string line;
    const char* says;
    bool fileIgnored;
    bool warning;
  };
  const Case cases[] = {
      {"[defaults]", "expected [config] or [locked]", true, false},
      {"GRIPSIZE", "GRIPSIZE: no value", true, false},
      {"BASEFILE \xE9t\xE9", "not UTF-8", true, false},
      {"GRIPSIZE 999", "999 is out of range", false, false},
      {"GRIPSIZE big", "is not a whole number", false, false},
      {"COLORX purple", "is not a colour", false, false},
      {"INSPOINT 1,2,x", "is not a 3D point", false, false},
      {"BASEFILE \"open", "is not one quoted text", false, false},
      {"NOSUCHVAR 1", "not a variable of the profile", false, false},
      {"CMDECHO 1", "not a variable of the profile", false, false},
      {"_VERNUM 1", "set by the host at every start", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    const std::string file = writeText("40-office.conf", "[locked]\nPICKBOX 4\n" + c.line + "\n");
    reload();
    const sysvars::PolicyStatus s = sysvars::policyStatus();
    ASSERT_EQ(s.problems.size(), 1u);
    EXPECT_EQ(s.problems[0].source, file);
    EXPECT_EQ(s.problems[0].line, 3);
    EXPECT_EQ(s.problems[0].warning, c.warning);
    EXPECT_NE(s.problems[0].message.find(c.says), std::string::npos) << s.problems[0].message;
    EXPECT_EQ(get(L"PICKBOX")->getInt16(), c.fileIgnored ? 3 : 4);
    const sysvars::PolicyStatus checked = sysvars::checkPolicyFiles({file});
    ASSERT_EQ(checked.problems.size(), 1u);
    EXPECT_EQ(checked.problems[0].line, 3);
  }
}

// Registry files are read as the registry editor and import read them: # comments,
// a value before the first key and escapes warned of, not refused.
TEST_F(PolicyTest, RegistryFilesAreReadAsImportReadsThem) {
  const std::string file =
      write("50-office.reg", "\"PICKBOX\"=dword:00000009\r\n" + std::string(kLocks) +
                                 "# by hand\r\n"
                                 "\"BASEFILE\"=\"C:\\dwt\"\r\n"
                                 "\"GRIPSIZE\"=dword:00000007\r\n");
  reload();
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 7);
  EXPECT_EQ(get(L"PICKBOX")->getInt16(), 3) << "before any key: ignored";
  EXPECT_EQ(get(L"BASEFILE")->getString(), OdString(L"C:dwt"));
  const sysvars::PolicyStatus s = sysvars::policyStatus();
  ASSERT_EQ(s.problems.size(), 2u);
  for (const sysvars::PolicyProblem& p : s.problems) EXPECT_TRUE(p.warning) << p.message;
  EXPECT_EQ(s.problems[0].line, 3);
  EXPECT_EQ(s.problems[1].line, 6);
}

#if defined(_WIN32)
// Where Group Policy writes: HKEY_LOCAL_MACHINE\Software\Policies.
TEST_F(PolicyTest, MachinePolicyKeysLockAndDefault) {
  const wchar_t* locks = L"Software\\Policies\\Orka\\Profiles\\Test\\Config\\Locked";
  const wchar_t* defaults = L"Software\\Policies\\Orka\\Profiles\\*\\Config";
  HKEY key = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, locks, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                            nullptr),
            ERROR_SUCCESS);
  DWORD seven = 7;
  RegSetValueExW(key, L"GRIPSIZE", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&seven), 4);
  RegCloseKey(key);
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, defaults, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  DWORD four = 4;
  RegSetValueExW(key, L"PICKBOX", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&four), 4);
  RegCloseKey(key);
  reload();
  EXPECT_EQ(get(L"GRIPSIZE")->getInt16(), 7);
  EXPECT_EQ(get(L"PICKBOX")->getInt16(), 4);
  EXPECT_THROW(set(L"GRIPSIZE", *makeInt(OdResBufCode::kRtInt16, 9)), OdError);
  RegDeleteTreeW(HKEY_LOCAL_MACHINE, L"Software\\Policies\\Orka");
}
#endif

}  // namespace
