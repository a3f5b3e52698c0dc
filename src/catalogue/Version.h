// Build constants of the version variables.
#pragma once

#include "drawing/OdString.h"

namespace sysvars {

// The raster add-on library whose file version "_RASTERVERNUM" reports. Tests point it
// at a library of their own.
const OdString& rasterLibraryName();
void setRasterLibraryName(const OdString& name);

// Whether InitVersionSysvars sets the variable (any case).
bool isVersionVariable(const OdChar* name);

}  // namespace sysvars
