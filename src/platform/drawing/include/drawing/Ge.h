// Geometry values: points, vectors and the library's default tolerance.
#pragma once

#include <cmath>

#include "drawing/DrawingExport.h"

// Holds one tolerance for point distances and one for vector differences; the one-argument
// constructor uses the same value for both.
class OdGeTol {
 public:
  explicit OdGeTol(double t = 1.e-10) : m_equalPoint(t), m_equalVector(t) {}
  OdGeTol(double point, double vector) : m_equalPoint(point), m_equalVector(vector) {}
  double equalPoint() const { return m_equalPoint; }
  double equalVector() const { return m_equalVector; }

 private:
  double m_equalPoint;
  double m_equalVector;
};

struct DRAWING_API OdGeContext {
  static OdGeTol gTol;  // default tolerance, 1e-10
};

class OdGePoint2d {
 public:
  OdGePoint2d() = default;
  OdGePoint2d(double xx, double yy) : x(xx), y(yy) {}
  double distanceTo(const OdGePoint2d& p) const { return std::hypot(x - p.x, y - p.y); }
  // Equal when the Euclidean distance is at most the point tolerance, bound included; (0,0) and
  // (3e-11,4e-11) are 5e-11 apart and compare equal under the default 1e-10.
  bool isEqualTo(const OdGePoint2d& p, const OdGeTol& tol = OdGeContext::gTol) const {
    return distanceTo(p) <= tol.equalPoint();
  }
  // Goes through the tolerance rather than exact coordinates, so a chain of near-equal points can
  // pass pairwise while its ends differ by more.
  bool operator==(const OdGePoint2d& p) const { return isEqualTo(p); }
  bool operator!=(const OdGePoint2d& p) const { return !isEqualTo(p); }

  double x = 0.0;
  double y = 0.0;
};

class OdGeVector3d {
 public:
  OdGeVector3d() = default;
  OdGeVector3d(double xx, double yy, double zz) : x(xx), y(yy), z(zz) {}
  double length() const { return std::sqrt(x * x + y * y + z * z); }
  bool isEqualTo(const OdGeVector3d& v, const OdGeTol& tol = OdGeContext::gTol) const {
    // Tests the length of the difference vector against equalVector, not each component on its
    // own.
    return OdGeVector3d(x - v.x, y - v.y, z - v.z).length() <= tol.equalVector();
  }

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};

class OdGePoint3d {
 public:
  OdGePoint3d() = default;
  OdGePoint3d(double xx, double yy, double zz) : x(xx), y(yy), z(zz) {}
  // Uses OdGeVector3d::length on the coordinate differences, the root of their summed squares.
  double distanceTo(const OdGePoint3d& p) const {
    return OdGeVector3d(x - p.x, y - p.y, z - p.z).length();
  }
  bool isEqualTo(const OdGePoint3d& p, const OdGeTol& tol = OdGeContext::gTol) const {
    return distanceTo(p) <= tol.equalPoint();
  }
  bool operator==(const OdGePoint3d& p) const { return isEqualTo(p); }
  bool operator!=(const OdGePoint3d& p) const { return !isEqualTo(p); }
  // Copies the coordinates unchanged; OdResBuf reads its point field as a vector through this.
  OdGeVector3d asVector() const { return OdGeVector3d(x, y, z); }

  double x = 0.0;
  double y = 0.0;
  double z = 0.0;
};
