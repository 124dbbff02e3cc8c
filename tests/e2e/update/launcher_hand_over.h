// The launcher's side of the hand-off: events, the worker's start, and the
// answer the scenario asks for.
#pragma once

#include "launcher_options.h"

namespace lu::e2e {

// 0 when the scenario was played out (whatever the worker did), 3 when the
// job could not be prepared or the worker not started.
int HandOver(const LauncherOptions& options);

}  // namespace lu::e2e
