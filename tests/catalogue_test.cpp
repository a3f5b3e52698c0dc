// Introspection across the stores.
#include <map>

#include "drawing/OdCharConv.h"

#include "catalogue/TypeDictionary.h"
#include "drawing/DxfDrawing.h"
#include "support/Fixtures.h"
#include "sysvars/Catalogue.h"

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
