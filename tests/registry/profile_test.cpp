// The profile's key as a whole: listing, raw writes and deletions, transactions.
#if !defined(_WIN32)
#include <sqlite3.h>
#endif

#include "registry/RegistryFixture.h"
#include "sysvars/Profile.h"

namespace {

const sysvars::RegistryValue* find(const std::vector<sysvars::RegistryValue>& values,
                                   const OdChar* name) {
  for (const auto& v : values)
    if (v.name == name) return &v;
  return nullptr;
}

TEST_F(RegistryTest, ListsTheKeyInRegistryForm) {
  poll.set_GRIPSIZE(9);
  poll.set_BASEFILE(L"a\u00e9.dwt");
  std::vector<sysvars::RegistryValue> values;
  ASSERT_TRUE(sysvars::readRegistryKey(sysvars::registryStoreKey(), values));
  ASSERT_EQ(values.size(), 2u);
  EXPECT_EQ(values[0].name, L"BASEFILE");  // by name
  EXPECT_EQ(values[0].type, 1u);
  EXPECT_EQ(values[0].data,
            (std::vector<unsigned char>{'a', 0, 0xE9, 0, '.', 0, 'd', 0, 'w', 0, 't', 0, 0, 0}));
  EXPECT_EQ(values[1].data, (std::vector<unsigned char>{9, 0, 0, 0}));
}

TEST_F(RegistryTest, RawWritesAndDeletions) {
  const OdString key = sysvars::registryStoreKey();
  sysvars::RegistryValue v{L"SomethingElse", 3, {1, 2, 3}};
  ASSERT_TRUE(sysvars::writeRegistryValue(key, v));
  std::vector<sysvars::RegistryValue> values;
  sysvars::readRegistryKey(key, values);
  ASSERT_NE(find(values, L"SomethingElse"), nullptr);
  EXPECT_TRUE(sysvars::deleteRegistryValue(key, L"SOMETHINGELSE"));  // any case
  EXPECT_TRUE(sysvars::deleteRegistryValue(key, L"SOMETHINGELSE"));  // absent is fine
  sysvars::readRegistryKey(key, values);
  EXPECT_EQ(find(values, L"SomethingElse"), nullptr);
}

TEST_F(RegistryTest, SubkeysAreListedAndTreesDeletedWhole) {
  const sysvars::RegistryValue v{L"V", 4, {1, 0, 0, 0}};
  ASSERT_TRUE(sysvars::deleteRegistryKey(L"Software\\KeyTest"));  // the registry outlives a run
  ASSERT_TRUE(sysvars::writeRegistryValue(L"Software\\KeyTest\\Tree\\Beta\\Config", v));
  ASSERT_TRUE(sysvars::writeRegistryValue(L"software\\keytest\\Tree\\ALPHA", v));
  ASSERT_TRUE(sysvars::writeRegistryValue(L"Software\\KeyTest\\Tree\\Alpha\\Deep\\Deeper", v));
  // Beside the key, not below it, though the names start alike.
  ASSERT_TRUE(sysvars::writeRegistryValue(L"Software\\KeyTest\\TreeHouse", v));
  ASSERT_TRUE(sysvars::writeRegistryValue(L"Software\\KeyTest\\Tree]", v));
  const auto subkeys = [](const OdChar* key) {
    std::vector<OdString> names;
    EXPECT_TRUE(sysvars::readRegistrySubkeys(key, names)) << OdString(key).c_str();
    std::vector<std::wstring> out;
    for (const OdString& n : names) out.push_back(n.c_str());
    return out;
  };
  using Names = std::vector<std::wstring>;
  // Any case and stray separators; each child once, spelt as first made, in name order.
  EXPECT_EQ(subkeys(L"\\software\\KEYTEST\\Tree\\"), (Names{L"ALPHA", L"Beta"}));
  EXPECT_EQ(subkeys(L"Software\\KeyTest\\Tree\\Alpha"), (Names{L"Deep"}));
  EXPECT_EQ(subkeys(L"Software\\KeyTest\\Nowhere"), Names{});
  EXPECT_EQ(subkeys(L"Software\\KeyTest"), (Names{L"Tree", L"TreeHouse", L"Tree]"}))
      << "in upper-case order; listing made no key";

  EXPECT_TRUE(sysvars::deleteRegistryKey(L"SOFTWARE\\keytest\\tree\\alpha\\"));
  EXPECT_TRUE(sysvars::deleteRegistryKey(L"Software\\KeyTest\\Tree\\Alpha"));  // absent is fine
  EXPECT_FALSE(sysvars::deleteRegistryKey(L"\\")) << "never the whole hive";
  EXPECT_EQ(subkeys(L"Software\\KeyTest\\Tree"), (Names{L"Beta"}));
  // A key deleted is made again when opened, not taken as still there.
  { sysvars::os::ScopedKey again(L"Software\\KeyTest\\Tree\\Alpha\\Deep"); }
  EXPECT_EQ(subkeys(L"Software\\KeyTest\\Tree"), (Names{L"Alpha", L"Beta"}));
  std::vector<sysvars::RegistryValue> values;
  ASSERT_TRUE(sysvars::readRegistryKey(L"Software\\KeyTest\\Tree\\Alpha\\Deep\\Deeper", values));
  EXPECT_TRUE(values.empty()) << "the values below went with the key";

  // The whole key, or nothing of it when the transaction does not commit.
  {
    sysvars::HiveTransaction tx;
    EXPECT_TRUE(sysvars::deleteRegistryKey(L"Software\\KeyTest\\Tree"));
    EXPECT_EQ(subkeys(L"Software\\KeyTest\\Tree"), Names{});
  }
#if !defined(_WIN32)
  EXPECT_EQ(subkeys(L"Software\\KeyTest\\Tree"), (Names{L"Alpha", L"Beta"}));
#endif
  EXPECT_TRUE(sysvars::deleteRegistryKey(L"Software\\KeyTest"));
}

// A key made in a transaction that was rolled back is gone: the next write makes it again,
// spelt as given, rather than leaving the hive to make it from the folded path.
TEST_F(RegistryTest, AKeyMadeInARolledBackTransactionIsMadeAgainAsSpelt) {
#if defined(_WIN32)
  GTEST_SKIP() << "the registry has no transactions";
#endif
  const sysvars::RegistryValue v{L"V", 4, {1, 0, 0, 0}};
  ASSERT_TRUE(sysvars::deleteRegistryKey(L"Software\\RollBack"));
  {
    sysvars::HiveTransaction tx;
    ASSERT_TRUE(sysvars::writeRegistryValue(L"Software\\RollBack\\Laptop\\Config", v));
  }
  ASSERT_TRUE(sysvars::writeRegistryValue(L"Software\\RollBack\\Laptop\\Config", v));
  std::vector<OdString> names;
  ASSERT_TRUE(sysvars::readRegistrySubkeys(L"Software\\RollBack", names));
  ASSERT_EQ(names.size(), 1u);
  EXPECT_EQ(std::wstring(names[0].c_str()), L"Laptop");
  EXPECT_TRUE(sysvars::deleteRegistryKey(L"Software\\RollBack"));
}

TEST_F(RegistryTest, TransactionsLandWhole) {
#if defined(_WIN32)
  GTEST_SKIP() << "the registry has no transactions";
#endif
  {
    sysvars::HiveTransaction tx;
    ASSERT_TRUE(tx.active());
    poll.set_GRIPSIZE(9);
    poll.set_PICKBOX(7);
  }  // abandoned: nothing lands
  EXPECT_EQ(readRaw(kConfigKey, L"GRIPSIZE").status, sysvars::os::kRegNotFound);
  {
    sysvars::HiveTransaction tx;
    poll.set_GRIPSIZE(10);
    poll.set_PICKBOX(8);
    EXPECT_TRUE(tx.commit());
    EXPECT_FALSE(tx.active());
  }
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 10u);
  EXPECT_EQ(rawDword(L"PICKBOX"), 8u);
}

#if !defined(_WIN32)
TEST_F(RegistryTest, ChangeStampMovesWhenAnotherConnectionCommits) {
  const std::string path = sysvars::hiveStatus().path;
  if (path == ":memory:") GTEST_SKIP() << "needs a hive file";
  poll.set_GRIPSIZE(9);
  const OdUInt64 before = sysvars::hiveChangeStamp();
  EXPECT_EQ(sysvars::hiveChangeStamp(), before);  // our own commits do not count
  sqlite3* other = nullptr;
  ASSERT_EQ(sqlite3_open(path.c_str(), &other), SQLITE_OK);
  sqlite3_exec(other, "UPDATE reg_values SET data=x'0B000000' WHERE name='GRIPSIZE'", nullptr,
               nullptr, nullptr);
  sqlite3_close(other);
  EXPECT_NE(sysvars::hiveChangeStamp(), before);
}
#endif

}  // namespace
