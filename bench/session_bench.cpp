// Session store costs through "ODDB_SYSVARDICT", each beside a baseline measured in the
// same run, so that the ratios hold on any machine:
//   cached get   vs  unordered_map<wstring> lookup + one small allocation
//   set          vs  unordered_map<wstring> lookup
// A document variable goes through the host's mapping of drawings to stores, a process
// variable straight to the default store; both announce sets to a host environment.
#include <benchmark/benchmark.h>

#include "Baselines.h"

#include <memory>
#include <string>
#include <unordered_map>

#include "drawing/Drawing.h"
#include "host/OrkaDatabase.h"
#include "sysvars/Lifecycle.h"
#include "sysvars/SessionVarPoll.h"

namespace {

class Env : public IOrkaSessionVarEnv {
 public:
  OdString adjustModeMacro(OdDbDatabase*, const OdString& value) override { return value; }
  double applyCurrentAffinityMask(OdDbDatabase*, const double& value) override { return value; }
  double getRealValue(OdDbDatabase*, const OdString&) override { return 0.0; }
  OdInt32 getIntValue(OdDbDatabase*, const OdString&) override { return 0; }
  void onSysvarWillChange(OdDbDatabase*, const OdString& name) override {
    benchmark::DoNotOptimize(name.c_str());
  }
  void onSysvarChanged(OdDbDatabase*, const OdString& name) override {
    benchmark::DoNotOptimize(name.c_str());
  }
};

// A host's mapping: one hash lookup per call.
class GlobalEnv : public IOrkaSessionVarGlobalEnv {
 public:
  std::unordered_map<OdDbDatabase*, IOrkaSessionVarPoll*> stores;
  IOrkaSessionVarPoll* getSessionVarPoll(OdDbDatabase* database) override {
    auto it = stores.find(database);
    return it == stores.end() ? nullptr : it->second;
  }
};

struct Module {
  Module() {
    odrxInitialize();
    InitializeSystemVariables();
    drawing = OrkaDbDatabase::createObject();
    store.reset(IOrkaSessionVarPoll::createSessionVarPoll());
    store->initializeForDatabase(drawing, &env);
    global.stores[drawing.get()] = store.get();
    IOrkaSessionVarPoll::setGlobalEnv(&global);
    other = OrkaDbDatabase::createObject();
    IOrkaSessionVarPoll::InitializeDefaultPoll(other, &env);
  }
  Env env;
  GlobalEnv global;
  OrkaDbDatabasePtr drawing;
  OrkaDbDatabasePtr other;
  std::unique_ptr<IOrkaSessionVarPoll> store;
};

Module& module() {
  static Module m;
  return m;
}

const OdString kDocument(L"DIMFIT");
const OdString kProcess(L"CMDECHO");

void BM_Baseline_MapLookupPlusAllocation(benchmark::State& state) {
  module();
  bench::mapLookupPlusAllocation(state, kDocument.str());
}
BENCHMARK(BM_Baseline_MapLookupPlusAllocation);

void BM_Baseline_MapLookup(benchmark::State& state) {
  module();
  bench::mapLookup(state, kDocument.str());
}
BENCHMARK(BM_Baseline_MapLookup);

void BM_GetDocumentVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  for (auto _ : state) {
    OdResBufPtr value = odDbGetSysVar(db, kDocument);
    benchmark::DoNotOptimize(value.get());
  }
}
BENCHMARK(BM_GetDocumentVariable);

void BM_GetProcessVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  for (auto _ : state) {
    OdResBufPtr value = odDbGetSysVar(db, kProcess);
    benchmark::DoNotOptimize(value.get());
  }
}
BENCHMARK(BM_GetProcessVariable);

// The same through the public dictionary interface, with its reference counting.
void BM_GetDocumentVariableThroughDictionaryInterface(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  for (auto _ : state) {
    OdSysVarInfoPtr info = dict->getAt(kDocument);
    OdResBufPtr value = info->m_getter(db);
    benchmark::DoNotOptimize(value.get());
  }
}
BENCHMARK(BM_GetDocumentVariableThroughDictionaryInterface);

// A session set has no unchanged test: every set is validated, stored and announced.
void BM_SetDocumentVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtInt16);
  value->setInt16(4);
  for (auto _ : state) odDbSetSysVar(db, kDocument, value.get());
}
BENCHMARK(BM_SetDocumentVariable);

void BM_SetProcessVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtInt16);
  value->setInt16(1);
  for (auto _ : state) odDbSetSysVar(db, kProcess, value.get());
}
BENCHMARK(BM_SetProcessVariable);

}  // namespace

BENCHMARK_MAIN();
