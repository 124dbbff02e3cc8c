// What the launcher knows of the job directories beside a target: their
// names, the files an update run puts into them, and which of them belong
// to the target.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"

namespace lu::launcher {

inline constexpr std::string_view kJobDirectoryPrefix = ".login-update-";

// The target's directory without a trailing delimiter ("C:" for a drive root),
// so that a name is joined with one backslash.
std::string TargetDirectoryOf(Context& ctx, const std::string& target);
std::string LockPathOf(const std::string& target);
// Whether a helper holds the target's lock. A lock file that nobody holds
// is one a power cut left behind; the next helper takes it over.
bool IsLockHeld(Context& ctx, const std::string& target);
// The full path of a target the caller named; raises ELauncher (Argument)
// for an empty one and for one that cannot be made full.
std::string FullTargetOf(Context& ctx, const std::string& requested);

// A name of the job directory's file table, the helper's copy excepted.
bool IsJobFileName(std::string_view name);

// The target a job directory's "job.ini" names; empty when it names none or
// cannot be read.
std::string TargetOfJob(Context& ctx, const std::string& jobDir);

// The job directories beside `target` whose "job.ini" names it, newest first
// (the names the library makes sort by their time).
std::vector<std::string> JobDirectoriesOf(Context& ctx, const std::string& target);

}  // namespace lu::launcher
