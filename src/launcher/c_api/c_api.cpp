// The C interface: argument checks, the conversion of every failure into a
// code and a message, and nothing else; the work is the launcher logic's.
#include "login_update/launcher.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <optional>
#include <type_traits>

#include "ansi_text.h"
#include "hand_over.h"
#include "job_preparation.h"
#include "job_prune.h"
#include "job_status.h"
#include "launcher_context.h"
#include "launcher_failure.h"
#include "platform/win32/win32_platform.h"
#include "release_trust.h"
#include "result_reader.h"
#include "support/paths.h"

struct LU_JOB {
  lu::Win32Platform Os;
  lu::Context Ctx = lu::launcher::MakeContext(Os);
  lu::launcher::TPreparedJob Prepared;
  std::optional<lu::launcher::THandOver> HandOver;
};

namespace {

using lu::launcher::ELauncher;
using lu::launcher::TFailureKind;

// An output buffer that cannot take the whole text: LU_E_BUFFER.
class EBufferTooSmall : public lu::EFailure {
 public:
  EBufferTooSmall() : EFailure("输出缓冲区太小") {}
};

// Longer than any path the helper accepts, short enough to bound the scan.
constexpr std::size_t kLongestText = 32768;

[[noreturn]] void RefuseArgument(const std::string& what) {
  throw ELauncher(TFailureKind::Argument, "参数无效：" + what);
}

// A caller's NUL-terminated text, scanned no further than kLongestText.
template <typename Text, typename Char>
Text TextArgumentOf(const Char* text, const char* name, bool optional) {
  if (!text) {
    if (optional)
      return {};
    RefuseArgument(std::string("缺少 ") + name);
  }
  std::size_t length = 0;
  while (length < kLongestText && text[length] != Char{})
    ++length;
  if (length == kLongestText)
    RefuseArgument(std::string(name) + " 过长");
  return Text(text, text + length);
}

std::string TextArgument(const char* text, const char* name, bool optional = false) {
  return TextArgumentOf<std::string>(text, name, optional);
}

std::u16string WideArgument(const wchar_t* text, const char* name, bool optional = false) {
  return TextArgumentOf<std::u16string>(text, name, optional);
}

template <typename T>
T& Required(T* pointer, const char* name) {
  if (!pointer)
    RefuseArgument(std::string("缺少 ") + name);
  return *pointer;
}

// Copies text into a fixed buffer, cut where a character ends; true when it
// all fitted.
bool CopyText(const lu::DbcsState& dbcs, const std::string& text, char* buffer, std::size_t size) {
  std::size_t length = std::min(text.size(), size - 1);
  if (length < text.size()) {
    std::size_t whole = 0;
    for (std::size_t i = 0; i < length;) {
      const std::size_t next = i + (dbcs.IsLead(static_cast<unsigned char>(text[i])) ? 2 : 1);
      if (next > length)
        break;
      whole = i = next;
    }
    length = whole;
  }
  std::memcpy(buffer, text.data(), length);
  buffer[length] = '\0';
  return length == text.size();
}

void FillError(LU_ERROR* error, int code, const std::string& message) {
  if (!error)
    return;
  lu::Win32Platform os;
  error->code = code;
  CopyText(lu::DbcsState::Read(os), message, error->message, sizeof error->message);
}

int CodeOf(TFailureKind kind) {
  switch (kind) {
    case TFailureKind::Argument:
      return LU_E_ARGUMENT;
    case TFailureKind::Refused:
      return LU_E_REFUSED;
    case TFailureKind::CodePage:
      return LU_E_CODE_PAGE;
    case TFailureKind::System:
      return LU_E_SYSTEM;
    case TFailureKind::HelperFailed:
      return LU_E_HELPER_FAILED;
    case TFailureKind::Timeout:
      return LU_E_TIMEOUT;
    case TFailureKind::State:
      return LU_E_STATE;
    case TFailureKind::Untrusted:
      return LU_E_UNTRUSTED;
  }
  return LU_E_SYSTEM;
}

// Every entry point runs its body here: nothing leaves the library but a code.
template <typename Body>
int Guarded(LU_ERROR* error, Body&& body) {
  try {
    body();
    FillError(error, LU_OK, "");
    return LU_OK;
  } catch (const ELauncher& failure) {
    FillError(error, CodeOf(failure.Kind()), failure.Message());
    return CodeOf(failure.Kind());
  } catch (const EBufferTooSmall& failure) {
    FillError(error, LU_E_BUFFER, failure.Message());
    return LU_E_BUFFER;
  } catch (const lu::EFailure& failure) {
    FillError(error, LU_E_SYSTEM, failure.Message());
    return LU_E_SYSTEM;
  } catch (const std::bad_alloc&) {
    FillError(error, LU_E_MEMORY, lu::EOutOfMemory().Message());
    return LU_E_MEMORY;
  } catch (...) {
    FillError(error, LU_E_SYSTEM, "启动器库内部错误");
    return LU_E_SYSTEM;
  }
}

void OutputText(const std::string& text, char* buffer, DWORD size) {
  if (!buffer || size == 0)
    RefuseArgument("缺少输出缓冲区");
  if (text.size() >= size)
    throw EBufferTooSmall();
  std::memcpy(buffer, text.c_str(), text.size() + 1);
}

// The options as they were before the trust fields, for callers built with
// that header: the same members in the same order.
template <typename Char>
struct TOptionsWithoutTrust {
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
bool HasTrustFields(const Options& options) {
  return options.size == sizeof(Options);
}

constexpr DWORD kKnownTrustFlags = LU_TRUST_SAME_PUBLISHER | LU_TRUST_NEWER_VERSION |
                                   LU_TRUST_ALLOW_DOWNGRADE | LU_TRUST_CHECK_REVOCATION;

// The trust fields but the texts, which differ between A and W.
template <typename Options>
lu::launcher::TTrustOptions TrustOf(const Options& options) {
  lu::launcher::TTrustOptions trust;
  if (!HasTrustFields(options))
    return trust;
  if ((options.trust_flags & ~kKnownTrustFlags) != 0)
    RefuseArgument("trust_flags 含有未知的标志");
  trust.SamePublisher = (options.trust_flags & LU_TRUST_SAME_PUBLISHER) != 0;
  trust.RequireNewerVersion = (options.trust_flags & LU_TRUST_NEWER_VERSION) != 0;
  trust.AllowDowngrade = (options.trust_flags & LU_TRUST_ALLOW_DOWNGRADE) != 0;
  trust.CheckRevocation = (options.trust_flags & LU_TRUST_CHECK_REVOCATION) != 0;
  // Bounds that no key or list of a launcher comes near.
  constexpr DWORD kLongestKey = 16384;
  constexpr DWORD kMostSigners = 64;
  if (options.publisher_key_size > kLongestKey)
    RefuseArgument("publisher_key 过长");
  if (options.publisher_key_size != 0) {
    const auto* key = static_cast<const char*>(options.publisher_key);
    trust.PublicKey.assign(&Required(key, "publisher_key"), options.publisher_key_size);
  }
  if (options.pinned_signer_count > kMostSigners)
    RefuseArgument("pinned_signers 过多");
  const BYTE* pins =
      options.pinned_signer_count ? &Required(options.pinned_signers, "pinned_signers") : nullptr;
  for (DWORD i = 0; i < options.pinned_signer_count; ++i)
    trust.PinnedSigners.emplace_back(reinterpret_cast<const char*>(pins) + 32 * i, 32);
  return trust;
}

template <typename Options>
lu::launcher::TJobRequest RequestOf(const Options& options) {
  using Char = std::remove_cv_t<std::remove_pointer_t<decltype(options.target)>>;
  // The two sizes tell the versions apart.
  static_assert(sizeof(Options) > sizeof(TOptionsWithoutTrust<Char>));
  if (options.size != sizeof(Options) && options.size != sizeof(TOptionsWithoutTrust<Char>))
    RefuseArgument("选项结构的 size 不符");
  if (options.interactive != 0 && options.interactive != 1)
    RefuseArgument("interactive 必须是 0 或 1");
  lu::launcher::TJobRequest request;
  request.StartupGrace =
      options.startup_grace_ms ? options.startup_grace_ms : lu::launcher::kDefaultStartupGrace;
  request.ParentTimeout =
      options.parent_timeout_ms ? options.parent_timeout_ms : lu::launcher::kDefaultParentTimeout;
  request.Interactive = options.interactive == 1;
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
  if (HasTrustFields(given)) {
    request.Trust.ManifestPath = TextArgument(given.manifest, "manifest", true);
    request.Trust.SignaturePath =
        TextArgument(given.manifest_signature, "manifest_signature", true);
    request.Trust.Product = TextArgument(given.product_name, "product_name", true);
  }
  return request;
}

lu::launcher::TJobRequest RequestOfW(lu::Context& ctx, const LU_JOB_OPTIONS_W* options,
                                     bool needHelper) {
  const LU_JOB_OPTIONS_W& given = Required(options, "options");
  lu::launcher::TJobRequest request = RequestOf(given);
  using lu::launcher::AnsiFromUtf16;
  request.Target = AnsiFromUtf16(ctx, WideArgument(given.target, "target"));
  request.NewExe = AnsiFromUtf16(ctx, WideArgument(given.new_exe, "new_exe"));
  request.Helper = AnsiFromUtf16(ctx, WideArgument(given.helper_exe, "helper_exe", !needHelper));
  request.ConfigName = AnsiFromUtf16(ctx, WideArgument(given.config_name, "config_name", true));
  if (HasTrustFields(given)) {
    request.Trust.ManifestPath = AnsiFromUtf16(ctx, WideArgument(given.manifest, "manifest", true));
    request.Trust.SignaturePath =
        AnsiFromUtf16(ctx, WideArgument(given.manifest_signature, "manifest_signature", true));
    request.Trust.Product =
        AnsiFromUtf16(ctx, WideArgument(given.product_name, "product_name", true));
  }
  return request;
}

// The checks alone, on the new exe as the caller names it.
void VerifyRelease(lu::Context& ctx, const lu::launcher::TJobRequest& request) {
  if (!request.Trust.Any())
    RefuseArgument("没有要求任何检查（trust_flags、manifest）");
  const std::string target = lu::FullPathOf(ctx.Os, request.Target);
  if (target.empty())
    RefuseArgument("目标路径无法展开为完整路径：" + request.Target);
  lu::launcher::CheckRelease(ctx, request.Trust, request.NewExe, target);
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

void FillResult(lu::Context& ctx, const lu::launcher::TResultRecord& record, LU_RESULT& result) {
  bool whole = CopyText(ctx.Dbcs, record.Status, result.status, sizeof result.status);
  whole = CopyText(ctx.Dbcs, record.Time, result.time, sizeof result.time) && whole;
  whole = CopyText(ctx.Dbcs, record.Target, result.target, sizeof result.target) && whole;
  whole = CopyText(ctx.Dbcs, record.Detail, result.detail, sizeof result.detail) && whole;
  const std::string utf8 = lu::launcher::AnsiToUtf8(ctx, record.Detail);
  // UTF-8 has no lead bytes of the ANSI kind; cut it at a character start.
  std::size_t length = std::min(utf8.size(), sizeof result.detail_utf8 - 1);
  while (length < utf8.size() && length > 0 &&
         (static_cast<unsigned char>(utf8[length]) & 0xC0) == 0x80)
    --length;
  std::memcpy(result.detail_utf8, utf8.data(), length);
  result.detail_utf8[length] = '\0';
  result.truncated = whole && length == utf8.size() ? 0 : 1;
}

int StateCode(lu::launcher::TJobState state) {
  using lu::launcher::TJobState;
  switch (state) {
    case TJobState::NoJob:
      return LU_JOB_NONE;
    case TJobState::NotStarted:
      return LU_JOB_NOT_STARTED;
    case TJobState::Running:
      return LU_JOB_RUNNING;
    case TJobState::Succeeded:
      return LU_JOB_SUCCEEDED;
    case TJobState::Failed:
      return LU_JOB_FAILED;
    case TJobState::Interrupted:
      return LU_JOB_INTERRUPTED;
    case TJobState::Unreadable:
      return LU_JOB_UNREADABLE;
  }
  return LU_JOB_UNREADABLE;
}

int TargetCode(lu::launcher::TTargetExe exe) {
  using lu::launcher::TTargetExe;
  switch (exe) {
    case TTargetExe::Unknown:
      return LU_TARGET_UNKNOWN;
    case TTargetExe::Absent:
      return LU_TARGET_ABSENT;
    case TTargetExe::NewExe:
      return LU_TARGET_NEW_EXE;
    case TTargetExe::PreviousExe:
      return LU_TARGET_PREVIOUS_EXE;
    case TTargetExe::Other:
      return LU_TARGET_OTHER;
  }
  return LU_TARGET_UNKNOWN;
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
    lu::Context ctx = lu::launcher::MakeContext(os);
    VerifyRelease(ctx, RequestOfA(options, false));
  });
}

int WINAPI LuVerifyReleaseW(const LU_JOB_OPTIONS_W* options, LU_ERROR* error) {
  return Guarded(error, [&] {
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    VerifyRelease(ctx, RequestOfW(ctx, options, false));
  });
}

int WINAPI LuGetJobDirectoryA(const LU_JOB* job, char* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error,
                 [&] { OutputText(Required(job, "job").Prepared.Job.JobDir, buffer, size); });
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

int WINAPI LuReadResultA(const char* job_dir, LU_RESULT* result, int* found, LU_ERROR* error) {
  if (result)
    *result = LU_RESULT{};
  if (found)
    *found = 0;
  return Guarded(error, [&] {
    const std::string dir = TextArgument(job_dir, "job_dir");
    LU_RESULT& out = Required(result, "result");
    int& foundOut = Required(found, "found");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    const std::optional<std::string> text = lu::launcher::ReadResultText(ctx, dir);
    if (!text)
      return;
    const std::optional<lu::launcher::TResultRecord> record = lu::launcher::ParseResult(*text);
    if (!record)
      throw ELauncher(TFailureKind::System, "更新结果文件的格式无法识别：" + dir + "\\result.txt");
    FillResult(ctx, *record, out);
    foundOut = 1;
  });
}

int WINAPI LuGetLastUpdateA(const char* target, LU_LAST_UPDATE* last, LU_ERROR* error) {
  if (last)
    *last = LU_LAST_UPDATE{};
  return Guarded(error, [&] {
    const std::string path = TextArgument(target, "target");
    LU_LAST_UPDATE& out = Required(last, "last");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    const lu::launcher::TLastUpdate update = lu::launcher::LastUpdateOf(ctx, path);
    out.state = StateCode(update.State);
    out.target_exe = TargetCode(update.Target);
    if (!CopyText(ctx.Dbcs, update.JobDir, out.job_dir, sizeof out.job_dir))
      throw ELauncher(TFailureKind::Argument, "任务目录路径过长：" + update.JobDir);
    if (update.Result) {
      FillResult(ctx, *update.Result, out.result);
      out.has_result = 1;
    }
  });
}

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

int WINAPI LuAnsiToUtf8(const char* ansi, char* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error, [&] {
    const std::string text = TextArgument(ansi, "ansi");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    OutputText(lu::launcher::AnsiToUtf8(ctx, text), buffer, size);
  });
}

int WINAPI LuWideToAnsi(const wchar_t* wide, char* buffer, DWORD size, LU_ERROR* error) {
  return Guarded(error, [&] {
    const std::u16string text = WideArgument(wide, "wide");
    lu::Win32Platform os;
    lu::Context ctx = lu::launcher::MakeContext(os);
    OutputText(lu::launcher::AnsiFromUtf16(ctx, text), buffer, size);
  });
}

}  // extern "C"
