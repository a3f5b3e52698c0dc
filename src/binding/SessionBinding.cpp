// The session store's binding functions and tables.
#include "binding/SessionBinding.h"

#include "binding/Binding.h"
#include "lifecycle/Records.h"
#include "session/COrkaSessionVarPoll.h"
#include "sysvars/Catalogue.h"

namespace sysvars {

namespace {

// Chosen anew on every call, so a document variable follows the host's mapping.
COrkaSessionVarPoll* storeFor(Scope scope, OdDbDatabase* database) {
  if (!database) return nullptr;
  return scope == Scope::kDocument ? getSessionPoll(database) : &gDefaultSessionVarPoll;
}

}  // namespace

#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)                     \
  OdResBufPtr getSessionSysvar_##NAME(OdDbDatabase* database) {                 \
    OdResBufPtr value;                                                          \
    if (COrkaSessionVarPoll* store = storeFor(Scope::k##SCOPE, database))       \
      store->getResBuf_##NAME(value);                                           \
    return value;                                                               \
  }                                                                             \
  void setSessionSysvar_##NAME(OdDbDatabase* database, const OdResBuf* value) { \
    if (COrkaSessionVarPoll* store = storeFor(Scope::k##SCOPE, database))       \
      store->setResBuf_##NAME(value);                                           \
  }
#include "session/session_vars.def"

namespace {

const SysvarBinding kSessionRows[] = {
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  {SESSION_NAME_TEXT(NAME), &getSessionSysvar_##NAME, &setSessionSysvar_##NAME},
#include "session/session_vars.def"
};

#define SESSION_SETVAR_None(NAME)
#define SESSION_SETVAR_Plain(NAME) {SESSION_NAME_TEXT(NAME), nullptr},
#define SESSION_SETVAR_Date(NAME) {SESSION_NAME_TEXT(NAME), &DateValueToText},
const SetvarBinding kSetvarRows[] = {
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) SESSION_SETVAR_##SETVAR(NAME)
#include "session/session_vars.def"
};
#undef SESSION_SETVAR_None
#undef SESSION_SETVAR_Plain
#undef SESSION_SETVAR_Date

}  // namespace

BindingTable<SysvarBinding> sessionBindings() {
  return {kSessionRows, sizeof(kSessionRows) / sizeof(kSessionRows[0])};
}

BindingTable<SetvarBinding> setvarBindings() {
  return {kSetvarRows, sizeof(kSetvarRows) / sizeof(kSetvarRows[0])};
}

}  // namespace sysvars
