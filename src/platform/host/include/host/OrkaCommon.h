// What the host's common library offers the system-variable module: shared globals,
// the quality-assurance service, resource strings and the interface registry with its
// managers.
#pragma once

#include <functional>

#include "drawing/CmColor.h"
#include "drawing/Ge.h"
#include "drawing/OdString.h"
#include "host/HostExport.h"
#include "host/RkString.h"

class IOrkaRegVarPollBase;

class HOST_API OrkaSetSytemSharedGlobals {
 public:
  // Remembers the registry store the module publishes at load (null at unload).
  static void SetRegVarPollRT(IOrkaRegVarPollBase* poll);
};

class HOST_API OrkaSharedGlobals {
 public:
  static IOrkaRegVarPollBase* GetRegVarPollRT();
  // True once after the host asked to swallow the next change announcement.
  static bool GetRegSysvarReactorStateAndReset();
  static double GetSYSTEMAFFINITYMASK();
  static double GetINITIALAFFINITYMASK();
  static double GetCURRENTAFFINITYMASK();
};

HOST_API bool Is64BitOS();

// The host's quality-assurance service. The module calls only the fourth operation.
class IOrkaQAToolsInternalInterface {
 public:
  virtual bool isQAEnabled() = 0;
  virtual void logText(const OdChar* text) = 0;
  virtual void markTestPoint(const OdChar* label) = 0;
  virtual void reportRegVarPollReactorsLeft() = 0;

 protected:
  ~IOrkaQAToolsInternalInterface() = default;
};

HOST_API IOrkaQAToolsInternalInterface* getQASystemService();

// The host's language resources: the text under the id, or the fallback.
HOST_API OdString OrkaLoadResourceString(unsigned int id, const OdChar* fallback);

// The host's variable manager: reads and sets variables by name through their own
// setters. Only slots 21 (getVarInt), 31 (setVarString) and 34 (setVarInt) are called
// by the module; the others keep those three at their places.
class IOrkaSysvarManager {
 public:
  enum : int { kOk = 5100, kUnknownVariable = -5001, kWrongType = -5002, kRefused = -5003 };

  virtual int isVarDefined(const RkString& name) = 0;                                   // 0
  virtual int getVarType(const RkString& name) = 0;                                     // 1
  virtual int getVarBool(const RkString& name, bool* out, int flags) = 0;               // 2
  virtual int setVarBool(const RkString& name, bool value, int flags, int notify) = 0;  // 3
  virtual int getVarInt16(const RkString& name, OdInt16* out, int flags) = 0;           // 4
  virtual int setVarInt16(const RkString& name, OdInt16 v, int flags, int notify) = 0;  // 5
  virtual int getVarDouble(const RkString& name, double* out, int flags) = 0;           // 6
  virtual int setVarDouble(const RkString& name, double v, int flags, int notify) = 0;  // 7
  virtual int getVarAngle(const RkString& name, double* out, int flags) = 0;            // 8
  virtual int setVarAngle(const RkString& name, double v, int flags, int notify) = 0;   // 9
  virtual int getVarPoint2d(const RkString& name, OdGePoint2d* out, int flags) = 0;     // 10
  virtual int setVarPoint2d(const RkString& name, const OdGePoint2d& v, int flags,
                            int notify) = 0;                                         // 11
  virtual int getVarPoint3d(const RkString& name, OdGePoint3d* out, int flags) = 0;  // 12
  virtual int setVarPoint3d(const RkString& name, const OdGePoint3d& v, int flags,
                            int notify) = 0;                                     // 13
  virtual int getVarColor(const RkString& name, OdCmColor* out, int flags) = 0;  // 14
  virtual int setVarColor(const RkString& name, const OdCmColor& v, int flags,
                          int notify) = 0;                                       // 15
  virtual int unusedSlot16() = 0;                                                // 16
  virtual int unusedSlot17() = 0;                                                // 17
  virtual int unusedSlot18() = 0;                                                // 18
  virtual int unusedSlot19() = 0;                                                // 19
  virtual int unusedSlot20() = 0;                                                // 20
  virtual int getVarInt(const RkString& name, int* out, int flags) = 0;          // 21
  virtual int unusedSlot22() = 0;                                                // 22
  virtual int unusedSlot23() = 0;                                                // 23
  virtual int unusedSlot24() = 0;                                                // 24
  virtual int unusedSlot25() = 0;                                                // 25
  virtual int unusedSlot26() = 0;                                                // 26
  virtual int unusedSlot27() = 0;                                                // 27
  virtual int unusedSlot28() = 0;                                                // 28
  virtual int unusedSlot29() = 0;                                                // 29
  virtual int getVarString(const RkString& name, RkString* out, int flags) = 0;  // 30
  virtual int setVarString(const RkString& name, const RkString& value, int flags,
                           int notify) = 0;                                           // 31
  virtual int unusedSlot32() = 0;                                                     // 32
  virtual int unusedSlot33() = 0;                                                     // 33
  virtual int setVarInt(const RkString& name, int value, int flags, int notify) = 0;  // 34

 protected:
  ~IOrkaSysvarManager() = default;
};

struct OrkaWndActionParams {
  void* window = nullptr;
};
using OrkaWndAction = std::function<bool(OrkaWndActionParams*)>;

class IOrkaIOManager {
 public:
  // Runs the action on the host's window thread; 0 means the action was refused.
  virtual int runWindowAction(const OrkaWndAction& action, int a, int b, int c) = 0;

 protected:
  ~IOrkaIOManager() = default;
};

class IOrkaMainInternal {
 public:
  // Non-zero when the workspace was made current.
  virtual int activateWorkspace(const OdString& name) = 0;

 protected:
  ~IOrkaMainInternal() = default;
};

class IOrkaInterfaces;
HOST_API IOrkaInterfaces* getOrkaInterfaces();
HOST_API IOrkaSysvarManager* getSysvarManagerInterface(IOrkaInterfaces* interfaces);
HOST_API IOrkaIOManager* getIOManagerInterface(IOrkaInterfaces* interfaces);
HOST_API IOrkaMainInternal* getMainInternalInterface(IOrkaInterfaces* interfaces);
