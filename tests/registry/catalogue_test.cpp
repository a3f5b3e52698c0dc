// The registry catalogue as built, against the counts and rows it is specified by.
#include <map>

#include "catalogue/StoreDescriptions.h"
#include "registry/RegistryFixture.h"

namespace {

// Indexes the catalogue by name. If two descriptions share a name, emplace keeps the first one and
// drops the later one.
std::map<std::wstring, sysvars::VariableDescription> byName() {
  std::map<std::wstring, sysvars::VariableDescription> m;
  for (auto& d : sysvars::describeRegistryVariables()) m.emplace(d.name.str(), d);
  return m;
}

TEST_F(RegistryTest, CatalogueCounts) {
  const auto all = sysvars::describeRegistryVariables();
  ASSERT_EQ(all.size(), 521u);
  std::map<std::wstring, int> families;
  std::map<std::pair<double, double>, int> intRanges;
  int unrangedInts = 0, rangedDoubles = 0;
  for (const auto& d : all) {
    ++families[d.family.str()];
    // A ranged integer variable is counted under its exact (minimum, maximum) pair, so a range of
    // 0 to 1 and a range of 0 to 2 fall in separate buckets.
    if (d.integerRange && d.hasRange) ++intRanges[{d.minimum, d.maximum}];
    // Integer variables without a range and non-integer variables with one are tallied separately,
    // and each tally is expected to be 7.
    if (d.integerRange && !d.hasRange) ++unrangedInts;
    if (!d.integerRange && d.hasRange) ++rangedDoubles;
  }
  // The nine family counts add up to 521, so every catalogue entry must fall into one of these
  // families and no other.
  const std::map<std::wstring, int> expected = {{L"short or on/off", 305},
                                                {L"short", 26},
                                                {L"long", 29},
                                                {L"real", 14},
                                                {L"angle", 4},
                                                {L"string", 81},
                                                {L"2D point", 11},
                                                {L"3D point", 14},
                                                {L"colour", 37}};
  EXPECT_EQ(families, expected);
  // The extra parentheses are needed because the comma inside the braces would otherwise split the
  // macro's arguments. Only the 0 to 1, 0 to 2 and 0 to 3 buckets are checked; other ranges are
  // left uncounted here.
  EXPECT_EQ((intRanges[{0, 1}]), 173);
  EXPECT_EQ((intRanges[{0, 2}]), 35);
  EXPECT_EQ((intRanges[{0, 3}]), 24);
  EXPECT_EQ(unrangedInts, 7);
  EXPECT_EQ(rangedDoubles, 7);
}

TEST_F(RegistryTest, CatalogueTellingRows) {
  const auto all = byName();
  // One expected catalogue row. The min and max fields are compared only when ranged is true, so
  // unranged rows leave them at 0.
  struct Row {
    const wchar_t* name;
    int type;
    bool ranged;
    double min, max;
  };
  const Row rows[] = {
      {L"GRIPSIZE", 5003, true, 1, 255},
      {L"APERTURE", 5003, true, 1, 50},
      {L"PICKBOX", 5003, true, 0, 50},
      {L"OSNAPMARKER", 5003, true, 0, 1},
      {L"OSMODE", 5010, false, 0, 0},
      {L"MDISTYLE", 5010, true, 0, 2147483647},
      {L"GRIDCOLOR", 5003, true, -1, 256},
      {L"DXFOUTFORMAT", 5003, true, -1, 32767},
      {L"PSQUALITY", 5003, true, -32768, 32767},
      {L"FINDOPTIONS", 5003, true, 0, 1024},
      {L"OLDOFFSETPLINE", 5010, true, 0, 1},
      {L"POLARANG", 5004, false, 0, 0},
      {L"UCSAXISANG", 5004, false, 0, 0},
      {L"XREFANGLE", 5001, false, 0, 0},
      {L"LWDISPSCALE", 5001, true, 0.1, 1},
      {L"MTEXTZOOM", 5001, true, 0.01, 5000},
      {L"QAUMLLOGQUEUESIZE", 5010, true, 0, 2147483647},
      {L"LASTSCRIPTFILENAME", 5005, false, 0, 0},
      {L"RENDERUSERLIGHTS", 5003, true, 0, 1},
      {L"R12SaveDeviation", 5001, false, 0, 0},
  };
  for (const Row& r : rows) {
    auto it = all.find(r.name);
    // ASSERT stops the whole test at the first missing name, because the checks that follow would
    // dereference the end iterator.
    ASSERT_NE(it, all.end()) << OdString(r.name).c_str();
    EXPECT_EQ(it->second.resultType, r.type) << OdString(r.name).c_str();
    EXPECT_EQ(it->second.hasRange, r.ranged) << OdString(r.name).c_str();
    if (r.ranged) {
      // Exact floating-point equality is used, so fractional limits such as 0.1 and 0.01 must
      // match the stored double precisely.
      EXPECT_EQ(it->second.minimum, r.min) << OdString(r.name).c_str();
      EXPECT_EQ(it->second.maximum, r.max) << OdString(r.name).c_str();
    }
  }
  EXPECT_EQ(all.at(L"MDISTYLE").defaultValue->getInt32(), 331921);
  EXPECT_EQ(all.at(L"HANDSEED").defaultValue->getString(), L"25");
  EXPECT_EQ(all.at(L"_VERNUM").defaultValue->getString(), L"7.??");
  EXPECT_EQ(all.at(L"SELWINDOWAREACOLOR").defaultValue->getColor().color(), 0xC2193762u);
  EXPECT_TRUE(all.at(L"WNDPTLAYSTATESDIA")
                  .defaultValue->getPoint3d()
                  .isEqualTo(OdGePoint3d(-10000, -10000, 0)));
  // CMDLNTEXT carries no default value at all, rather than an empty one.
  EXPECT_TRUE(all.at(L"CMDLNTEXT").defaultValue.isNull());
  // accepts is compared as a whole vector, so both the order and the count of the accepted types
  // must match exactly.
  EXPECT_EQ(all.at(L"ATTDIA").accepts, (std::vector<int>{5003, 290}));
  EXPECT_EQ(all.at(L"BALLOONSOUND").accepts, (std::vector<int>{5003}));
  EXPECT_EQ(all.at(L"INSANG").accepts, (std::vector<int>{5004, 5008}));
}

}  // namespace
