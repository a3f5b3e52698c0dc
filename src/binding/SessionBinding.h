// The getter and setter the drawing library calls for each session variable.
#pragma once

#include "drawing/DbDatabase.h"
#include "drawing/ResBuf.h"

namespace sysvars {

// A document variable is served by the store the host maps the database to, a process
// variable by the default store. Without a database a get yields nothing and a set does
// nothing.
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)    \
  OdResBufPtr getSessionSysvar_##NAME(OdDbDatabase* database); \
  void setSessionSysvar_##NAME(OdDbDatabase* database, const OdResBuf* value);
#include "session/session_vars.def"

}  // namespace sysvars
