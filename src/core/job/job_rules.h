#pragma once

#include "job/job.h"
#include "support/context.h"

namespace lu {

// Raises ELoginUpdate with the message of the first rule the job breaks.
void ValidateJob(Context& ctx, const TLoginUpdateJob& job);

}  // namespace lu
