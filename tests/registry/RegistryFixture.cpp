/*
 * Holds helpers that read and write raw registry values through the sysvars::os calls, together
 * with the setup and teardown of the registry fixture. SetUp picks a hive and sets its path and
 * the screen DPI before InitializeSystemVariables and InitializePoll, so the store starts on that
 * hive. TearDown removes every reactor added through addEnv and clears the reactor table before
 * UninitSystemVariables. It then points the store back at memory and deletes the hive files both
 * at the path the store reports and at the path SetUp chose.
 */
#include "registry/RegistryFixture.h"

#if defined(_WIN32)
#include <process.h>
#include <windows.h>
// On Windows, getpid is mapped to _getpid, so one spelling serves both platforms.
#define getpid _getpid
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

// Queries twice: first with a null buffer to learn the size, then into a buffer of that size. The
// status of the first failing step is returned, with the bytes left empty.
RawValue readRaw(const OdChar* key, const OdChar* name) {
  RawValue v;
  sysvars::os::RegKey k = nullptr;
  v.status = sysvars::os::regCreateKey(key, &k);
  if (v.status != sysvars::os::kRegOk) return v;
  OdUInt32 size = 0;
  v.status = sysvars::os::regQueryValue(k, name, &v.type, nullptr, &size);
  if (v.status == sysvars::os::kRegOk) {
    v.bytes.resize(size);
    v.status = sysvars::os::regQueryValue(k, name, &v.type, v.bytes.data(), &size);
  }
  sysvars::os::regCloseKey(k);
  return v;
}

void writeRaw(const OdChar* key, const OdChar* name, OdUInt32 type, const void* data,
              OdUInt32 size) {
  sysvars::os::RegKey k = nullptr;
  ASSERT_EQ(sysvars::os::regCreateKey(key, &k), sysvars::os::kRegOk);
  ASSERT_EQ(sysvars::os::regSetValue(k, name, type, data, size), sysvars::os::kRegOk);
  sysvars::os::regCloseKey(k);
}

OdUInt32 rawDword(const OdChar* name) {
  RawValue v = readRaw(kConfigKey, name);
  // A fixed marker is returned whenever the value is missing or is not exactly four bytes long.
  OdUInt32 word = 0xDEADBEEF;
  if (v.status == sysvars::os::kRegOk && v.bytes.size() == 4) std::memcpy(&word, v.bytes.data(), 4);
  return word;
}

// The suite runs twice: on an in-memory hive and on a hive file.
std::string testHive() {
  const char* onFile = std::getenv("SYSVARS_TEST_HIVE_FILE");
  if (!onFile || !*onFile) return ":memory:";
  // The process id keeps concurrent runs apart, and the serial keeps hives within one run apart.
  // Stale WAL and shared-memory files under the same name are deleted as well.
  static int serial = 0;
  std::string path = std::string(onFile) + "/hive-" + std::to_string(getpid()) + "-" +
                     std::to_string(++serial) + ".sqlite3";
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
  return path;
}

namespace {
void removeHiveFiles(const std::string& path) {
  if (path == ":memory:") return;
  for (const char* suffix : {"", "-wal", "-shm"}) std::remove((path + suffix).c_str());
}
}  // namespace

void RegistryTest::SetUp() {
  DrawingTest::SetUp();
#if defined(_WIN32)
  // The real registry outlives the test: start from an empty profile.
  RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\Orka\\Profiles");
#endif
  m_hive = testHive();
  sysvars::setHivePath(m_hive);
  sysvars::setScreenDpi(96, 96);
  InitializeSystemVariables();
  IOrkaRegVarPoll::InitializePoll(kProfile);
}

void RegistryTest::TearDown() {
  for (IOrkaRegVarPollEnv* env : m_envs) IOrkaRegVarPoll::removeReactor(env);
  gRegSysvarReactorTable.clear();
  UninitSystemVariables();
  // Read before the path is reset, because the store may be using a different file from m_hive.
  // Both paths are cleaned up.
  const std::string used = sysvars::hiveStatus().path;
  sysvars::setHivePath(":memory:");
  removeHiveFiles(used);
  removeHiveFiles(m_hive);
  DrawingTest::TearDown();
}

// Remembered so that TearDown removes the reactor again.
void RegistryTest::addEnv(IOrkaRegVarPollEnv* env) {
  IOrkaRegVarPoll::addReactor(env);
  m_envs.push_back(env);
}
