// Putting the old exe back after a stop that left no exe at the target: the
// helper was killed, or the machine went down, between the two renames of the
// replacement. Done only when nothing else can be at work on the target.
#pragma once

#include <optional>
#include <string>

#include "support/context.h"

namespace lu::launcher {

struct TRecovery {
  std::string JobDir;
  std::string Source;  // the job's file that held the old exe; it stays
  std::string Target;
  std::string Digest;  // the target's digest now, the job's TargetHash
};

// Holds the target's lock while it works, so that no helper starts meanwhile.
// Raises ELauncher (State) with the reason when it does nothing: no job names
// the target, the target exists, or no file of the newest job has the old
// exe's digest; (Busy) while a helper holds the lock. Raises ELauncher (System) or a failure
// of the core's family when a step fails; the target is then still absent.
TRecovery RecoverTarget(Context& ctx, const std::string& target);

// The helper's own checks of a prepared job, before it looks at its launcher:
// the job file's rules, both digests and the new exe's headers. The helper's
// message for the first one the job fails; nullopt when it passes. A job
// already handed over is not checked: the answer says so. Raises ELauncher
// (Busy) while a helper is at work on its target, whose files are then not
// opened.
std::optional<std::string> CheckPreparedJob(Context& ctx, const std::string& jobDir);

}  // namespace lu::launcher
