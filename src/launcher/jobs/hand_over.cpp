#include "jobs/hand_over.h"

#include <cstdio>
#include <vector>

#include "failure/check_os.h"
#include "failure/family_failure.h"
#include "job/handoff_names.h"
#include "jobs/job_directory.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"
#include "status/result_reader.h"

namespace lu::launcher {

namespace {

std::string HelperEndedMessage(Context& ctx, const std::string& jobDir, Dword exitCode) {
  std::optional<TResultRecord> result;
  FamilyFailureOf([&] { result = ReadResult(ctx, jobDir); });
  if (result && result->Status == "failed")
    return result->Detail;
  char text[96];
  std::snprintf(text, sizeof text, "更新程序未就绪即退出，退出码：%08X",
                static_cast<unsigned>(exitCode));
  return text;
}

}  // namespace

THandOver::THandOver(Context& ctx, const TPreparedJob& job)
    : ctx_(ctx),
      job_(job.Job),
      readyEvent_(CreateHandOffEvent("ready")),
      commitEvent_(CreateHandOffEvent("commit")),
      abortEvent_(CreateHandOffEvent("abort")),
      helper_(StartHelper(job)) {}

ScopedObject THandOver::StartHelper(const TPreparedJob& job) {
  Platform& os = ctx_.Os;
  // Exactly two words: the quoted program name and the one argument.
  const std::string commandLine = "\"" + job.Helper + "\" /run-update";
  std::vector<char> writable(commandLine.begin(), commandLine.end());
  writable.push_back('\0');
  ProcessInformation info;
  // Under Wine a child started without new standard handles is given the
  // caller's, so the helper, and the new launcher after it, would hold the
  // caller's pipes and files open for the whole update. Detached, it gets
  // none; on Windows the flag changes nothing for the helper, which has no
  // console.
  CheckOs(os,
          os.CreateProcessA(job.Helper, writable.data(), false, win::DETACHED_PROCESS, job_.JobDir,
                            info),
          "启动更新程序：", job.Helper);
  ScopedObject(os, info.Thread).Close();
  helperId_ = info.ProcessId;
  return ScopedObject(os, info.Process);
}

ScopedObject THandOver::CreateHandOffEvent(const std::string& kind) {
  Platform& os = ctx_.Os;
  const std::string name = UpdateEventName(ctx_.Dbcs, job_.JobDir, kind);
  ScopedObject event(os, os.CreateEventA(true, false, name));
  CheckOs(os, event.Valid(), "创建更新事件：", name);
  // An event of that name may be signalled already: it is another job's.
  if (os.GetLastError() == win::ERROR_ALREADY_EXISTS)
    throw ELauncher(TFailureKind::State, "更新事件已被其他任务使用：" + name);
  return event;
}

void THandOver::WaitForReady(Dword timeoutMs) {
  Platform& os = ctx_.Os;
  if (ready_)
    return;
  if (aborted_ || ended_)
    throw ELauncher(TFailureKind::State, "更新已取消或更新程序已退出，不能再等待就绪");
  // Ready stands first: a helper that got ready and then ended counts as ready.
  const Handle handles[] = {readyEvent_.Get(), helper_.Get()};
  const Dword result = os.WaitForMultipleObjects(2, handles, false, timeoutMs);
  if (result == win::WAIT_OBJECT_0) {
    ready_ = true;
    return;
  }
  if (result == win::WAIT_OBJECT_0 + 1) {
    Dword exitCode = 0;
    os.GetExitCodeProcess(helper_.Get(), exitCode);
    ended_ = true;
    // The helper's lock goes with it: one held now is another helper's,
    // which is why this one gave up.
    if (IsLockHeld(ctx_, job_.Target))
      throw ELauncher(TFailureKind::Busy, "此启动器的另一个更新正在进行（更新锁被占用），未交接：" +
                                              LockPathOf(job_.Target));
    throw ELauncher(TFailureKind::HelperFailed, HelperEndedMessage(ctx_, job_.JobDir, exitCode));
  }
  if (result == win::WAIT_TIMEOUT) {
    Abort();
    throw ELauncher(TFailureKind::Timeout, "等待更新程序就绪超时，已通知其取消");
  }
  CheckOs(os, false, "等待更新程序就绪");
}

void THandOver::Commit() {
  if (!ready_)
    throw ELauncher(TFailureKind::State, "更新程序尚未就绪，不能提交");
  if (committed_ || aborted_)
    throw ELauncher(TFailureKind::State, "更新已提交或已取消");
  CheckOs(ctx_.Os, ctx_.Os.SetEvent(commitEvent_.Get()), "发送提交信号");
  committed_ = true;
}

// Also after a commit: until the helper has seen this process end, abort
// still cancels the update before any file is changed.
void THandOver::Abort() {
  if (aborted_)
    throw ELauncher(TFailureKind::State, "更新已取消");
  CheckOs(ctx_.Os, ctx_.Os.SetEvent(abortEvent_.Get()), "发送取消信号");
  aborted_ = true;
}

void THandOver::CommitAndExit(unsigned exitCode) {
  Commit();
  ctx_.Os.ExitProcess(exitCode);
}

}  // namespace lu::launcher
