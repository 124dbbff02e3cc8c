#include "jobs/job_prune.h"

#include "failure/check_os.h"
#include "jobs/job_directory.h"
#include "jobs/launcher_identity.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "status/job_status.h"
#include "support/integer_text.h"
#include "support/paths.h"
#include "support/settings_file.h"

namespace lu::launcher {

namespace {

std::vector<FindData> EntriesOf(Platform& os, const std::string& dir) {
  std::vector<FindData> entries;
  FindData found;
  const Handle first = os.FindFirstFileA(dir + "\\*", found);
  if (first == kInvalidHandle)
    return entries;
  const ScopedHandle<HandleKind::Find> find(os, first, kInvalidHandle);
  do {
    if (found.FileName != "." && found.FileName != "..")
      entries.push_back(found);
  } while (os.FindNextFileA(first, found));
  return entries;
}

// The files to remove, or nothing when the directory holds anything that is
// not the job's: then it is left whole. The helper's copy has any name: it is
// the one exe that the table does not name.
std::vector<std::string> RemovableFiles(Context& ctx, const std::vector<FindData>& entries) {
  std::vector<std::string> removable;
  std::size_t otherExes = 0;
  for (const FindData& entry : entries) {
    if ((entry.FileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0)
      return {};
    if (!IsJobFileName(entry.FileName)) {
      if (!SameTextNoCase(ExtensionOf(ctx.Dbcs, entry.FileName), ".exe") || ++otherExes > 1)
        return {};
    }
    removable.push_back(entry.FileName);
  }
  return removable;
}

std::uint32_t JobNumber(Context& ctx, const SettingsFile& settings, const char* key) {
  const std::string text = ReadSettingText(ctx, settings, "Update", key, "0");
  return static_cast<std::uint32_t>(ParseInt64(text).value_or(0));
}

// A job that never started may still be handed over by the launcher that
// prepared it: the lock appears only once its helper runs.
bool LauncherStillRunning(Context& ctx, const std::string& jobDir) {
  const SettingsFile settings = OpenSettings(ctx, jobDir + "\\job.ini");
  TProcessIdentity launcher;
  launcher.ProcessId = JobNumber(ctx, settings, "ParentId");
  launcher.Created.Low = JobNumber(ctx, settings, "ParentCreatedLow");
  launcher.Created.High = JobNumber(ctx, settings, "ParentCreatedHigh");
  return launcher.ProcessId != 0 && IsRunning(ctx, launcher);
}

}  // namespace

TPruneOutcome PruneJobs(Context& ctx, const std::string& requestedTarget, std::size_t keep) {
  Platform& os = ctx.Os;
  const std::string target = FullTargetOf(ctx, requestedTarget);
  if (os.GetFileAttributesA(LockPathOf(target)) != win::INVALID_FILE_ATTRIBUTES)
    throw ELauncher(
        TFailureKind::Busy,
        "此启动器的另一个更新正在进行（更新锁存在），未清理任务目录：" + LockPathOf(target));
  TPruneOutcome outcome;
  std::size_t updatesSeen = 0;
  const std::size_t updatesKept = keep == 0 ? 1 : keep;
  for (const std::string& jobDir : JobDirectoriesOf(ctx, target)) {
    const TJobState state = StateOfJob(ctx, jobDir, ReadResultText(ctx, jobDir));
    bool remove = false;
    if (state == TJobState::NotStarted)
      remove = !LauncherStillRunning(ctx, jobDir);
    else if (state == TJobState::Unchanged)
      remove = true;
    else if (MayHaveChangedTarget(state))
      remove = ++updatesSeen > updatesKept &&
               (state == TJobState::Succeeded || state == TJobState::Failed);
    if (!remove)
      continue;
    const std::vector<std::string> files = RemovableFiles(ctx, EntriesOf(os, jobDir));
    if (files.empty()) {
      outcome.Kept.push_back(jobDir);
      continue;
    }
    const std::string prefix = jobDir + "\\";
    for (const std::string& name : files) {
      const std::string path = prefix + name;
      CheckOs(os, os.DeleteFileA(path), "删除任务文件：", path);
    }
    CheckOs(os, os.RemoveDirectoryA(jobDir), "删除任务目录：", jobDir);
    outcome.Removed.push_back(jobDir);
  }
  return outcome;
}

}  // namespace lu::launcher
