#pragma once

#include <cstdint>

#include "job/job.h"
#include "platform/platform.h"
#include "platform/scoped_handle.h"

namespace lu {

struct RunState {
  explicit RunState(Platform& os)
      : ParentProcess(os, 0),
        ReadyEvent(os, 0),
        CommitEvent(os, 0),
        AbortEvent(os, 0),
        UpdateLock(ScopedFile(os, kInvalidHandle)) {}

  TLoginUpdateJob Job;
  std::int32_t ExitCode = 1;
  bool Committed = false;
  // Declared in the reverse of the order in which the run's end releases
  // them: the lock first, which deletes the lock file, then the events and
  // the parent process.
  ScopedObject ParentProcess;
  ScopedObject ReadyEvent;
  ScopedObject CommitEvent;
  ScopedObject AbortEvent;
  ScopedObject UpdateLock;
};

}  // namespace lu
