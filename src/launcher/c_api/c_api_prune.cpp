// The pruning of old job directories.
#include "c_api_common.h"
#include "jobs/job_prune.h"
#include "launcher_context.h"
#include "platform/win32/win32_platform.h"

using lu::capi::Guarded;
using lu::capi::TextArgument;
using lu::capi::WideText;

extern "C" {

int WINAPI LuPruneJobsA(const char* target, DWORD keep, DWORD* removed, LU_ERROR* error) {
  if (removed)
    *removed = 0;
  return Guarded(error, [&] {
    const std::string path = TextArgument(target, "target");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    const lu::launcher::TPruneOutcome outcome = lu::launcher::PruneJobs(ctx, path, keep);
    if (removed)
      *removed = static_cast<DWORD>(outcome.Removed.size());
  });
}

int WINAPI LuPruneJobsW(const wchar_t* target, DWORD keep, DWORD* removed, LU_ERROR* error) {
  if (removed)
    *removed = 0;
  return Guarded(error, [&] {
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    const std::string path = WideText(ctx, target, "target");
    const lu::launcher::TPruneOutcome outcome = lu::launcher::PruneJobs(ctx, path, keep);
    if (removed)
      *removed = static_cast<DWORD>(outcome.Removed.size());
  });
}

}  // extern "C"
