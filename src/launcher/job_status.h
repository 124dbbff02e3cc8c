// What became of the newest job beside a target, as the new launcher asks
// after its start: from the lock file, "result.txt" and the digests of
// "job.ini".
#pragma once

#include <optional>
#include <string>

#include "result_reader.h"
#include "support/context.h"

namespace lu::launcher {

enum class TJobState {
  NoJob,        // no job directory beside the target names it
  NotStarted,   // no result and no lock: the helper never wrote a status
  Running,      // the lock file exists: a helper is at work
  Succeeded,    // "success"
  Failed,       // "failed": the detail says why
  Interrupted,  // stopped at "ready", "waiting", "replacing" or "starting", no lock
  Unreadable,   // "result.txt" holds no result this library knows
};

// Which exe is at the target, by its digest against the job's two digests.
enum class TTargetExe { Unknown, Absent, NewExe, PreviousExe, Other };

struct TLastUpdate {
  TJobState State = TJobState::NoJob;
  std::string JobDir;
  std::optional<TResultRecord> Result;
  TTargetExe Target = TTargetExe::Unknown;
  // With the target absent: the job's file that holds the old exe by its
  // digest ("previous.exe" after a stop inside the replacement); else empty.
  std::string SavedPreviousExe;
};

// Raises ELauncher (System) when the directory or the files cannot be read.
// While the lock exists only State (Running) and JobDir are filled: nothing
// of a running update is opened.
TLastUpdate LastUpdateOf(Context& ctx, const std::string& target);
// The same for one job directory of the target (a full path).
TLastUpdate JobStatusOf(Context& ctx, const std::string& target, const std::string& jobDir);

// The file of the job directory whose digest is the job's TargetHash, of
// those an update run leaves the old exe in; empty when none is.
std::string SavedPreviousExeOf(Context& ctx, const std::string& jobDir);

// The state of a job directory whose helper has ended, by its "result.txt".
TJobState StateOfJob(const std::optional<std::string>& resultText);

}  // namespace lu::launcher
