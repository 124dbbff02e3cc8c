#pragma once

#include "transaction/replacement.h"

namespace lu {

// "RefreshDesktop=1" in section "Settings" of "LoginTemp.ini", through
// "tempini.new" and a write-through move; sets TempSettingsCommitted.
void WriteTempSettings(Context& ctx, ReplacementState& state);

}  // namespace lu
