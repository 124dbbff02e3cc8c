// What became of the last update of a target, as the new launcher asks after
// its start: from the lock file, "result.txt", the files the run left in the
// job directory and the digests of "job.ini".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "status/result_reader.h"
#include "support/context.h"

namespace lu::launcher {

enum class TJobState {
  NoJob,        // no job directory beside the target names it
  NotStarted,   // no result, no lock, no file of the transaction: the helper never wrote a status
  Running,      // the lock file exists: a helper is at work
  Succeeded,    // "success"
  Failed,       // "failed" after the launcher's files were touched: the detail says why
  Interrupted,  // stopped at "replacing" or "starting", or with files of the replacement, no lock
  Unreadable,   // "result.txt" holds no result this library knows
  Unchanged,    // ended before touching the launcher's files; "failed": the detail says why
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
  // Jobs newer than JobDir that changed nothing (refused, cancelled, never
  // started), newest first: they do not hide the job that changed the target.
  std::vector<std::string> LaterUnchanged;
  // A helper still held the lock when the job's final status was read: the
  // outcome is known, but the helper has not ended (its failure box is up).
  bool HelperAtWork = false;
};

// Raises ELauncher (System) when the directory or the files cannot be read.
// While the lock exists only State (Running) and JobDir (the newest job) are
// filled: nothing of a running update is opened. Otherwise the answer is the
// newest job that may have changed the target; only when none did, the
// newest job.
TLastUpdate LastUpdateOf(Context& ctx, const std::string& target);
// The same for one job directory of the target (a full path).
TLastUpdate JobStatusOf(Context& ctx, const std::string& target, const std::string& jobDir);

// LastUpdateOf once no helper holds the target's lock, or, while one does,
// once "result.txt" holds a final status ("success" or "failed"), which the
// helper writes last, before its failure box: then with HelperAtWork. Looks a
// few times a second; raises ELauncher (Timeout) when neither came within
// `timeoutMs`, measured on the system's clock.
TLastUpdate WaitForLastUpdate(Context& ctx, const std::string& target, std::uint32_t timeoutMs);
// The same for one job directory of the target, as JobStatusOf answers.
TLastUpdate WaitForJobStatus(Context& ctx, const std::string& target, const std::string& jobDir,
                             std::uint32_t timeoutMs);

// The file of the job directory whose digest is the job's TargetHash, of
// those an update run leaves the old exe in; empty when none is.
std::string SavedPreviousExeOf(Context& ctx, const std::string& jobDir);

// The state of a job directory whose helper has ended, by its "result.txt"
// and the files the run left in it.
TJobState StateOfJob(Context& ctx, const std::string& jobDir,
                     const std::optional<std::string>& resultText);

// Whether a job in `state` may have changed the launcher's files.
bool MayHaveChangedTarget(TJobState state);

}  // namespace lu::launcher
