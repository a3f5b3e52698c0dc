// A registry store on a fresh in-memory hive, initialised as a host does, with helpers
// to look at the raw registry values and a recording environment reactor.
#pragma once

#include <string>
#include <vector>

#include "host/HostControl.h"
#include "platform/os/Registry.h"
#include "registry/Reactors.h"
#include "registry/RegVarPoll.h"
#include "support/Fixtures.h"
#include "sysvars/Host.h"
#include "sysvars/Lifecycle.h"

constexpr const OdChar* kProfile = L"Software\\Orka\\Profiles\\Test";
constexpr const OdChar* kConfigKey = L"Software\\Orka\\Profiles\\Test\\Config";

struct RawValue {
  long status = -1;
  OdUInt32 type = 0;
  std::vector<unsigned char> bytes;
};

// A fresh hive: in memory, or a new file when SYSVARS_TEST_HIVE_FILE names a folder.
std::string testHive();

RawValue readRaw(const OdChar* key, const OdChar* name);
void writeRaw(const OdChar* key, const OdChar* name, OdUInt32 type, const void* data,
              OdUInt32 size);
OdUInt32 rawDword(const OdChar* name);  // from the test profile's key

// Records every question and announcement; refuses what it is told to refuse.
class RecordingEnv : public IOrkaRegVarPollEnv {
 public:
  bool answer = true;
  bool validateAnswer = true;
  std::vector<std::wstring> asked;
  std::vector<std::wstring> changed;
  std::vector<std::wstring> validated;
  void onChanging(const RkConstString& name) override { asked.emplace_back(name.c_str()); }
  void onChanged(const RkConstString& name) override { changed.emplace_back(name.c_str()); }
  bool onIntChanging(const RkConstString& name, OdInt32 v) override {
    IOrkaRegVarPollEnv::onIntChanging(name, v);
    return answer;
  }
  bool onDoubleChanging(const RkConstString& name, double v) override {
    IOrkaRegVarPollEnv::onDoubleChanging(name, v);
    return answer;
  }
  bool onStringChanging(const RkConstString& name, const OdString& v) override {
    IOrkaRegVarPollEnv::onStringChanging(name, v);
    return answer;
  }
  bool onColorChanging(const RkConstString& name, const OdCmColor& v) override {
    IOrkaRegVarPollEnv::onColorChanging(name, v);
    return answer;
  }
  bool onValidateString(const RkConstString& name, const OdString&) override {
    validated.emplace_back(name.c_str());
    return validateAnswer;
  }
};

class RegistryTest : public DrawingTest {
 protected:
  void SetUp() override;
  void TearDown() override;
  // Registers an environment reactor for the length of the test.
  void addEnv(IOrkaRegVarPollEnv* env);

  COrkaRegVarPoll& poll = gOrkaRegistrySysvarPoll;

 private:
  std::vector<IOrkaRegVarPollEnv*> m_envs;
  std::string m_hive;
};
