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
