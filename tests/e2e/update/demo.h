// The demo: a launcher hands its update over and exits, while this program
// tells in plain sentences what the worker records, step by step.
#pragma once

#include "launcher_options.h"

namespace lu::e2e {

int RunDemo(const LauncherOptions& options);

}  // namespace lu::e2e
