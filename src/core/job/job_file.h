#pragma once

#include <string>

#include "job/job.h"
#include "support/context.h"

namespace lu {

// Fills the record from `directory`\job.ini and validates it. JobDir is set
// before anything can fail; see the definition for what the record holds after
// each failure.
void LoadJob(Context& ctx, const std::string& directory, TLoginUpdateJob& job);

}  // namespace lu
