// Removing job directories beside a target that are no longer needed.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/context.h"

namespace lu::launcher {

struct TPruneOutcome {
  std::vector<std::string> Removed;  // job directories that are gone
  std::vector<std::string> Kept;     // removable, but holding files of someone else: untouched
};

// Removes, of the target's job directories: every job that changed nothing
// (refused, cancelled, stopped before the replacement), every job that never
// started once the launcher that prepared it has ended, and the finished
// updates ("success" or "failed") past the newest `keep`. The newest update is
// always kept, whatever `keep` says: its "previous.exe" and "config.bak" are
// what restores the launcher as it was; so is every interrupted or unreadable
// job. Only the files an update run makes (and the helper's copy) are
// removed, and a directory that holds anything else is left as it is.
// Raises ELauncher (Busy) while the target's lock file exists, and nothing is
// removed then.
TPruneOutcome PruneJobs(Context& ctx, const std::string& target, std::size_t keep);

}  // namespace lu::launcher
