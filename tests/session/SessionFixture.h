// Session store fixtures: the module registered, a host drawing attached to the default
// store with a recording environment, and host-side fakes.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "host/HostControl.h"
#include "host/OrkaDatabase.h"
#include "session/COrkaSessionVarPoll.h"
#include "support/Fixtures.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/SessionVarPoll.h"

// Records every call as text ("will CMDECHO", "changed CMDECHO", "int CMDACTIVE", ...)
// with the database it came with.
class RecordingEnv : public IOrkaSessionVarEnv {
 public:
  std::vector<std::wstring> events;
  std::vector<OdDbDatabase*> databases;
  OdString modeMacroSuffix = L"!";
  OdInt32 intValue = 0;
  double realValue = 0.0;

  OdString adjustModeMacro(OdDbDatabase* db, const OdString& value) override {
    record(db, L"adjust " + value.str());
    return value + modeMacroSuffix;
  }
  double applyCurrentAffinityMask(OdDbDatabase* db, const double& value) override {
    record(db, L"apply " + std::to_wstring(value));
    return value;
  }
  double getRealValue(OdDbDatabase* db, const OdString& name) override {
    record(db, L"real " + name.str());
    return realValue;
  }
  OdInt32 getIntValue(OdDbDatabase* db, const OdString& name) override {
    record(db, L"int " + name.str());
    return intValue;
  }
  void onSysvarWillChange(OdDbDatabase* db, const OdString& name) override {
    record(db, L"will " + name.str());
  }
  void onSysvarChanged(OdDbDatabase* db, const OdString& name) override {
    record(db, L"changed " + name.str());
  }
  std::vector<std::wstring> take() {
    std::vector<std::wstring> out;
    out.swap(events);
    databases.clear();
    return out;
  }

 private:
  void record(OdDbDatabase* db, std::wstring event) {
    events.push_back(std::move(event));
    databases.push_back(db);
  }
};

// The host's mapping of databases to stores; unmapped databases get null.
class MapGlobalEnv : public IOrkaSessionVarGlobalEnv {
 public:
  std::map<OdDbDatabase*, IOrkaSessionVarPoll*> stores;
  int calls = 0;
  IOrkaSessionVarPoll* getSessionVarPoll(OdDbDatabase* database) override {
    ++calls;
    auto it = stores.find(database);
    return it == stores.end() ? nullptr : it->second;
  }
};

class SessionTest : public DrawingTest {
 protected:
  void SetUp() override {
    DrawingTest::SetUp();
    InitializeSystemVariables();
    db = OrkaDbDatabase::createObject();
    IOrkaSessionVarPoll::InitializeDefaultPoll(db, &env);
  }
  void TearDown() override {
    IOrkaSessionVarPoll::setGlobalEnv(nullptr);
    IOrkaSessionVarPoll::setFormatter(nullptr);
    IOrkaSessionVarPoll::InitializeDefaultPoll(nullptr, nullptr);
    db = nullptr;
    UninitSystemVariables();
    DrawingTest::TearDown();
  }

  static COrkaSessionVarPoll& defaultStore() { return gDefaultSessionVarPoll; }

  // A heap store as the host makes one, attached to a drawing of its own.
  static std::unique_ptr<COrkaSessionVarPoll> newStore(const OdSmartPtr<OdDbDatabase>& database,
                                                       IOrkaSessionVarEnv* environment) {
    std::unique_ptr<COrkaSessionVarPoll> store(
        static_cast<COrkaSessionVarPoll*>(IOrkaSessionVarPoll::createSessionVarPoll()));
    store->initializeForDatabase(database, environment);
    return store;
  }

  // By name, as the drawing library reads and sets.
  static OdResBufPtr get(OdDbDatabase* database, const OdChar* name) {
    OdSysVarInfoPtr info = entry(L"ODDB_SYSVARDICT", name);
    return info->m_getter(database);
  }
  static void set(OdDbDatabase* database, const OdChar* name, const OdResBufPtr& value) {
    OdSysVarInfoPtr info = entry(L"ODDB_SYSVARDICT", name);
    info->m_setter(database, value.get());
  }

  OrkaDbDatabasePtr db;
  RecordingEnv env;
};

inline std::vector<std::wstring> events(std::initializer_list<const wchar_t*> list) {
  return std::vector<std::wstring>(list.begin(), list.end());
}
