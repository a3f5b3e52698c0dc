// Session stores: in-memory per-drawing and per-process variables, and the interfaces the
// host implements for them. The module keeps one default store; the host creates one
// store per drawing, attaches it to its database and hands it out through its global
// environment. Nothing handed in here is owned or deleted by the module.
#pragma once

#include "drawing/DbDatabase.h"
#include "drawing/Ge.h"
#include "drawing/OdString.h"
#include "drawing/ResBuf.h"
#include "sysvars/SysvarsExport.h"

class IOrkaSessionVarEnv;
class IOrkaSessionVarGlobalEnv;
class IOrkaSysvarFormatter;

// A session store. Deleting a store made by createSessionVarPoll through this interface
// frees it and releases its database.
class SYSVARS_API IOrkaSessionVarPoll {
 public:
  IOrkaSessionVarPoll();
  IOrkaSessionVarPoll(const IOrkaSessionVarPoll&) = delete;
  IOrkaSessionVarPoll& operator=(const IOrkaSessionVarPoll&) = delete;
  virtual ~IOrkaSessionVarPoll();

  // Attaches the store to the database (the host's database class) and environment and
  // resets every variable to its default. A null database detaches the store and keeps
  // its values and environment; its setters then do nothing.
  virtual void initializeForDatabase(OdSmartPtr<OdDbDatabase> database,
                                     IOrkaSessionVarEnv* env) = 0;

  // A new store; the caller owns it.
  static IOrkaSessionVarPoll* createSessionVarPoll();
  // initializeForDatabase on the module's default store, which serves the process
  // variables and every document variable of a database without a store of its own.
  static void InitializeDefaultPoll(OdSmartPtr<OdDbDatabase> database, IOrkaSessionVarEnv* env);
  // Both replace the previous pointer; null withdraws it.
  static void setFormatter(IOrkaSysvarFormatter* formatter);
  static void setGlobalEnv(IOrkaSessionVarGlobalEnv* env);
};

// The host's mapping of databases to stores, asked on every get and set of a document
// variable.
class SYSVARS_API IOrkaSessionVarGlobalEnv {
 public:
  IOrkaSessionVarGlobalEnv();
  // The store the host attached to the database (made by createSessionVarPoll), or null
  // for the default store.
  virtual IOrkaSessionVarPoll* getSessionVarPoll(OdDbDatabase* database) = 0;

 protected:
  ~IOrkaSessionVarGlobalEnv() = default;
};

// A store's environment. Every call passes the store's database first; a name is the
// variable's upper-case name.
class SYSVARS_API IOrkaSessionVarEnv {
 public:
  IOrkaSessionVarEnv();
  // What "MODEMACRO" stores when it is set to the value.
  virtual OdString adjustModeMacro(OdDbDatabase* database, const OdString& value) = 0;
  // Applies a new "CURRENTAFFINITYMASK" before the store takes it; the result is not used.
  virtual double applyCurrentAffinityMask(OdDbDatabase* database, const double& value) = 0;
  // The values of the dates and timers ("CDATE", "TDINDWG", ...), read on every get.
  virtual double getRealValue(OdDbDatabase* database, const OdString& name) = 0;
  // The values of "CMDACTIVE" and "DRAWINGTYPE", read on every get.
  virtual OdInt32 getIntValue(OdDbDatabase* database, const OdString& name) = 0;
  // Around every accepted set, also of an unchanged value.
  virtual void onSysvarWillChange(OdDbDatabase* database, const OdString& name) = 0;
  virtual void onSysvarChanged(OdDbDatabase* database, const OdString& name) = 0;

 protected:
  ~IOrkaSessionVarEnv() = default;
};

// The host's value formatter. The module keeps it for the host and calls none of it.
class SYSVARS_API IOrkaSysvarFormatter {
 public:
  IOrkaSysvarFormatter();
  virtual OdString formatDistance(double value) = 0;
  virtual OdString formatAngle(double value) = 0;
  virtual OdString formatPoint(const OdGePoint3d& value) = 0;
  virtual OdString formatValue(const OdString& name, const OdResBuf* value) = 0;

 protected:
  ~IOrkaSysvarFormatter() = default;
};
