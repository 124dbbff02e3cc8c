#pragma once

#include <string>

#include "job/job.h"
#include "run/run_state.h"
#include "support/context.h"

namespace lu {

std::string UpdateEventName(const DbcsState& dbcs, const std::string& jobDir,
                            const std::string& kind);
Handle OpenParentProcess(Context& ctx, const TLoginUpdateJob& job);
Handle AcquireUpdateLock(Context& ctx, const std::string& target);
// Raises ELoginUpdate unless Target and "payload.exe" still have the job's
// digests and the payload is a sound exe.
void VerifyHandOffFiles(Context& ctx, const TLoginUpdateJob& job);

// The hand-off after LoadJob, ending in the replacement transaction. Stores
// every handle it opens in `run`; returns normally only after the transaction
// reported success (ExitCode 0).
void PerformHandOff(Context& ctx, RunState& run);

}  // namespace lu
