#include <typeinfo>
#include <utility>

#include "binding/SessionBinding.h"
#include "host/OrkaCommon.h"
#include "host/OrkaDatabase.h"
#include "session/COrkaSessionVarPoll.h"
#include "session/Defaults.h"
#include "sysvars/Catalogue.h"
#include "sysvars/NameConstants.h"
#include "sysvars/RkSysvarInfo.h"

using namespace sysvars::session;

namespace {

IOrkaSysvarFormatter* gFormatter = nullptr;
IOrkaSessionVarGlobalEnv* gGlobalEnv = nullptr;

// Each variable's name, copied from its constant on first use (the constants are built
// after the default store at load), and its descriptor.
#define SESSION_DESCRIPTOR(F, NAME, CONSTANT, RANGE) \
  SESSION_INLINE const OdString& name_##NAME() {     \
    static const OdString name(CONSTANT);            \
    return name;                                     \
  }                                                  \
  const Var<F> var_##NAME{&name_##NAME, RANGE};
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  SESSION_DESCRIPTOR(F, NAME, k_RK_##NAME, RANGE)
#define SESSION_COMPUTED(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  SESSION_DESCRIPTOR(F, NAME, k_RK_O##NAME, RANGE)
#include "session/session_vars.def"
#undef SESSION_DESCRIPTOR

}  // namespace

// ---- The accessors, in the table's order.

namespace {

#if defined(_MSC_VER)
#define SESSION_NOINLINE __declspec(noinline)
#else
#define SESSION_NOINLINE __attribute__((noinline))
#endif

// One copy per family (and member type) of the family code the typed accessors share.
template <class F, class M>
SESSION_NOINLINE void sharedGetResBuf(COrkaSessionVarPoll& store, const M& m, OdResBufPtr& value) {
  F::getResBuf(store, m, value);
}
template <class F, class M>
SESSION_NOINLINE void sharedSet(COrkaSessionVarPoll& store, const Var<F>& var, M& m,
                                typename F::Arg value) {
  F::set(store, var, m, value);
}

}  // namespace

// A stored variable's OdResBuf setter, where the binding's setter lands, has its family
// code written out; its other accessors share the family's, handed the descriptor.
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)           \
  void COrkaSessionVarPoll::getResBuf_##NAME(OdResBufPtr& value) {    \
    sharedGetResBuf<F>(*this, m_##NAME, value);                       \
  }                                                                   \
  F::Get COrkaSessionVarPoll::get_##NAME() {                          \
    return F::get(*this, m_##NAME);                                   \
  }                                                                   \
  void COrkaSessionVarPoll::set_##NAME(F::Arg value) {                \
    sharedSet(*this, var_##NAME, m_##NAME, value);                    \
  }                                                                   \
  void COrkaSessionVarPoll::setResBuf_##NAME(const OdResBuf* value) { \
    F::Value v{};                                                     \
    if (F::read(value, v)) F::set(*this, var_##NAME, m_##NAME, v);    \
  }
#define SESSION_COMPUTED(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)      \
  void COrkaSessionVarPoll::getResBuf_##NAME(OdResBufPtr& value) {    \
    F::getResBuf(*this, var_##NAME, value);                           \
  }                                                                   \
  F::Get COrkaSessionVarPoll::get_##NAME() {                          \
    return F::get(*this, var_##NAME);                                 \
  }                                                                   \
  void COrkaSessionVarPoll::set_##NAME(F::Arg value) {                \
    F::set(*this, var_##NAME, value);                                 \
  }                                                                   \
  void COrkaSessionVarPoll::setResBuf_##NAME(const OdResBuf* value) { \
    F::Value v{};                                                     \
    if (F::read(value, v)) set_##NAME(v);                             \
  }
// Without a database there is no current space: reads give the default, sets nothing.
#define SESSION_PER_SPACE(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)                                \
  void COrkaSessionVarPoll::getResBufFor_##NAME(const OdDbObjectId& block, OdResBufPtr& value) { \
    F::write(value, getFor_##NAME(block));                                                       \
  }                                                                                              \
  void COrkaSessionVarPoll::getResBuf_##NAME(OdResBufPtr& value) {                               \
    if (database())                                                                              \
      getResBufFor_##NAME(F::currentSpace(*this), value);                                        \
    else                                                                                         \
      F::write(value, m_##NAME.defaultValue);                                                    \
  }                                                                                              \
  F::Get COrkaSessionVarPoll::getFor_##NAME(const OdDbObjectId& block) {                         \
    return F::getFor(*this, m_##NAME, block);                                                    \
  }                                                                                              \
  F::Get COrkaSessionVarPoll::get_##NAME() {                                                     \
    return database() ? getFor_##NAME(F::currentSpace(*this)) : m_##NAME.defaultValue;           \
  }                                                                                              \
  void COrkaSessionVarPoll::setFor_##NAME(const OdDbObjectId& block, F::Arg value) {             \
    F::setFor(*this, var_##NAME, m_##NAME, block, value);                                        \
  }                                                                                              \
  void COrkaSessionVarPoll::set_##NAME(F::Arg value) {                                           \
    if (database()) setFor_##NAME(F::currentSpace(*this), value);                                \
  }                                                                                              \
  void COrkaSessionVarPoll::setResBufFor_##NAME(const OdDbObjectId& block,                       \
                                                const OdResBuf* value) {                         \
    F::Value v{};                                                                                \
    if (F::read(value, v)) setFor_##NAME(block, v);                                              \
  }                                                                                              \
  void COrkaSessionVarPoll::setResBuf_##NAME(const OdResBuf* value) {                            \
    if (database()) setResBufFor_##NAME(F::currentSpace(*this), value);                          \
  }
#include "session/session_vars.def"

// ---- The binding functions (binding/SessionBinding.h): the store chosen anew on every
// call, so a document variable follows the host's mapping, and the accessor's family
// code written out (the store's class is final, so its accessors are called directly).

namespace {

[[noreturn]] void throwForeignStore() {
  throw OdError(eNotThatKindOfClass,
                L"the host's session environment returned a store the module did not create");
}

// getSessionPoll, written out in the binding functions.
SESSION_INLINE COrkaSessionVarPoll* sessionPollOf(OdDbDatabase* database) {
  IOrkaSessionVarPoll* mapped = gGlobalEnv ? gGlobalEnv->getSessionVarPoll(database) : nullptr;
  if (!mapped) return &gDefaultSessionVarPoll;
  // Only a store made by createSessionVarPoll has the accessors; anything else would be
  // called blind.
  const std::type_info& type = typeid(*mapped);
  if (&type != &typeid(COrkaSessionVarPoll) && type != typeid(COrkaSessionVarPoll))
    throwForeignStore();
  return static_cast<COrkaSessionVarPoll*>(mapped);
}

}  // namespace

namespace sysvars {

namespace {

SESSION_INLINE COrkaSessionVarPoll* storeFor(Scope scope, OdDbDatabase* database) {
  if (!database) return nullptr;
  return scope == Scope::kDocument ? sessionPollOf(database) : &gDefaultSessionVarPoll;
}

}  // namespace

#define SESSION_SETTER(NAME, SCOPE)                                             \
  void setSessionSysvar_##NAME(OdDbDatabase* database, const OdResBuf* value) { \
    if (COrkaSessionVarPoll* store = storeFor(Scope::k##SCOPE, database))       \
      store->setResBuf_##NAME(value);                                           \
  }
// A stored variable's getter fills a new buffer from the member itself. The buffer is
// filled in a local, which no call can reach, and handed over at the end: filled in the
// returned object, each call on the way would make the compiler look at it again.
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)               \
  OdResBufPtr getSessionSysvar_##NAME(OdDbDatabase* database) {           \
    OdResBufPtr value;                                                    \
    if (COrkaSessionVarPoll* store = storeFor(Scope::k##SCOPE, database)) \
      F::getResBuf(*store, store->m_##NAME, value);                       \
    return OdResBufPtr(value.detach(), kOdRxObjAttach);                   \
  }                                                                       \
  SESSION_SETTER(NAME, SCOPE)
#define SESSION_OTHER(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)             \
  OdResBufPtr getSessionSysvar_##NAME(OdDbDatabase* database) {           \
    OdResBufPtr value;                                                    \
    if (COrkaSessionVarPoll* store = storeFor(Scope::k##SCOPE, database)) \
      store->getResBuf_##NAME(value);                                     \
    return value;                                                         \
  }                                                                       \
  SESSION_SETTER(NAME, SCOPE)
#define SESSION_COMPUTED SESSION_OTHER
#define SESSION_PER_SPACE SESSION_OTHER
#include "session/session_vars.def"
#undef SESSION_OTHER
#undef SESSION_SETTER

}  // namespace sysvars

// ---- Life of a store.

COrkaSessionVarPoll::COrkaSessionVarPoll() = default;

COrkaSessionVarPoll::~COrkaSessionVarPoll() {
  initializeForDatabase(nullptr, nullptr);
}

void COrkaSessionVarPoll::initializeForDatabase(OdSmartPtr<OdDbDatabase> database,
                                                IOrkaSessionVarEnv* env) {
  if (database != m_database) m_database = std::move(database);
  if (m_database.isNull()) return;
  const OrkaDbDatabase* host = hostDatabase();
  applyDefaults(host ? host->defaultSetSelector() : 0, env);
}

void COrkaSessionVarPoll::applyDefaults(int selector, IOrkaSessionVarEnv* env) {
  m_env = env;
  // Anything but a dictionary under the key raises NotThatKindOfClass here, before any
  // value is reset.
  OdRxDictionaryPtr types = odrxSysRegistry()->getAt(ORKA_SYSVARTYPESDICT);
  DefaultContext context;
  context.selector = selector;
  context.types = types.get();
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  F::reset(m_##NAME, DEFAULT, context, &name_##NAME);
#define SESSION_COMPUTED(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)
#include "session/session_vars.def"
}

OrkaDbDatabase* COrkaSessionVarPoll::hostDatabase() const {
  OdDbDatabase* db = m_database.get();
  // Only the host's own class answers the two questions; a plain drawing-library
  // database gets the first default set and model space.
  return db && db->isKindOf(OrkaDbDatabase::desc()) ? static_cast<OrkaDbDatabase*>(db) : nullptr;
}

OdDbObjectId COrkaSessionVarPoll::currentSpaceBlockId() const {
  if (const OrkaDbDatabase* host = hostDatabase()) return host->currentSpaceBlockId();
  return m_database.isNull() ? OdDbObjectId() : m_database->getModelSpaceId();
}

// ---- Helpers of the families.

namespace sysvars {
namespace session {

void throwOutOfRange(NameFn name, int min, int max) {
  throw OdError_InvalidSysvarValue(name(), min, max);
}

void throwOutOfRange(NameFn name, double min, double max) {
  throw OdError_InvalidSysvarValue(name(), min, max);
}

OdInt32 DefaultContext::resultType(const OdString& name, OdInt32 builtIn) const {
  if (!types) return builtIn;
  OdRxObjectPtr entry = types->getAt(name);
  if (entry.isNull() || !entry->isKindOf(RkSysvarInfo::desc())) return builtIn;
  const OdInt32 type = static_cast<const RkSysvarInfo*>(entry.get())->resultType;
  // The writers know 16 and 32 bits; any other type would hand out a mislabelled value.
  return type == OdResBufCode::kRtInt16 || type == OdResBufCode::kRtInt32 ? type : builtIn;
}

bool Workspace::hostActivatesWorkspace(const OdString& name) {
  IOrkaInterfaces* interfaces = getOrkaInterfaces();
  IOrkaIOManager* io = interfaces ? getIOManagerInterface(interfaces) : nullptr;
  if (!io) return true;
  OdString wanted = name;
  OrkaWndAction action = [wanted](OrkaWndActionParams*) {
    IOrkaInterfaces* current = getOrkaInterfaces();
    IOrkaMainInternal* main = current ? getMainInternalInterface(current) : nullptr;
    return main != nullptr && main->activateWorkspace(wanted) != 0;
  };
  return io->runWindowAction(action, 0, 1, 1) != 0;
}

IOrkaSysvarFormatter* formatter() {
  return gFormatter;
}

}  // namespace session
}  // namespace sysvars

// ---- The exported interfaces.

IOrkaSessionVarPoll::IOrkaSessionVarPoll() = default;
IOrkaSessionVarPoll::~IOrkaSessionVarPoll() = default;
IOrkaSessionVarGlobalEnv::IOrkaSessionVarGlobalEnv() = default;
IOrkaSessionVarEnv::IOrkaSessionVarEnv() = default;
IOrkaSysvarFormatter::IOrkaSysvarFormatter() = default;

IOrkaSessionVarPoll* IOrkaSessionVarPoll::createSessionVarPoll() {
  return new COrkaSessionVarPoll;
}

void IOrkaSessionVarPoll::InitializeDefaultPoll(OdSmartPtr<OdDbDatabase> database,
                                                IOrkaSessionVarEnv* env) {
  gDefaultSessionVarPoll.initializeForDatabase(std::move(database), env);
}

void IOrkaSessionVarPoll::setFormatter(IOrkaSysvarFormatter* formatter) {
  gFormatter = formatter;
}

void IOrkaSessionVarPoll::setGlobalEnv(IOrkaSessionVarGlobalEnv* env) {
  gGlobalEnv = env;
}

COrkaSessionVarPoll* getSessionPoll(OdDbDatabase* database) {
  return sessionPollOf(database);
}
