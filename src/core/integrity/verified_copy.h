#pragma once

#include <string>

#include "support/context.h"

namespace lu {

// A file that is about to be moved back, itself and not a copy of it, does
// not hold what was recorded.
inline constexpr char kBackupChanged[] = "备份文件已变化，未移回该文件";
// A file moved back does not hold what was recorded once it is in place.
inline constexpr char kMovedBackChanged[] = "移回的文件校验失败";

// Copies `source` to the fresh name `staging`, clears its attributes, flushes
// it and proves it against `expected`.
void StageVerifiedCopy(Context& ctx, const std::string& source, const std::string& staging,
                       const std::string& expected);
// The same, except that a copy the volume has no room for is removed again
// and reported by false; every other failure raises.
bool StageVerifiedCopyIfRoom(Context& ctx, const std::string& source, const std::string& staging,
                             const std::string& expected);
// Raises `mismatch` unless the file at `path` has the fingerprint `expected`.
void RequireContent(Context& ctx, const std::string& path, const std::string& expected,
                    const char* mismatch);
// Moves `source` to `destination` (write-through, with `flags` besides) past
// brief holders; false with the last try's error on failure.
bool MovedPastBriefHolders(Platform& os, const std::string& source, const std::string& destination,
                           Dword flags);
// Moves `source` into `destination` (write-through, with `flags` besides)
// past brief holders, then proves what landed there. A backup that goes back
// itself (`backupItself`) is proved before the move and given the normal
// attributes that a staged copy has.
void MoveBackProven(Context& ctx, const std::string& source, const std::string& destination,
                    Dword flags, bool backupItself, const std::string& expected, const char* action,
                    const std::string& actionPath = {});
// Stages `backup` + ".restore" and moves it over `destination` (write-through).
// On a volume with no room for the copy, the backup itself is moved, proved
// before and after the move as the copy would have been.
void RestoreVerifiedCopy(Context& ctx, const std::string& backup, const std::string& destination,
                         const std::string& expected);

}  // namespace lu
