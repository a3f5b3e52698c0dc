#include "registry/RegistryFixture.h"

#include <cstring>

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
  OdUInt32 word = 0xDEADBEEF;
  if (v.status == sysvars::os::kRegOk && v.bytes.size() == 4) std::memcpy(&word, v.bytes.data(), 4);
  return word;
}

void RegistryTest::SetUp() {
  DrawingTest::SetUp();
  sysvars::setHivePath(":memory:");
  sysvars::setScreenDpi(96, 96);
  InitializeSystemVariables();
  IOrkaRegVarPoll::InitializePoll(kProfile);
}

void RegistryTest::TearDown() {
  for (IOrkaRegVarPollEnv* env : m_envs) IOrkaRegVarPoll::removeReactor(env);
  gRegSysvarReactorTable.clear();
  UninitSystemVariables();
  sysvars::setHivePath("");
  DrawingTest::TearDown();
}

void RegistryTest::addEnv(IOrkaRegVarPollEnv* env) {
  IOrkaRegVarPoll::addReactor(env);
  m_envs.push_back(env);
}
