// Named defaults of the session table: composite values, and the values the module
// computes from the running system.
#pragma once

#include "drawing/CmColor.h"
#include "drawing/Ge.h"
#include "drawing/OdString.h"

namespace sysvars {
namespace session {

constexpr double kTenDegrees = 0.17453292519943295;  // pi / 18
constexpr const OdChar* kProductName = L"Orka";

const OdGePoint3d kOrigin(0.0, 0.0, 0.0);
const OdGeVector3d kUnitZ(0.0, 0.0, 1.0);
const OdGePoint2d kScreenSize(100.0, 100.0);

inline OdCmColor aciColour(OdInt16 index) {
  OdCmColor colour;
  colour.setColorIndex(index);
  return colour;
}
const OdCmColor kAci5 = aciColour(5);
const OdCmColor kAci2 = aciColour(2);
const OdCmColor kNoColour(OdCmEntityColor::kNone);

// "EXEDIR": the folder of the running host executable, with its trailing separator;
// empty when the process is not the host.
OdString executableFolder();
// "PLATFORM": the operating system's name and version, " (x64)" on a 64-bit system.
OdString platformDescription();

}  // namespace session
}  // namespace sysvars
