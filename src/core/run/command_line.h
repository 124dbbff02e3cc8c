#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/dbcs.h"

namespace lu {

// The words of a command line, the program name first. Quotes are dropped,
// there are no escapes, double-byte characters are stepped over whole, and
// the words end at the first empty one.
std::vector<std::string> SplitCommandLine(const DbcsState& dbcs, std::string_view commandLine);

// True when the command line holds exactly one argument, "/run-update".
bool IsRunUpdateCommandLine(const DbcsState& dbcs, std::string_view commandLine);

}  // namespace lu
