// Introspection across the stores.
#include <map>
#include <set>
#include <string>
#include <vector>

#include "drawing/OdCharConv.h"

#include "catalogue/TypeDictionary.h"
#include "drawing/DxfDrawing.h"
#include "support/Fixtures.h"
#include "sysvars/Catalogue.h"
#include "sysvars/Profile.h"

namespace {

TEST(Catalogue, EveryVariableOncePerStore) {
  const auto all = sysvars::describeAllVariables();
  std::map<sysvars::Store, int> perStore;
  std::map<sysvars::Scope, int> perScope;
  for (const auto& d : all) {
    ++perStore[d.store];
    ++perScope[d.scope];
  }
  EXPECT_EQ(perStore[sysvars::Store::kRegistry], 521);
  EXPECT_EQ(perStore[sysvars::Store::kSession], 195);
  EXPECT_EQ(perStore[sysvars::Store::kDrawing], 298);
  EXPECT_EQ(perScope[sysvars::Scope::kDocument], 126);
  EXPECT_EQ(perScope[sysvars::Scope::kProcess], 69);

  // The drawing's: the type catalogue's names no store serves, each spelling once, in order.
  std::set<std::wstring> served, drawing;
  std::vector<std::wstring> expected, described;
  for (const auto& d : all)
    if (d.store != sysvars::Store::kDrawing) served.insert(d.name.str());
  std::size_t count = 0;
  const sysvars::TypeRow* rows = sysvars::typeCatalogue(count);
  for (std::size_t i = 0; i < count; ++i)
    if (!served.count(rows[i].name) && drawing.insert(rows[i].name).second)
      expected.push_back(rows[i].name);
  for (const auto& d : all)
    if (d.store == sysvars::Store::kDrawing) described.push_back(d.name.str());
  EXPECT_EQ(described, expected);
}

TEST(Catalogue, LookupByName) {
  auto both = sysvars::describeVariable(L"RENDERUSERLIGHTS");
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(both[0].store, sysvars::Store::kRegistry);
  EXPECT_EQ(both[1].store, sysvars::Store::kSession);

  auto grip = sysvars::describeVariable(L"gripsize");  // any case when nothing matches exactly
  ASSERT_EQ(grip.size(), 1u);
  EXPECT_EQ(grip[0].name, L"GRIPSIZE");

  auto ortho = sysvars::describeVariable(L"ORTHOMODE");
  ASSERT_EQ(ortho.size(), 1u);
  EXPECT_EQ(ortho[0].store, sysvars::Store::kDrawing);
  EXPECT_EQ(ortho[0].resultType, 0);
  EXPECT_TRUE(ortho[0].accepts.empty());

  EXPECT_TRUE(sysvars::describeVariable(L"NOSUCHVARIABLE").empty());
}

// A lookup by name describes that name alone, yet gives exactly what the whole catalogue
// holds under it: every name as spelt and in lower case, in catalogue order and with each
// store's own description; and the registry's accessors of exactly that spelling.
TEST(Catalogue, LookupByNameAgreesWithTheWholeCatalogue) {
  const auto all = sysvars::describeAllVariables();
  const auto same = [](const sysvars::VariableDescription& a,
                       const sysvars::VariableDescription& b) {
    return a.name == b.name && a.store == b.store && a.scope == b.scope && a.family == b.family &&
           a.resultType == b.resultType && a.accepts == b.accepts && a.hasRange == b.hasRange &&
           a.minimum == b.minimum && a.maximum == b.maximum &&
           a.defaultValue.isNull() == b.defaultValue.isNull() && a.setByHost == b.setByHost;
  };
  for (const auto& d : all) {
    OdString lower = d.name;
    lower.makeLower();
    for (const OdString& asked : {d.name, lower}) {
      std::vector<const sysvars::VariableDescription*> exact, folded;
      for (const auto& e : all) {
        if (e.name == asked)
          exact.push_back(&e);
        else if (e.name.iCompare(asked.c_str()) == 0)
          folded.push_back(&e);
      }
      const auto& expected = exact.empty() ? folded : exact;
      const auto found = sysvars::describeVariable(asked);
      ASSERT_EQ(found.size(), expected.size()) << odToUtf8(asked.c_str());
      for (std::size_t i = 0; i < found.size(); ++i)
        EXPECT_TRUE(same(found[i], *expected[i])) << odToUtf8(asked.c_str()) << " #" << i;
    }

    OdSysVarGetter getter = nullptr;
    OdSysVarSetter setter = nullptr;
    bool registry = false;  // "RENDERUSERLIGHTS" is also the session's
    for (const auto& e : all)
      registry = registry || (e.store == sysvars::Store::kRegistry && e.name == d.name);
    EXPECT_EQ(sysvars::registryAccessors(d.name, &getter, &setter), registry)
        << odToUtf8(d.name.c_str());
    EXPECT_EQ(getter != nullptr && setter != nullptr, registry) << odToUtf8(d.name.c_str());
    if (registry && lower != d.name) {  // the accessors' names are case-sensitive
      EXPECT_FALSE(sysvars::registryAccessors(lower, &getter, &setter));
    }
  }
  // Names beside the catalogue's: longer, shorter, empty, and one past any table's width.
  const std::wstring wide(200, L'A');
  for (const OdChar* name : {L"GRIPSIZEX", L"GRIPSIZ", L"", L"_", wide.c_str()})
    EXPECT_TRUE(sysvars::describeVariable(name).empty()) << odToUtf8(name);
}

// The drawing files' table names only drawing variables, each with its type record's
// result type (object ids are kept by name in the file, and served as text).
TEST(Catalogue, DrawingFilesKeepDrawingVariablesOfTheirOwnType) {
  std::size_t count = 0, rows = 0;
  const DxfVariable* table = dxfVariables(count);
  const sysvars::TypeRow* types = sysvars::typeCatalogue(rows);
  for (std::size_t i = 0; i < count; ++i) {
    const auto found = sysvars::describeVariable(table[i].name);
    ASSERT_EQ(found.size(), 1u) << odToUtf8(table[i].name);
    EXPECT_EQ(found[0].store, sysvars::Store::kDrawing) << odToUtf8(table[i].name);
    int resultType = 0;
    for (std::size_t r = 0; r < rows; ++r)
      if (OdString(types[r].name) == table[i].name) resultType = types[r].resultType;
    if (OdString(table[i].name) != L"DWGCODEPAGE") {  // the file names its code page
      EXPECT_EQ(table[i].resultType, resultType) << odToUtf8(table[i].name);
    }
  }
}

}  // namespace
