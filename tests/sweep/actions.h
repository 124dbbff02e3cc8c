// What a run did, read from its call log at the level at which the rules
// speak: the checks, the reports, the copies, flushes and moves, the starts
// and the waits. Paths are shown with {job} for the job directory and {dir}
// for the target directory.
#pragma once

#include <span>
#include <string>
#include <vector>

#include "call_sites.h"
#include "platform/sim/sim_windows.h"

namespace lu::sweep {

std::vector<std::string> ActionsOf(std::span<const sim::CallRecord> log, const RunFacts& facts);

}  // namespace lu::sweep
