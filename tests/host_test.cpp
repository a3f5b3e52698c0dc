// The host stand-in's contract and control surface.
#include "host/HostControl.h"
#include "host/OrkaCommon.h"
#include "host/OrkaUtils.h"
#include "host/RkString.h"
#include "support/DynamicLibrary.h"
#include "support/Fixtures.h"

namespace {

class HostTest : public ::testing::Test {
 protected:
  // Resets every host control setting before each test, so values one test sets do not leak into
  // the next.
  void SetUp() override { OrkaHostControl::reset(); }
};

TEST_F(HostTest, SwallowSwitchCountsOnce) {
  // Reading the state also resets it, so one switch-on reads true exactly once.
  EXPECT_FALSE(OrkaSharedGlobals::GetRegSysvarReactorStateAndReset());
  OrkaHostControl::setSwallowNextAnnouncement(true);
  EXPECT_TRUE(OrkaSharedGlobals::GetRegSysvarReactorStateAndReset());
  EXPECT_FALSE(OrkaSharedGlobals::GetRegSysvarReactorStateAndReset());
}

TEST_F(HostTest, SharedValues) {
  OrkaHostControl::setAffinityMasks(15, 3, 1);
  EXPECT_EQ(OrkaSharedGlobals::GetSYSTEMAFFINITYMASK(), 15);
  EXPECT_EQ(OrkaSharedGlobals::GetINITIALAFFINITYMASK(), 3);
  EXPECT_EQ(OrkaSharedGlobals::GetCURRENTAFFINITYMASK(), 1);
  OrkaHostControl::set64BitOS(false);
  EXPECT_FALSE(Is64BitOS());

  // Without a registered resource string the given default comes back; once 59999 is registered,
  // its text wins.
  EXPECT_EQ(OrkaLoadResourceString(59999, L"Command:"), L"Command:");
  OrkaHostControl::setResourceString(59999, L"Befehl:");
  EXPECT_EQ(OrkaLoadResourceString(59999, L"Command:"), L"Befehl:");

  // The pointer is only recorded and compared, never called, so the fixture's own address serves
  // as a distinct value.
  auto* poll = reinterpret_cast<IOrkaRegVarPollBase*>(this);
  OrkaSetSytemSharedGlobals::SetRegVarPollRT(poll);
  OrkaSetSytemSharedGlobals::SetRegVarPollRT(nullptr);
  auto calls = OrkaHostControl::regVarPollCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0], poll);
  EXPECT_EQ(calls[1], nullptr);
}

TEST_F(HostTest, QualityAssuranceReports) {
  ASSERT_NE(getQASystemService(), nullptr);
  // Each report raises the host's count by one, and disabling the service makes the getter return
  // null.
  getQASystemService()->reportRegVarPollReactorsLeft();
  EXPECT_EQ(OrkaHostControl::qaReportCount(), 1);
  OrkaHostControl::setQAServiceEnabled(false);
  EXPECT_EQ(getQASystemService(), nullptr);
}

TEST_F(HostTest, InterfaceRegistry) {
  // After reset the interfaces are off, and a getter given the resulting null registry returns
  // null.
  EXPECT_EQ(getOrkaInterfaces(), nullptr);
  EXPECT_EQ(getSysvarManagerInterface(getOrkaInterfaces()), nullptr);
  OrkaHostControl::setInterfacesAvailable(true);
  ASSERT_NE(getOrkaInterfaces(), nullptr);
  EXPECT_EQ(getIOManagerInterface(getOrkaInterfaces()), nullptr);  // on, but none set

  struct Main : IOrkaMainInternal {
    int activateWorkspace(const OdString& name) override { return name == L"Drafting"; }
  } main;
  OrkaHostControl::setMainInternal(&main);
  ASSERT_EQ(getMainInternalInterface(getOrkaInterfaces()), &main);
  EXPECT_EQ(getMainInternalInterface(getOrkaInterfaces())->activateWorkspace(L"Drafting"), 1);
}

TEST_F(HostTest, StringsAreOnePointerWideAndConstantsReadInPlace) {
  // Both string types must be exactly one pointer wide.
  EXPECT_EQ(sizeof(RkString), sizeof(void*));
  EXPECT_EQ(sizeof(RkConstString), sizeof(void*));

  RkString a(L"GRIPSIZE");
  RkString b = a;
  RkString c = std::move(a);
  EXPECT_EQ(OdString(b), L"GRIPSIZE");
  EXPECT_EQ(OdString(c), L"GRIPSIZE");
  EXPECT_TRUE(a.isEmpty());  // NOLINT(bugprone-use-after-move): moved-from is empty
  EXPECT_EQ(RkString().getLength(), 0);

  static const OdChar wide[] = L"ORTHOMODE";
  static const char narrow[] = "ORTHOMODE";
  // The constant string reads this record in place: c_str returns the record's own wide buffer,
  // and the length comes from the record's 9.
  OdStringData record{1, 9, 0, wide, narrow};
  RkConstString k(&record);
  EXPECT_EQ(k.c_str(), wide);  // not copied
  EXPECT_EQ(k.getLength(), 9);
  EXPECT_EQ(OdString(k), L"ORTHOMODE");
}

TEST_F(HostTest, StringLifetimesAreRecordedOnRequest) {
  // Recording is on only around the block, so just the construction and destruction of s are
  // logged, in that order.
  OrkaHostControl::recordStringLifetimes(true);
  const void* address = nullptr;
  {
    RkString s(L"x");
    address = &s;
  }
  OrkaHostControl::recordStringLifetimes(false);
  auto events = OrkaHostControl::stringLifetimes();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_TRUE(events[0].constructed);
  EXPECT_FALSE(events[1].constructed);
  EXPECT_EQ(events[1].address, address);
}

TEST_F(HostTest, ModuleVersionFromTheLoadedFileName) {
  void* raster = testing_support::openLibrary(SYSVARS_TEST_RASTER_PATH);
  ASSERT_NE(raster, nullptr) << testing_support::lastError();
  sVersionInfo info;
  ASSERT_NE(OrkaUtilFileInfo::GetModuleVersion(raster, info), 0);
  // The version comes back packed two parts to a word: 5.2 in the high word and 7.1 in the low
  // one.
  EXPECT_EQ(info.dwFileVersionMS, 0x00050002u);
  EXPECT_EQ(info.dwFileVersionLS, 0x00070001u);
  EXPECT_TRUE(info.sCompanyName.isEmpty());
  testing_support::closeLibrary(raster, SYSVARS_TEST_RASTER_PATH);

  void* unversioned = testing_support::openLibrary(SYSVARS_TEST_HOST_PATH);
  ASSERT_NE(unversioned, nullptr);
  sVersionInfo none;
  // A library without a version, and a null handle, both give 0.
  EXPECT_EQ(OrkaUtilFileInfo::GetModuleVersion(unversioned, none), 0);
  EXPECT_EQ(OrkaUtilFileInfo::GetModuleVersion(nullptr, none), 0);
  testing_support::closeLibrary(unversioned, SYSVARS_TEST_HOST_PATH);
}

}  // namespace
