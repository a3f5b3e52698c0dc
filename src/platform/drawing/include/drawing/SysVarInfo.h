// The records the library finds under a variable name: getter and setter in
// "ODDB_SYSVARDICT", the value-to-text function in "ODDB_SETVARDICT".
#pragma once

#include "drawing/ResBuf.h"

class OdDbDatabase;

using OdSysVarGetter = OdResBufPtr (*)(OdDbDatabase* database);
using OdSysVarSetter = void (*)(OdDbDatabase* database, const OdResBuf* value);
using OdSetVarToText = OdString (*)(const void* unused, const OdResBuf* value);

// Adds no virtual operation of its own; instances are OdRxObjectImpl<OdSysVarInfo>.
class DRAWING_API OdSysVarInfo : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdSysVarInfo)
 public:
  OdSysVarGetter m_getter = nullptr;
  OdSysVarSetter m_setter = nullptr;
  OdUInt32 m_flags = 0;  // the third word; 0 in every record of the system variables
};
using OdSysVarInfoPtr = OdSmartPtr<OdSysVarInfo>;

class DRAWING_API OdSetVarInfo : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdSetVarInfo)
 public:
  OdSetVarToText m_toText = nullptr;
  void* m_reserved = nullptr;  // the second word; always null here
};
using OdSetVarInfoPtr = OdSmartPtr<OdSetVarInfo>;

// How the library itself reads and sets a system variable by name (its getvar and
// setvar): the record under the name in the "ODDB_SYSVARDICT" it created, called with the
// database. An unknown name raises OdError(eKeyNotFound). No reference is taken on the
// way, so the lookup costs no more than the dictionary's own search.
DRAWING_API OdResBufPtr odDbGetSysVar(OdDbDatabase* database, const OdString& name);
DRAWING_API void odDbSetSysVar(OdDbDatabase* database, const OdString& name, const OdResBuf* value);
