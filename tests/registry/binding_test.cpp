// Registry variables reached by name through the drawing library's dictionary.
#include <set>

#include "binding/Binding.h"
#include "registry/RegistryFixture.h"
#include "sysvars/RkSysvarInfo.h"

namespace {

// Fetches the system variable dictionary from the system registry on every call and returns the
// entry stored under name; a name that is not registered gives a null pointer, which the callers
// check with isNull.
OdSysVarInfoPtr lookup(const OdChar* name) {
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  return dict->getAt(name);
}

TEST_F(RegistryTest, EveryRegistryVariableIsBound) {
  const auto table = sysvars::registryBindings();
  // The binding table must hold exactly 521 rows, which is the same count the catalogue test
  // expects from describeRegistryVariables.
  ASSERT_EQ(table.count, 521u);
  // Getter and setter addresses are collected as untyped pointers, so both kinds of function can
  // share one set and be counted together for distinctness.
  std::set<const void*> functions;
  for (const auto& row : table) {
    OdSysVarInfoPtr info = lookup(row.name);
    ASSERT_FALSE(info.isNull()) << OdString(row.name).c_str();
    EXPECT_EQ(info->m_flags, 0u);
    if (OdString(row.name) != L"RENDERUSERLIGHTS") {  // the session store serves it
      EXPECT_EQ(info->m_getter, row.getter);
      EXPECT_EQ(info->m_setter, row.setter);
    }
    functions.insert(reinterpret_cast<const void*>(row.getter));
    functions.insert(reinterpret_cast<const void*>(row.setter));
  }
  EXPECT_EQ(functions.size(), 2 * 521u);  // no two rows share a function
  EXPECT_FALSE(lookup(L"AcisSaveAsMode").isNull());
}

TEST_F(RegistryTest, GetAndSetThroughTheDictionary) {
  OdSysVarInfoPtr grip = lookup(L"GRIPSIZE");
  // The getter is called with a null database argument. GRIPSIZE must come back as a 5003 buffer
  // holding 5, the same value the durability tests read as its stored default.
  OdResBufPtr value = grip->m_getter(nullptr);
  EXPECT_EQ(value->restype(), 5003);
  EXPECT_EQ(value->getInt16(), 5);

  OdSysVarInfoPtr bkg = lookup(L"BKGCOLOR");
  OdResBufPtr a = bkg->m_getter(nullptr), b = bkg->m_getter(nullptr);
  // Each get must build a new result buffer, so two calls give different objects that carry equal
  // colours.
  EXPECT_NE(a.get(), b.get());
  EXPECT_EQ(a->restype(), 5011);
  EXPECT_TRUE(a->getColor() == b->getColor());

  OdSysVarInfoPtr osmode = lookup(L"OSMODE");
  osmode->m_setter(nullptr, makeInt(5003, 1).get());
  // After a 5003 value of 1 is set, the getter must report 4133, not 1. A 5010 value, by contrast,
  // is read back unchanged as -2.
  EXPECT_EQ(osmode->m_getter(nullptr)->getInt32(), 4133);
  osmode->m_setter(nullptr, makeInt(5010, -2).get());
  EXPECT_EQ(osmode->m_getter(nullptr)->getInt32(), -2);

  // Type 290 is accepted here because the catalogue lists ATTDIA as taking both 5003 and 290.
  lookup(L"ATTDIA")->m_setter(nullptr, makeInt(290, 1).get());
  EXPECT_EQ(lookup(L"ATTDIA")->m_getter(nullptr)->getInt16(), 1);

  // 256 lies just past GRIPSIZE's catalogue range of 1 to 255, so the setter must throw. The
  // following check shows the stored dword is still 5.
  EXPECT_THROW(grip->m_setter(nullptr, makeInt(5003, 256).get()), OdError_InvalidSysvarValue);
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 5u);
}

TEST_F(RegistryTest, AllocationFailureInTheRegistrationLeavesAPrefix) {
  const auto table = sysvars::registryBindings();
  // 1 dictionary + 1010 type records, then the registry records.
  OdAllocTesting::failAllocation(1 + 1010 + 101);
  InitializeSystemVariables();
  // Resets the failure point to 0 so later allocations in the test succeed.
  OdAllocTesting::failAllocation(0);
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  for (std::size_t i = 0; i < table.count; ++i)
    EXPECT_EQ(dict->has(table.rows[i].name), i < 100) << i;
  EXPECT_EQ(odrxSysRegistry()->getAt(ORKA_SYSVARTYPESDICT).isNull(), false);
}

}  // namespace
