// The session store's binding tables. The binding functions are defined with the store's
// accessors (SessionVarPoll.cpp), whose family code they write out.
#include "binding/SessionBinding.h"

#include "binding/Binding.h"
#include "lifecycle/Records.h"
#include "session/COrkaSessionVarPoll.h"
#include "sysvars/Catalogue.h"

namespace sysvars {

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
