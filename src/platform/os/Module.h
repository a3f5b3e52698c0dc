// Loading a library by file name; it is never unloaded.
#pragma once

#include "drawing/OdString.h"

namespace sysvars {
namespace os {

void* loadLibrary(const OdString& fileName);

}  // namespace os
}  // namespace sysvars
