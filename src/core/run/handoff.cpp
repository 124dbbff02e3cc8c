#include "run/handoff.h"

#include "failure/check_os.h"
#include "failure/errors.h"
#include "integrity/handoff_files.h"
#include "job/handoff_names.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "reporting/result_file.h"
#include "support/paths.h"
#include "transaction/replacement.h"

namespace lu {

namespace {

// Counted from the ready signal.
constexpr Dword kCommitTimeoutMs = 30000;

Handle OpenHandOffEvent(Context& ctx, const TLoginUpdateJob& job, Dword access,
                        const std::string& kind) {
  return ctx.Os.OpenEventA(access, false, UpdateEventName(ctx.Dbcs, job.JobDir, kind));
}

// Wait positions decide the tie-breaks: with wait-all false the lowest
// signalled handle is reported, so abort beats commit and commit beats exit.
void WaitForCommit(Platform& os, const RunState& run) {
  const Handle handles[] = {run.AbortEvent.Get(), run.CommitEvent.Get(), run.ParentProcess.Get()};
  if (os.WaitForMultipleObjects(3, handles, false, kCommitTimeoutMs) != win::WAIT_OBJECT_0 + 1) {
    throw ELoginUpdate("更新未提交或已取消，未修改旧文件");
  }
}

void WaitForParentExit(Platform& os, const RunState& run) {
  const Handle handles[] = {run.AbortEvent.Get(), run.ParentProcess.Get()};
  const Dword result = os.WaitForMultipleObjects(2, handles, false, run.Job.ParentTimeout);
  if (result == win::WAIT_TIMEOUT)
    throw ELoginUpdate("等待旧登录器退出超时，未修改旧文件");
  if (result != win::WAIT_OBJECT_0 + 1)
    throw ELoginUpdate("更新已取消或等待失败，未修改旧文件");
}

}  // namespace

Handle OpenParentProcess(Context& ctx, const TLoginUpdateJob& job) {
  Platform& os = ctx.Os;
  ScopedObject process(
      os, os.OpenProcess(win::SYNCHRONIZE | win::PROCESS_QUERY_INFORMATION, false, job.ParentId));
  CheckOs(os, process.Valid(), "打开旧登录器进程");

  FileTime creation;
  FileTime exit;
  FileTime kernel;
  FileTime user;
  CheckOs(os, os.GetProcessTimes(process.Get(), creation, exit, kernel, user), "核对旧进程身份");
  // A process id can be used again; only the creation time names our launcher.
  const bool sameProcess =
      creation.Low == job.ParentCreatedLow && creation.High == job.ParentCreatedHigh;
  if (!sameProcess || os.WaitForSingleObject(process.Get(), 0) != win::WAIT_TIMEOUT) {
    throw ELoginUpdate("旧登录器已退出或进程身份不匹配");
  }
  return process.Release();
}

Handle AcquireUpdateLock(Context& ctx, const std::string& target) {
  Platform& os = ctx.Os;
  const Handle lock =
      os.CreateFileA(target + ".update.lock", win::GENERIC_READ | win::GENERIC_WRITE, 0,
                     win::OPEN_ALWAYS, win::FILE_FLAG_DELETE_ON_CLOSE | win::FILE_ATTRIBUTE_HIDDEN);
  CheckOs(os, lock != kInvalidHandle, "获取独占更新锁");
  return lock;
}

void PerformHandOff(Context& ctx, RunState& run) {
  Platform& os = ctx.Os;
  const TLoginUpdateJob& job = run.Job;

  // Each handle goes into the run state at once, so the run's release closes
  // it whichever later step fails.
  run.ParentProcess.Reset(OpenParentProcess(ctx, job));
  run.UpdateLock.Reset(AcquireUpdateLock(ctx, job.Target));
  run.ReadyEvent.Reset(OpenHandOffEvent(ctx, job, win::EVENT_MODIFY_STATE, "ready"));
  CheckOs(os, run.ReadyEvent.Valid(), "打开就绪事件");
  run.CommitEvent.Reset(OpenHandOffEvent(ctx, job, win::SYNCHRONIZE, "commit"));
  CheckOs(os, run.CommitEvent.Valid(), "打开提交事件");
  run.AbortEvent.Reset(OpenHandOffEvent(ctx, job, win::SYNCHRONIZE, "abort"));
  CheckOs(os, run.AbortEvent.Valid(), "打开取消事件");

  VerifyHandOffFiles(ctx, job);
  WriteResult(ctx, job.JobDir, job.Target, "ready", "准备完成，等待旧登录器提交");
  CheckOs(os, os.SetEvent(run.ReadyEvent.Get()), "发送就绪信号");

  WaitForCommit(os, run);
  run.Committed = true;
  WriteResult(ctx, job.JobDir, job.Target, "waiting", "已提交，等待旧登录器真正退出");
  WaitForParentExit(os, run);

  std::string message;
  if (!PerformReplacement(ctx, job, message))
    throw ELoginUpdate(message);
  run.ExitCode = 0;
}

}  // namespace lu
