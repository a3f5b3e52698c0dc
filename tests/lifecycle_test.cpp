// Registration and teardown of the module's dictionary entries, and the records.
#include <set>
#include <string>
#include <vector>

#include "catalogue/TypeDictionary.h"
#include "lifecycle/Records.h"
#include "support/Fixtures.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/RkSysvarInfo.h"

namespace {

// A registered class that is not a dictionary, used to put an object of the wrong class under a
// registry key.
class Probe : public OdRxObject {
  ODRX_DECLARE_MEMBERS(Probe)
};
ODRX_DEFINE_MEMBERS(Probe, OdRxObject)

class LifecycleTest : public DrawingTest {
 protected:
  // Teardown runs only while the runtime is initialised. OdError is swallowed because some tests
  // leave a registry on which teardown throws.
  void TearDown() override {
    if (odrxIsInitialized()) {
      try {
        UninitSystemVariables();
      } catch (const OdError&) {
      }
    }
    DrawingTest::TearDown();
  }
  // Looks up the type dictionary in the system registry. The result is null when initialisation
  // never built one or teardown removed it.
  static OdRxDictionaryPtr types() { return dictionary(ORKA_SYSVARTYPESDICT); }
};

TEST(Records, NewRecordsAreEmptyWithOneReference) {
  // Each factory returns a zeroed record whose only reference is the returned smart pointer.
  OdSysVarInfoPtr sys = sysvars::createSysVarInfo();
  EXPECT_EQ(sys->m_getter, nullptr);
  EXPECT_EQ(sys->m_setter, nullptr);
  EXPECT_EQ(sys->m_flags, 0u);
  EXPECT_EQ(sys->numRefs(), 1);

  OdSetVarInfoPtr set = sysvars::createSetVarInfo();
  EXPECT_EQ(set->m_toText, nullptr);
  EXPECT_EQ(set->m_reserved, nullptr);
  EXPECT_EQ(set->numRefs(), 1);

  RkSysvarInfoPtr type = sysvars::createRkSysvarInfo();
  EXPECT_FALSE(type->mark);
  EXPECT_EQ(type->flags, 0u);
  EXPECT_EQ(type->minimum, 0.0);
  EXPECT_EQ(type->maximum, 0.0);
  EXPECT_EQ(type->resultType, 0);
  // The type record is a kind of OdSysVarInfo, so it can be used wherever a variable record is
  // expected.
  EXPECT_TRUE(type->isKindOf(OdSysVarInfo::desc()));
}

TEST(Records, CreationFailsCleanlyWhenMemoryRunsOut) {
  // Makes the very first allocation fail. An unchanged live-block count after the throw means
  // nothing was left allocated.
  OdAllocTesting::failAllocation(1);
  long live = OdAllocTesting::liveBlocks();
  EXPECT_THROW(sysvars::createSysVarInfo(), std::bad_alloc);
  EXPECT_EQ(OdAllocTesting::liveBlocks(), live);
}

TEST(Records, DateValueToTextPrintsEightDecimals) {
  struct Case {
    double value;
    const OdChar* text;
  };
  // Values print in fixed notation with exactly eight decimals. 1e20 is written out in full with
  // no exponent, and 1e-9 rounds to 0.00000000.
  const Case cases[] = {{0.0, L"0.00000000"},
                        {1.25, L"1.25000000"},
                        {-0.5, L"-0.50000000"},
                        {12.5, L"12.50000000"},
                        {2459000.5, L"2459000.50000000"},
                        {1e20, L"100000000000000000000.00000000"},
                        {1e-9, L"0.00000000"}};
  for (const Case& c : cases) {
    // The value reaches the converter in a result buffer, and the converter is called with a null
    // first argument.
    OdResBufPtr rb = makeDouble(5001, c.value);
    EXPECT_EQ(sysvars::DateValueToText(nullptr, rb.get()), c.text) << c.value;
  }
}

TEST_F(LifecycleTest, TeardownBeforeAnyInitialisationPurgesSetVariables) {
  OdRxDictionaryPtr setvars = dictionary(L"ODDB_SETVARDICT");
  // Three keys are on the purge list. The lower-case "dimadec" and "MYVAR" are not.
  for (const OdChar* name : {L"DIMADEC", L"MTMODE", L"ACISSAVEASMODE", L"dimadec", L"MYVAR"})
    setvars->putAt(name, sysvars::createSetVarInfo().get());

  ASSERT_NO_THROW(UninitSystemVariables());

  // Purge names are upper-cased before removal; other keys stay.
  for (const OdChar* gone : {L"DIMADEC", L"MTMODE", L"ACISSAVEASMODE", L"ORTHOMODE", L"ANGBASE"})
    EXPECT_FALSE(setvars->has(gone)) << gone;
  // The lower-case key survives, so keys in this dictionary are matched case by case.
  EXPECT_TRUE(setvars->has(L"dimadec"));
  EXPECT_TRUE(setvars->has(L"MYVAR"));
  // The library's own variables stay bound; no type dictionary appears.
  EXPECT_TRUE(dictionary(L"ODDB_SYSVARDICT")->has(L"ORTHOMODE"));
  // Teardown alone never creates a type dictionary.
  EXPECT_TRUE(types().isNull());
}

TEST_F(LifecycleTest, InitialiseBuildsAndTeardownRemovesTheTypeDictionary) {
  InitializeSystemVariables();
  ASSERT_FALSE(types().isNull());
  // A full build places 1007 type records in the dictionary.
  EXPECT_EQ(types()->numEntries(), 1007u);

  UninitSystemVariables();
  // Teardown removes the type dictionary from the registry, leaves the library's variable
  // dictionary in place and takes CDATE and ANGBASE out of the set-variable dictionary.
  EXPECT_TRUE(odrxSysRegistry()->getAt(ORKA_SYSVARTYPESDICT).isNull());
  EXPECT_FALSE(dictionary(L"ODDB_SYSVARDICT").isNull());
  EXPECT_FALSE(dictionary(L"ODDB_SETVARDICT")->has(L"CDATE"));
  EXPECT_FALSE(dictionary(L"ODDB_SETVARDICT")->has(L"ANGBASE"));
}

TEST_F(LifecycleTest, RepeatedInitialisationLeavesOneSetOfEntriesAndFreesTheOld) {
  InitializeSystemVariables();
  RkSysvarInfoPtr held = types()->getAt(L"GRIPSIZE");
  OdRxDictionaryPtr oldTypes = types();
  const OdUInt32 sysvarCount = dictionary(L"ODDB_SYSVARDICT")->numEntries();
  const OdUInt32 setvarCount = dictionary(L"ODDB_SETVARDICT")->numEntries();
  // Snapshot taken after the first build. Once the old references are dropped, the count must
  // return here, so a rebuild leaks nothing.
  const long live = OdAllocTesting::liveBlocks();

  InitializeSystemVariables();
  // A second initialisation builds a fresh dictionary and empties the old one. Library dictionary
  // counts do not grow, so entries are replaced, not duplicated.
  EXPECT_NE(types().get(), oldTypes.get());
  EXPECT_EQ(types()->numEntries(), 1007u);
  EXPECT_EQ(oldTypes->numEntries(), 0u);  // every record was removed from the old one
  EXPECT_EQ(held->numRefs(), 1);          // a reader's record lives on while held
  EXPECT_NE(types()->getAt(L"GRIPSIZE").get(), held.get());
  EXPECT_EQ(dictionary(L"ODDB_SYSVARDICT")->numEntries(), sysvarCount);
  EXPECT_EQ(dictionary(L"ODDB_SETVARDICT")->numEntries(), setvarCount);

  held = nullptr;
  oldTypes = nullptr;
  EXPECT_EQ(OdAllocTesting::liveBlocks(), live);  // the old record and dictionary are gone
}

TEST_F(LifecycleTest, MissingLibraryDictionaryStopsEverything) {
  // Each pass removes one library dictionary. Initialisation then quietly builds nothing, while
  // teardown throws.
  for (const OdChar* key : {L"ODDB_SYSVARDICT", L"ODDB_SETVARDICT"}) {
    odrxInitialize();
    OdRxObjectPtr removed = odrxSysRegistry()->remove(key);
    ASSERT_FALSE(removed.isNull());

    EXPECT_NO_THROW(InitializeSystemVariables()) << key;
    EXPECT_TRUE(types().isNull()) << key;
    EXPECT_THROW(UninitSystemVariables(), OdError) << key;
  }
}

TEST_F(LifecycleTest, EntryOfTheWrongClassIsNotThatKindOfClass) {
  // A Probe under either key is left untouched by initialisation. Teardown reports it as a Probe
  // that could not be treated as an OdRxDictionary.
  for (const OdChar* key : {L"ODDB_SYSVARDICT", ORKA_SYSVARTYPESDICT}) {
    odrxInitialize();
    OdRxObjectPtr probe = OdRxObjectImpl<Probe>::createObject();
    odrxSysRegistry()->putAt(key, probe.get());

    EXPECT_NO_THROW(InitializeSystemVariables()) << key;
    EXPECT_EQ(odrxSysRegistry()->getAt(key).get(), probe.get()) << "nothing replaced " << key;
    try {
      UninitSystemVariables();
      ADD_FAILURE() << "teardown accepted a Probe under " << key;
    } catch (const OdError_NotThatKindOfClass& e) {
      EXPECT_EQ(e.fromClass(), Probe::desc());
      EXPECT_EQ(e.toClass(), OdRxDictionary::desc());
    }
  }
}

TEST_F(LifecycleTest, AllocationFailureInTheBuildLeavesAPrefixAndIsSwallowed) {
  std::size_t count = 0;
  const sysvars::TypeRow* rows = sysvars::typeCatalogue(count);
  // Failing allocation n leaves the first n − 2 catalogue rows, because the dictionary itself
  // takes allocation 1. So 2 gives an empty dictionary, 3 gives rows[0], and 1009 falls past the
  // 1008 allocations of the build, leaving all 1007 rows.
  for (unsigned long failAt : {2ul, 3ul, 500ul, 1009ul}) {
    odrxInitialize();
    OdAllocTesting::failAllocation(failAt);
    ASSERT_NO_THROW(InitializeSystemVariables());
    OdAllocTesting::failAllocation(0);

    // The first allocation is the dictionary itself, each further one a record.
    OdRxDictionaryPtr dict = types();
    ASSERT_FALSE(dict.isNull()) << failAt;
    // A set holds the expected names, so a name listed twice in the prefix is counted once,
    // matching one dictionary entry per key.
    std::set<std::wstring> expected;
    for (std::size_t i = 0; i + 2 < failAt; ++i) expected.insert(rows[i].name);
    EXPECT_EQ(dict->numEntries(), expected.size()) << failAt;
    for (const auto& name : expected) EXPECT_TRUE(dict->has(name.c_str())) << failAt;
  }
}

}  // namespace

namespace {

// Says when the dictionary lets it go: teardown releases each entry as it removes it.
class Farewell : public OdRxObject {
  ODRX_DECLARE_MEMBERS(Farewell)
 public:
  // The log is a function-local static, so it outlives every Farewell that writes to it.
  static std::vector<std::wstring>& log() {
    static std::vector<std::wstring> names;
    return names;
  }
  std::wstring name;
  // Each destruction appends the instance's name, which records the order in which the last holder
  // let go.
  ~Farewell() override { log().push_back(name); }
};
ODRX_DEFINE_MEMBERS(Farewell, OdRxObject)

TEST_F(LifecycleTest, TeardownRemovesSessionNamesBeforeRegistryNames) {
  InitializeSystemVariables();
  {
    // The inner scope drops the local pointers, leaving the dictionary as the only holder, so each
    // Farewell is destroyed when teardown removes its entry.
    OdRxDictionaryPtr variables = dictionary(L"ODDB_SYSVARDICT");
    for (const OdChar* name : {L"GRIPSIZE", L"CMDECHO"}) {  // a registry, a session name
      OdSmartPtr<Farewell> entry = OdRxObjectImpl<Farewell>::createObject();
      entry->name = name;
      variables->putAt(name, entry.get());
    }
  }
  // Cleared just before teardown so that only the releases made by teardown are logged.
  Farewell::log().clear();
  UninitSystemVariables();
  // CMDECHO is released first, so session names are removed before registry names.
  EXPECT_EQ(Farewell::log(), (std::vector<std::wstring>{L"CMDECHO", L"GRIPSIZE"}));
}

TEST_F(LifecycleTest, TeardownFreesEverythingTheModulePut) {
  // Freeing the library's own set-variable records first keeps them out of the baseline.
  UninitSystemVariables();  // the purge frees the library's own set-variable records first
  const long before = OdAllocTesting::liveBlocks();
  InitializeSystemVariables();
  // The type dictionary with its 1007 records, 715 variable records (716 rows, the
  // second "RENDERUSERLIGHTS" record replacing the first) and 17 set-variable records.
  EXPECT_EQ(OdAllocTesting::liveBlocks() - before, 1 + 1007 + 715 + 17);
  UninitSystemVariables();
  EXPECT_EQ(OdAllocTesting::liveBlocks(), before);
}

}  // namespace
