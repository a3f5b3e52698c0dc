// The version variables and the ORTHOMODE/AUTOSNAP conflict, end to end through the
// host's variable manager: values land in the profile's hive and are announced.
#include <functional>

#include "catalogue/Version.h"
#include "registry/RegistryFixture.h"
#include "sysvars/Version.h"

namespace {

// Records each announced name, in order.
struct NameReactor : IRegSysVarReactor {
  std::vector<std::wstring> calls;
  void sysvarChanged(const wchar_t* name) override { calls.emplace_back(name); }
};

// Reads the stored bytes from the config key as a terminated wide string; a failed read gives the
// marker text instead.
std::wstring rawText(const OdChar* name) {
  RawValue v = readRaw(kConfigKey, name);
  if (v.status != sysvars::os::kRegOk) return L"(missing)";
  return std::wstring(reinterpret_cast<const OdChar*>(v.bytes.data()));
}

class HostedTest : public RegistryTest {
 protected:
  void SetUp() override {
    // The registry fixture is set up first; only then is a fresh database made current under the
    // built-in manager, so that the code under test finds the host's interfaces.
    RegistryTest::SetUp();
    db = OdDbDatabase::createObject();
    OrkaHostControl::setInterfacesAvailable(true);
    OrkaHostControl::setSysvarManager(OrkaHostControl::builtInSysvarManager());
    OrkaHostControl::setCurrentDatabase(db.get());
  }
  void TearDown() override {
    // Clears the current database and restores the raster library name that was captured when the
    // fixture was built.
    OrkaHostControl::setCurrentDatabase(nullptr);
    sysvars::setRasterLibraryName(kDefaultRaster);
    RegistryTest::TearDown();
  }
  IOrkaSysvarManager* manager() { return OrkaHostControl::builtInSysvarManager(); }

  OdDbDatabasePtr db;
  // A member initialiser runs at construction, before the test body changes the name.
  const OdString kDefaultRaster = sysvars::rasterLibraryName();
};

TEST_F(HostedTest, VersionVariablesLandInTheProfileAndAreAnnounced) {
  NameReactor r;
  // The reactor watches ORKAVER only, so the other version variables leave no calls behind.
  IOrkaRegVarPoll::AddRegSysvarReactor(L"ORKAVER", &r);
  sysvars::setRasterLibraryName(SYSVARS_TEST_RASTER_PATH);
  InitVersionSysvars();

  EXPECT_EQ(poll.get_ORKAVER(), L"19");
  EXPECT_EQ(poll.get__SOURCEBRANCH(), L"Not set");
  EXPECT_EQ(poll.get__SOURCEREVISION(), L"0");
  EXPECT_EQ(poll.get__VERNUM(), L"19.220.0.I.VC11.x86.RF84");
  EXPECT_EQ(poll.get__ODAVER(), L"Teigha\u00AE 4.02.0.0");
  // Only the vendor name's presence is checked, not its text.
  EXPECT_FALSE(poll.get__VENDORNAME().isEmpty());
  EXPECT_EQ(poll.get__RASTERVERNUM(), L"5.2.7.1");
  EXPECT_EQ(rawText(L"ORKAVER"), L"19");
  EXPECT_EQ(rawText(L"_RASTERVERNUM"), L"5.2.7.1");
  // A single announcement for ORKAVER, although seven variables were set.
  EXPECT_EQ(r.calls, std::vector<std::wstring>{L"ORKAVER"});

  InitVersionSysvars();  // the same values again: nothing changes, nothing announced
  EXPECT_EQ(poll.get_ORKAVER(), L"19");
  EXPECT_EQ(r.calls.size(), 1u);
  IOrkaRegVarPoll::RemoveRegSysvarReactor(L"ORKAVER", &r);
}

// A library that cannot be found leaves only the raster version empty; the other version variables
// are still set.
TEST_F(HostedTest, WithoutTheRasterLibraryItsVersionStaysEmpty) {
  sysvars::setRasterLibraryName(L"libsysvars-no-such-raster.so.5");
  InitVersionSysvars();
  EXPECT_EQ(poll.get_ORKAVER(), L"19");
  EXPECT_EQ(poll.get__RASTERVERNUM(), L"");
}

TEST_F(HostedTest, WithoutAManagerNothingIsSet) {
  // With no manager, neither version set-up nor conflict resolution writes anything: ORKAVER reads
  // empty and the hive has no AUTOSNAP value.
  OrkaHostControl::setSysvarManager(nullptr);
  InitVersionSysvars();
  SysVarsTool::checkAndResolveConflict(SysVarsTool::kOrthoModeSet);
  EXPECT_EQ(poll.get_ORKAVER(), L"");
  EXPECT_EQ(readRaw(kConfigKey, L"AUTOSNAP").status, sysvars::os::kRegNotFound);
}

TEST_F(HostedTest, ConflictResolution) {
  struct Case {
    int ortho, autosnap, conflict;
    int orthoAfter, autosnapAfter;
  };
  // Trace for conflict 0: ORTHOMODE is 1 and AUTOSNAP is 63, so 63 - 8 = 55. For conflict 1,
  // AUTOSNAP 8 has bit 8 set, so ORTHOMODE becomes 0.
  const Case cases[] = {
      {1, 63, 0, 1, 55},  // ORTHOMODE on: bit 8 of AUTOSNAP yields
      {1, 55, 0, 1, 55},  // nothing to resolve
      {0, 63, 0, 0, 63},  // ORTHOMODE is not on
      {1, 8, 1, 0, 8},    // bit 8 on: ORTHOMODE yields
      {1, 0, 1, 1, 0},    // bit 8 is not on
      {1, 63, 2, 1, 63},  // not a conflict this knows
  };
  for (const Case& c : cases) {
    // Both values are set through the manager, with notification, before each resolution.
    manager()->setVarInt(RkString(L"ORTHOMODE"), c.ortho, 0, 1);
    manager()->setVarInt(RkString(L"AUTOSNAP"), c.autosnap, 0, 1);
    SysVarsTool::checkAndResolveConflict(static_cast<SysVarsTool::SysVarsConflicts>(c.conflict));
    int ortho = -1, autosnap = -1;
    ASSERT_EQ(manager()->getVarInt(RkString(L"ORTHOMODE"), &ortho, 0), 5100);
    ASSERT_EQ(manager()->getVarInt(RkString(L"AUTOSNAP"), &autosnap, 0), 5100);
    EXPECT_EQ(ortho, c.orthoAfter) << c.conflict << " " << c.ortho << " " << c.autosnap;
    EXPECT_EQ(autosnap, c.autosnapAfter) << c.conflict << " " << c.ortho << " " << c.autosnap;
    // The hive's stored AUTOSNAP value must match what the manager reports.
    EXPECT_EQ(rawDword(L"AUTOSNAP"), static_cast<OdUInt32>(c.autosnapAfter));
  }
}

// The host's own manager, with a test stepping in where it wants: a read answered here
// (true), a value changed on its way to a set.
struct SteppingManager : IOrkaSysvarManager {
  // getVarInt and setVarInt are passed on to real after the hooks have run; every other slot is a
  // stub returning 0, or 1 for isVarDefined.
  IOrkaSysvarManager* real;
  std::function<bool(const RkString&, int*)> read;
  std::function<void(const RkString&, int&)> set;
  explicit SteppingManager(IOrkaSysvarManager* r) : real(r) {}
  int getVarInt(const RkString& n, int* out, int f) override {
    // A read hook that answers returns 5100 without asking the real manager.
    if (read && read(n, out)) return 5100;
    return real->getVarInt(n, out, f);
  }
  int setVarInt(const RkString& n, int v, int f, int notify) override {
    // The set hook can change v in place before the real set sees it.
    if (set) set(n, v);
    return real->setVarInt(n, v, f, notify);
  }
  int isVarDefined(const RkString&) override { return 1; }
  int getVarType(const RkString&) override { return 0; }
  int getVarBool(const RkString&, bool*, int) override { return 0; }
  int setVarBool(const RkString&, bool, int, int) override { return 0; }
  int getVarInt16(const RkString&, OdInt16*, int) override { return 0; }
  int setVarInt16(const RkString&, OdInt16, int, int) override { return 0; }
  int getVarDouble(const RkString&, double*, int) override { return 0; }
  int setVarDouble(const RkString&, double, int, int) override { return 0; }
  int getVarAngle(const RkString&, double*, int) override { return 0; }
  int setVarAngle(const RkString&, double, int, int) override { return 0; }
  int getVarPoint2d(const RkString&, OdGePoint2d*, int) override { return 0; }
  int setVarPoint2d(const RkString&, const OdGePoint2d&, int, int) override { return 0; }
  int getVarPoint3d(const RkString&, OdGePoint3d*, int) override { return 0; }
  int setVarPoint3d(const RkString&, const OdGePoint3d&, int, int) override { return 0; }
  int getVarColor(const RkString&, OdCmColor*, int) override { return 0; }
  int setVarColor(const RkString&, const OdCmColor&, int, int) override { return 0; }
  int unusedSlot16() override { return 0; }
  int unusedSlot17() override { return 0; }
  int unusedSlot18() override { return 0; }
  int unusedSlot19() override { return 0; }
  int unusedSlot20() override { return 0; }
  int unusedSlot22() override { return 0; }
  int unusedSlot23() override { return 0; }
  int unusedSlot24() override { return 0; }
  int unusedSlot25() override { return 0; }
  int unusedSlot26() override { return 0; }
  int unusedSlot27() override { return 0; }
  int unusedSlot28() override { return 0; }
  int unusedSlot29() override { return 0; }
  int getVarString(const RkString&, RkString*, int) override { return 0; }
  int setVarString(const RkString&, const RkString&, int, int) override { return 0; }
  int unusedSlot32() override { return 0; }
  int unusedSlot33() override { return 0; }
};

// The two cases test ORTHOMODE differently: exactly 1 for the first, any non-zero value
// for the second. A manager reports values the drawing itself would not hold.
TEST_F(HostedTest, ConflictCasesTestOrthoModeDifferently) {
  struct Case {
    int orthoRead, autosnap, conflict;
    bool orthoSetToZero;
    int autosnapAfter;
  };
  // An ORTHOMODE read of 2 blocks conflict 0, but conflict 1 treats both 2 and -1 as on and sets
  // ORTHOMODE to 0.
  const Case cases[] = {
      {2, 63, 0, false, 63},  // not exactly 1: AUTOSNAP keeps bit 8
      {2, 8, 1, true, 8},     // non-zero: ORTHOMODE yields
      {-1, 8, 1, true, 8},
  };
  for (const Case& c : cases) {
    // The stored ORTHOMODE is always 1; only reads made through the stepping manager see
    // orthoRead.
    manager()->setVarInt(RkString(L"ORTHOMODE"), 1, 0, 1);
    manager()->setVarInt(RkString(L"AUTOSNAP"), c.autosnap, 0, 1);
    SteppingManager stepping(manager());
    std::vector<int> orthoSets;
    stepping.read = [&](const RkString& n, int* out) {
      if (OdString(n.c_str()) != L"ORTHOMODE") return false;
      *out = c.orthoRead;
      return true;
    };
    stepping.set = [&](const RkString& n, int& v) {
      if (OdString(n.c_str()) == L"ORTHOMODE") orthoSets.push_back(v);
    };
    // The stepping manager is in place only for this one call, so the checks that follow read
    // through the real manager.
    OrkaHostControl::setSysvarManager(&stepping);
    SysVarsTool::checkAndResolveConflict(static_cast<SysVarsTool::SysVarsConflicts>(c.conflict));
    OrkaHostControl::setSysvarManager(manager());
    // ORTHOMODE must be set exactly once, to 0, when it yields, and not at all otherwise.
    EXPECT_EQ(orthoSets, c.orthoSetToZero ? std::vector<int>{0} : std::vector<int>{})
        << c.conflict << " " << c.orthoRead;
    // AUTOSNAP keeps its starting value in every one of these cases.
    EXPECT_EQ(poll.get_AUTOSNAP(), c.autosnapAfter) << c.conflict << " " << c.orthoRead;
  }
}

TEST_F(HostedTest, RefusalBySetterPassesThroughTheManager) {
  // A manager whose reads are real but whose AUTOSNAP set comes out of range: the
  // store's refusal reaches the caller of checkAndResolveConflict.
  SteppingManager refusing(manager());
  // Every set made through this manager arrives as 65, whatever the caller asked for.
  refusing.set = [](const RkString&, int& v) { v = 65; };  // AUTOSNAP's range is 0..64
  manager()->setVarInt(RkString(L"ORTHOMODE"), 1, 0, 1);
  OrkaHostControl::setSysvarManager(&refusing);
  try {
    SysVarsTool::checkAndResolveConflict(SysVarsTool::kOrthoModeSet);
    ADD_FAILURE() << "no refusal";
  } catch (const OdError_InvalidSysvarValue& e) {
    EXPECT_EQ(e.name(), L"AUTOSNAP");
    // The error carries AUTOSNAP's integer maximum.
    EXPECT_EQ(e.limmaxInt(), 64);
  }
  // AUTOSNAP still reads 63, so the refused set stored nothing.
  EXPECT_EQ(poll.get_AUTOSNAP(), 63);
}

TEST_F(HostedTest, ManagerConvertsToTheCodeEachSetterTakes) {
  // Text is converted to the integer the GRIPSIZE setter takes; text that is not a number gives
  // kWrongType.
  EXPECT_EQ(manager()->setVarString(RkString(L"GRIPSIZE"), RkString(L"12"), 0, 1), 5100);
  EXPECT_EQ(poll.get_GRIPSIZE(), 12);
  EXPECT_EQ(manager()->setVarString(RkString(L"GRIPSIZE"), RkString(L"twelve"), 0, 1),
            IOrkaSysvarManager::kWrongType);
  // OSMODE accepts -1 through the integer path.
  EXPECT_EQ(manager()->setVarInt(RkString(L"OSMODE"), -1, 0, 1), 5100);
  EXPECT_EQ(poll.get_OSMODE(), -1);
  EXPECT_EQ(manager()->setVarString(RkString(L"LWDISPSCALE"), RkString(L"0.25"), 0, 1), 5100);
  EXPECT_EQ(poll.get_LWDISPSCALE(), 0.25);
  // Setting an unknown name throws, while asking whether it is defined just answers 0.
  EXPECT_THROW(manager()->setVarInt(RkString(L"NOSUCHVAR"), 1, 0, 1), OdError);
  EXPECT_EQ(manager()->isVarDefined(RkString(L"NOSUCHVAR")), 0);
}

}  // namespace
