#pragma once

#include <string>

#include "integrity/handoff_files.h"
#include "job/handoff_names.h"
#include "job/job.h"
#include "run/run_state.h"
#include "support/context.h"

namespace lu {

Handle OpenParentProcess(Context& ctx, const TLoginUpdateJob& job);
Handle AcquireUpdateLock(Context& ctx, const std::string& target);

// The hand-off after LoadJob, ending in the replacement transaction. Stores
// every handle it opens in `run`; returns normally only after the transaction
// reported success (ExitCode 0).
void PerformHandOff(Context& ctx, RunState& run);

}  // namespace lu
