// The interactive mode, in the manner of the CAD command line: a variable's name shows
// its value and asks for a new one; Enter keeps it.
#pragma once

#include "Commands.h"

namespace tool {

int shellCommand(Context& c);

// What Tab offers for the word that starts at `start` of the line: a variable's name at the
// start of a command line, else the value words of the variable named first on it, or of
// the variable whose new value is asked (answering). After a comma, the words of a bit set
// complete one more bit.
std::vector<std::string> shellCompletions(const Variables& variables, const std::string& line,
                                          std::size_t start, const VariableDescription* answering);

}  // namespace tool
