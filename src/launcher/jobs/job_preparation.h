// A job directory beside the target, made by the launcher: the helper's copy,
// "payload.exe" and "job.ini", everything flushed and proved, and the job
// checked by the helper's own rules before anything starts.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "job/job.h"
#include "jobs/launcher_identity.h"
#include "support/context.h"
#include "trust/release_trust.h"

namespace lu::launcher {

inline constexpr std::uint32_t kDefaultStartupGrace = 2000;
inline constexpr std::uint32_t kDefaultParentTimeout = 120000;

struct TJobRequest {
  std::string Target;  // the launcher exe to replace; made full; need not exist
  std::string NewExe;  // becomes "payload.exe"
  std::string Helper;  // copied into the job directory under its own name
  std::string ConfigName;
  std::uint32_t StartupGrace = kDefaultStartupGrace;
  std::uint32_t ParentTimeout = kDefaultParentTimeout;
  bool Interactive = true;
  // The process the helper waits for; none: the calling process.
  std::optional<TProcessIdentity> Launcher;
  // The job directory's name; empty: a new one (NewJobDirectoryName). A name
  // of the caller's risks another job's events; the tests choose theirs.
  std::string JobName;
  // The target must not exist yet; without it the target must exist.
  bool FirstInstall = false;
  // Checks of who made the new exe, run on the job's own copy of it before
  // job.ini is written.
  TTrustOptions Trust;
};

// The limits of a job, as the helper's rules set them, named so that a
// refusal can say which one was passed.
inline constexpr std::uint32_t kShortestStartupGrace = 100;
inline constexpr std::uint32_t kLongestStartupGrace = 10000;
inline constexpr std::uint32_t kShortestParentTimeout = 100;
inline constexpr std::uint32_t kLongestParentTimeout = 120000;
// The helper keeps room after the target and the job directory within 260
// bytes; the names NewJobDirectoryName makes are this long.
inline constexpr std::size_t kLongestTarget = 247;
inline constexpr std::size_t kLongestJobDirectory = 235;
inline constexpr std::size_t kJobDirectoryNameLength = 49;

struct TPreparedJob {
  TLoginUpdateJob Job;  // as the helper will load it
  std::string Helper;   // the helper's copy in the job directory
};

// ".login-update-" followed by the local time to the millisecond, the process
// id and a random part, so that names sort by their time and no other job
// has the same one (nor, with it, the same event names).
std::string NewJobDirectoryName(Context& ctx);

// The text of "job.ini" for the job: section "Update", every key the helper
// reads, lines ended by CR LF.
std::string JobFileText(const TLoginUpdateJob& job);

// Raises ELauncher (Argument, Refused, System) or a failure of the core's
// family; after a failure the job directory is gone again, unless what was
// written into it cannot be removed.
TPreparedJob PrepareJob(Context& ctx, const TJobRequest& request);

}  // namespace lu::launcher
