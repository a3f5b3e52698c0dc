// The session store: every session variable's value, its typed and OdResBuf accessors,
// and the default pass. The accessors are virtual, in the table's order, four per
// variable and eight per per-space variable; the members are grouped the same way.
#pragma once

#include "binding/SessionBinding.h"
#include "drawing/DbDatabase.h"
#include "session/Families.h"
#include "sysvars/SessionVarPoll.h"

class OrkaDbDatabase;

// Final: the binding reaches a store only of this class (getSessionPoll checks the
// host's), so its calls of the accessors need no virtual dispatch.
class COrkaSessionVarPoll final : public IOrkaSessionVarPoll {
 public:
  COrkaSessionVarPoll();
  ~COrkaSessionVarPoll() override;

  void initializeForDatabase(OdSmartPtr<OdDbDatabase> database, IOrkaSessionVarEnv* env) override;

#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  virtual void getResBuf_##NAME(OdResBufPtr& value);        \
  virtual sysvars::session::F::Get get_##NAME();            \
  virtual void set_##NAME(sysvars::session::F::Arg value);  \
  virtual void setResBuf_##NAME(const OdResBuf* value);
#define SESSION_PER_SPACE(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)                        \
  virtual void getResBufFor_##NAME(const OdDbObjectId& block, OdResBufPtr& value);       \
  virtual void getResBuf_##NAME(OdResBufPtr& value);                                     \
  virtual sysvars::session::F::Get getFor_##NAME(const OdDbObjectId& block);             \
  virtual sysvars::session::F::Get get_##NAME();                                         \
  virtual void setFor_##NAME(const OdDbObjectId& block, sysvars::session::F::Arg value); \
  virtual void set_##NAME(sysvars::session::F::Arg value);                               \
  virtual void setResBufFor_##NAME(const OdDbObjectId& block, const OdResBuf* value);    \
  virtual void setResBuf_##NAME(const OdResBuf* value);
#include "session/session_vars.def"

  // The binding's getter of a stored variable writes out its family code on the member.
#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  friend OdResBufPtr sysvars::getSessionSysvar_##NAME(OdDbDatabase* database);
#define SESSION_COMPUTED(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)
#define SESSION_PER_SPACE(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)
#include "session/session_vars.def"

  // What the families ask of the store.
  OdDbDatabase* database() const {
    return m_database.get();
  }
  IOrkaSessionVarEnv* environment() const {
    return m_env;
  }
  // The host's current space; model space when the database is not the host's class.
  OdDbObjectId currentSpaceBlockId() const;
  SESSION_INLINE void notifyWillChange(const OdString& name) const {
    if (m_env) m_env->onSysvarWillChange(m_database.get(), name);
  }
  SESSION_INLINE void notifyChanged(const OdString& name) const {
    if (m_env) m_env->onSysvarChanged(m_database.get(), name);
  }

 private:
  OrkaDbDatabase* hostDatabase() const;
  void applyDefaults(int selector, IOrkaSessionVarEnv* env);

#define SESSION_VAR(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR) \
  sysvars::session::F::Member m_##NAME = sysvars::session::F::initial();
#define SESSION_COMPUTED(F, NAME, SCOPE, DEFAULT, RANGE, SETVAR)  // read from the environment
#include "session/session_vars.def"

  OdSmartPtr<OdDbDatabase> m_database;
  IOrkaSessionVarEnv* m_env = nullptr;
};

// The module's default store: the process variables, and the document variables of every
// database the host maps to no store of its own. Defined with the other load-ordered
// objects of the module.
extern COrkaSessionVarPoll gDefaultSessionVarPoll;

// The store for a document variable of the database: the one the host's global
// environment maps it to, else the default store. Never null.
COrkaSessionVarPoll* getSessionPoll(OdDbDatabase* database);

namespace sysvars {
namespace session {
// The formatter the host set; kept for the host, never called here.
IOrkaSysvarFormatter* formatter();
}  // namespace session
}  // namespace sysvars
