// Loading a library by file name; it is never unloaded. Elsewhere than on Windows a name
// without a directory is the file of that name beside this module.
#pragma once

#include "drawing/OdString.h"

namespace sysvars {
namespace os {

void* loadLibrary(const OdString& fileName);

}  // namespace os
}  // namespace sysvars
