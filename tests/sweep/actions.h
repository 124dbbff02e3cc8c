// What a run did, read from its call log at the level at which the rules
// speak: the checks, the reports, the copies, flushes and moves, the starts
// and the waits. Paths are shown with {job} for the job directory and {dir}
// for the target directory.
#pragma once

#include <string>
#include <vector>

#include "call_sites.h"
#include "platform/sim/sim_windows.h"

namespace lu::sweep {

std::vector<std::string> ActionsOf(const std::vector<sim::CallRecord>& log, const RunFacts& facts);

}  // namespace lu::sweep
