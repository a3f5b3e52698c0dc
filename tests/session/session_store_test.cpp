// Session stores: life, default sets, the type dictionary's result types, host values,
// and which store serves a database.
#include <cmath>

#include "session/SessionFixture.h"
#include "session/SessionPlatform.h"
#include "sysvars/RkSysvarInfo.h"

namespace {

using StoreTest = SessionTest;

// Each case gives only the values that differ between the default sets. Selectors 1 and -7 expect
// the same values, so a negative selector gets the second set here, not the first.
TEST_F(StoreTest, DefaultSetsFollowTheDatabasesSelector) {
  struct Case {
    int selector;
    OdInt32 aflags, ltsclwblk, ucsortho, pointcloudboundary, hpislandmode, hpisland;
    double viewaspect;
    const OdChar* locale;
  };
  for (const Case& c :
       {Case{0, 0, 1, 0, 0, 0, 0, 0.0, L"enu"}, Case{1, 16, 0, 1, 1, 1, 1, 1.0, L""},
        Case{-7, 16, 0, 1, 1, 1, 1, 1.0, L""}}) {
    OrkaDbDatabasePtr drawing = OrkaDbDatabase::createObject();
    drawing->setDefaultSetSelector(c.selector);
    auto store = newStore(drawing, nullptr);
    // The trace names the selector, so a failed expectation shows which case it came from.
    SCOPED_TRACE(c.selector);
    EXPECT_EQ(store->get_AFLAGS(), c.aflags);
    EXPECT_EQ(store->get_LTSCLWBLK(), c.ltsclwblk);
    EXPECT_EQ(store->get_UCSORTHO(), c.ucsortho);
    EXPECT_EQ(store->get_POINTCLOUDBOUNDARY(), c.pointcloudboundary);
    EXPECT_EQ(store->get_HPISLANDDETECTIONMODE(), c.hpislandmode);
    EXPECT_EQ(store->get_HPISLANDDETECTION(), c.hpisland);
    EXPECT_EQ(store->get_VIEWASPECT(), c.viewaspect);
    EXPECT_EQ(store->get_LOCALE(), c.locale);
    // The sets agree on everything else.
    EXPECT_EQ(store->get_UNDOCTL(), 53);
    EXPECT_EQ(store->get_CPROFILE(), L"Default");
  }
}

// The telling defaults, read by name as the drawing library reads them.
TEST_F(StoreTest, InitialisationWritesTheDefaults) {
  struct IntCase {
    const OdChar* name;
    int type;
    OdInt32 value;
  };
  // The type code decides how the value is read. As the check below shows, 5010 is read as 32-bit
  // and every other code here as 16-bit.
  for (const IntCase& c : {IntCase{L"MATCHPROPSTATE", 5010, -1},
                           {L"ACISOUTVER", 5003, 70},
                           {L"HANDLES", 5003, 1},
                           {L"DIMUNIT", 5003, 2},
                           {L"POLYSIDES", 5003, 4},
                           {L"SCREENBOXES", 5003, 26},
                           {L"UNDOMARKS", 5003, 0},
                           {L"UNDOCTL", 5003, 53},
                           {L"DBMOD", 5003, 0},
                           {L"POINTCLOUDDENSITY", 5003, 15},
                           {L"COMPASS", 5003, 0}}) {
    OdResBufPtr rb = get(db.get(), c.name);
    // ASSERT rather than EXPECT, because the lines after it dereference the buffer.
    ASSERT_FALSE(rb.isNull()) << c.name;
    EXPECT_EQ(rb->restype(), c.type) << c.name;
    EXPECT_EQ(c.type == 5010 ? rb->getInt32() : rb->getInt16(), c.value) << c.name;
  }
  struct RealCase {
    const OdChar* name;
    int type;
    double value;
  };
  // TEXTANGLE carries code 5004, unlike the other reals, but is still read with getDouble.
  for (const RealCase& c : {RealCase{L"OFFSETDIST", 5001, -1.0},
                            {L"TSPACEFAC", 5001, 1.0},
                            {L"LOGEXPMIDTONES", 5001, 5.0},
                            {L"VIEWDIRCHANGEBY", 5001, 0.17453292519943295},
                            {L"HELIXTURNSHEIGHT", 5001, 0.25},
                            {L"TEXTANGLE", 5004, 0.0},
                            {L"LASTSCALE", 5001, 1.0}}) {
    OdResBufPtr rb = get(db.get(), c.name);
    EXPECT_EQ(rb->restype(), c.type) << c.name;
    EXPECT_EQ(rb->getDouble(), c.value) << c.name;
  }
  for (auto c : {std::make_pair(L"ACADVER", L"19.0i"),
                 {L"ACISVER", L"Ver. 23.0.0"},
                 {L"HPNAME", L"ANSI31"},
                 {L"PROGRAM", L"orka"},
                 {L"ODGELIB", L"ZNT Version"},
                 {L"MODEMACRO", L""},
                 {L"WSCURRENT", L""},
                 {L"SAVENAME", L""}}) {
    OdResBufPtr rb = get(db.get(), c.first);
    EXPECT_EQ(rb->restype(), 5005) << c.first;
    EXPECT_EQ(rb->getString(), c.second) << c.first;
  }
  // Only non-emptiness is checked here, so the exact product text may change freely.
  EXPECT_FALSE(get(db.get(), L"PRODUCT")->getString().isEmpty());

  OdResBufPtr normal = get(db.get(), L"LASTNORMALROTATE3D");
  EXPECT_EQ(normal->restype(), 5009);
  EXPECT_TRUE(normal->getVector3d().isEqualTo(OdGeVector3d(0, 0, 1)));
  EXPECT_TRUE(get(db.get(), L"LASTNORMALMIRROR3D")->getVector3d().isEqualTo(OdGeVector3d(0, 0, 1)));
  OdResBufPtr size = get(db.get(), L"SCREENSIZE");
  EXPECT_EQ(size->restype(), 5002);
  EXPECT_EQ(size->getPoint2d(), OdGePoint2d(100, 100));
  EXPECT_EQ(get(db.get(), L"LASTPOINT")->getPoint3d(), OdGePoint3d(0, 0, 0));

  struct ColourCase {
    const OdChar* name;
    OdUInt8 method;
    OdInt16 index;
  };
  // The colour index is compared only for method 195. The cases with method 200 check the method
  // alone.
  for (const ColourCase& c : {ColourCase{L"GFCLR1", 195, 5},
                              {L"GFCLR2", 195, 2},
                              {L"HPCOLOR", 200, 0},
                              {L"HPBACKGROUNDCOLOR", 200, 0}}) {
    OdResBufPtr rb = get(db.get(), c.name);
    EXPECT_EQ(rb->restype(), 5011) << c.name;
    EXPECT_EQ(rb->getColor().colorMethod(), c.method) << c.name;
    if (c.method == 195) {
      EXPECT_EQ(rb->getColor().colorIndex(), c.index) << c.name;
    }
  }
}

TEST_F(StoreTest, ReinitialisingResetsEveryValueAndReplacesTheEnvironment) {
  defaultStore().set_CMDECHO(0);
  defaultStore().set_UNDOCTL(10);
  defaultStore().set_HPNAME(L"SOLID");
  defaultStore().set_GFCLR1(OdCmColor(OdCmEntityColor::kNone));
  defaultStore().set_LASTPOINT(OdGePoint3d(1, 2, 3));
  RecordingEnv other;
  // The fixture's recorded events are emptied, so the later check shows that it receives nothing
  // new.
  env.take();

  // Initialising the same drawing again resets every value to its default, including
  // LASTPOINTINIT.
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &other);  // the same drawing again
  EXPECT_EQ(defaultStore().get_CMDECHO(), 1);
  EXPECT_EQ(defaultStore().get_UNDOCTL(), 53);
  EXPECT_EQ(defaultStore().get_HPNAME(), L"ANSI31");
  EXPECT_EQ(defaultStore().get_GFCLR1().colorIndex(), 5);
  EXPECT_EQ(defaultStore().get_LASTPOINT(), OdGePoint3d(0, 0, 0));
  EXPECT_EQ(defaultStore().get_LASTPOINTINIT(), 0);
  // Re-initialising swaps the store's reference to the drawing rather than adding a second one.
  EXPECT_EQ(db->numRefs(), 2) << "one reference for the fixture, one for the store";

  defaultStore().set_CMDECHO(0);
  EXPECT_TRUE(env.events.empty());
  // Notifications now go only to the newly supplied environment.
  EXPECT_EQ(other.take(), events({L"will CMDECHO", L"changed CMDECHO"}));
}

TEST_F(StoreTest, HostSuppliesTheAffinityMasksAndThePlatform) {
  OrkaHostControl::setAffinityMasks(3.0, 7.0, 15.0);
  OrkaHostControl::set64BitOS(false);
  // The masks are read when the store is initialised, so they must be set before this call.
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  EXPECT_EQ(defaultStore().get_SYSTEMAFFINITYMASK(), 3.0);
  EXPECT_EQ(defaultStore().get_INITIALAFFINITYMASK(), 7.0);
  EXPECT_EQ(defaultStore().get_CURRENTAFFINITYMASK(), 15.0);
  const OdString platform = defaultStore().get_PLATFORM();
  EXPECT_NE(platform.str().find(L" Version "), std::wstring::npos) << platform.c_str();
  EXPECT_EQ(platform.str().find(L"(x64)"), std::wstring::npos) << platform.c_str();
#if !defined(_WIN32)
  EXPECT_EQ(platform.str().find(L"Windows"), std::wstring::npos) << platform.c_str();
#endif

  OrkaHostControl::set64BitOS(true);
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  const std::wstring with64 = defaultStore().get_PLATFORM().str();
  // The 64-bit flag only appends " (x64)". The rest of the text is identical.
  EXPECT_EQ(with64, platform.str() + L" (x64)");
}

TEST(SessionPlatform, PlatformTexts) {
  using sysvars::session::systemPlatformText;
  using sysvars::session::windowsPlatformText;
  // The first argument picks the family name: 2 gives "NT", 1 gives "95" and 0 gives "3.1". The
  // value 3 gives nothing, which leaves two spaces.
  EXPECT_EQ(windowsPlatformText(2, 6, 2, true), L"Microsoft Windows NT Version 6.2 (x64)");
  EXPECT_EQ(windowsPlatformText(1, 4, 10, false), L"Microsoft Windows 95 Version 4.10");
  EXPECT_EQ(windowsPlatformText(0, 3, 11, false), L"Microsoft Windows 3.1 Version 3.11");
  EXPECT_EQ(windowsPlatformText(3, 10, 0, false), L"Microsoft Windows  Version 10.0");
  // Only major.minor of the release string is kept. "6.1.0-13-amd64" gives 6.1, "5" gives 5.0, and
  // an empty string gives 0.0.
  EXPECT_EQ(systemPlatformText(L"Linux", L"6.1.0-13-amd64", true), L"Linux Version 6.1 (x64)");
  EXPECT_EQ(systemPlatformText(L"Darwin", L"23.4.0", false), L"Darwin Version 23.4");
  EXPECT_EQ(systemPlatformText(L"Linux", L"5", false), L"Linux Version 5.0");
  EXPECT_EQ(systemPlatformText(L"Odd", L"", false), L"Odd Version 0.0");
}

TEST(SessionPlatform, ExecutableFolderOnlyForTheHost) {
  using sysvars::session::folderOfHost;
  EXPECT_EQ(folderOfHost(L"/opt/orka/bin/orka", L"orka"), L"/opt/orka/bin/");
  // The file name must equal the host name exactly; a prefix match ("orka-tests") or a suffix
  // match ("notorka") gives no folder.
  EXPECT_EQ(folderOfHost(L"/opt/orka/bin/orka-tests", L"orka"), L"");
  EXPECT_EQ(folderOfHost(L"/opt/orka/bin/notorka", L"orka"), L"");
  EXPECT_EQ(folderOfHost(L"orka", L"orka"), L"") << "no folder to name";
  EXPECT_EQ(folderOfHost(L"", L"orka"), L"");
  // No length limit: a path far beyond 260 characters keeps its whole folder.
  const std::wstring deep = L"/" + std::wstring(600, L'd') + L"/";
  EXPECT_EQ(folderOfHost(deep + L"orka", L"orka").str(), deep);
}

TEST_F(StoreTest, ExecutableFolderIsEmptyOutsideTheHost) {
  // The test executable is not named as the host, so folderOfHost yields an empty string here.
  EXPECT_EQ(defaultStore().get_EXEDIR(), L"");
}

// A never-initialised store and a detached one ignore every set and keep their values.
TEST_F(StoreTest, StoresWithoutADatabaseIgnoreSets) {
  std::unique_ptr<IOrkaSessionVarPoll> fresh(IOrkaSessionVarPoll::createSessionVarPoll());
  auto* store = static_cast<COrkaSessionVarPoll*>(fresh.get());
  // This store was never initialised, so each of these sets, through a typed setter or a result
  // buffer, is ignored.
  store->set_DIMFIT(4);
  store->set_HPNAME(L"SOLID");
  store->setResBuf_CMDECHO(makeInt(5003, 0).get());
  store->set_LASTPOINT(OdGePoint3d(1, 1, 1));
  EXPECT_EQ(store->get_DIMFIT(), 0);
  EXPECT_EQ(store->get_HPNAME(), L"");
  EXPECT_EQ(store->get_LASTPOINT(), OdGePoint3d(0, 0, 0));
  OdResBufPtr rb;
  store->getResBuf_MATCHPROPSTATE(rb);
  // Result types are taken from the type dictionary only at initialisation, so before that the
  // built-in type applies.
  EXPECT_EQ(rb->restype(), 5010) << "the built-in type until the first initialisation";

  defaultStore().set_DIMFIT(5);
  env.take();
  // Detaching with a null drawing keeps the current values and environment but drops the drawing
  // reference.
  IOrkaSessionVarPoll::InitializeDefaultPoll(nullptr, nullptr);
  EXPECT_EQ(db->numRefs(), 1) << "detaching releases the drawing";
  defaultStore().set_DIMFIT(1);
  defaultStore().set_WSCURRENT(L"Drafting");
  defaultStore().set_COMPASS(1);
  EXPECT_EQ(defaultStore().get_DIMFIT(), 5);
  EXPECT_EQ(defaultStore().get_COMPASS(), 0);
  // Sets made while detached raise no notifications.
  EXPECT_TRUE(env.events.empty());
  EXPECT_EQ(defaultStore().environment(), &env) << "detaching keeps the environment";

  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  defaultStore().set_DIMFIT(1);
  EXPECT_EQ(defaultStore().get_DIMFIT(), 1);
}

TEST_F(StoreTest, HeapStoreDeletedThroughTheInterfaceReleasesItsDrawing) {
  // The live allocation count before the drawing exists is the baseline for the leak check at the
  // end.
  long live = OdAllocTesting::liveBlocks();
  OrkaDbDatabasePtr drawing = OrkaDbDatabase::createObject();
  IOrkaSessionVarPoll* store = IOrkaSessionVarPoll::createSessionVarPoll();
  store->initializeForDatabase(drawing, &env);
  static_cast<COrkaSessionVarPoll*>(store)->set_LASTPOINT(OdGePoint3d(1, 2, 3));
  EXPECT_EQ(drawing->numRefs(), 2);
  // Deleting the store through the interface pointer releases its reference to the drawing.
  delete store;
  EXPECT_EQ(drawing->numRefs(), 1);
  drawing = nullptr;
  EXPECT_EQ(OdAllocTesting::liveBlocks(), live);
}

TEST_F(StoreTest, TypeDictionaryGivesTheResultTypes) {
  auto readType = [&](OdDbDatabase* database, const OdChar* name) {
    OdResBufPtr rb = get(database, name);
    return rb->restype();
  };
  EXPECT_EQ(readType(db.get(), L"MATCHPROPSTATE"), 5010);
  EXPECT_EQ(readType(db.get(), L"CMDECHO"), 5003);
  EXPECT_EQ(readType(db.get(), L"HPISLANDDETECTION"), 5003) << "no record: built-in type";

  // A dictionary that calls MATCHPROPSTATE 16-bit and CMDECHO 32-bit.
  OdRxDictionaryPtr types = dictionary(ORKA_SYSVARTYPESDICT);
  RkSysvarInfoPtr matchprop = types->getAt(L"MATCHPROPSTATE");
  RkSysvarInfoPtr cmdecho = types->getAt(L"CMDECHO");
  matchprop->resultType = 5003;
  cmdecho->resultType = 5010;
  // Changing a record does nothing until the next initialisation, so MATCHPROPSTATE still reads
  // with 5010.
  EXPECT_EQ(readType(db.get(), L"MATCHPROPSTATE"), 5010) << "takes effect at initialisation";
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  OdResBufPtr rb = get(db.get(), L"MATCHPROPSTATE");
  EXPECT_EQ(rb->restype(), 5003);
  // The default value is kept across the type change: MATCHPROPSTATE stays -1 and CMDECHO stays 1.
  EXPECT_EQ(rb->getInt16(), -1);
  rb = get(db.get(), L"CMDECHO");
  EXPECT_EQ(rb->restype(), 5010);
  EXPECT_EQ(rb->getInt32(), 1);

  // A type the store cannot write keeps the built-in one.
  cmdecho->resultType = 5005;
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  // 5005 is not an integer type the store can write, so CMDECHO falls back to 5003.
  EXPECT_EQ(readType(db.get(), L"CMDECHO"), 5003);

  // Without a dictionary every typed whole number has its built-in type.
  odrxSysRegistry()->remove(ORKA_SYSVARTYPESDICT);
  IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  EXPECT_EQ(readType(db.get(), L"MATCHPROPSTATE"), 5010);
}

TEST_F(StoreTest, SomethingElseUnderTheTypesKeyStopsTheDefaultPass) {
  defaultStore().set_CMDECHO(0);
  // An integer result buffer is put where the type dictionary belongs.
  odrxSysRegistry()->putAt(ORKA_SYSVARTYPESDICT, makeInt(5003, 1).get());
  RecordingEnv other;
  OrkaDbDatabasePtr drawing = OrkaDbDatabase::createObject();
  // Initialisation fails when it meets the integer under the types key.
  EXPECT_THROW(IOrkaSessionVarPoll::InitializeDefaultPoll(drawing, &other),
               OdError_NotThatKindOfClass);
  EXPECT_EQ(defaultStore().get_CMDECHO(), 0) << "no value was reset";
  // The drawing and the environment were replaced before the failure, even though no value was
  // reset.
  EXPECT_EQ(defaultStore().database(), drawing.get());
  EXPECT_EQ(defaultStore().environment(), &other);
  odrxSysRegistry()->remove(ORKA_SYSVARTYPESDICT);
}

// A plain drawing-library database cannot say which set or space it wants.
TEST_F(StoreTest, PlainDatabaseGetsTheFirstSetAndModelSpace) {
  OdDbDatabasePtr plain = OdDbDatabase::createObject();
  auto store = newStore(plain, &env);
  EXPECT_EQ(store->get_AFLAGS(), 0);
  store->set_COMPASS(1);
  // On a plain database the COMPASS set lands on model space only, so paper space keeps its
  // default 0.
  EXPECT_EQ(store->getFor_COMPASS(plain->getModelSpaceId()), 1);
  EXPECT_EQ(store->getFor_COMPASS(plain->getPaperSpaceId()), 0);
}

// Two drawings with stores of their own, a third served by the default store.
class StoreLookupTest : public SessionTest {
 protected:
  // Drawings a and b get their own stores in the mapping. Drawing c is left out, so the default
  // store serves it.
  void SetUp() override {
    SessionTest::SetUp();
    a = OrkaDbDatabase::createObject();
    b = OrkaDbDatabase::createObject();
    c = OrkaDbDatabase::createObject();
    storeA = newStore(a, &envA);
    storeB = newStore(b, &envB);
    global.stores[a.get()] = storeA.get();
    global.stores[b.get()] = storeB.get();
    IOrkaSessionVarPoll::setGlobalEnv(&global);
  }
  void TearDown() override {
    // The stores are destroyed before the drawings and the base teardown, so their drawing
    // references are dropped first.
    storeA.reset();
    storeB.reset();
    a = b = c = nullptr;
    SessionTest::TearDown();
  }
  OrkaDbDatabasePtr a, b, c;
  RecordingEnv envA, envB;
  std::unique_ptr<COrkaSessionVarPoll> storeA, storeB;
  MapGlobalEnv global;
};

TEST_F(StoreLookupTest, DocumentVariablesFollowTheHostsMapping) {
  EXPECT_EQ(getSessionPoll(a.get()), storeA.get());
  EXPECT_EQ(getSessionPoll(c.get()), &defaultStore());

  set(a.get(), L"DIMFIT", makeInt(5003, 5));
  set(b.get(), L"PERIMETER", makeDouble(5001, 12.5));
  set(c.get(), L"PERIMETER", makeDouble(5001, 3.0));
  EXPECT_EQ(get(a.get(), L"DIMFIT")->getInt16(), 5);
  // b has its own store, still at the default 3, so a's value does not reach it.
  EXPECT_EQ(get(b.get(), L"DIMFIT")->getInt16(), 3);
  EXPECT_EQ(get(c.get(), L"DIMFIT")->getInt16(), 3);
  EXPECT_EQ(storeA->get_DIMFIT(), 5);
  EXPECT_EQ(defaultStore().get_DIMFIT(), 3);
  EXPECT_EQ(get(a.get(), L"PERIMETER")->getDouble(), 0.0);
  EXPECT_EQ(get(b.get(), L"PERIMETER")->getDouble(), 12.5);
  EXPECT_EQ(get(c.get(), L"PERIMETER")->getDouble(), 3.0);
  // Each callback receives the drawing it concerns: a twice, once for the "will" notification and
  // once for the "changed" one.
  EXPECT_EQ(envA.databases, (std::vector<OdDbDatabase*>{a.get(), a.get()}));
  EXPECT_EQ(envA.take(), events({L"will DIMFIT", L"changed DIMFIT"}));
  EXPECT_EQ(env.take(), events({L"will PERIMETER", L"changed PERIMETER"}));

  // The mapping is asked on every call, never remembered.
  global.stores.erase(a.get());
  // After a leaves the mapping, its reads fall through to the default store's 3.
  EXPECT_EQ(get(a.get(), L"DIMFIT")->getInt16(), 3);
}

TEST_F(StoreLookupTest, ProcessVariablesAlwaysUseTheDefaultStore) {
  set(a.get(), L"CMDECHO", makeInt(5003, 0));
  EXPECT_EQ(get(b.get(), L"CMDECHO")->getInt16(), 0);
  EXPECT_EQ(get(c.get(), L"CMDECHO")->getInt16(), 0);
  // Setting CMDECHO through drawing a changes the default store, while storeA keeps its own 1.
  EXPECT_EQ(storeA->get_CMDECHO(), 1);
  EXPECT_EQ(env.take(), events({L"will CMDECHO", L"changed CMDECHO"}));
  EXPECT_TRUE(envA.events.empty());
  // The host mapping's call count is recorded before the read, to show that process variables do
  // not consult it.
  const int calls = global.calls;
  get(a.get(), L"CMDECHO");
  EXPECT_EQ(global.calls, calls) << "process variables never ask the host";
}

TEST_F(StoreLookupTest, NoDatabaseMeansNoValue) {
  // With no database every read gives a null buffer, and the sets below change no store.
  EXPECT_TRUE(get(nullptr, L"CMDECHO").isNull());
  EXPECT_TRUE(get(nullptr, L"PERIMETER").isNull());
  EXPECT_TRUE(get(nullptr, L"LASTPOINT").isNull());
  set(nullptr, L"DIMFIT", makeInt(5003, 5));
  set(nullptr, L"CMDECHO", makeInt(5003, 0));
  EXPECT_EQ(defaultStore().get_DIMFIT(), 3);
  EXPECT_EQ(defaultStore().get_CMDECHO(), 1);
  EXPECT_EQ(global.calls, 0);
}

TEST_F(StoreLookupTest, WithoutAGlobalEnvironmentTheDefaultStoreServes) {
  // Without a global environment even drawings that have their own store are served by the default
  // store.
  IOrkaSessionVarPoll::setGlobalEnv(nullptr);
  set(a.get(), L"DIMFIT", makeInt(5003, 4));
  EXPECT_EQ(defaultStore().get_DIMFIT(), 4);
  EXPECT_EQ(storeA->get_DIMFIT(), 3);
  // b's read shows the value 4 set through a, because both now share the default store.
  EXPECT_EQ(get(b.get(), L"DIMFIT")->getInt16(), 4);
}

// A host object that merely claims to be a store is refused, not called blind.
TEST_F(StoreLookupTest, StoreTheModuleDidNotMakeIsRefused) {
  class Impostor : public IOrkaSessionVarPoll {
   public:
    void initializeForDatabase(OdSmartPtr<OdDbDatabase>, IOrkaSessionVarEnv*) override {}
  } impostor;
  // An object not made by createSessionVarPoll is mapped to c. Reads and sets through it throw
  // instead of using it.
  global.stores[c.get()] = &impostor;
  EXPECT_THROW(get(c.get(), L"DIMFIT"), OdError);
  EXPECT_THROW(set(c.get(), L"DIMFIT", makeInt(5003, 4)), OdError);
  EXPECT_EQ(defaultStore().get_DIMFIT(), 3);
}

TEST_F(StoreTest, FormatterIsKeptForTheHost) {
  class Formatter : public IOrkaSysvarFormatter {
   public:
    int calls = 0;
    OdString formatDistance(double) override { return ++calls, OdString(); }
    OdString formatAngle(double) override { return ++calls, OdString(); }
    OdString formatPoint(const OdGePoint3d&) override { return ++calls, OdString(); }
    OdString formatValue(const OdString&, const OdResBuf*) override { return ++calls, OdString(); }
  } first, second;
  IOrkaSessionVarPoll::setFormatter(&first);
  EXPECT_EQ(sysvars::session::formatter(), &first);
  // A second formatter replaces the first; only one is kept.
  IOrkaSessionVarPoll::setFormatter(&second);
  EXPECT_EQ(sysvars::session::formatter(), &second);
  set(db.get(), L"CIRCLERAD", makeDouble(5001, 2.0));
  get(db.get(), L"LASTPOINT");
  // Setting and reading system variables never calls the formatter.
  EXPECT_EQ(first.calls + second.calls, 0);
}

}  // namespace
