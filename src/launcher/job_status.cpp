#include "job_status.h"

#include "integrity/fingerprint.h"
#include "job_directory.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace lu::launcher {

namespace {

TTargetExe TargetExeOf(Context& ctx, const std::string& target, const std::string& jobDir) {
  const SettingsFile settings = OpenSettings(ctx, jobDir + "\\job.ini");
  const std::string payloadHash = ReadSettingText(ctx, settings, "Update", "PayloadHash", "");
  const std::string targetHash = ReadSettingText(ctx, settings, "Update", "TargetHash", "");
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

TLastUpdate LastUpdateOf(Context& ctx, const std::string& requestedTarget) {
  const std::string target = FullPathOf(ctx.Os, requestedTarget);
  if (target.empty())
    throw ELauncher(TFailureKind::Argument,
                    "参数无效：目标路径无法展开为完整路径：" + requestedTarget);
  TLastUpdate last;
  const std::vector<std::string> jobs = JobDirectoriesOf(ctx, target);
  if (jobs.empty())
    return last;
  last.JobDir = jobs.front();
  // While a helper runs, neither its result nor the target is opened: any
  // handle on "result.txt" makes its next status fail (under Wine even one
  // that shares everything), and a digest of the target holds off its
  // replacement. The lock goes only when the helper has ended.
  if (ctx.Os.GetFileAttributesA(LockPathOf(target)) != win::INVALID_FILE_ATTRIBUTES) {
    last.State = TJobState::Running;
    return last;
  }
  const std::optional<std::string> text = ReadResultText(ctx, last.JobDir);
  last.State = StateOfJob(text);
  if (text)
    last.Result = ParseResult(*text);
  last.Target = TargetExeOf(ctx, target, last.JobDir);
  return last;
}

}  // namespace lu::launcher
