// The C interface: argument checks, the conversion of every failure into a
// code and a message, and nothing else; the work is the launcher logic's.
// Here the calls of one job, from its preparation to its end.
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "ansi_text.h"
#include "c_api_common.h"
#include "hand_over.h"
#include "job_preparation.h"
#include "launcher_context.h"
#include "platform/win32/win32_platform.h"

struct LU_JOB {
  lu::Win32Platform Os;
  lu::Context Ctx = lu::launcher::MakeContext(Os);
  lu::launcher::TPreparedJob Prepared;
  std::optional<lu::launcher::THandOver> HandOver;
};

namespace {

using lu::capi::Guarded;
using lu::capi::OutputText;
using lu::capi::OutputWide;
using lu::capi::RefuseArgument;
using lu::capi::Required;
using lu::capi::TextArgument;
using lu::capi::WideText;
using lu::launcher::ELauncher;
using lu::launcher::TFailureKind;

// The structure's size before first_install was added: a caller built
// against that header passes it.
template <typename Options>
constexpr DWORD kFirstOptionsSize = offsetof(Options, first_install);

template <typename Options>
lu::launcher::TJobRequest RequestOf(const Options& options) {
  if (options.size != sizeof(Options) && options.size != kFirstOptionsSize<Options>)
    RefuseArgument(
        "选项结构的 size 为 " + std::to_string(options.size) + "，应为 sizeof(" +
        (std::is_same_v<Options, LU_JOB_OPTIONS_A> ? "LU_JOB_OPTIONS_A" : "LU_JOB_OPTIONS_W") +
        ") = " + std::to_string(sizeof(Options)));
  if (options.interactive != 0 && options.interactive != 1)
    RefuseArgument("interactive 必须是 0 或 1，给出的是 " + std::to_string(options.interactive));
  const int firstInstall = options.size == sizeof(Options) ? options.first_install : 0;
  if (firstInstall != 0 && firstInstall != 1)
    RefuseArgument("first_install 必须是 0 或 1，给出的是 " + std::to_string(firstInstall));
  lu::launcher::TJobRequest request;
  request.StartupGrace =
      options.startup_grace_ms ? options.startup_grace_ms : lu::launcher::kDefaultStartupGrace;
  request.ParentTimeout =
      options.parent_timeout_ms ? options.parent_timeout_ms : lu::launcher::kDefaultParentTimeout;
  request.Interactive = options.interactive == 1;
  request.FirstInstall = firstInstall == 1;
  return request;
}

int PrepareJob(LU_JOB** job, LU_ERROR* error,
               const std::function<lu::launcher::TJobRequest(lu::Context&)>& request) {
  if (job)
    *job = nullptr;
  return Guarded(error, [&] {
    LU_JOB** out = &Required(job, "job");
    auto prepared = std::make_unique<LU_JOB>();
    prepared->Prepared = lu::launcher::PrepareJob(prepared->Ctx, request(prepared->Ctx));
    *out = prepared.release();
  });
}

LU_JOB& JobArgument(LU_JOB* job) {
  return Required(job, "job");
}

lu::launcher::THandOver& HandOverOf(LU_JOB& job) {
  if (!job.HandOver)
    throw ELauncher(TFailureKind::State, "尚未交接：先调用 LuHandOver");
  return *job.HandOver;
}

}  // namespace

extern "C" {

int WINAPI LuPrepareJobA(const LU_JOB_OPTIONS_A* options, LU_JOB** job, LU_ERROR* error) {
  return PrepareJob(job, error, [&](lu::Context&) {
    const LU_JOB_OPTIONS_A& given = Required(options, "options");
    lu::launcher::TJobRequest request = RequestOf(given);
    request.Target = TextArgument(given.target, "target");
    request.NewExe = TextArgument(given.new_exe, "new_exe");
    request.Helper = TextArgument(given.helper_exe, "helper_exe");
    request.ConfigName = TextArgument(given.config_name, "config_name", true);
    return request;
  });
}

int WINAPI LuPrepareJobW(const LU_JOB_OPTIONS_W* options, LU_JOB** job, LU_ERROR* error) {
  return PrepareJob(job, error, [&](lu::Context& ctx) {
    const LU_JOB_OPTIONS_W& given = Required(options, "options");
    lu::launcher::TJobRequest request = RequestOf(given);
    request.Target = WideText(ctx, given.target, "target");
    request.NewExe = WideText(ctx, given.new_exe, "new_exe");
    request.Helper = WideText(ctx, given.helper_exe, "helper_exe");
    request.ConfigName = WideText(ctx, given.config_name, "config_name", true);
    return request;
  });
}

int WINAPI LuGetJobDirectoryA(const LU_JOB* job, char* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error,
                 [&] { OutputText(Required(job, "job").Prepared.Job.JobDir, buffer, size); });
}

int WINAPI LuGetJobDirectoryW(const LU_JOB* job, wchar_t* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error, [&] {
    const LU_JOB& owned = Required(job, "job");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    OutputWide(lu::launcher::Utf16FromAnsi(ctx, owned.Prepared.Job.JobDir), buffer, size);
  });
}

int WINAPI LuHandOver(LU_JOB* job, DWORD ready_timeout_ms, LU_ERROR* error) {
  return Guarded(error, [&] {
    LU_JOB& owned = JobArgument(job);
    if (owned.HandOver)
      throw ELauncher(TFailureKind::State, "此任务已经交接过");
    owned.HandOver.emplace(owned.Ctx, owned.Prepared);
    owned.HandOver->WaitForReady(ready_timeout_ms);
  });
}

int WINAPI LuGetHelperProcessId(const LU_JOB* job, DWORD* process_id, LU_ERROR* error) {
  return Guarded(error, [&] {
    const LU_JOB& owned = Required(job, "job");
    DWORD& out = Required(process_id, "process_id");
    if (!owned.HandOver)
      throw ELauncher(TFailureKind::State, "尚未交接：先调用 LuHandOver");
    out = owned.HandOver->HelperProcessId();
  });
}

int WINAPI LuCommit(LU_JOB* job, LU_ERROR* error) {
  return Guarded(error, [&] { HandOverOf(JobArgument(job)).Commit(); });
}

int WINAPI LuCommitAndExit(LU_JOB* job, UINT exit_code, LU_ERROR* error) {
  return Guarded(error, [&] { HandOverOf(JobArgument(job)).CommitAndExit(exit_code); });
}

int WINAPI LuAbort(LU_JOB* job, LU_ERROR* error) {
  return Guarded(error, [&] { HandOverOf(JobArgument(job)).Abort(); });
}

void WINAPI LuCloseJob(LU_JOB* job) {
  // Releasing handles raises nothing; the guard is for the contract's sake.
  Guarded(nullptr, [&] { delete job; });
}

}  // extern "C"
