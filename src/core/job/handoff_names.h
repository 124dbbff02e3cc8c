#pragma once

#include <string>

#include "support/dbcs.h"

namespace lu {

// The name of one of a job's three hand-off events ("ready", "commit",
// "abort"), the same for the launcher that creates it and the helper that
// opens it.
std::string UpdateEventName(const DbcsState& dbcs, const std::string& jobDir,
                            const std::string& kind);

}  // namespace lu
