// Removing finished job directories beside a target, newest kept.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "support/context.h"

namespace lu::launcher {

struct TPruneOutcome {
  std::vector<std::string> Removed;  // job directories that are gone
  std::vector<std::string> Kept;     // finished, but holding files of someone else
};

// Keeps the newest `keep` job directories of the target and every one that is
// not finished ("success" or "failed"); of the others removes only the files
// an update run makes (and the helper's copy), then the directory when it is
// empty. Does nothing while the target's lock file exists. Raises ELauncher.
TPruneOutcome PruneJobs(Context& ctx, const std::string& target, std::size_t keep);

}  // namespace lu::launcher
