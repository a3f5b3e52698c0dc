// Tagged values: a result-type code and one value.
#pragma once

#include "drawing/CmColor.h"
#include "drawing/DbObjectId.h"
#include "drawing/Ge.h"
#include "drawing/RxObject.h"

// Result-type codes that cross between the library and the system variables.
namespace OdResBufCode {
enum : int {
  kRtNone = 5000,
  kRtDouble = 5001,
  kRtPoint2d = 5002,
  kRtInt16 = 5003,
  kRtAngle = 5004,
  kRtString = 5005,
  kRtOrient = 5008,
  kRtPoint3d = 5009,
  kRtInt32 = 5010,
  kRtColor = 5011,
  kDxfInt8 = 280,
  kDxfBool = 290,
  kDxfObjectId = 330,
};
}

class OdResBuf;
using OdResBufPtr = OdSmartPtr<OdResBuf>;

// Each accessor reads or writes its own field; the code says which one is meant.
// Reading through the accessor of another kind yields that field's (zero) value,
// never undefined memory.
class DRAWING_API OdResBuf : public OdRxObject {
  ODRX_DECLARE_MEMBERS(OdResBuf)
 public:
  static OdResBufPtr newRb(int restype = OdResBufCode::kRtNone);

  int restype() const { return m_restype; }
  void setRestype(int code) { m_restype = code; }

  OdInt8 getInt8() const { return static_cast<OdInt8>(m_int); }
  OdInt16 getInt16() const { return static_cast<OdInt16>(m_int); }
  OdInt32 getInt32() const { return static_cast<OdInt32>(m_int); }
  bool getBool() const { return m_int != 0; }
  double getDouble() const { return m_double; }
  const OdString& getString() const { return m_string; }
  OdGePoint2d getPoint2d() const { return OdGePoint2d(m_point.x, m_point.y); }
  const OdGePoint3d& getPoint3d() const { return m_point; }
  OdGeVector3d getVector3d() const { return m_point.asVector(); }
  const OdCmColor& getColor() const { return m_color; }
  OdDbObjectId getObjectId() const { return m_id; }

  void setInt8(OdInt8 v) { m_int = v; }
  void setInt16(OdInt16 v) { m_int = v; }
  void setInt32(OdInt32 v) { m_int = v; }
  void setBool(bool v) { m_int = v ? 1 : 0; }
  void setDouble(double v) { m_double = v; }
  void setString(const OdString& v) { m_string = v; }
  void setPoint2d(const OdGePoint2d& v) { m_point = OdGePoint3d(v.x, v.y, 0.0); }
  void setPoint3d(const OdGePoint3d& v) { m_point = v; }
  void setVector3d(const OdGeVector3d& v) { m_point = OdGePoint3d(v.x, v.y, v.z); }
  void setColor(const OdCmColor& v) { m_color = v; }
  void setObjectId(const OdDbObjectId& v) { m_id = v; }

 protected:
  // Provided, not defaulted: a defaulted one would zero the whole object before the
  // member initialisers run, padding included.
  OdResBuf() {}  // NOLINT(modernize-use-equals-default)

 private:
  int m_restype = OdResBufCode::kRtNone;
  OdInt64 m_int = 0;
  double m_double = 0.0;
  OdGePoint3d m_point;
  OdCmColor m_color;
  OdDbObjectId m_id;
  OdString m_string;
};
