#pragma once

#include <cstdint>

#include "platform/platform.h"
#include "support/context.h"

namespace lu {

// Start-up: the double-byte state and the locale's time separator, read once.
Context StartUp(Platform& os);

// One update run; returns the exit code, 0 or 1. Raises nothing.
std::int32_t RunUpdate(Context& ctx);

// The process entry: error mode, start-up, the run. Returns the exit code.
std::int32_t ProcessEntry(Platform& os);

}  // namespace lu
