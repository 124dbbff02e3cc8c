#include "job_prune.h"

#include "failure/check_os.h"
#include "job_directory.h"
#include "job_status.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/paths.h"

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

// The helper's copy has any name: it is the one exe that the table does not name.
std::vector<std::string> RemovableFiles(Context& ctx, const std::vector<FindData>& entries) {
  std::vector<std::string> removable;
  std::vector<std::string> otherExes;
  for (const FindData& entry : entries) {
    if ((entry.FileAttributes & win::FILE_ATTRIBUTE_DIRECTORY) != 0)
      continue;
    if (IsJobFileName(entry.FileName))
      removable.push_back(entry.FileName);
    else if (SameTextNoCase(ExtensionOf(ctx.Dbcs, entry.FileName), ".exe"))
      otherExes.push_back(entry.FileName);
  }
  if (otherExes.size() == 1)
    removable.push_back(otherExes.front());
  return removable;
}

bool IsFinished(Context& ctx, const std::string& jobDir) {
  const TJobState state = StateOfJob(ReadResultText(ctx, jobDir));
  return state == TJobState::Succeeded || state == TJobState::Failed;
}

}  // namespace

TPruneOutcome PruneJobs(Context& ctx, const std::string& requestedTarget, std::size_t keep) {
  Platform& os = ctx.Os;
  const std::string target = FullPathOf(os, requestedTarget);
  if (target.empty())
    throw ELauncher(TFailureKind::Argument,
                    "参数无效：目标路径无法展开为完整路径：" + requestedTarget);
  if (os.GetFileAttributesA(LockPathOf(target)) != win::INVALID_FILE_ATTRIBUTES)
    throw ELauncher(TFailureKind::State, "更新正在进行，未清理任务目录");
  TPruneOutcome outcome;
  const std::vector<std::string> jobs = JobDirectoriesOf(ctx, target);
  for (std::size_t i = keep; i < jobs.size(); ++i) {
    const std::string& jobDir = jobs[i];
    if (!IsFinished(ctx, jobDir))
      continue;
    const std::string prefix = jobDir + "\\";
    for (const std::string& name : RemovableFiles(ctx, EntriesOf(os, jobDir))) {
      const std::string path = prefix + name;
      CheckOs(os, os.DeleteFileA(path), "删除任务文件：", path);
    }
    if (os.RemoveDirectoryA(jobDir)) {
      outcome.Removed.push_back(jobDir);
      continue;
    }
    const Dword error = os.GetLastError();
    if (error != win::ERROR_DIR_NOT_EMPTY)
      throw ELauncher(TFailureKind::System, OsFailureMessage(os, "删除任务目录：" + jobDir, error));
    outcome.Kept.push_back(jobDir);
  }
  return outcome;
}

}  // namespace lu::launcher
