// Session store costs through "ODDB_SYSVARDICT", each beside a baseline measured in the
// same run, so that the ratios hold on any machine:
//   cached get   vs  unordered_map<wstring> lookup + one small allocation
//   set          vs  the same work done by hand: lookup, range test, store, and the
//                    environment's two announcements through virtual calls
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

// The set's floor: the name found in a map of slots, the range tested, the value stored
// and announced before and after through the host environment's virtual calls.
void BM_Baseline_SessionSet(benchmark::State& state) {
  module();
  struct Slot {
    OdInt32 value, minimum, maximum;
  };
  static std::unordered_map<std::wstring, Slot> slots = [] {
    std::unordered_map<std::wstring, Slot> m;
    for (const auto& entry : bench::nameMap()) m.emplace(entry.first, Slot{0, 0, 5});
    return m;
  }();
  IOrkaSessionVarEnv* env = &module().env;
  OdDbDatabase* db = module().drawing.get();
  OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtInt16);
  value->setInt16(4);
  bench::loop(state, "BM_Baseline_SessionSet", [&] {
    Slot& slot = slots.find(kDocument.str())->second;
    const OdInt32 v = value->getInt16();
    if (v < slot.minimum || v > slot.maximum) throw OdError_InvalidSysvarValue(kDocument, 0, 5);
    env->onSysvarWillChange(db, kDocument);
    slot.value = v;
    env->onSysvarChanged(db, kDocument);
  });
}
BENCHMARK(BM_Baseline_SessionSet);

void BM_GetDocumentVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  bench::against(state, "BM_Baseline_MapLookupPlusAllocation", 1.2);
  bench::loop(state, "BM_GetDocumentVariable", [&] {
    OdResBufPtr value = odDbGetSysVar(db, kDocument);
    benchmark::DoNotOptimize(value.get());
  });
}
BENCHMARK(BM_GetDocumentVariable);

void BM_GetProcessVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  bench::against(state, "BM_Baseline_MapLookupPlusAllocation", 1.2);
  bench::loop(state, "BM_GetProcessVariable", [&] {
    OdResBufPtr value = odDbGetSysVar(db, kProcess);
    benchmark::DoNotOptimize(value.get());
  });
}
BENCHMARK(BM_GetProcessVariable);

// The same through the public dictionary interface, with its reference counting.
void BM_GetDocumentVariableThroughDictionaryInterface(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  OdRxDictionaryPtr dict = odrxSysRegistry()->getAt(L"ODDB_SYSVARDICT");
  bench::loop(state, "BM_GetDocumentVariableThroughDictionaryInterface", [&] {
    OdSysVarInfoPtr info = dict->getAt(kDocument);
    OdResBufPtr value = info->m_getter(db);
    benchmark::DoNotOptimize(value.get());
  });
}
BENCHMARK(BM_GetDocumentVariableThroughDictionaryInterface);

// A session set has no unchanged test: every set is validated, stored and announced.
void BM_SetDocumentVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtInt16);
  value->setInt16(4);
  bench::against(state, "BM_Baseline_SessionSet", 1.2);
  bench::loop(state, "BM_SetDocumentVariable", [&] { odDbSetSysVar(db, kDocument, value.get()); });
}
BENCHMARK(BM_SetDocumentVariable);

void BM_SetProcessVariable(benchmark::State& state) {
  OdDbDatabase* db = module().drawing.get();
  OdResBufPtr value = OdResBuf::newRb(OdResBufCode::kRtInt16);
  value->setInt16(1);
  bench::against(state, "BM_Baseline_SessionSet", 1.2);
  bench::loop(state, "BM_SetProcessVariable", [&] { odDbSetSysVar(db, kProcess, value.get()); });
}
BENCHMARK(BM_SetProcessVariable);

}  // namespace

BENCHMARK_MAIN();
