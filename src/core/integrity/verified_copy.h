#pragma once

#include <string>

#include "support/context.h"

namespace lu {

// Copies `source` to the fresh name `staging`, clears its attributes, flushes
// it and proves it against `expected`.
void StageVerifiedCopy(Context& ctx, const std::string& source, const std::string& staging,
                       const std::string& expected);
// Stages `backup` + ".restore" and moves it over `destination` (write-through).
void RestoreVerifiedCopy(Context& ctx, const std::string& backup, const std::string& destination,
                         const std::string& expected);

}  // namespace lu
