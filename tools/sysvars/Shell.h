// The interactive mode, in the manner of the CAD command line: a variable's name shows
// its value and asks for a new one; Enter keeps it.
#pragma once

#include "Commands.h"

namespace tool {

int shellCommand(Context& c);

}  // namespace tool
