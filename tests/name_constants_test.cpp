// The exported name constants as strings.
#include <map>
#include <set>
#include <string>

#include "support/Fixtures.h"
#include "sysvars/NameConstants.h"

namespace {

// Pairs the exported symbol name with the constant's address, one row per .def entry.
struct Constant {
  const char* symbol;
  const RkConstString* constant;
};

const Constant kConstants[] = {
#define SYSVAR_NAME(Symbol, Text) {"k_RK_" #Symbol, &k_RK_##Symbol},
#include "sysvars/name_constants.def"
};

TEST(NameConstants, ReadAsTheirText) {
  // A symbol may carry leading letters before its text. Both k_RK_QEXTMAX and k_RK_EXTMAX read
  // EXTMAX.
  EXPECT_EQ(OdString(k_RK_RGRIPSIZE), L"GRIPSIZE");
  EXPECT_EQ(OdString(k_RK_QEXTMAX), L"EXTMAX");
  EXPECT_EQ(OdString(k_RK_EXTMAX), L"EXTMAX");
  EXPECT_EQ(OdString(k_RK_ODATE), L"DATE");
  EXPECT_EQ(OdString(k_RK_DIMadec), L"DIMadec");
  EXPECT_EQ(OdString(k_RK_RAcisSaveAsMode), L"AcisSaveAsMode");
  EXPECT_EQ(OdString(k_RK_ORTHOMODE), L"ORTHOMODE");
  EXPECT_EQ(k_RK_ORTHOMODE.getLength(), 9);
  EXPECT_STREQ(static_cast<const OdChar*>(k_RK_RR12SaveDeviation), L"R12SaveDeviation");
  // The two marks read as empty strings.
  EXPECT_TRUE(OdString(k_QStartSysvarMark).isEmpty());
  EXPECT_TRUE(OdString(k_QEndSysvarMark).isEmpty());
}

TEST(NameConstants, RecordsAreCompleteAndCountsAsCatalogued) {
  // 1126 rows are expected in the .def.
  ASSERT_EQ(sizeof(kConstants) / sizeof(kConstants[0]), 1126u);
  std::map<std::wstring, int> perText;
  int mixedCase = 0;
  for (const Constant& c : kConstants) {
    const OdStringData* record = c.constant->data();
    ASSERT_NE(record, nullptr) << c.symbol;
    // Each record holds one reference and has an allocation length of zero. Its wide and narrow
    // buffers match character for character, and its length is that of the narrow text.
    EXPECT_EQ(record->nRefs, 1) << c.symbol;
    EXPECT_EQ(record->nAllocLength, 0) << c.symbol;
    const std::wstring wide = record->unicodeBuffer;
    const std::string narrow = record->ansiString;
    EXPECT_EQ(record->nDataLength, static_cast<int>(narrow.size())) << c.symbol;
    EXPECT_EQ(std::string(wide.begin(), wide.end()), narrow) << c.symbol;
    // The symbol ends with the text, case included.
    const std::string symbol = c.symbol;
    EXPECT_EQ(symbol.substr(symbol.size() - narrow.size()), narrow) << c.symbol;
    ++perText[wide];
    bool lower = false;
    for (wchar_t ch : wide) lower = lower || (ch >= L'a' && ch <= L'z');
    if (lower) ++mixedCase;
  }
  int shared = 0;
  for (const auto& e : perText) {
    // No text appears more than twice. 31 texts appear exactly twice, 81 contain a lower-case
    // letter, and none reads DIMADEC.
    EXPECT_LE(e.second, 2);
    if (e.second == 2) ++shared;
  }
  EXPECT_EQ(shared, 31);
  EXPECT_EQ(mixedCase, 81);
  EXPECT_EQ(perText.count(L"DIMADEC"), 0u);
}

}  // namespace
