#include "job_status.h"

#include "integrity/fingerprint.h"
#include "job_directory.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace lu::launcher {

namespace {

// Where an update run leaves the old exe: the replacement's backup, and the
// name it is moved to while a rollback puts it back.
constexpr const char* kOldExeNames[] = {"previous.exe", "rollback.exe"};

std::string JobSetting(Context& ctx, const std::string& jobDir, const char* key) {
  const SettingsFile settings = OpenSettings(ctx, jobDir + "\\job.ini");
  return ReadSettingText(ctx, settings, "Update", key, "");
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

}  // namespace

TJobState StateOfJob(const std::optional<std::string>& resultText) {
  if (!resultText)
    return TJobState::NotStarted;
  const std::optional<TResultRecord> result = ParseResult(*resultText);
  if (!result)
    return TJobState::Unreadable;
  const std::string& status = result->Status;
  if (status == "success")
    return TJobState::Succeeded;
  if (status == "failed")
    return TJobState::Failed;
  if (status == "ready" || status == "waiting" || status == "replacing" || status == "starting")
    return TJobState::Interrupted;
  return TJobState::Unreadable;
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
  TLastUpdate last;
  last.JobDir = jobDir;
  // While a helper runs, neither its result nor the target is opened: any
  // handle on "result.txt" makes its next status fail (under Wine even one
  // that shares everything), and a digest of the target holds off its
  // replacement. The lock goes only when the helper has ended.
  if (ctx.Os.GetFileAttributesA(LockPathOf(target)) != win::INVALID_FILE_ATTRIBUTES) {
    last.State = TJobState::Running;
    return last;
  }
  const std::optional<std::string> text = ReadResultText(ctx, jobDir);
  last.State = StateOfJob(text);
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

TLastUpdate LastUpdateOf(Context& ctx, const std::string& requestedTarget) {
  const std::string target = FullPathOf(ctx.Os, requestedTarget);
  if (target.empty())
    throw ELauncher(TFailureKind::Argument,
                    "参数无效：目标路径无法展开为完整路径：" + requestedTarget);
  const std::vector<std::string> jobs = JobDirectoriesOf(ctx, target);
  if (jobs.empty())
    return {};
  return JobStatusOf(ctx, target, jobs.front());
}

}  // namespace lu::launcher
