#include "run/run_update.h"

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "failure/errors.h"
#include "failure/family_failure.h"
#include "job/job_file.h"
#include "platform/win_constants.h"
#include "reporting/result_file.h"
#include "run/command_line.h"
#include "run/handoff.h"
#include "run/run_state.h"
#include "support/paths.h"

namespace lu {

namespace {

// MAX_PATH. A longer module path could not become a job directory anyway:
// full-path expansion and the ANSI file calls stop at this size.
constexpr Dword kModulePathBufferSize = 260;

// The directory of the running exe; none when the system reports no path or
// one that filled the whole buffer and may have been cut.
std::optional<std::string> OwnDirectory(Context& ctx) {
  char buffer[kModulePathBufferSize] = {};
  const Dword length = ctx.Os.GetModuleFileNameA(buffer, kModulePathBufferSize);
  if (length == 0 || length >= kModulePathBufferSize)
    return std::nullopt;
  return DirectoryOf(ctx.Dbcs, std::string_view(buffer, length));
}

void PerformRun(Context& ctx, RunState& run) {
  if (!IsRunUpdateCommandLine(ctx.Dbcs, ctx.Os.GetCommandLineA())) {
    throw ELoginUpdate("此更新助手只能由登录器启动");
  }
  // Without a directory there is nowhere to record the failure: the exit
  // code is the only report.
  const std::optional<std::string> directory = OwnDirectory(ctx);
  if (!directory)
    return;
  LoadJob(ctx, *directory, run.Job);
  PerformHandOff(ctx, run);
}

void ReportFailure(Context& ctx, RunState& run, const std::string& message) {
  run.ExitCode = 1;
  if (!run.Job.JobDir.empty()) {
    try {
      WriteResult(ctx, run.Job.JobDir, run.Job.Target, "failed", message);
    } catch (...) {
      // The failure itself is what matters; a report that cannot be written
      // changes nothing about it.
    }
  }
  if (run.Job.Interactive && run.Committed) {
    std::string text;
    try {
      text = "登录器更新未完成：\r\n" + message + "\r\n\r\n恢复文件与结果：" + run.Job.JobDir;
    } catch (const std::bad_alloc&) {
      // Without memory for its frame, the failure is still shown, as it stands.
    }
    ctx.Os.MessageBoxA(text.empty() ? message : text, "登录器更新",
                       win::MB_OK | win::MB_ICONERROR | win::MB_SETFOREGROUND);
  }
}

}  // namespace

Context StartUp(Platform& os) {
  DbcsState dbcs = DbcsState::Read(os);
  std::string separator = ReadTimeSeparator(os);
  return Context{os, dbcs, std::move(separator)};
}

std::int32_t RunUpdate(Context& ctx) {
  // The run state releases its handles when it goes out of scope, after the
  // failure has been reported.
  RunState run(ctx.Os);
  if (const auto failure = FamilyFailureOf([&] { PerformRun(ctx, run); }))
    ReportFailure(ctx, run, *failure);
  return run.ExitCode;
}

std::int32_t ProcessEntry(Platform& os) {
  os.SetErrorMode(win::SEM_FAILCRITICALERRORS | win::SEM_NOGPFAULTERRORBOX |
                  win::SEM_NOOPENFILEERRORBOX);
  Context ctx = StartUp(os);
  return RunUpdate(ctx);
}

}  // namespace lu
