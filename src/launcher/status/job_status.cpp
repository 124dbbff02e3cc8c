#include "status/job_status.h"

#include <algorithm>

#include "failure/family_failure.h"
#include "integrity/fingerprint.h"
#include "jobs/job_directory.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace lu::launcher {

namespace {

// Where an update run leaves the old exe: the replacement's backup, and the
// name it is moved to while a rollback puts it back.
constexpr const char* kOldExeNames[] = {"previous.exe", "rollback.exe"};

// Files that exist only once the helper's transaction has begun: a backup of
// the launcher's settings, the old exe, the configuration moved aside, or
// what a rollback made.
constexpr const char* kTransactionFiles[] = {
    "previous.exe",       "failed.exe",           "config.bak",           "tempini.bak",
    "tempini.new",        "rollback.exe",         "failed-config.bak",    "tempini.bak.restore",
    "config.bak.restore", "previous.exe.restore", "rollback.exe.restore",
};

constexpr Dword kLockPollMs = 50;
// While the lock exists "result.txt" is read more seldom than the lock is
// looked for: each read, brief as it is, holds off the helper's next status.
constexpr Dword kResultPollMs = 200;

std::string JobSetting(Context& ctx, const std::string& jobDir, const char* key) {
  const SettingsFile settings = OpenSettings(ctx, jobDir + "\\job.ini");
  return ReadSettingText(ctx, settings, "Update", key, "");
}

bool Exists(Platform& os, const std::string& path) {
  return os.GetFileAttributesA(path) != win::INVALID_FILE_ATTRIBUTES;
}

bool LockHeld(Context& ctx, const std::string& target) {
  return Exists(ctx.Os, LockPathOf(target));
}

// The replacement moves "payload.exe" away; every other step of the
// transaction leaves one of its own files behind.
bool TransactionBegan(Context& ctx, const std::string& jobDir) {
  Platform& os = ctx.Os;
  if (!Exists(os, jobDir + "\\payload.exe"))
    return true;
  return std::any_of(std::begin(kTransactionFiles), std::end(kTransactionFiles),
                     [&](const char* name) { return Exists(os, jobDir + "\\" + name); });
}

TTargetExe TargetExeOf(Context& ctx, const std::string& target, const std::string& jobDir) {
  const std::string payloadHash = JobSetting(ctx, jobDir, "PayloadHash");
  const std::string targetHash = JobSetting(ctx, jobDir, "TargetHash");
  const std::string now = FileFingerprint(ctx, target);
  if (now == kAbsentFingerprint)
    return TTargetExe::Absent;
  if (SameFingerprint(now, payloadHash))
    return TTargetExe::NewExe;
  if (SameFingerprint(now, targetHash))
    return TTargetExe::PreviousExe;
  return TTargetExe::Other;
}

// One job as it stands once its helper has ended, with its result's text.
TLastUpdate EndedJobStatus(Context& ctx, const std::string& target, const std::string& jobDir,
                           const std::optional<std::string>& text) {
  TLastUpdate last;
  last.JobDir = jobDir;
  last.State = StateOfJob(ctx, jobDir, text);
  if (text)
    last.Result = ParseResult(*text);
  last.Target = TargetExeOf(ctx, target, jobDir);
  if (last.Target == TTargetExe::Absent) {
    last.SavedPreviousExe = SavedPreviousExeOf(ctx, jobDir);
    // A stop between the two renames of the replacement, whatever status the
    // run got to write: the exe is gone and the old one waits in the job.
    if (!last.SavedPreviousExe.empty())
      last.State = TJobState::Interrupted;
  }
  return last;
}

TLastUpdate EndedJobStatus(Context& ctx, const std::string& target, const std::string& jobDir) {
  return EndedJobStatus(ctx, target, jobDir, ReadResultText(ctx, jobDir));
}

// A job whose "result.txt" holds a final status, read while a helper may
// still hold the lock. After "success" or "failed" the helper writes at
// most the same failure again, then shows its box or ends: nothing of the
// job or the target changes any more.
std::optional<TLastUpdate> FinalJobStatus(Context& ctx, const std::string& target,
                                          const std::string& jobDir) {
  std::optional<std::string> text;
  // Held by the helper's replacement of it: asked again at the next look.
  if (FamilyFailureOf([&] { text = ReadResultText(ctx, jobDir); }))
    return std::nullopt;
  const std::optional<TResultRecord> result = text ? ParseResult(*text) : std::nullopt;
  if (!result || (result->Status != "success" && result->Status != "failed"))
    return std::nullopt;
  TLastUpdate last = EndedJobStatus(ctx, target, jobDir, text);
  last.HelperAtWork = true;
  return last;
}

// LastUpdateOf while the lock exists: the newest job that may have changed
// the target, when it and every newer one hold a final status. A job without
// one may be the running helper's.
std::optional<TLastUpdate> FinalLastUpdate(Context& ctx, const std::string& target) {
  std::vector<std::string> unchanged;
  for (const std::string& jobDir : JobDirectoriesOf(ctx, target)) {
    std::optional<TLastUpdate> last = FinalJobStatus(ctx, target, jobDir);
    if (!last)
      return std::nullopt;
    if (MayHaveChangedTarget(last->State)) {
      last->LaterUnchanged = std::move(unchanged);
      return last;
    }
    unchanged.push_back(jobDir);
  }
  return std::nullopt;
}

// `ended` once the lock is gone, or `final` once it answers while the lock
// exists; the time is the system's, as sleeps last longer than asked.
template <typename Ended, typename Final>
TLastUpdate WaitPastLock(Context& ctx, const std::string& target, std::uint32_t timeoutMs,
                         Ended&& ended, Final&& final) {
  Platform& os = ctx.Os;
  const Dword start = os.GetTickCount();
  Dword nextResultRead = 0;
  for (;;) {
    if (!LockHeld(ctx, target))
      return ended();
    if (os.GetTickCount() - start >= nextResultRead) {
      if (std::optional<TLastUpdate> last = final())
        return std::move(*last);
      nextResultRead = os.GetTickCount() - start + kResultPollMs;
    }
    const Dword waited = os.GetTickCount() - start;
    if (waited >= timeoutMs)
      throw ELauncher(TFailureKind::Timeout, "等待更新程序结束超时（" + std::to_string(timeoutMs) +
                                                 " 毫秒），更新锁仍在：" + LockPathOf(target));
    os.Sleep(std::min<Dword>(kLockPollMs, timeoutMs - waited));
  }
}

TLastUpdate RunningStatus(const std::string& jobDir) {
  TLastUpdate last;
  last.State = TJobState::Running;
  last.JobDir = jobDir;
  return last;
}

}  // namespace

bool MayHaveChangedTarget(TJobState state) {
  return state != TJobState::NoJob && state != TJobState::NotStarted &&
         state != TJobState::Unchanged;
}

TJobState StateOfJob(Context& ctx, const std::string& jobDir,
                     const std::optional<std::string>& resultText) {
  // A power cut can take a status back while files of the transaction stay.
  if (!resultText)
    return TransactionBegan(ctx, jobDir) ? TJobState::Interrupted : TJobState::NotStarted;
  const std::optional<TResultRecord> result = ParseResult(*resultText);
  if (!result)
    return TJobState::Unreadable;
  const std::string& status = result->Status;
  if (status == "success")
    return TJobState::Succeeded;
  if (status == "replacing" || status == "starting")
    return TJobState::Interrupted;
  if (status != "failed" && status != "ready" && status != "waiting")
    return TJobState::Unreadable;
  // Refused, cancelled, or stopped before "replacing": the launcher's files
  // are as they were, unless the job directory says otherwise.
  if (!TransactionBegan(ctx, jobDir))
    return TJobState::Unchanged;
  return status == "failed" ? TJobState::Failed : TJobState::Interrupted;
}

std::string SavedPreviousExeOf(Context& ctx, const std::string& jobDir) {
  const std::string targetHash = JobSetting(ctx, jobDir, "TargetHash");
  // A first install had no old exe to keep.
  if (SameFingerprint(targetHash, kAbsentFingerprint))
    return {};
  for (const char* name : kOldExeNames) {
    std::string path = jobDir + "\\" + name;
    const std::string digest = FileFingerprint(ctx, path);
    if (digest != kAbsentFingerprint && SameFingerprint(digest, targetHash))
      return path;
  }
  return {};
}

TLastUpdate JobStatusOf(Context& ctx, const std::string& target, const std::string& jobDir) {
  // While a helper runs, neither its result nor the target is opened: any
  // handle on "result.txt" makes its next status fail (under Wine even one
  // that shares everything), and a digest of the target holds off its
  // replacement. The lock goes only when the helper has ended.
  if (LockHeld(ctx, target))
    return RunningStatus(jobDir);
  return EndedJobStatus(ctx, target, jobDir);
}

TLastUpdate LastUpdateOf(Context& ctx, const std::string& requestedTarget) {
  const std::string target = FullTargetOf(ctx, requestedTarget);
  const std::vector<std::string> jobs = JobDirectoriesOf(ctx, target);
  if (jobs.empty())
    return {};
  if (LockHeld(ctx, target))
    return RunningStatus(jobs.front());
  std::vector<std::string> unchanged;
  for (const std::string& jobDir : jobs) {
    TLastUpdate last = EndedJobStatus(ctx, target, jobDir);
    if (MayHaveChangedTarget(last.State)) {
      last.LaterUnchanged = std::move(unchanged);
      return last;
    }
    unchanged.push_back(jobDir);
  }
  // No job touched the target: the newest one says why.
  return EndedJobStatus(ctx, target, jobs.front());
}

TLastUpdate WaitForLastUpdate(Context& ctx, const std::string& requestedTarget,
                              std::uint32_t timeoutMs) {
  const std::string target = FullTargetOf(ctx, requestedTarget);
  return WaitPastLock(
      ctx, target, timeoutMs, [&] { return LastUpdateOf(ctx, target); },
      [&] { return FinalLastUpdate(ctx, target); });
}

TLastUpdate WaitForJobStatus(Context& ctx, const std::string& target, const std::string& jobDir,
                             std::uint32_t timeoutMs) {
  return WaitPastLock(
      ctx, target, timeoutMs, [&] { return JobStatusOf(ctx, target, jobDir); },
      [&] { return FinalJobStatus(ctx, target, jobDir); });
}

}  // namespace lu::launcher
