// The registry store: one cache slot per variable, the profile's key, the environment
// reactors, and four generated members per variable that forward to their family.
#pragma once

#include <set>
#include <string>
#include <vector>

#include "drawing/ResBuf.h"
#include "drawing/SysVarInfo.h"
#include "sysvars/NameConstants.h"
#include "sysvars/RegVarPoll.h"

template <class T>
struct RegVarSlot {
  T value{};
  // The store's generation it was loaded in: while that is current, it may be handed out
  // without reading the registry. 0: never.
  OdUInt64 loadedIn = 0;
  bool locked = false;  // held at an administrator's value (decided when loaded)
  // The hive's change stamp when the value was last known to be the hive's; 0: not known
  // (never read or written, or the write failed).
  OdUInt64 stamp = 0;
};

namespace sysvars {

// What a generated member hands its family: the variable's name constant, default and
// bounds.
enum class IntFamily { kShortOrOnOff, kShort, kLong };
struct IntVar {
  const RkConstString* name;
  IntFamily family;
  OdInt32 (*defaultValue)();
  bool hasRange;
  OdInt32 minimum, maximum;
};
struct DoubleVar {
  const RkConstString* name;
  bool angle;
  double (*defaultValue)();
  bool hasRange;
  double minimum, maximum;
};
struct StringVar {
  const RkConstString* name;
  OdString (*defaultValue)();
  bool validated;  // asks the reactors to validate the text before it is taken
};
struct Point3dVar {
  const RkConstString* name;
  OdGePoint3d (*defaultValue)();
};
struct Point2dVar {
  const RkConstString* name;
  OdGePoint2d (*defaultValue)();
};
struct ColorVar {
  const RkConstString* name;
  OdCmColor (*defaultValue)();
};

// Set while ReInitializePoll runs with defaultsOnly: reads skip the registry.
extern bool gRegVarPollDefaultsOnly;

}  // namespace sysvars

class COrkaRegVarPoll : public IOrkaRegVarPollBase {
 public:
  COrkaRegVarPoll();
  ~COrkaRegVarPoll() override;
  COrkaRegVarPoll(const COrkaRegVarPoll&) = delete;
  COrkaRegVarPoll& operator=(const COrkaRegVarPoll&) = delete;

  void initializePoll(const OdString& profile) override;
  void reInitializePoll(const OdString& profile, bool reload) override;
  void addEnvReactor(IOrkaRegVarPollEnv* env) override;
  void removeEnvReactor(IOrkaRegVarPollEnv* env) override;
  bool addNameReactor(const wchar_t* name, IRegSysVarReactor* reactor) override;
  bool removeNameReactor(const wchar_t* name, IRegSysVarReactor* reactor) override;
  bool notifyColorChanging(const RkConstString& name, const OdCmColor& value) override;
  bool notifyPoint2dChanging(const RkConstString& name, const OdGePoint2d& value) override;
  bool notifyPoint3dChanging(const RkConstString& name, const OdGePoint3d& value) override;
  bool notifyOtherChanging(const RkConstString& name, OdInt32 value) override;
  bool notifyStringChanging(const RkConstString& name, const OdString& value) override;
  bool notifyDoubleChanging(const RkConstString& name, double value) override;
  bool notifyIntChanging(const RkConstString& name, OdInt32 value) override;
  void notifyChanging(const RkConstString& name) override;
  void notifyChanged(const RkConstString& name) override;
  bool notifyValidateString(const RkConstString& name, const OdString& value) override;

  // The full key path below the current user ("<profile>\Config\").
  const OdString& profileKey() const { return m_key; }
  const std::vector<IOrkaRegVarPollEnv*>& envReactors() const { return m_envReactors; }

#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max) \
  const OdInt32& get_##Name();                                \
  void getResBuf_##Name(OdResBufPtr& rb);                     \
  void set_##Name(const OdInt32& value);                      \
  void setResBuf_##Name(const OdResBuf* rb);
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max) \
  const double& get_##Name();                                    \
  void getResBuf_##Name(OdResBufPtr& rb);                        \
  void set_##Name(const double& value);                          \
  void setResBuf_##Name(const OdResBuf* rb);
#define REGVAR_STRING(Name, Default, Validated) \
  const OdString& get_##Name();                 \
  void getResBuf_##Name(OdResBufPtr& rb);       \
  void set_##Name(const OdString& value);       \
  void setResBuf_##Name(const OdResBuf* rb);
#define REGVAR_POINT3D(Name, X, Y, Z)        \
  const OdGePoint3d& get_##Name();           \
  void getResBuf_##Name(OdResBufPtr& rb);    \
  void set_##Name(const OdGePoint3d& value); \
  void setResBuf_##Name(const OdResBuf* rb);
#define REGVAR_POINT2D(Name, X, Y)           \
  const OdGePoint2d& get_##Name();           \
  void getResBuf_##Name(OdResBufPtr& rb);    \
  void set_##Name(const OdGePoint2d& value); \
  void setResBuf_##Name(const OdResBuf* rb);
#define REGVAR_COLOR(Name, Red, Green, Blue) \
  const OdCmColor& get_##Name();             \
  void getResBuf_##Name(OdResBufPtr& rb);    \
  void set_##Name(const OdCmColor& value);   \
  void setResBuf_##Name(const OdResBuf* rb);
#include "registry/registry_vars.def"

  // The records' getter and setter of every variable in "ODDB_SYSVARDICT", each with its
  // family's code written out: the library's call is the only one a cached get or an
  // unchanged set makes. The database is not used: one value per user profile.
#define REGVAR(Name)                                              \
  static OdResBufPtr getRegSysvar_##Name(OdDbDatabase* database); \
  static void setRegSysvar_##Name(OdDbDatabase* database, const OdResBuf* value);
#include "registry/registry_vars.def"

  // Family behaviour, shared by every variable of a family.
  template <class T>
  bool isLoaded(const RegVarSlot<T>& slot) const {
    return slot.loadedIn == m_generation;
  }
  template <class Var, class T>
  const T& load(RegVarSlot<T>& slot, const Var& var);
  template <class Var, class T>
  void set(RegVarSlot<T>& slot, const Var& var, const T& value);
  // The set of the value a loaded slot already holds: true when it is done.
  template <class T>
  bool keepUnchanged(RegVarSlot<T>& slot, const RkConstString& name, const T& value);
  template <class T>
  void rewrite(RegVarSlot<T>& slot, const RkConstString& name, OdUInt64 now);
  // Any other set.
  template <class Var, class T>
  void change(RegVarSlot<T>& slot, const Var& var, const T& value);
  template <class T>
  void persist(RegVarSlot<T>& slot, const RkConstString& name, OdUInt64 stamp);
  void getResBuf(RegVarSlot<OdInt32>& slot, const sysvars::IntVar& var, OdResBufPtr& rb);
  void getResBuf(RegVarSlot<double>& slot, const sysvars::DoubleVar& var, OdResBufPtr& rb);
  void getResBuf(RegVarSlot<OdString>& slot, const sysvars::StringVar& var, OdResBufPtr& rb);
  void getResBuf(RegVarSlot<OdGePoint3d>& slot, const sysvars::Point3dVar& var, OdResBufPtr& rb);
  void getResBuf(RegVarSlot<OdGePoint2d>& slot, const sysvars::Point2dVar& var, OdResBufPtr& rb);
  void getResBuf(RegVarSlot<OdCmColor>& slot, const sysvars::ColorVar& var, OdResBufPtr& rb);
  void setResBuf(RegVarSlot<OdInt32>& slot, const sysvars::IntVar& var, const OdResBuf* rb);
  void setResBuf(RegVarSlot<double>& slot, const sysvars::DoubleVar& var, const OdResBuf* rb);
  void setResBuf(RegVarSlot<OdString>& slot, const sysvars::StringVar& var, const OdResBuf* rb);
  void setResBuf(RegVarSlot<OdGePoint3d>& slot, const sysvars::Point3dVar& var, const OdResBuf* rb);
  void setResBuf(RegVarSlot<OdGePoint2d>& slot, const sysvars::Point2dVar& var, const OdResBuf* rb);
  void setResBuf(RegVarSlot<OdCmColor>& slot, const sysvars::ColorVar& var, const OdResBuf* rb);

 private:
  // Every slot unloaded: the next get reads the hive.
  void unloadAllSlots();
  void reloadPolicyChanges(const std::set<std::wstring>& names);

  // Slots grouped by type: integers, doubles, strings, 3D points, 2D points, colours.
#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max) RegVarSlot<OdInt32> m_##Name;
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_STRING(Name, Default, Validated)
#define REGVAR_POINT3D(Name, X, Y, Z)
#define REGVAR_POINT2D(Name, X, Y)
#define REGVAR_COLOR(Name, Red, Green, Blue)
#include "registry/registry_vars.def"
#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max) RegVarSlot<double> m_##Name;
#define REGVAR_STRING(Name, Default, Validated)
#define REGVAR_POINT3D(Name, X, Y, Z)
#define REGVAR_POINT2D(Name, X, Y)
#define REGVAR_COLOR(Name, Red, Green, Blue)
#include "registry/registry_vars.def"
#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_STRING(Name, Default, Validated) RegVarSlot<OdString> m_##Name;
#define REGVAR_POINT3D(Name, X, Y, Z)
#define REGVAR_POINT2D(Name, X, Y)
#define REGVAR_COLOR(Name, Red, Green, Blue)
#include "registry/registry_vars.def"
#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_STRING(Name, Default, Validated)
#define REGVAR_POINT3D(Name, X, Y, Z) RegVarSlot<OdGePoint3d> m_##Name;
#define REGVAR_POINT2D(Name, X, Y)
#define REGVAR_COLOR(Name, Red, Green, Blue)
#include "registry/registry_vars.def"
#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_STRING(Name, Default, Validated)
#define REGVAR_POINT3D(Name, X, Y, Z)
#define REGVAR_POINT2D(Name, X, Y) RegVarSlot<OdGePoint2d> m_##Name;
#define REGVAR_COLOR(Name, Red, Green, Blue)
#include "registry/registry_vars.def"
#define REGVAR_INT(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_DOUBLE(Name, Family, Default, HasRange, Min, Max)
#define REGVAR_STRING(Name, Default, Validated)
#define REGVAR_POINT3D(Name, X, Y, Z)
#define REGVAR_POINT2D(Name, X, Y)
#define REGVAR_COLOR(Name, Red, Green, Blue) RegVarSlot<OdCmColor> m_##Name;
#include "registry/registry_vars.def"

  OdString m_key;
  // Slots loaded in another generation are not loaded; never 0, never wraps in practice.
  OdUInt64 m_generation = 1;
  // The last variable loaded was missing from the profile: the next is likely missing
  // too (a fresh profile), so its default is offered to the hive first.
  bool m_profileLooksFresh = false;
  // The hive's change stamp taken before the reads since the profile was taken; 0: none.
  OdUInt64 m_loadStamp = 0;
  std::vector<IOrkaRegVarPollEnv*> m_envReactors;  // registration order, not owned
};
