#include "jobs/job_recovery.h"

#include "failure/check_os.h"
#include "failure/family_failure.h"
#include "integrity/fingerprint.h"
#include "integrity/handoff_files.h"
#include "integrity/verified_copy.h"
#include "job/job_file.h"
#include "jobs/job_directory.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "status/job_status.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace lu::launcher {

namespace {

[[noreturn]] void NothingDone(const std::string& why) {
  throw ELauncher(TFailureKind::State, why + "，未做任何改动");
}

ScopedObject TakeLock(Context& ctx, const std::string& target) {
  Platform& os = ctx.Os;
  const Handle lock =
      os.CreateFileA(LockPathOf(target), win::GENERIC_READ | win::GENERIC_WRITE, 0,
                     win::OPEN_ALWAYS, win::FILE_FLAG_DELETE_ON_CLOSE | win::FILE_ATTRIBUTE_HIDDEN);
  if (lock == kInvalidHandle && os.GetLastError() == win::ERROR_SHARING_VIOLATION)
    throw ELauncher(
        TFailureKind::Busy,
        "此启动器的另一个更新正在进行（更新锁被占用），未做任何改动：" + LockPathOf(target));
  CheckOs(os, lock != kInvalidHandle, "获取独占更新锁");
  return ScopedFile(os, lock);
}

bool TargetExists(Platform& os, const std::string& target) {
  if (os.GetFileAttributesA(target) != win::INVALID_FILE_ATTRIBUTES)
    return true;
  const Dword error = os.GetLastError();
  if (error != win::ERROR_FILE_NOT_FOUND && error != win::ERROR_PATH_NOT_FOUND)
    CheckOs(os, false, "读取目标属性：", target);
  return false;
}

}  // namespace

TRecovery RecoverTarget(Context& ctx, const std::string& requestedTarget) {
  Platform& os = ctx.Os;
  TRecovery recovery;
  recovery.Target = FullTargetOf(ctx, requestedTarget);
  const std::vector<std::string> jobs = JobDirectoriesOf(ctx, recovery.Target);
  if (jobs.empty())
    NothingDone("没有记录此目标的更新任务目录");
  const ScopedObject lock = TakeLock(ctx, recovery.Target);
  if (TargetExists(os, recovery.Target))
    NothingDone("目标 EXE 存在，无需恢复：" + recovery.Target);
  // Jobs that changed nothing since say nothing about the exe that is gone.
  recovery.JobDir = jobs.front();
  for (const std::string& jobDir : jobs) {
    if (MayHaveChangedTarget(StateOfJob(ctx, jobDir, ReadResultText(ctx, jobDir)))) {
      recovery.JobDir = jobDir;
      break;
    }
  }
  recovery.Source = SavedPreviousExeOf(ctx, recovery.JobDir);
  if (recovery.Source.empty())
    NothingDone("任务目录中没有摘要与旧版本相符的 EXE：" + recovery.JobDir);
  const SettingsFile settings = OpenSettings(ctx, recovery.JobDir + "\\job.ini");
  recovery.Digest = ReadSettingText(ctx, settings, "Update", "TargetHash", "");

  // A verified copy moved into the empty place: the job keeps its own, and a
  // file that appeared at the target meanwhile is never overwritten.
  const std::string staging = recovery.Source + ".restore";
  os.DeleteFileA(staging);  // left by an earlier attempt, or absent
  StageVerifiedCopy(ctx, recovery.Source, staging, recovery.Digest);
  CheckOs(os, os.MoveFileExA(staging, recovery.Target, win::MOVEFILE_WRITE_THROUGH),
          "恢复旧版本 EXE：", recovery.Target);
  if (!SameFingerprint(FileFingerprint(ctx, recovery.Target), recovery.Digest))
    throw ELauncher(TFailureKind::System, "恢复后的目标 EXE 摘要不符：" + recovery.Target);
  return recovery;
}

std::optional<std::string> CheckPreparedJob(Context& ctx, const std::string& jobDir) {
  const std::string target = TargetOfJob(ctx, jobDir);
  if (!target.empty() &&
      ctx.Os.GetFileAttributesA(LockPathOf(target)) != win::INVALID_FILE_ATTRIBUTES) {
    throw ELauncher(TFailureKind::Busy,
                    "此启动器的更新正在进行（更新锁存在），未检查任务：" + LockPathOf(target));
  }
  // After the helper has been at work the digests no longer fit, and its
  // message would say the files changed.
  if (const auto result = ReadResult(ctx, jobDir))
    return "任务已交给更新程序（最后状态：" + result->Status + "），只能检查尚未交接的任务：" +
           jobDir;
  TLoginUpdateJob job;
  return FamilyFailureOf([&] {
    LoadJob(ctx, jobDir, job);
    VerifyHandOffFiles(ctx, job);
  });
}

}  // namespace lu::launcher
