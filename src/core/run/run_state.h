#pragma once

#include <cstdint>

#include "job/job.h"
#include "platform/platform.h"

namespace lu {

struct RunState {
  TLoginUpdateJob Job;
  std::int32_t ExitCode = 1;
  bool Committed = false;
  Handle ParentProcess = 0;
  Handle UpdateLock = kInvalidHandle;
  Handle ReadyEvent = 0;
  Handle CommitEvent = 0;
  Handle AbortEvent = 0;
};

}  // namespace lu
