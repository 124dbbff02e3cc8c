#pragma once

#include "job/job.h"
#include "support/context.h"

namespace lu {

// Raises ELoginUpdate unless Target and "payload.exe" still have the job's
// digests and the payload is a sound exe.
void VerifyHandOffFiles(Context& ctx, const TLoginUpdateJob& job);

}  // namespace lu
