#pragma once

#include <string>

#include "support/context.h"

namespace lu {

// Copies `source` to the fresh name `staging`, clears its attributes, flushes
// it and proves it against `expected`.
void StageVerifiedCopy(Context& ctx, const std::string& source, const std::string& staging,
                       const std::string& expected);
// The same, except that a copy the volume has no room for is removed again
// and reported by false; every other failure raises.
bool StageVerifiedCopyIfRoom(Context& ctx, const std::string& source, const std::string& staging,
                             const std::string& expected);
// Raises the staged copy's mismatch failure unless the file at `path` has the
// fingerprint `expected`.
void RequireContent(Context& ctx, const std::string& path, const std::string& expected);
// Stages `backup` + ".restore" and moves it over `destination` (write-through).
// On a volume with no room for the copy, the backup itself is moved, proved
// before and after the move as the copy would have been.
void RestoreVerifiedCopy(Context& ctx, const std::string& backup, const std::string& destination,
                         const std::string& expected);

}  // namespace lu
