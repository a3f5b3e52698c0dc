// Session binding and catalogue: the 195 names in "ODDB_SYSVARDICT", the 17 set-variables,
// document and process scopes, registration order, and the introspection descriptions,
// checked against the counts and rows the catalogue states.
#include <algorithm>
#include <set>

#include "binding/Binding.h"
#include "binding/SessionBinding.h"
#include "catalogue/StoreDescriptions.h"
#include "lifecycle/Records.h"
#include "session/SessionFixture.h"

namespace {

// The catalogue's process variables; every other session variable is a document one.
const std::set<std::wstring> kProcessVariables = {L"ACADPREFIX",
                                                  L"ACADVER",
                                                  L"ACISOUTVER",
                                                  L"ACISVER",
                                                  L"AFLAGS",
                                                  L"CDATE",
                                                  L"CHAMMODE",
                                                  L"CHSPACEMODE",
                                                  L"CMDACTIVE",
                                                  L"CMDECHO",
                                                  L"CMDNAMES",
                                                  L"CPROFILE",
                                                  L"DATE",
                                                  L"DIMDIALOGDISPLAY",
                                                  L"DRAWINGTYPE",
                                                  L"ERRNO",
                                                  L"EXEDIR",
                                                  L"EXPERT",
                                                  L"EXPLMODE",
                                                  L"FACETRATIO",
                                                  L"GFCLRSTATE",
                                                  L"GFNAME",
                                                  L"GFSHIFT",
                                                  L"GLOBCHECK",
                                                  L"GROUPDIALOGDISPLAY",
                                                  L"HANDLES",
                                                  L"HIDEPRECISION",
                                                  L"HIGHLIGHT",
                                                  L"HPBACKGROUNDCOLOR",
                                                  L"HPCOLOR",
                                                  L"LASTPROMPT",
                                                  L"LAYERSTATEDIALOGDISPLAY",
                                                  L"LISTSCROLL",
                                                  L"LISTSORT",
                                                  L"LOCALE",
                                                  L"LOGGEOM",
                                                  L"MACROTRACE",
                                                  L"MATCHPROPSTATE",
                                                  L"MENUECHO",
                                                  L"MODEMACRO",
                                                  L"NOMUTT",
                                                  L"ODGELIB",
                                                  L"OPMSTATE",
                                                  L"OSNAPZ",
                                                  L"PAUSEAUTOSAVE",
                                                  L"PLATFORM",
                                                  L"POPUPS",
                                                  L"PRODUCT",
                                                  L"PROGRAM",
                                                  L"QA_CMDACTIVE_0",
                                                  L"QA_CMDACTIVE_1",
                                                  L"QA_CMDACTIVE_2",
                                                  L"QA_CMDACTIVE_3",
                                                  L"QA_CMDACTIVE_4",
                                                  L"QA_CMDACTIVE_5",
                                                  L"QA_CMDACTIVE_6",
                                                  L"QA_CMDACTIVE_7",
                                                  L"QA_CMDACTIVE_8",
                                                  L"QA_CMDACTIVE_9",
                                                  L"RE_INIT",
                                                  L"RKFARCHECK",
                                                  L"RKRBCHECK",
                                                  L"SCREENBOXES",
                                                  L"SCREENMODE",
                                                  L"SOLIDCHECK",
                                                  L"SURFACEMODELINGMODE",
                                                  L"TABMODE",
                                                  L"UNDOMARKS",
                                                  L"WSCURRENT"};

// The set-variables, and whether their values render as dates.
const std::pair<const OdChar*, bool> kSetVariables[] = {{L"IGNOREOSNAPTANPER", false},
                                                        {L"ELEVATIONCHANGED", false},
                                                        {L"LISPCOMMANDHASMORE", false},
                                                        {L"IGNOREMENUWQUOTE", false},
                                                        {L"ISMULTIPLEMODE", false},
                                                        {L"GROUPSELECT", false},
                                                        {L"ODGELOG", false},
                                                        {L"LASTBLIPPOINTINIT", false},
                                                        {L"CDATE", true},
                                                        {L"DATE", true},
                                                        {L"TDINDWG", true},
                                                        {L"TDCREATE", true},
                                                        {L"TDUPDATE", true},
                                                        {L"TDUSRTIMER", true},
                                                        {L"CORRECTELEVATION", false},
                                                        {L"LASTBOXHEIGHT", false},
                                                        {L"LASTSCALE", false}};

using BindingTest = SessionTest;

// Each binding row's name must be unique, and its dictionary entry must have the same getter and
// setter and no flags. The set of names must number exactly 195.
TEST_F(BindingTest, EveryVariableIsBoundInTheDictionary) {
  std::set<std::wstring> names;
  for (const sysvars::SysvarBinding& row : sysvars::sessionBindings()) {
    EXPECT_TRUE(names.insert(row.name).second) << "twice: " << row.name;
    OdSysVarInfoPtr info = entry(L"ODDB_SYSVARDICT", row.name);
    ASSERT_FALSE(info.isNull()) << row.name;
    EXPECT_EQ(info->m_getter, row.getter) << row.name;
    EXPECT_EQ(info->m_setter, row.setter) << row.name;
    EXPECT_EQ(info->m_flags, 0u) << row.name;
  }
  EXPECT_EQ(names.size(), 195u);
  // Also a registry variable; the session registration comes later and wins.
  OdSysVarInfoPtr lights = entry(L"ODDB_SYSVARDICT", L"RENDERUSERLIGHTS");
  // The entry now points at the session getter and setter, not the registry ones.
  EXPECT_EQ(lights->m_getter, &sysvars::getSessionSysvar_RENDERUSERLIGHTS);
  EXPECT_EQ(lights->m_setter, &sysvars::setSessionSysvar_RENDERUSERLIGHTS);
}

// Only the six date variables get DateValueToText as their text function. Every set-variable must
// also have an entry in the main dictionary.
TEST_F(BindingTest, SetVariablesAndTheirTextFunctions) {
  EXPECT_EQ(sysvars::setvarBindings().count, 17u);
  for (const auto& set : kSetVariables) {
    OdSetVarInfoPtr info = entry(L"ODDB_SETVARDICT", set.first);
    ASSERT_FALSE(info.isNull()) << set.first;
    EXPECT_EQ(info->m_toText, set.second ? &sysvars::DateValueToText : nullptr) << set.first;
    EXPECT_EQ(info->m_reserved, nullptr);
    EXPECT_FALSE(entry(L"ODDB_SYSVARDICT", set.first).isNull()) << set.first;
  }
  unsigned sessionSetVariables = 0;
  for (const sysvars::SysvarBinding& row : sysvars::sessionBindings())
    sessionSetVariables += entry(L"ODDB_SETVARDICT", row.name).isNull() ? 0 : 1;
  EXPECT_EQ(sessionSetVariables, 17u);
}

// Both stores together: the module's 715 names beside the library's own, and only the 17
// set-variables left in "ODDB_SETVARDICT", however often the host initialises.
TEST_F(BindingTest, RepeatedInitialisationLeavesTheEntriesOfOne) {
  // The module is uninitialised first so that the count covers only the library's own entries.
  UninitSystemVariables();
  const OdUInt32 libraryOwn = dictionary(L"ODDB_SYSVARDICT")->numEntries();
  InitializeSystemVariables();
  InitializeSystemVariables();
  // The second initialisation adds nothing, so each name has one entry in each dictionary.
  EXPECT_EQ(dictionary(L"ODDB_SYSVARDICT")->numEntries(), libraryOwn + 715);
  EXPECT_EQ(dictionary(L"ODDB_SETVARDICT")->numEntries(), 17u);
}

// Read every variable through a drawing that has a store of its own, write the value back,
// and see which store's environment announces it.
TEST_F(BindingTest, DocumentAndProcessVariablesReachTheirStores) {
  // The drawing gets a heap store with its own environment, and the global mapping points the
  // drawing at that store. Document variables therefore announce through own, and process
  // variables through the fixture's default store and env.
  OrkaDbDatabasePtr drawing = OrkaDbDatabase::createObject();
  RecordingEnv own;
  auto store = newStore(drawing, &own);
  MapGlobalEnv global;
  global.stores[drawing.get()] = store.get();
  IOrkaSessionVarPoll::setGlobalEnv(&global);

  unsigned process = 0, document = 0;
  for (const sysvars::SysvarBinding& row : sysvars::sessionBindings()) {
    const std::wstring name = row.name;
    // Every variable is read and its value written back, so each set passes validation.
    OdResBufPtr value = row.getter(drawing.get());
    ASSERT_FALSE(value.isNull()) << name;
    // Reading a computed variable records an event on env, so both logs are cleared before the
    // write.
    env.take();  // reads of the computed variables
    own.take();
    row.setter(drawing.get(), value.get());
    // Announced by the store's environment, around whatever else the set does.
    auto announced = [&](RecordingEnv& e) {
      std::vector<std::wstring> list = e.take();
      // Exactly one will notice and a final changed notice must appear. Other events, such as
      // "apply" or the LASTPOINTINIT notices, may come between them.
      return std::count(list.begin(), list.end(), L"will " + name) == 1 && !list.empty() &&
             list.back() == L"changed " + name;
    };
    if (kProcessVariables.count(name)) {
      ++process;
      EXPECT_TRUE(announced(env)) << name << " is a process variable";
      EXPECT_TRUE(own.events.empty()) << name;
    } else {
      ++document;
      EXPECT_TRUE(announced(own)) << name << " is a document variable";
      EXPECT_TRUE(env.events.empty()) << name;
    }
  }
  // 69 process plus 126 document variables gives all 195.
  EXPECT_EQ(process, 69u);
  EXPECT_EQ(document, 126u);
  store.reset();
}

// A failure while registering stops at that row; a set-variable's records go in one
// after the other, so the getter is there even when its set-variable entry is not.
TEST_F(BindingTest, RegistrationStopsAtTheFailingRow) {
  // Registration runs from scratch, and row becomes the number of rows that come before
  // IGNOREOSNAPTANPER.
  UninitSystemVariables();
  std::size_t row = 0;
  for (const sysvars::SysvarBinding& r : sysvars::sessionBindings()) {
    if (std::wstring(r.name) == L"IGNOREOSNAPTANPER") break;
    ++row;
  }
  // One record per row before it, then its own record, then its set-variable record.
  OdAllocTesting::failAllocation(row + 2);
  // Each earlier row makes one record, then this row makes its own, then its set-variable record.
  // If there are 5 earlier rows, allocations 1 to 5 are theirs, 6 is its own and 7 = 5 + 2 fails.
  EXPECT_THROW(sysvars::RegisterSessionSysvars(), std::bad_alloc);
  OdAllocTesting::failAllocation(0);
  // Its main entry is already in, but its set-variable entry is missing. ELEVATIONCHANGED after it
  // is missing, and CMDSELSETSZ before it is present.
  EXPECT_FALSE(entry(L"ODDB_SYSVARDICT", L"IGNOREOSNAPTANPER").isNull());
  EXPECT_TRUE(entry(L"ODDB_SETVARDICT", L"IGNOREOSNAPTANPER").isNull());
  EXPECT_TRUE(entry(L"ODDB_SYSVARDICT", L"ELEVATIONCHANGED").isNull());
  EXPECT_FALSE(entry(L"ODDB_SYSVARDICT", L"CMDSELSETSZ").isNull());
}

TEST(SessionCatalogue, DescriptionsHaveTheCataloguesGroupsAndScopes) {
  const std::vector<sysvars::VariableDescription> all = sysvars::describeSessionVariables();
  // The descriptions must match the binding rows one for one, in the same order.
  ASSERT_EQ(all.size(), 195u);
  std::size_t i = 0;
  for (const sysvars::SysvarBinding& row : sysvars::sessionBindings())
    EXPECT_EQ(all[i++].name, row.name) << "descriptions follow the store's order";

  std::map<std::wstring, int> families;
  int process = 0;
  for (const auto& d : all) {
    EXPECT_EQ(d.store, sysvars::Store::kSession);
    ++families[d.family.str()];
    process += d.scope == sysvars::Scope::kProcess ? 1 : 0;
    // Each description's scope must agree with the process list, both ways.
    EXPECT_EQ(d.scope == sysvars::Scope::kProcess, kProcessVariables.count(d.name.str()) == 1)
        << d.name.c_str();
  }
  EXPECT_EQ(process, 69);
  // The family counts add up to the whole set: 84 + 17 + 53 + 23 + 7 + 7 + 4 = 195. The 184 that
  // are neither per-space nor colours match the ordinary slot count.
  EXPECT_EQ(families[L"typed whole number"], 84);
  EXPECT_EQ(families[L"plain whole number"] + families[L"computed whole number"], 17);
  EXPECT_EQ(families[L"computed whole number"], 2);
  EXPECT_EQ(families[L"real"] + families[L"angle"] + families[L"computed real"] +
                families[L"affinity mask"],
            53);
  EXPECT_EQ(families[L"computed real"], 6);
  EXPECT_EQ(families[L"string"], 23);
  EXPECT_EQ(families[L"3D point"] + families[L"3D vector"] + families[L"2D point"], 7);
  EXPECT_EQ(families[L"per-space string"] + families[L"per-space 3D point"] +
                families[L"per-space whole number"],
            7);
  EXPECT_EQ(families[L"colour"], 4);
}

TEST(SessionCatalogue, TellingRows) {
  std::map<std::wstring, sysvars::VariableDescription> by;
  for (auto& d : sysvars::describeSessionVariables()) by[d.name.str()] = d;
  // Typed whole numbers accept these four codes in this order.
  const std::vector<int> intCodes{5010, 5003, 290, 280};

  const auto& matchprop = by[L"MATCHPROPSTATE"];
  EXPECT_EQ(matchprop.family, L"typed whole number");
  EXPECT_EQ(matchprop.resultType, 5010);
  EXPECT_EQ(matchprop.accepts, intCodes);
  EXPECT_FALSE(matchprop.hasRange);
  // MATCHPROPSTATE has no range, and its default is -1.
  EXPECT_EQ(matchprop.defaultValue->getInt32(), -1);

  struct Range {
    const OdChar* name;
    bool integer;
    double min, max;
  };
  // Each row gives whether the range is whole-number and its inclusive bounds. These match the
  // bounds the accessor tests enforce.
  for (const Range& r : {Range{L"ACISOUTVER", true, 16, 230},
                         {L"AFLAGS", true, 0, 127},
                         {L"HANDLES", true, 1, 1},
                         {L"DIMUNIT", true, 1, 8},
                         {L"LINEARBRIGHTNESS", true, -10, 10},
                         {L"POLYSIDES", true, 3, 1024},
                         {L"SCREENBOXES", true, 0, 250},
                         {L"HPISLANDDETECTION", true, 0, 2},
                         {L"UNDOCTL", true, 0, 63},
                         {L"DBMOD", true, 0, 61},
                         {L"IGNOREOSNAPTANPER", true, -1, 1},
                         {L"ODGELOG", true, -2, 3},
                         {L"CMDACTIVE", true, 0, 127},
                         {L"COMPASS", true, 0, 1},
                         {L"TSPACEFAC", false, 0.25, 4.0},
                         {L"LOGEXPMIDTONES", false, 0.01, 10.0},
                         {L"GFCLRLUM", false, 0.0, 1.0}}) {
    const auto& d = by[r.name];
    EXPECT_TRUE(d.hasRange) << r.name;
    EXPECT_EQ(d.integerRange, r.integer) << r.name;
    EXPECT_EQ(d.minimum, r.min) << r.name;
    EXPECT_EQ(d.maximum, r.max) << r.name;
  }
  // Variables without a range include UNDOMARKS, the computed DRAWINGTYPE, strings, per-space
  // variables and colours.
  for (const OdChar* name : {L"UNDOMARKS", L"DRAWINGTYPE", L"OFFSETDIST", L"MODEMACRO",
                             L"WSCURRENT", L"SAVENAME", L"LASTPOINT", L"GFCLR1"})
    EXPECT_FALSE(by[name].hasRange) << name;

  // Defaults the host or the system supplies have no fixed value.
  for (const OdChar* name : {L"CMDACTIVE", L"DRAWINGTYPE", L"CDATE", L"TDCREATE",
                             L"CURRENTAFFINITYMASK", L"SYSTEMAFFINITYMASK", L"EXEDIR", L"PLATFORM"})
    EXPECT_TRUE(by[name].defaultValue.isNull()) << name;

  EXPECT_EQ(by[L"TEXTANGLE"].resultType, 5004);
  // The angle TEXTANGLE accepts 5004 and 5008, and the affinity mask accepts only 5001, as in the
  // setter tests.
  EXPECT_EQ(by[L"TEXTANGLE"].accepts, (std::vector<int>{5004, 5008}));
  EXPECT_EQ(by[L"CURRENTAFFINITYMASK"].family, L"affinity mask");
  EXPECT_EQ(by[L"CURRENTAFFINITYMASK"].accepts, (std::vector<int>{5001}));
  // TDCREATE is a document variable and CDATE a process one, although both are computed reals.
  EXPECT_EQ(by[L"TDCREATE"].scope, sysvars::Scope::kDocument);
  EXPECT_EQ(by[L"CDATE"].scope, sysvars::Scope::kProcess);
  EXPECT_EQ(by[L"VIEWDIRCHANGEBY"].defaultValue->getDouble(), 0.17453292519943295);
  EXPECT_EQ(by[L"VIEWASPECT"].defaultValue->getDouble(), 0.0) << "the first default set";
  EXPECT_EQ(by[L"LOCALE"].defaultValue->getString(), L"enu");
  EXPECT_EQ(by[L"ACADVER"].defaultValue->getString(), L"19.0i");
  EXPECT_EQ(by[L"HPNAME"].scope, sysvars::Scope::kDocument);
  EXPECT_EQ(by[L"LASTNORMALROTATE3D"].family, L"3D vector");
  EXPECT_TRUE(by[L"LASTNORMALROTATE3D"].defaultValue->getVector3d().isEqualTo({0, 0, 1}));
  EXPECT_EQ(by[L"SCREENSIZE"].resultType, 5002);
  // SCREENSIZE reads as a 2D point with code 5002 and defaults to 100,100.
  EXPECT_EQ(by[L"SCREENSIZE"].defaultValue->getPoint2d(), OdGePoint2d(100, 100));
  EXPECT_EQ(by[L"SAVENAME"].family, L"per-space string");
  EXPECT_EQ(by[L"LASTPOINT"].family, L"per-space 3D point");
  EXPECT_EQ(by[L"COMPASS"].resultType, 5003);
  // Colour defaults differ: GFCLR1 uses colour index 5, while HPCOLOR uses the colour method
  // kNone.
  EXPECT_EQ(by[L"GFCLR1"].defaultValue->getColor().colorIndex(), 5);
  EXPECT_EQ(by[L"HPCOLOR"].scope, sysvars::Scope::kProcess);
  EXPECT_EQ(by[L"HPCOLOR"].defaultValue->getColor().colorMethod(), OdCmEntityColor::kNone);
}

}  // namespace
