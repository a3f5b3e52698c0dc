// Lookups by name from other threads while the host registers and removes the module's
// variables. Built under ThreadSanitizer in CI; the address sanitizer suite runs it too.
#include <algorithm>
#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

#include "support/Fixtures.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/RegVarPoll.h"

namespace {

// Where a name's getter leads: the registry store (a value), a session store or the
// library (nothing, without a database), or either (a name both stores serve is bound to
// the registry store for a moment during initialisation).
enum class Road { kRegistry, kNoDatabase, kEither };

struct Name {
  const OdChar* text;
  Road road;
};

// Registry and session names, a name both stores serve, the library's own variable
// (never removed) and a name nobody binds.
const Name kNames[] = {
    {L"GRIPSIZE", Road::kRegistry},       {L"OSMODE", Road::kRegistry},
    {L"AcisSaveAsMode", Road::kRegistry}, {L"CMDECHO", Road::kNoDatabase},
    {L"DIMFIT", Road::kNoDatabase},       {L"RENDERUSERLIGHTS", Road::kEither},
    {L"ORTHOMODE", Road::kNoDatabase},    {L"NOSUCHVARIABLE", Road::kNoDatabase}};
constexpr std::size_t kNameCount = sizeof(kNames) / sizeof(kNames[0]);

struct Seen {
  bool found[kNameCount] = {};
  bool absent[kNameCount] = {};
};

class DictionaryConcurrency : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    sysvars::setHivePath(":memory:");
    IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Threads");
  }
};

TEST_F(DictionaryConcurrency, LookupsFindNamesAbsentOrWholeDuringInitialisationAndTeardown) {
  constexpr int kReaders = 3;
  constexpr int kCycles = 12;
  std::atomic<bool> stop{false};
  std::atomic<long> rounds[kReaders] = {};
  std::mutex storeMutex;  // the host enters a store from one thread at a time
  std::vector<Seen> seen(kReaders);
  std::atomic<int> failures{0};
  OdRxDictionaryPtr sysvarDict = dictionary(L"ODDB_SYSVARDICT");

  auto reader = [&](int index) {
    Seen& mine = seen[index];
    while (!stop.load()) {
      for (std::size_t i = 0; i < kNameCount; ++i) {
        const Name& name = kNames[i];
        try {
          if (name.road == Road::kNoDatabase) {
            if (!odDbGetSysVar(nullptr, name.text).isNull()) ++failures;
            odDbSetSysVar(nullptr, name.text, nullptr);
          } else {
            std::lock_guard<std::mutex> lock(storeMutex);
            OdResBufPtr value = odDbGetSysVar(nullptr, name.text);
            if (value.isNull() && name.road == Road::kRegistry) ++failures;
            odDbSetSysVar(nullptr, name.text, value.get());  // unchanged: no write
          }
          mine.found[i] = true;
        } catch (const OdError& e) {
          if (e.code() != eKeyNotFound) ++failures;
          mine.absent[i] = true;
        }
        // A record held through the dictionary outlives its removal.
        OdSysVarInfoPtr held = sysvarDict->getAt(name.text);
        std::this_thread::yield();
        if (!held.isNull() && (!held->m_getter || !held->m_setter || held->m_flags != 0))
          ++failures;
        if (!held.isNull() && name.road == Road::kNoDatabase && !held->m_getter(nullptr).isNull())
          ++failures;
      }
      ++rounds[index];
    }
  };

  // Two full rounds of every reader inside each state, so each sees both.
  auto letEveryReaderFinishARound = [&] {
    long start[kReaders];
    for (int r = 0; r < kReaders; ++r) start[r] = rounds[r].load();
    for (int r = 0; r < kReaders; ++r)
      while (rounds[r].load() < start[r] + 2) std::this_thread::yield();
  };

  std::vector<std::thread> threads;
  for (int r = 0; r < kReaders; ++r) threads.emplace_back(reader, r);
  for (int cycle = 0; cycle < kCycles; ++cycle) {
    InitializeSystemVariables();
    if (cycle % 4 == 0) letEveryReaderFinishARound();
    UninitSystemVariables();
    if (cycle % 4 == 0) letEveryReaderFinishARound();
  }
  stop = true;
  for (std::thread& t : threads) t.join();

  EXPECT_EQ(failures.load(), 0);
  for (int r = 0; r < kReaders; ++r) {
    for (std::size_t i = 0; i < kNameCount; ++i) {
      const OdString name = kNames[i].text;
      const bool libraryOwn = name == L"ORTHOMODE", unbound = name == L"NOSUCHVARIABLE";
      EXPECT_EQ(seen[r].found[i], !unbound) << "reader " << r << ' ' << name.c_str();
      EXPECT_EQ(seen[r].absent[i], !libraryOwn) << "reader " << r << ' ' << name.c_str();
    }
  }
}

// Once the readers are gone, every record removed while they ran has been freed.
TEST_F(DictionaryConcurrency, RecordsRemovedWhileOthersReadAreFreedAfterwards) {
  UninitSystemVariables();  // lets go of what earlier tests left retired
  const long before = OdAllocTesting::liveBlocks();
  std::atomic<bool> stop{false};
  std::thread reader([&] {
    while (!stop.load()) {
      try {
        odDbSetSysVar(nullptr, L"CMDECHO", nullptr);
      } catch (const OdError&) {
      }
    }
  });
  for (int cycle = 0; cycle < 3; ++cycle) {
    InitializeSystemVariables();
    UninitSystemVariables();
  }
  stop = true;
  reader.join();
  UninitSystemVariables();  // the next writer finds no other reader and lets all go
  EXPECT_EQ(OdAllocTesting::liveBlocks(), before);
}

}  // namespace
