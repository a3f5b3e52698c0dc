// The registry store of per-user variables: the interface it publishes to the host,
// the static facade over the one global store, and the reactor interfaces a host
// implements to be asked about and told of changes.
#pragma once

#include "drawing/CmColor.h"
#include "drawing/Ge.h"
#include "drawing/OdString.h"
#include "host/RkString.h"
#include "sysvars/SysvarsExport.h"

// Asked before every change of a registry variable (and may refuse it), told after it.
// The name is the variable's name constant. The defaults of the typed operations call
// onChanging and agree.
class SYSVARS_API IOrkaRegVarPollEnv {
 public:
  virtual ~IOrkaRegVarPollEnv();
  virtual bool onColorChanging(const RkConstString& name, const OdCmColor& value);
  virtual bool onPoint2dChanging(const RkConstString& name, const OdGePoint2d& value);
  virtual bool onPoint3dChanging(const RkConstString& name, const OdGePoint3d& value);
  virtual bool onOtherChanging(const RkConstString& name, OdInt32 value);
  virtual bool onStringChanging(const RkConstString& name, const OdString& value);
  virtual bool onDoubleChanging(const RkConstString& name, double value);
  virtual bool onIntChanging(const RkConstString& name, OdInt32 value);
  virtual void onChanging(const RkConstString& name) = 0;
  virtual void onChanged(const RkConstString& name) = 0;
  // Asked only for the path-like strings "FONTMAP", "SAVEFILEPATH", "UILANG", "XLOADPATH".
  virtual bool onValidateString(const RkConstString& name, const OdString& value);
};

// Subscribed to the changes of one variable by name.
class IRegSysVarReactor {
 public:
  virtual void sysvarChanged(const wchar_t* name) = 0;

 protected:
  ~IRegSysVarReactor() = default;
};

// The store as the host sees it through the pointer published at load.
class SYSVARS_API IOrkaRegVarPollBase {
 public:
  virtual void initializePoll(const OdString& profile) = 0;
  virtual void reInitializePoll(const OdString& profile, bool reload) = 0;
  virtual void addEnvReactor(IOrkaRegVarPollEnv* env) = 0;
  virtual void removeEnvReactor(IOrkaRegVarPollEnv* env) = 0;
  virtual bool addNameReactor(const wchar_t* name, IRegSysVarReactor* reactor) = 0;
  virtual bool removeNameReactor(const wchar_t* name, IRegSysVarReactor* reactor) = 0;
  virtual ~IOrkaRegVarPollBase();
  virtual bool notifyColorChanging(const RkConstString& name, const OdCmColor& value) = 0;
  virtual bool notifyPoint2dChanging(const RkConstString& name, const OdGePoint2d& value) = 0;
  virtual bool notifyPoint3dChanging(const RkConstString& name, const OdGePoint3d& value) = 0;
  virtual bool notifyOtherChanging(const RkConstString& name, OdInt32 value) = 0;
  virtual bool notifyStringChanging(const RkConstString& name, const OdString& value) = 0;
  virtual bool notifyDoubleChanging(const RkConstString& name, double value) = 0;
  virtual bool notifyIntChanging(const RkConstString& name, OdInt32 value) = 0;
  virtual void notifyChanging(const RkConstString& name) = 0;
  virtual void notifyChanged(const RkConstString& name) = 0;
  virtual bool notifyValidateString(const RkConstString& name, const OdString& value) = 0;
};

// Static facade over gOrkaRegistrySysvarPoll.
class SYSVARS_API IOrkaRegVarPoll {
 public:
  // Points the store at a profile (its key below the current user); nothing is read yet.
  static void InitializePoll(const OdString& profile);
  // Switches the profile. With reload, every variable is announced and read afresh;
  // with defaultsOnly as well, every variable read meanwhile takes its default.
  static void ReInitializePoll(const OdString& profile, bool reload, bool defaultsOnly);
  static void addReactor(IOrkaRegVarPollEnv* env);
  static void removeReactor(IOrkaRegVarPollEnv* env);
  static bool AddRegSysvarReactor(const wchar_t* name, IRegSysVarReactor* reactor);
  static bool RemoveRegSysvarReactor(const wchar_t* name, IRegSysVarReactor* reactor);
};

class COrkaRegVarPoll;
extern SYSVARS_API COrkaRegVarPoll gOrkaRegistrySysvarPoll;
