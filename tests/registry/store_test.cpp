// The registry store's families: lazy load with default write-back, the set protocol,
// and the OdResBuf forms.
#if !defined(_WIN32)
#include <unistd.h>
#endif

#include <cmath>
#include <cstdio>
#include <cstring>
#include <limits>

#if defined(_WIN32)
#include <windows.h>
#endif

#include "platform/os/Text.h"
#include "registry/RegistryFixture.h"

namespace {

using sysvars::os::kRegBinary;
using sysvars::os::kRegDword;
using sysvars::os::kRegOk;
using sysvars::os::kRegSz;

// Before any read the key holds no GRIPSIZE; the first get returns the default 5 and writes it
// back as a DWORD.
TEST_F(RegistryTest, FirstReadTakesTheDefaultAndWritesItBack) {
  EXPECT_EQ(readRaw(kConfigKey, L"GRIPSIZE").status, sysvars::os::kRegNotFound);
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
  RawValue stored = readRaw(kConfigKey, L"GRIPSIZE");
  EXPECT_EQ(stored.type, kRegDword);
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 5u);

  // Loaded now: a change behind the store's back is not seen until a reinitialisation.
  OdInt32 seven = 7;
  // writeRaw goes past the store, so the cache keeps 5; only InitializePoll drops the cache, after
  // which the stored 7 is read.
  writeRaw(kConfigKey, L"GRIPSIZE", kRegDword, &seven, 4);
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  EXPECT_EQ(poll.get_GRIPSIZE(), 7);
}

// Each kind of variable yields its default on first read: integers, reals, angles, strings, 3D and
// 2D points and colours.
TEST_F(RegistryTest, DefaultsOfEveryKindAsStored) {
  EXPECT_EQ(poll.get_OSMODE(), 4133);
  EXPECT_EQ(poll.get_LWDISPSCALE(), 0.55);
  EXPECT_EQ(poll.get_POLARANG(), 1.5707963267948966);
  EXPECT_EQ(poll.get_BASEFILE(), L"orka.dwt");
  EXPECT_EQ(poll.get_CMDLNTEXT(), L"Command:");
  EXPECT_TRUE(poll.get_SCREENPOS().isEqualTo(OdGePoint3d(640, 480, 0)));
  EXPECT_TRUE(poll.get_WNDSMAIN().isEqualTo(OdGePoint2d(800, 600)));
  EXPECT_EQ(poll.get_COLORX().color(), 0xC2FF0000u);
  EXPECT_EQ(poll.get_APERTURECOLOR().color(), 0xC200FF00u);
  EXPECT_EQ(poll.get_AcisSaveAsMode(), 0);

  // Points are stored as raw doubles: WNDSMAIN takes 16 bytes for x and y and SCREENPOS 24 bytes
  // for three coordinates, while reals are stored as binary.
  RawValue point = readRaw(kConfigKey, L"WNDSMAIN");
  ASSERT_EQ(point.bytes.size(), 16u);  // x then y
  double xy[2];
  std::memcpy(xy, point.bytes.data(), 16);
  EXPECT_EQ(xy[0], 800.0);
  EXPECT_EQ(xy[1], 600.0);
  EXPECT_EQ(readRaw(kConfigKey, L"SCREENPOS").bytes.size(), 24u);
  EXPECT_EQ(readRaw(kConfigKey, L"LWDISPSCALE").type, kRegBinary);
  // "orka.dwt" has 8 characters, so with its NUL it takes 9 OdChar units.
  RawValue text = readRaw(kConfigKey, L"BASEFILE");
  EXPECT_EQ(text.type, kRegSz);
  EXPECT_EQ(text.bytes.size(), 9 * sizeof(OdChar));  // with its NUL
  // A colour is stored as a DWORD that equals its color() value.
  EXPECT_EQ(rawDword(L"COLORX"), 0xC2FF0000u);
  EXPECT_EQ(readRaw(kConfigKey, L"AcisSaveAsMode").status, kRegOk);
}

// A resource string supplied by the host before the first read becomes the CMDLNTEXT default.
TEST_F(RegistryTest, HostSuppliesThePromptText) {
  OrkaHostControl::setResourceString(59999, L"Befehl:");
  EXPECT_EQ(poll.get_CMDLNTEXT(), L"Befehl:");
}

// Screen-size variables scale with dpi over 96 and are rounded half up: at 144 dpi the factor is
// 1.5, so grip goes 5 to 8, pick 3 to 5, aperture 10 to 15, marker 1 to 2, orbit 6 to 9, and the
// window 800x600 to 1200x900.
TEST_F(RegistryTest, ScreenScaledDefaults) {
  struct Case {
    double dpi;
    OdInt32 grip, pick, aperture, marker, orbit;
    double mainX, mainY;
  };
  // A fresh profile per resolution: defaults are taken on first read only.
  int profile = 0;
#if defined(_WIN32)
  // The display decides on Windows; a fresh session runs at 96 pixels per inch.
  const Case all[] = {{96, 5, 3, 10, 1, 6, 800, 600}};
#else
  const Case all[] = {{96, 5, 3, 10, 1, 6, 800, 600}, {144, 8, 5, 15, 2, 9, 1200, 900}};
#endif
  for (const Case& c : all) {
    sysvars::setScreenDpi(c.dpi, c.dpi);
    // A new numbered profile name for each case makes the next reads first reads again, so
    // defaults are taken at the new dpi.
    IOrkaRegVarPoll::InitializePoll(OdString(kProfile) + OdString().format(L"%d", ++profile));
    EXPECT_EQ(poll.get_GRIPSIZE(), c.grip) << c.dpi;
    EXPECT_EQ(poll.get_PICKBOX(), c.pick) << c.dpi;
    EXPECT_EQ(poll.get_APERTURE(), c.aperture) << c.dpi;
    EXPECT_EQ(poll.get_OSNAPMARKER(), c.marker) << c.dpi;  // 2 is kept although its range is 0..1
    EXPECT_EQ(poll.get_3DORBITCTRSPHERESIZE(), c.orbit) << c.dpi;
    // The first byte of the stored DWORD equals the scaled default, so the written-back value is
    // the scaled one.
    EXPECT_EQ(readRaw(poll.profileKey(), L"GRIPSIZE").bytes[0], c.grip);
    EXPECT_TRUE(poll.get_WNDSMAIN().isEqualTo(OdGePoint2d(c.mainX, c.mainY))) << c.dpi;
  }
#if !defined(_WIN32)
  // 120 and 72 average to 96, so the scale factor is 1 and GRIPSIZE keeps 5.
  sysvars::setScreenDpi(120, 72);  // the mean of both directions counts
  IOrkaRegVarPoll::InitializePoll(L"Software\\Orka\\Profiles\\Mean");
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
#endif
  // A set is range-checked although a scaled default is not, so a set of 2 throws.
  EXPECT_THROW(poll.set_OSNAPMARKER(2), OdError_InvalidSysvarValue);
}

// Stored values are taken by their byte size: a 4-byte binary PICKBOX is read as 9, while an
// 8-byte GRIPSIZE and a 4-byte LWDISPSCALE are passed over for their defaults.
TEST_F(RegistryTest, StoredValuesAreReadBySizeNotType) {
  OdInt32 nine = 9;
  writeRaw(kConfigKey, L"PICKBOX", kRegBinary, &nine, 4);  // type is not checked
  double wrong = 1.0;
  writeRaw(kConfigKey, L"GRIPSIZE", kRegBinary, &wrong, 8);    // too large for a DWORD
  writeRaw(kConfigKey, L"LWDISPSCALE", kRegBinary, &nine, 4);  // too short for a double
  EXPECT_EQ(poll.get_PICKBOX(), 9);
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
  EXPECT_EQ(readRaw(kConfigKey, L"GRIPSIZE").bytes.size(), 4u);  // the default replaced it
  EXPECT_EQ(poll.get_LWDISPSCALE(), 0.55);
}

// The lengths run past 2048 up to the longest allowed; InitializePoll after each write makes the
// get read the registry, and the unchanged byte count shows the read rewrote nothing.
TEST_F(RegistryTest, StringsUpToTheValueLimitSurviveAndEndAtTheirFirstNul) {
  // The limit is in stored bytes: UTF-16 with its NUL, so 524,287 characters.
  const std::size_t longest = sysvars::os::kLargestValue / 2 - 1;
  for (std::size_t length : {std::size_t(2048), std::size_t(2049), std::size_t(40000), longest}) {
    std::wstring path(length, L'p');
    writeRaw(kConfigKey, L"SRCHPATH", kRegSz, path.c_str(),
             static_cast<OdUInt32>((length + 1) * sizeof(OdChar)));
    IOrkaRegVarPoll::InitializePoll(kProfile);
    EXPECT_EQ(poll.get_SRCHPATH().getLength(), static_cast<int>(length));
    EXPECT_EQ(readRaw(kConfigKey, L"SRCHPATH").bytes.size(), (length + 1) * sizeof(OdChar))
        << "a long value must not be overwritten";
  }
  // sizeof(cut) takes both words and the final NUL, yet the value read ends at the first NUL.
  const OdChar cut[] = L"first\0second";
  writeRaw(kConfigKey, L"SAVEFILE", kRegSz, cut, sizeof(cut));
  EXPECT_EQ(poll.get_SAVEFILE(), L"first");

  // The wide path holds a Latin letter, a CJK character and a character beyond the BMP, and must
  // survive a write, a cache reset and a read unchanged.
  const std::wstring wide = L"C:\\Zeichnungen\\\u00e4\u4e2d\U0001F600";
  poll.set_DRAWINGPATH(wide);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  EXPECT_EQ(poll.get_DRAWINGPATH().str(), wide);
}

// SRCHPATH is first filled to the limit; each larger set must throw with 1048576, the byte limit,
// in its message, leaving the cached value, the stored bytes and the announcements untouched.
TEST_F(RegistryTest, TextAboveTheValueLimitIsRefusedWithTheLimit) {
  RecordingEnv env;
  addEnv(&env);
  const std::size_t longest = sysvars::os::kLargestValue / 2 - 1;
  poll.set_SRCHPATH(std::wstring(longest, L'p'));
  env.changed.clear();
  struct Case {
    const char* what;
    std::wstring text;
  };
  // Beyond the BMP, longest/2+1 is 262,144 characters, or 524,288 UTF-16 units; with the NUL that
  // is 1,048,578 bytes, two over the limit, although the wchar_t count is below longest.
  const Case cases[] = {
    {"one character too many", std::wstring(longest + 1, L'q')},
#if !defined(_WIN32)
    // Each of these is one wchar_t here but two UTF-16 units stored.
    {"characters beyond the BMP", std::wstring(longest / 2 + 1, L'\U0001F600')},
#endif
  };
  for (const Case& c : cases) {
    try {
      poll.set_SRCHPATH(c.text);
      ADD_FAILURE() << c.what << ": accepted";
    } catch (const OdError& e) {
      EXPECT_NE(e.description().str().find(L"1048576"), std::wstring::npos)
          << c.what << ": " << sysvars::os::toUtf8(e.description().str());
    }
    EXPECT_EQ(poll.get_SRCHPATH().getLength(), static_cast<int>(longest)) << c.what;
    EXPECT_EQ(readRaw(kConfigKey, L"SRCHPATH").bytes.size(), (longest + 1) * sizeof(OdChar))
        << c.what;
    EXPECT_TRUE(env.changed.empty()) << c.what;
  }
#if !defined(_WIN32)
  // One character fewer fits, is accepted and is announced once.
  poll.set_SRCHPATH(std::wstring(longest / 2, L'\U0001F600'));  // 1,048,574 bytes stored
  EXPECT_EQ(env.changed.size(), 1u);
#endif
}

// Each out-of-range set throws with the variable's bounds, which expectOutOfRange checks; the
// reactor is asked once but told of no change, and GRIPSIZE stays 5 in both the cache and the
// registry.
TEST_F(RegistryTest, OutOfRangeIsRefusedWithTheBoundsAndChangesNothing) {
  RecordingEnv env;
  addEnv(&env);
  struct Case {
    void (*set)(COrkaRegVarPoll&);
    const OdChar* name;
    int min, max;
  };
  const Case cases[] = {
      {[](COrkaRegVarPoll& p) { p.set_GRIPSIZE(0); }, L"GRIPSIZE", 1, 255},
      {[](COrkaRegVarPoll& p) { p.set_GRIPSIZE(256); }, L"GRIPSIZE", 1, 255},
      {[](COrkaRegVarPoll& p) { p.set_UITHEME(12); }, L"UITHEME", 0, 11},
      {[](COrkaRegVarPoll& p) { p.set_QAFLAGS(-1); }, L"QAFLAGS", 0, 2147483647},
      {[](COrkaRegVarPoll& p) { p.set_LAYLOCKFADECTL(91); }, L"LAYLOCKFADECTL", -90, 90},
  };
  for (const Case& c : cases) {
    env.asked.clear();
    env.changed.clear();
    expectOutOfRange([&] { c.set(poll); }, c.name, c.min, c.max);
    EXPECT_EQ(env.asked.size(), 1u) << "reactors are asked before the range check";
    EXPECT_TRUE(env.changed.empty());
  }
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 5u);

  // Reals are range-checked the same way, and NaN is refused as well, leaving LWDISPSCALE at 0.55.
  expectOutOfRange([&] { poll.set_LWDISPSCALE(1.5); }, L"LWDISPSCALE", 0.1, 1.0);
  EXPECT_THROW(poll.set_LWDISPSCALE(std::nan("")), OdError_InvalidSysvarValue);
  EXPECT_EQ(poll.get_LWDISPSCALE(), 0.55);
}

TEST_F(RegistryTest, AcceptedSetsAreStoredWrittenAndAnnouncedOnce) {
  RecordingEnv env;
  addEnv(&env);
  // OSMODE takes the whole signed 32-bit range; the stored DWORD keeps the same bits, so -1 is
  // stored as 0xFFFFFFFF.
  for (OdInt32 v : {std::numeric_limits<OdInt32>::min(), -1, 0, 4133, 0x7FFFFFFF}) {
    poll.set_OSMODE(v);
    EXPECT_EQ(poll.get_OSMODE(), v);
    EXPECT_EQ(rawDword(L"OSMODE"), static_cast<OdUInt32>(v));
  }
  env.changed.clear();
  poll.set_MTEXTZOOM(100.0);  // above the type dictionary's 50, within the store's 5000
  EXPECT_EQ(poll.get_MTEXTZOOM(), 100.0);

  OdCmColor red;
  red.setRGB(255, 0, 0);
  // Red set through setRGB(255,0,0) is stored as 0xC2FF0000, the same form as the COLORX default;
  // after the clear, only these two sets are announced, once each.
  poll.set_BKGCOLOR(red);
  EXPECT_EQ(rawDword(L"BKGCOLOR"), 0xC2FF0000u);
  EXPECT_EQ(env.changed, (std::vector<std::wstring>{L"MTEXTZOOM", L"BKGCOLOR"}));

  // 40000 is above the signed 16-bit range, yet it is stored whole as a DWORD.
  poll.set_CACHEMAXTOTALSIZE(40000);
  EXPECT_EQ(rawDword(L"CACHEMAXTOTALSIZE"), 40000u);
}

// The gets load each value first, so each set below is compared with the cache: reals and point
// coordinates within 1e-10 of it count as unchanged, and unchanged sets are neither asked about
// nor announced.
TEST_F(RegistryTest, UnchangedValuesCostNothing) {
  RecordingEnv env;
  poll.get_GRIPSIZE();
  poll.get_LWDISPSCALE();
  poll.get_BASEFILE();
  poll.get_SCREENPOS();
  addEnv(&env);
  poll.set_GRIPSIZE(5);
  poll.set_LWDISPSCALE(0.55 + 5e-11);
  poll.set_BASEFILE(L"orka.dwt");
  poll.set_SCREENPOS(OdGePoint3d(640, 480, 1e-11));
  EXPECT_TRUE(env.asked.empty());
  EXPECT_TRUE(env.changed.empty());
  poll.set_BASEFILE(L"ORKA.DWT");  // strings compare case-sensitively
  EXPECT_EQ(env.changed.size(), 1u);

  // Beyond 1e-10 a real is a change: asked, written and announced once.
  env.asked.clear();
  env.changed.clear();
  // A difference of 1e-8 is over the threshold; the stored double equals the value given, exactly.
  poll.set_LWDISPSCALE(0.55 + 1e-8);
  EXPECT_EQ(env.asked, std::vector<std::wstring>{L"LWDISPSCALE"});
  EXPECT_EQ(env.changed, std::vector<std::wstring>{L"LWDISPSCALE"});
  double stored = 0;
  RawValue raw = readRaw(kConfigKey, L"LWDISPSCALE");
  ASSERT_EQ(raw.bytes.size(), 8u);
  std::memcpy(&stored, raw.bytes.data(), 8);
  EXPECT_EQ(stored, 0.55 + 1e-8);
}

#if defined(_WIN32)
// Another writer: a handle of its own, past the store.
void writeElsewhere(const OdChar* name, DWORD value) {
  // The helper writes with a handle of its own, past the store's cache; when the open fails the
  // ASSERT returns from the helper.
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kConfigKey, 0, KEY_SET_VALUE, &key), ERROR_SUCCESS);
  RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4);
  RegCloseKey(key);
}

// regValueWrites counts registry value writes, so five sets equal to the cache must leave it
// unchanged.
TEST_F(RegistryTest, UnchangedSetWritesNothingUnlessAnotherWriterChangedTheProfile) {
  using sysvars::os::regValueWrites;
  poll.set_GRIPSIZE(7);  // the profile's key is made by this set
  unsigned long writes = regValueWrites();
  for (int i = 0; i < 5; ++i) poll.set_GRIPSIZE(7);
  EXPECT_EQ(regValueWrites(), writes) << "an unchanged set wrote";

  writeElsewhere(L"GRIPSIZE", 9);
  poll.set_GRIPSIZE(7);  // equal to what this process holds, not to what the key holds
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 7u);
  // After the one write that puts 7 back over the other writer's 9, a further equal set writes
  // nothing.
  poll.set_GRIPSIZE(7);
  EXPECT_EQ(regValueWrites(), writes + 1) << "one write, once the change was taken in";

  // The profile deleted by another writer: the next set makes it again.
  ASSERT_EQ(RegDeleteTreeW(HKEY_CURRENT_USER, kProfile), ERROR_SUCCESS);
  // After the whole profile tree is deleted, the next set makes the key again and writes 7; once 8
  // is stored, an equal set writes nothing.
  poll.set_GRIPSIZE(7);
  EXPECT_EQ(rawDword(L"GRIPSIZE"), 7u);
  poll.set_GRIPSIZE(8);
  writes = regValueWrites();
  poll.set_GRIPSIZE(8);
  EXPECT_EQ(regValueWrites(), writes);
}
#endif

// Each case passes a buffer of a given code, or none, and checks the code handed back and whether
// the same object was filled in place or replaced; for example, GRIPSIZE into a 5001 buffer comes
// back as a new 5003 buffer.
TEST_F(RegistryTest, ResultBufferForms) {
  struct Case {
    const char* what;
    void (COrkaRegVarPoll::*get)(OdResBufPtr&);
    int given;     // code of the caller's buffer, 0 for none
    int returned;  // code handed out
    bool sameObject;
  };
  const Case cases[] = {
      {"on/off into null", &COrkaRegVarPoll::getResBuf_GRIPSIZE, 0, 5003, false},
      {"on/off into bool", &COrkaRegVarPoll::getResBuf_GRIPSIZE, 290, 290, true},
      {"on/off into int16", &COrkaRegVarPoll::getResBuf_GRIPSIZE, 5003, 5003, true},
      {"on/off into real", &COrkaRegVarPoll::getResBuf_GRIPSIZE, 5001, 5003, false},
      {"short into bool", &COrkaRegVarPoll::getResBuf_BALLOONSOUND, 290, 5003, false},
      {"long into int16", &COrkaRegVarPoll::getResBuf_OSMODE, 5003, 5010, false},
      {"angle into orient", &COrkaRegVarPoll::getResBuf_POLARANG, 5008, 5008, true},
      {"angle into null", &COrkaRegVarPoll::getResBuf_POLARANG, 0, 5004, false},
      {"real into angle", &COrkaRegVarPoll::getResBuf_XREFANGLE, 5004, 5001, false},
      {"string", &COrkaRegVarPoll::getResBuf_BASEFILE, 5005, 5005, true},
      {"2D point", &COrkaRegVarPoll::getResBuf_WNDSMAIN, 5009, 5002, false},
      {"3D point", &COrkaRegVarPoll::getResBuf_SCREENPOS, 0, 5009, false},
      {"colour", &COrkaRegVarPoll::getResBuf_COLORX, 5011, 5011, true},
  };
  COrkaRegVarPoll* store = &gOrkaRegistrySysvarPoll;
  for (const Case& c : cases) {
    OdResBufPtr rb = c.given ? OdResBuf::newRb(c.given) : OdResBufPtr();
    OdResBuf* before = rb.get();
    (store->*c.get)(rb);
    ASSERT_FALSE(rb.isNull()) << c.what;
    EXPECT_EQ(rb->restype(), c.returned) << c.what;
    EXPECT_EQ(rb.get() == before, c.sameObject) << c.what;
  }
  // GRIPSIZE's value 5 put into a 290 buffer reads as true.
  OdResBufPtr flag = OdResBuf::newRb(290);
  poll.getResBuf_GRIPSIZE(flag);
  EXPECT_TRUE(flag->getBool());

  poll.set_CACHEMAXTOTALSIZE(40000);
  OdResBufPtr cut;
  poll.getResBuf_CACHEMAXTOTALSIZE(cut);
  // 40000 does not fit in 16 bits and wraps: 40000 - 65536 = -25536.
  EXPECT_EQ(cut->getInt16(), -25536);  // handed out as 16 bits
  try {
    // Setting the wrapped value back is refused with bounds 0..65535, so the 16-bit form does not
    // round-trip.
    poll.setResBuf_CACHEMAXTOTALSIZE(makeInt(5003, -25536).get());
    ADD_FAILURE() << "accepted";
  } catch (const OdError_InvalidSysvarValue& e) {
    EXPECT_EQ(e.limminInt(), 0);
    EXPECT_EQ(e.limmaxInt(), 65535);
  }
}

// A result-buffer setter ignores, without throwing, a null buffer or one whose code it does not
// take: OSMODE keeps 4133 after a 5003 buffer and after null.
TEST_F(RegistryTest, ResultBufferSettersTakeOnlyTheirCodes) {
  RecordingEnv env;
  addEnv(&env);
  poll.setResBuf_OSMODE(makeInt(5003, 7).get());  // a long takes 5010 only
  poll.setResBuf_OSMODE(nullptr);
  EXPECT_EQ(poll.get_OSMODE(), 4133);
  poll.setResBuf_OSMODE(makeInt(5010, -5).get());
  EXPECT_EQ(poll.get_OSMODE(), -5);

  poll.setResBuf_ATTDIA(makeInt(290, 1).get());
  EXPECT_EQ(poll.get_ATTDIA(), 1);
  poll.setResBuf_BALLOONSOUND(makeInt(290, 0).get());  // 5003 only
  EXPECT_EQ(poll.get_BALLOONSOUND(), 1);
  // A 5003 buffer holding -32768 is read sign-extended, so PSQUALITY becomes -32768.
  poll.setResBuf_PSQUALITY(makeInt(5003, -32768).get());  // sign-extended
  EXPECT_EQ(poll.get_PSQUALITY(), -32768);

  // XREFANGLE ignores 5004 and takes 5001; UCSAXISANG ignores 5001, keeping its 90, and takes
  // 5008.
  poll.setResBuf_XREFANGLE(makeDouble(5004, 1.0).get());
  EXPECT_EQ(poll.get_XREFANGLE(), 0.0);
  poll.setResBuf_XREFANGLE(makeDouble(5001, 1.0).get());
  EXPECT_EQ(poll.get_XREFANGLE(), 1.0);
  poll.setResBuf_UCSAXISANG(makeDouble(5001, 45.0).get());
  EXPECT_EQ(poll.get_UCSAXISANG(), 90.0);
  poll.setResBuf_UCSAXISANG(makeDouble(5008, 45.0).get());
  EXPECT_EQ(poll.get_UCSAXISANG(), 45.0);

  OdResBufPtr text = OdResBuf::newRb(5005);
  text->setString(L"acad.dwt");
  poll.setResBuf_BASEFILE(text.get());
  EXPECT_EQ(poll.get_BASEFILE(), L"acad.dwt");
  // A string buffer given to a colour setter is ignored, so COLORX keeps its default.
  poll.setResBuf_COLORX(text.get());
  EXPECT_EQ(poll.get_COLORX().color(), 0xC2FF0000u);
  // Only accepted sets are announced; BALLOONSOUND and COLORX are missing from the list because
  // their buffers were ignored.
  EXPECT_EQ(env.changed, (std::vector<std::wstring>{L"OSMODE", L"ATTDIA", L"PSQUALITY",
                                                    L"XREFANGLE", L"UCSAXISANG", L"BASEFILE"}));
}

#if !defined(_WIN32)
// The hive cannot be made under /proc, so the first read returns the default without writing,
// while the set still changes the cache, adds to the failed-write count and is announced.
TEST_F(RegistryTest, KeyThatCannotBeOpenedFallsBackAndStillAnnounces) {
  // A key path the hive cannot hold: the read takes the default without writing, a set
  // keeps the value in the cache, counts the failed save and is announced.
  sysvars::setHivePath("/proc/sysvars-no-such-folder/hive.sqlite3");
  IOrkaRegVarPoll::InitializePoll(kProfile);
  RecordingEnv env;
  addEnv(&env);
  const unsigned long failed = sysvars::os::regFailedWrites();
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
  poll.set_GRIPSIZE(9);
  EXPECT_EQ(poll.get_GRIPSIZE(), 9);
  EXPECT_EQ(env.changed.size(), 1u);
  EXPECT_GT(sysvars::os::regFailedWrites(), failed);
  EXPECT_FALSE(sysvars::hiveStatus().open);
}

// A file named as the hive that is no database at all is refused and kept when the host
// asks for that (a path its user gave); by default it is moved aside for a fresh hive.
TEST_F(RegistryTest, AFileThatIsNoDatabaseIsRefusedWhenAskedAndMovedAsideOtherwise) {
  // The process id in the file name keeps separate runs from using the same file.
  const std::string notes = "/tmp/sysvars-notes-" + std::to_string(::getpid()) + ".txt";
  const std::string text = "buy milk\n";
  std::FILE* f = std::fopen(notes.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
  // content returns at most 64 bytes of the file, or "(gone)" once the file has been moved away.
  const auto content = [&] {
    std::string out(64, '\0');
    std::FILE* in = std::fopen(notes.c_str(), "rb");
    if (!in) return std::string("(gone)");
    out.resize(std::fread(&out[0], 1, out.size(), in));
    std::fclose(in);
    return out;
  };

  // With kRefuse the text file is not opened as a hive: reads fall back to defaults, writes fail,
  // the status names the file, and its bytes stay as they were.
  sysvars::setHivePath(notes, sysvars::OtherFile::kRefuse);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  const unsigned long failed = sysvars::os::regFailedWrites();
  EXPECT_EQ(poll.get_GRIPSIZE(), 5);
  poll.set_GRIPSIZE(9);
  EXPECT_GT(sysvars::os::regFailedWrites(), failed);
  sysvars::HiveStatus status = sysvars::hiveStatus();
  EXPECT_FALSE(status.open);
  EXPECT_TRUE(status.refused);
  EXPECT_FALSE(status.movedAside);
  EXPECT_EQ(status.lastError, notes + " is not a hive (not a SQLite database); left as it is");
  EXPECT_EQ(content(), text);

  // Under the default policy the same file is moved to movedTo, a fresh hive opens there, and the
  // moved file still exists.
  sysvars::setHivePath(notes);
  IOrkaRegVarPoll::InitializePoll(kProfile);
  poll.set_GRIPSIZE(9);
  status = sysvars::hiveStatus();
  EXPECT_TRUE(status.open);
  EXPECT_FALSE(status.refused);
  ASSERT_TRUE(status.movedAside);
  std::FILE* aside = std::fopen(status.movedTo.c_str(), "rb");
  ASSERT_NE(aside, nullptr);
  std::fclose(aside);
  // The hive is switched to memory before the files are removed, and the -wal and -shm files that
  // SQLite can leave beside a database are removed as well.
  sysvars::setHivePath(":memory:");
  std::remove(status.movedTo.c_str());
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((notes + suffix).c_str());
}
#endif

}  // namespace
