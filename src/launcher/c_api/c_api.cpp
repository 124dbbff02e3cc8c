// The C interface: argument checks, the conversion of every failure into a
// code and a message, and nothing else; the work is the launcher logic's.
// Here the calls of one job, from its preparation to its end.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>

#include "ansi_text.h"
#include "c_api_common.h"
#include "jobs/hand_over.h"
#include "jobs/job_preparation.h"
#include "launcher_context.h"
#include "platform/win32/win32_platform.h"
#include "support/paths.h"
#include "trust/platform/win32/win32_trust_platform.h"
#include "trust/release_trust.h"

struct LU_JOB {
  lu::Win32Platform Os;
  lu::Win32TrustPlatform Trust;
  lu::Context Ctx = lu::launcher::MakeContext(Os, Trust);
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

// The options as a caller built with the header before first_install and
// the trust fields passes them: the same members in the same order.
template <typename Char>
struct TOptionsBefore {
  DWORD size;
  const Char* target;
  const Char* new_exe;
  const Char* helper_exe;
  const Char* config_name;
  DWORD startup_grace_ms;
  DWORD parent_timeout_ms;
  int interactive;
};

template <typename Options>
bool HasNewFields(const Options& options) {
  return options.size == sizeof(Options);
}

constexpr DWORD kKnownTrustFlags = LU_TRUST_SAME_PUBLISHER | LU_TRUST_NEWER_VERSION |
                                   LU_TRUST_ALLOW_DOWNGRADE | LU_TRUST_CHECK_REVOCATION;

// The trust fields but the texts, which differ between A and W. A field
// that is not NULL (or not 0) is given, whatever it holds: the launcher
// logic then refuses what cannot be used.
template <typename Options>
lu::launcher::TTrustOptions TrustOf(const Options& options) {
  lu::launcher::TTrustOptions trust;
  if (!HasNewFields(options))
    return trust;
  if ((options.trust_flags & ~kKnownTrustFlags) != 0)
    RefuseArgument("trust_flags 含有未知的标志");
  trust.SamePublisher = (options.trust_flags & LU_TRUST_SAME_PUBLISHER) != 0;
  trust.RequireNewerVersion = (options.trust_flags & LU_TRUST_NEWER_VERSION) != 0;
  trust.AllowDowngrade = (options.trust_flags & LU_TRUST_ALLOW_DOWNGRADE) != 0;
  trust.CheckRevocation = (options.trust_flags & LU_TRUST_CHECK_REVOCATION) != 0;
  trust.MaxLifetimeDays = options.max_manifest_lifetime_days;
  // Bounds that no key or list of a launcher comes near.
  constexpr DWORD kLongestKey = 16384;
  constexpr DWORD kMostSigners = 64;
  if (options.publisher_key_size > kLongestKey)
    RefuseArgument("publisher_key 过长");
  if (options.publisher_key || options.publisher_key_size != 0) {
    const auto* key = static_cast<const char*>(options.publisher_key);
    trust.PublicKey.emplace();
    if (options.publisher_key_size != 0)
      trust.PublicKey->assign(&Required(key, "publisher_key"), options.publisher_key_size);
  }
  if (options.pinned_signer_count > kMostSigners)
    RefuseArgument("pinned_signers 过多");
  if (options.pinned_signers && options.pinned_signer_count == 0)
    RefuseArgument("给出了 pinned_signers，却没有 pinned_signer_count");
  const BYTE* pins =
      options.pinned_signer_count ? &Required(options.pinned_signers, "pinned_signers") : nullptr;
  for (DWORD i = 0; i < options.pinned_signer_count; ++i)
    trust.PinnedSigners.emplace_back(reinterpret_cast<const char*>(pins) + 32 * i, 32);
  return trust;
}

// A text field: none when NULL, otherwise given, "" as well.
std::optional<std::string> GivenText(const char* text, const char* name) {
  if (!text)
    return std::nullopt;
  return TextArgument(text, name, true);
}

std::optional<std::string> GivenText(lu::Context& ctx, const wchar_t* text, const char* name) {
  if (!text)
    return std::nullopt;
  return WideText(ctx, text, name, true);
}

template <typename Options>
lu::launcher::TJobRequest RequestOf(const Options& options) {
  using Char = std::remove_cv_t<std::remove_pointer_t<decltype(options.target)>>;
  // The two sizes tell the versions apart, padding included.
  static_assert(sizeof(Options) > sizeof(TOptionsBefore<Char>));
  if (options.size != sizeof(Options) && options.size != sizeof(TOptionsBefore<Char>))
    RefuseArgument(
        "选项结构的 size 为 " + std::to_string(options.size) + "，应为 sizeof(" +
        (std::is_same_v<Options, LU_JOB_OPTIONS_A> ? "LU_JOB_OPTIONS_A" : "LU_JOB_OPTIONS_W") +
        ") = " + std::to_string(sizeof(Options)));
  if (options.interactive != 0 && options.interactive != 1)
    RefuseArgument("interactive 必须是 0 或 1，给出的是 " + std::to_string(options.interactive));
  const int firstInstall = HasNewFields(options) ? options.first_install : 0;
  if (firstInstall != 0 && firstInstall != 1)
    RefuseArgument("first_install 必须是 0 或 1，给出的是 " + std::to_string(firstInstall));
  lu::launcher::TJobRequest request;
  request.StartupGrace =
      options.startup_grace_ms ? options.startup_grace_ms : lu::launcher::kDefaultStartupGrace;
  request.ParentTimeout =
      options.parent_timeout_ms ? options.parent_timeout_ms : lu::launcher::kDefaultParentTimeout;
  request.Interactive = options.interactive == 1;
  request.FirstInstall = firstInstall == 1;
  request.Trust = TrustOf(options);
  return request;
}

lu::launcher::TJobRequest RequestOfA(const LU_JOB_OPTIONS_A* options, bool needHelper) {
  const LU_JOB_OPTIONS_A& given = Required(options, "options");
  lu::launcher::TJobRequest request = RequestOf(given);
  request.Target = TextArgument(given.target, "target");
  request.NewExe = TextArgument(given.new_exe, "new_exe");
  request.Helper = TextArgument(given.helper_exe, "helper_exe", !needHelper);
  request.ConfigName = TextArgument(given.config_name, "config_name", true);
  if (HasNewFields(given)) {
    request.Trust.ManifestPath = GivenText(given.manifest, "manifest");
    request.Trust.SignaturePath = GivenText(given.manifest_signature, "manifest_signature");
    request.Trust.Product = GivenText(given.product_name, "product_name");
  }
  return request;
}

lu::launcher::TJobRequest RequestOfW(lu::Context& ctx, const LU_JOB_OPTIONS_W* options,
                                     bool needHelper) {
  const LU_JOB_OPTIONS_W& given = Required(options, "options");
  lu::launcher::TJobRequest request = RequestOf(given);
  request.Target = WideText(ctx, given.target, "target");
  request.NewExe = WideText(ctx, given.new_exe, "new_exe");
  request.Helper = WideText(ctx, given.helper_exe, "helper_exe", !needHelper);
  request.ConfigName = WideText(ctx, given.config_name, "config_name", true);
  if (HasNewFields(given)) {
    request.Trust.ManifestPath = GivenText(ctx, given.manifest, "manifest");
    request.Trust.SignaturePath = GivenText(ctx, given.manifest_signature, "manifest_signature");
    request.Trust.Product = GivenText(ctx, given.product_name, "product_name");
  }
  return request;
}

// The checks alone, on the new exe as the caller names it.
void VerifyRelease(lu::Context& ctx, const lu::launcher::TJobRequest& request) {
  const std::string target = lu::FullPathOf(ctx.Os, request.Target);
  if (target.empty())
    RefuseArgument("目标路径无法展开为完整路径：" + request.Target);
  lu::launcher::VerifyRelease(ctx, request.Trust, request.NewExe, target, request.FirstInstall);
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
  return PrepareJob(job, error, [&](lu::Context&) { return RequestOfA(options, true); });
}

int WINAPI LuPrepareJobW(const LU_JOB_OPTIONS_W* options, LU_JOB** job, LU_ERROR* error) {
  return PrepareJob(job, error, [&](lu::Context& ctx) { return RequestOfW(ctx, options, true); });
}

int WINAPI LuVerifyReleaseA(const LU_JOB_OPTIONS_A* options, LU_ERROR* error) {
  return Guarded(error, [&] {
    lu::Win32Platform os;
    lu::Win32TrustPlatform trust;
    lu::Context ctx = lu::launcher::MakeContext(os, trust);
    VerifyRelease(ctx, RequestOfA(options, false));
  });
}

int WINAPI LuVerifyReleaseW(const LU_JOB_OPTIONS_W* options, LU_ERROR* error) {
  return Guarded(error, [&] {
    lu::Win32Platform os;
    lu::Win32TrustPlatform trust;
    lu::Context ctx = lu::launcher::MakeContext(os, trust);
    VerifyRelease(ctx, RequestOfW(ctx, options, false));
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
