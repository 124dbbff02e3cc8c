#pragma once

#include "transaction/replacement.h"

namespace lu {

// Undoes the settings change, the configuration move and the exe replacement,
// each step in its own failure scope; collects the failures in RollbackErrors.
void RollBack(Context& ctx, ReplacementState& state);

}  // namespace lu
