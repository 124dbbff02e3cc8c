#pragma once

#include <cstdint>
#include <string>

#include "support/context.h"

namespace lu {

// Starts `path` with `arguments` in its own directory and requires it to be
// running when `graceMs` have passed. Returns false with a message when the
// start fails or the process ends within the grace period; raises
// ELoginUpdate when the wait fails.
bool StartLauncher(Context& ctx, const std::string& path, const std::string& arguments,
                   std::uint32_t graceMs, std::string& message);

}  // namespace lu
