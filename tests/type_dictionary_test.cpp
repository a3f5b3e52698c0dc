// The type and range dictionary, checked against the counts and rows the catalogue
// states, not against its own table.
#include <cfloat>
#include <map>
#include <set>

#include "support/Fixtures.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/RkSysvarInfo.h"

namespace {

// Fixture that gives each test freshly initialized system variables and the type dictionary, and
// takes them down in the reverse order they were set up.
class TypeDictionaryTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    // The variables are initialized after the base drawing setup and before the dictionary lookup;
    // the ASSERT ends a test at once if the dictionary was not registered.
    InitializeSystemVariables();
    dict = dictionary(ORKA_SYSVARTYPESDICT);
    ASSERT_FALSE(dict.isNull());
  }
  void TearDown() override {
    // The fixture drops its reference to the dictionary before UninitSystemVariables runs, so it
    // does not hold the dictionary through the teardown.
    dict = nullptr;
    UninitSystemVariables();
    DrawingTest::TearDown();
  }
  // Looks up one record by its exact key; callers check the result with isNull before using it.
  RkSysvarInfoPtr record(const OdChar* name) const { return dict->getAt(name); }

  OdRxDictionaryPtr dict;
};

// Tallies every record field by field and compares the totals with catalogue counts; the eleven
// expected type counts add up to 1007, so every record must carry one of these result types.
TEST_F(TypeDictionaryTest, CountsAsCatalogued) {
  EXPECT_EQ(dict->numEntries(), 1007u);
  EXPECT_TRUE(dict->isKindOf(OdRxDictionary::desc()));

  std::map<int, int> perType;
  std::map<OdUInt32, int> perBit;
  std::set<OdUInt32> flagValues;
  int markFalse = 0, noRange = 0;
  for (OdRxDictionaryIteratorPtr it = dict->newIterator(); !it->done(); it->next()) {
    RkSysvarInfoPtr r = it->object();
    ++perType[r->resultType];
    // Only these five bits are counted, and one record can add to several tallies: flags 304 is
    // 0x100 + 0x20 + 0x10, so it counts three times.
    for (OdUInt32 bit : {0x1u, 0x2u, 0x10u, 0x20u, 0x100u})
      if (r->flags & bit) ++perBit[bit];
    flagValues.insert(r->flags);
    if (!r->mark) ++markFalse;
    // Both bounds at -1 is how a record says it has no range at all.
    if (r->minimum == -1 && r->maximum == -1) ++noRange;
    EXPECT_EQ(r->m_getter, nullptr);
    EXPECT_EQ(r->m_setter, nullptr);
    EXPECT_EQ(r->m_flags, 0u);
    EXPECT_EQ(r->numRefs(), 3);  // the dictionary alone, besides the iterator and this loop
  }
  const std::map<int, int> expectedTypes = {{5001, 132}, {5002, 18}, {5003, 557}, {5004, 11},
                                            {5005, 119}, {5009, 36}, {5010, 27},  {5011, 47},
                                            {280, 10},   {290, 28},  {330, 22}};
  EXPECT_EQ(perType, expectedTypes);
  const std::map<OdUInt32, int> expectedBits = {
      {0x1, 1}, {0x2, 185}, {0x10, 162}, {0x20, 496}, {0x100, 123}};
  EXPECT_EQ(perBit, expectedBits);
  // The exact set of distinct flag words. 33 is the only odd value in it, so the single record
  // counted under bit 0x1 is one whose flags are 33.
  EXPECT_EQ(flagValues,
            (std::set<OdUInt32>{0, 2, 16, 18, 32, 33, 48, 256, 258, 272, 274, 288, 304}));
  EXPECT_EQ(markFalse, 61);
  EXPECT_EQ(noRange, 301);
}

// Spot-checks single records against literal rows; the rows cover reversed bounds (LOFTPARAM
// -1..-14, WNDSCMD 10..-1) and equal bounds (DGNIMPORTMAX), which must match exactly as written.
TEST_F(TypeDictionaryTest, TellingRows) {
  struct Row {
    const OdChar* name;
    int type;
    OdUInt32 flags;
    bool mark;
    double min, max;
  };
  const Row rows[] = {
      {L"GRIPSIZE", 5003, 32, true, 1, 255},
      {L"QAFLAGS", 5010, 48, true, 0, 4294967295.0},
      {L"THUMBNAILFLAGS", 5010, 48, true, 0, 4294967295.0},
      {L"MDISTYLE", 5010, 48, true, 0, 2147483647},
      {L"HPMAXLINES", 5010, 32, true, 100, 10000000},
      {L"HPOBJWARNING", 5010, 32, true, 1, 100000000},
      {L"PXSAPPUNLOADTIMEOUT", 5010, 32, true, 0, 100000},
      {L"OSMODE", 5010, 32, true, -1, -1},
      {L"ZOOMWHEEL", 5003, 33, true, 0, 1},
      {L"DGNIMPORTMAX", 5001, 32, true, 10000000, 10000000},
      {L"DEFSAVEVERSION", 5003, 304, true, 1, 1},
      {L"SHOWDRXWARNING", 5003, 48, true, 1, 1},
      {L"PLOTTER", 5003, 32, true, 0, 0},
      {L"QAR3", 5001, 18, true, 0, 0},
      {L"LASTBOXHEIGHT", 5001, 18, true, 0, 0},
      {L"LOFTPARAM", 5003, 0, true, -1, -14},
      {L"SNAPANG", 5001, 0, true, -5000000000.0, 5000000000.0},
      {L"DIMJOGANG", 5001, 0, true, 0.0872665, 1.5707963268},
      {L"TDCREATE", 5001, 258, true, 2440000, 2470000},
      {L"TDUCREATE", 5001, 0, false, 2440000, 2470000},
      {L"CELTSCALE", 5001, 0, true, DBL_MIN, DBL_MAX},
      {L"DIMTXT", 5001, 0, true, DBL_MIN, DBL_MAX},
      {L"CMLSCALE", 5001, 0, true, -DBL_MAX, DBL_MAX},
      {L"FINDOPTIONS", 5003, 48, true, 935, 2047},
      {L"MULTICORE", 5003, 48, true, -2, 64},
      {L"DELOBJ", 5003, 32, false, -3, 3},
      {L"CELWEIGHT", 5003, 0, true, -3, 211},
      {L"ODGELOG", 5003, 18, true, -2, 3},
      {L"UCSAXISANG", 5001, 32, true, -180, 180},
      {L"REGENONZOOMFACTOR", 5001, 32, false, 0, 0.1},
      {L"WNDSCMD", 5002, 48, true, 10, -1},
      {L"PFACEVMAX", 5003, 2, true, 3, -1},
      {L"ACISVER", 5005, 258, true, 16, 230},
      {L"OBSCUREDCOLOR", 5003, 0, true, 0, 257},
      {L"DIMCLRT", 5011, 0, true, 0, 256},
      {L"RECTANGLEMODE", 5003, 274, true, 0, 512},
      {L"DXFOUTFORMAT", 5003, 48, true, -1, 32767},
      {L"CVPORT", 5003, 0, true, -1, -1},           // put twice; the second record stands
      {L"RENDERUSERLIGHTS", 5003, 32, true, 0, 1},  // put twice; flags 2 replaced by 32
      {L"WIPEOUTFRAME", 5003, 0, true, 0, 2},
      {L"R12SaveAccuracy", 5003, 32, true, 0, 16},
      {L"AcisSaveAsMode", 5003, 32, true, 0, 1},
      {L"DIMADEC", 5003, 0, true, -1, 8},
      {L"CLAYER", 330, 0, true, -1, -1},
      {L"UCSNAME", 330, 256, false, -1, -1},
      {L"_XREFDLGPROFILE", 5005, 304, false, -1, -1},
      {L"DIMTOLJ", 280, 0, true, 0, 2},
      {L"OLDOFFSETPLINE", 290, 48, true, 0, 1},
  };
  // Bounds are compared with exact double equality, so a value such as 0.0872665 must match the
  // stored double exactly, and DBL_MIN differs from 0.
  for (const Row& row : rows) {
    RkSysvarInfoPtr r = record(row.name);
    // ASSERT stops the test at the first missing name; each message carries the name so a failure
    // points at its row.
    ASSERT_FALSE(r.isNull()) << OdString(row.name).c_str();
    EXPECT_EQ(r->resultType, row.type) << OdString(row.name).c_str();
    EXPECT_EQ(r->flags, row.flags) << OdString(row.name).c_str();
    EXPECT_EQ(r->mark, row.mark) << OdString(row.name).c_str();
    EXPECT_EQ(r->minimum, row.min) << OdString(row.name).c_str();
    EXPECT_EQ(r->maximum, row.max) << OdString(row.name).c_str();
  }
}

// Keys are case-sensitive: a variable is found only under its exact spelling, including mixed-case
// ones like AcisSaveAsMode.
TEST_F(TypeDictionaryTest, KeysAsSpelled) {
  EXPECT_TRUE(dict->has(L"DIMADEC"));
  EXPECT_FALSE(dict->has(L"DIMadec"));
  EXPECT_TRUE(dict->has(L"AcisSaveAsMode"));
  EXPECT_FALSE(dict->has(L"ACISSAVEASMODE"));
  // Names that must have no record in the dictionary at all.
  for (const OdChar* absent : {L"LASTSCRIPTFILENAME", L"QAUMLLOG", L"QAUMLLOGQUEUESIZE",
                               L"QAUMLLOGSETTINGS", L"HPISLANDDETECTION", L"HPISLANDDETECTIONMODE"})
    EXPECT_FALSE(dict->has(absent)) << OdString(absent).c_str();
}

}  // namespace
