// The session stores as a host uses them: only the public headers and what the shared
// library exports.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <memory>
#include <string>

#include "drawing/Drawing.h"
#include "host/HostControl.h"
#include "host/OrkaDatabase.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/SessionVarPoll.h"

#if defined(_WIN32)
#include <windows.h>
// The Windows runtime names the pipe functions with a leading underscore, so the test below can
// call popen and pclose on both systems.
#define popen _popen
#define pclose _pclose
#else
#include <unistd.h>
#endif

namespace {

// Environment for one store: it passes the mode macro and the affinity mask through unchanged and
// answers every real read with 2460000.5 and every integer read with 1. The test sees that real as
// TDCREATE. It counts change notifications.
class HostEnv : public IOrkaSessionVarEnv {
 public:
  int changes = 0;
  OdString adjustModeMacro(OdDbDatabase*, const OdString& value) override { return value; }
  double applyCurrentAffinityMask(OdDbDatabase*, const double& value) override { return value; }
  double getRealValue(OdDbDatabase*, const OdString&) override { return 2460000.5; }
  OdInt32 getIntValue(OdDbDatabase*, const OdString&) override { return 1; }
  void onSysvarWillChange(OdDbDatabase*, const OdString&) override {}
  // Only the notification after a change is counted, so one accepted set gives exactly one.
  void onSysvarChanged(OdDbDatabase*, const OdString&) override { ++changes; }
};

// Maps each drawing to the store the host made for it. A drawing not in the map gets nullptr, and
// its reads then come from the default store, as the last check of the test shows.
class HostGlobalEnv : public IOrkaSessionVarGlobalEnv {
 public:
  std::map<OdDbDatabase*, IOrkaSessionVarPoll*> stores;
  IOrkaSessionVarPoll* getSessionVarPoll(OdDbDatabase* database) override {
    auto it = stores.find(database);
    return it == stores.end() ? nullptr : it->second;
  }
};

class HostSession : public ::testing::Test {
 protected:
  void SetUp() override {
    OrkaHostControl::reset();
    odrxInitialize();
    InitializeSystemVariables();
  }
  // The global environment and the default store are released before the system variables and the
  // runtime are torn down. The default store holds a reference to its drawing, so detaching it
  // first lets that drawing go while the runtime still exists.
  void TearDown() override {
    IOrkaSessionVarPoll::setGlobalEnv(nullptr);
    IOrkaSessionVarPoll::InitializeDefaultPoll(nullptr, nullptr);
    UninitSystemVariables();
    odrxUninitialize();
  }
  // Reads go through the getter registered under ODDB_SYSVARDICT, as the drawing library itself
  // reads a variable, not through a store directly.
  static OdResBufPtr get(OdDbDatabase* db, const OdChar* name) {
    OdRxDictionaryPtr sysvars = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
    OdSysVarInfoPtr info = sysvars->getAt(name);
    return info->m_getter(db);
  }
  // Every value is written as a 16-bit integer result buffer. The setter may throw, as DIMFIT does
  // for 6.
  static void set(OdDbDatabase* db, const OdChar* name, int value) {
    OdRxDictionaryPtr sysvars = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
    OdSysVarInfoPtr info = sysvars->getAt(name);
    OdResBufPtr rb = OdResBuf::newRb(OdResBufCode::kRtInt16);
    rb->setInt16(static_cast<OdInt16>(value));
    info->m_setter(db, rb.get());
  }
};

TEST_F(HostSession, StoresPerDrawingThroughTheExportedInterface) {
  HostEnv defaultEnv, envA;
  HostGlobalEnv global;
  OrkaDbDatabasePtr a = OrkaDbDatabase::createObject();
  OrkaDbDatabasePtr other = OrkaDbDatabase::createObject();
  IOrkaSessionVarPoll::setGlobalEnv(&global);
  // The default store is bound to a different drawing. It serves every database that the host
  // mapping does not name.
  IOrkaSessionVarPoll::InitializeDefaultPoll(other, &defaultEnv);
  IOrkaSessionVarPoll* storeA = IOrkaSessionVarPoll::createSessionVarPoll();
  storeA->initializeForDatabase(a, &envA);
  global.stores[a.get()] = storeA;

  set(a.get(), L"DIMFIT", 5);
  EXPECT_EQ(get(a.get(), L"DIMFIT")->getInt16(), 5);
  // The set on a went to storeA only, so the other drawing still reads the default 3.
  EXPECT_EQ(get(other.get(), L"DIMFIT")->getInt16(), 3);
  EXPECT_EQ(envA.changes, 1);
  EXPECT_THROW(set(a.get(), L"DIMFIT", 6), OdError_InvalidSysvarValue);
  EXPECT_EQ(get(a.get(), L"TDCREATE")->getDouble(), 2460000.5);

  global.stores.erase(a.get());
  // One reference is the test's own pointer and the other is held by storeA.
  EXPECT_EQ(a->numRefs(), 2);
  delete storeA;  // the host owns its stores and deletes them through the interface
  EXPECT_EQ(a->numRefs(), 1);
  // With its store removed from the mapping and deleted, a falls back to the default store, which
  // still holds 3.
  EXPECT_EQ(get(a.get(), L"DIMFIT")->getInt16(), 3);
}

// The probe stands beside this program (its libraries are found there on either system).
std::string probePath() {
#if defined(_WIN32)
  char self[4096] = {};
  GetModuleFileNameA(nullptr, self, sizeof self);
  std::string path = self;
  // If the path has no separator, find_last_of gives npos and npos + 1 wraps to 0, so the folder
  // part is empty.
  return path.substr(0, path.find_last_of("\\/") + 1) + "orka.exe";
#else
  char self[4096] = {};
  // readlink does not add a terminator, so the byte count n sets the string length. On failure n
  // is -1 and the path is empty.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<std::size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "orka";
#endif
}

// A process whose executable is named as the host's reports the folder it runs from.
TEST_F(HostSession, ExecutableFolderOfTheHost) {
  const std::string path = probePath();
  // The path is quoted so that a folder with spaces still runs as one command.
  std::FILE* probe = popen(("\"" + path + "\"").c_str(), "r");
  ASSERT_NE(probe, nullptr);
  char line[4096] = {};
  // If the probe writes nothing, the failure message names the path that was tried.
  ASSERT_NE(std::fgets(line, sizeof line, probe), nullptr) << path;
  EXPECT_EQ(pclose(probe), 0);
  std::string reported = line;
  // Both CR and LF are stripped, so a Windows line ending compares the same as a Unix one.
  while (!reported.empty() && (reported.back() == '\n' || reported.back() == '\r'))
    reported.pop_back();
  // The expected folder keeps its trailing separator, e.g. "/opt/bin/orka" gives "/opt/bin/".
  EXPECT_EQ(reported, path.substr(0, path.find_last_of("\\/") + 1));
}

}  // namespace
