// Object ids: a stable reference to an object of a database, null by default.
#pragma once

#include "drawing/DrawingExport.h"
#include "drawing/OdTypes.h"

class OdDbDatabase;
class OdDbObject;
struct OdDbStub;
template <class T>
class OdSmartPtr;

namespace OdDb {
enum OpenMode { kForRead = 0, kForWrite = 1, kForNotify = 2 };
}

class DRAWING_API OdDbObjectId {
 public:
  OdDbObjectId() = default;
  explicit OdDbObjectId(OdDbStub* stub) : m_stub(stub) {}

  static const OdDbObjectId kNull;

  bool isNull() const { return m_stub == nullptr; }
  void setNull() { m_stub = nullptr; }
  OdUInt64 getHandle() const;
  OdDbDatabase* database() const;
  // Opens the object; raises OdError (eNullObjectId, eKeyNotFound) when there is none.
  OdSmartPtr<OdDbObject> safeOpenObject(OdDb::OpenMode mode = OdDb::kForRead) const;
  // Opens the object or yields nothing.
  OdSmartPtr<OdDbObject> openObject(OdDb::OpenMode mode = OdDb::kForRead) const;

  bool operator==(const OdDbObjectId& o) const { return m_stub == o.m_stub; }
  bool operator!=(const OdDbObjectId& o) const { return m_stub != o.m_stub; }
  // Ordered by handle, then by database, so ids sort the same way in every run.
  bool operator<(const OdDbObjectId& o) const;
  bool operator>(const OdDbObjectId& o) const { return o < *this; }

 private:
  OdDbStub* m_stub = nullptr;
};
