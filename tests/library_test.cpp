// The module's shared library as a host loads it: what it exports, the layout of the
// constant block, and construction and destruction at load and unload.
#include <algorithm>
#include <string>
#include <vector>

#include "drawing/OdString.h"
#include "host/HostControl.h"
#include "host/RkString.h"
#include "support/DynamicLibrary.h"
#include "support/Fixtures.h"

namespace {

using testing_support::closeLibrary;
using testing_support::lastError;
using testing_support::librarySymbol;
using testing_support::openLibrary;

// Each row of name_constants.def expands here to the exported symbol name, and in kTexts to that
// constant's text, so kSymbols[i] and kTexts[i] always describe the same constant, in the order
// the .def file lists them.
const char* const kSymbols[] = {
#define SYSVAR_NAME(Symbol, Text) "k_RK_" #Symbol,
#include "sysvars/name_constants.def"
};
const char* const kTexts[] = {
#define SYSVAR_NAME(Symbol, Text) Text,
#include "sysvars/name_constants.def"
};
// Both tables come from the same .def rows, so this count fits kTexts as well.
constexpr std::size_t kCount = sizeof(kSymbols) / sizeof(kSymbols[0]);

// A name constant as laid out: its record, then the constant (one pointer) on it.
struct Pair {
  OdStringData record;
  const OdStringData* constant;
};

// Loads the library as a host would and checks that the name constants sit in one contiguous
// block, in .def order, between the start and end marks.
TEST(Library, ExportsAndLaysOutTheConstantBlock) {
  void* lib = openLibrary(SYSVARS_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr) << lastError();

  // These are the Itanium-mangled names of the free functions InitializeSystemVariables() and
  // UninitSystemVariables(), both taking no arguments.
  EXPECT_NE(librarySymbol(lib, "_Z25InitializeSystemVariablesv"), nullptr);
  EXPECT_NE(librarySymbol(lib, "_Z21UninitSystemVariablesv"), nullptr);
  // The constant for this name is spelled k_RK_DIMadec, so an all upper-case symbol must not
  // resolve.
  EXPECT_EQ(librarySymbol(lib, "k_RK_DIMADEC"), nullptr);

  auto* start = static_cast<const char*>(librarySymbol(lib, "k_QStartSysvarMark"));
  auto* end = static_cast<const char*>(librarySymbol(lib, "k_QEndSysvarMark"));
  ASSERT_NE(start, nullptr);
  ASSERT_NE(end, nullptr);
  static_assert(sizeof(RkString) == sizeof(void*), "a mark is one pointer wide");
  static_assert(sizeof(Pair) == sizeof(OdStringData) + sizeof(void*), "no padding in a pair");

  // The start mark is one pointer wide and the first pair follows it directly.
  const auto* pairs = reinterpret_cast<const Pair*>(start + sizeof(RkString));
  for (std::size_t i = 0; i < kCount; ++i) {
    const void* constant = librarySymbol(lib, kSymbols[i]);
    ASSERT_NE(constant, nullptr) << kSymbols[i] << " is not exported";
    // The exported symbol is the pointer that comes after its record, so a constant exported at
    // any other address, or in another order than the .def, fails here.
    ASSERT_EQ(constant, &pairs[i].constant) << kSymbols[i] << " is out of place";
    EXPECT_EQ(pairs[i].constant, &pairs[i].record) << kSymbols[i];
    EXPECT_STREQ(pairs[i].record.ansiString, kTexts[i]);
  }
  // The end mark must come right after the last pair. On a 64-bit build that puts it at start + 8
  // + kCount × (sizeof(OdStringData) + 8).
  EXPECT_EQ(end, reinterpret_cast<const char*>(pairs + kCount));
  closeLibrary(lib, SYSVARS_LIBRARY_PATH);
}

TEST(Library, ConstantsAreBuiltInOrderAndDestroyedInReverse) {
  // Recording is switched on before the load so that the static construction run at load time is
  // captured.
  OrkaHostControl::recordStringLifetimes(true);
  void* lib = openLibrary(SYSVARS_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr) << lastError();
  // Expected order of construction: the start mark, then each constant in .def order, then the end
  // mark.
  std::vector<const void*> expected;
  expected.push_back(librarySymbol(lib, "k_QStartSysvarMark"));
  for (const char* symbol : kSymbols) expected.push_back(librarySymbol(lib, symbol));
  expected.push_back(librarySymbol(lib, "k_QEndSysvarMark"));
  // These addresses bound the block. Recorded lifetimes of strings outside it are skipped below.
  const auto* low = static_cast<const char*>(expected.front());
  const auto* high = static_cast<const char*>(expected.back());

  // Destructors only run if the library is really unloaded, which is why the close must report
  // success.
  EXPECT_TRUE(closeLibrary(lib, SYSVARS_LIBRARY_PATH)) << "still loaded";
  OrkaHostControl::recordStringLifetimes(false);

  std::vector<const void*> built, destroyed;
  for (const auto& e : OrkaHostControl::stringLifetimes()) {
    const auto* a = static_cast<const char*>(e.address);
    if (a < low || a > high) continue;  // strings of other objects
    (e.constructed ? built : destroyed).push_back(e.address);
  }
  // Each address in the block must be built exactly once and in block order, and destroyed exactly
  // once in the reverse order.
  EXPECT_EQ(built, expected);
  std::reverse(expected.begin(), expected.end());
  EXPECT_EQ(destroyed, expected);
}

}  // namespace

namespace {

using testing_support::closeLibrary;
using testing_support::librarySymbol;
using testing_support::openLibrary;

TEST(Library, RegistryStoreIsPublishedAtLoadAndWithdrawnAtUnload) {
  // Clears the recorded store calls and the QA report count, so the counts below belong to this
  // load alone.
  OrkaHostControl::reset();
  void* lib = openLibrary(SYSVARS_LIBRARY_PATH);
  ASSERT_NE(lib, nullptr) << lastError();
  void* store = librarySymbol(lib, "gOrkaRegistrySysvarPoll");
  ASSERT_NE(store, nullptr);
  // Loading must hand the host exactly one pointer, the address of the exported store object.
  auto calls = OrkaHostControl::regVarPollCalls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(static_cast<void*>(calls[0]), store);

  // A host reactor left registered at unload is reported to the QA service.
  using AddReactor = void (*)(void*);
  // This is the mangled IOrkaRegVarPoll::addReactor(IOrkaRegVarPollEnv*). The address of a local
  // int serves as a reactor that is never removed.
  auto add = reinterpret_cast<AddReactor>(
      librarySymbol(lib, "_ZN15IOrkaRegVarPoll10addReactorEP18IOrkaRegVarPollEnv"));
  ASSERT_NE(add, nullptr);
  int forgotten = 0;
  add(&forgotten);
  ASSERT_TRUE(closeLibrary(lib, SYSVARS_LIBRARY_PATH));
  calls = OrkaHostControl::regVarPollCalls();
  ASSERT_EQ(calls.size(), 2u);
  // At unload the store is withdrawn by a second call that passes null.
  EXPECT_EQ(calls[1], nullptr);
  EXPECT_EQ(OrkaHostControl::qaReportCount(), 1);

  // Unloading cleanly reports nothing.
  OrkaHostControl::reset();
  lib = openLibrary(SYSVARS_LIBRARY_PATH);
  ASSERT_TRUE(closeLibrary(lib, SYSVARS_LIBRARY_PATH));
  EXPECT_EQ(OrkaHostControl::qaReportCount(), 0);
}

}  // namespace
