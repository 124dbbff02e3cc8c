// A header-only C++ face of launcher.h: a job that closes itself, and
// failures as exceptions that carry the library's code and message.
#pragma once

#include <array>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "login_update/launcher.h"

namespace login_update {

class Error : public std::runtime_error {
 public:
  Error(int code, const std::string& message) : std::runtime_error(message), code_(code) {}
  // A failure as the C interface reported it, with its reason.
  Error(int code, const LU_ERROR& error)
      : std::runtime_error(error.message),
        code_(code),
        reason_(error.reason),
        reasonName_(error.reason_name),
        reasonText_(error.reason_text),
        messageUtf8_(error.message_utf8) {}
  // One of the LU_E_ codes.
  int Code() const noexcept { return code_; }
  // The reason's number and short name (the guide's table of reasons), its
  // English text in UTF-8, and what() in UTF-8.
  int Reason() const noexcept { return reason_; }
  const std::string& ReasonName() const noexcept { return reasonName_; }
  const std::string& ReasonText() const noexcept { return reasonText_; }
  const std::string& MessageUtf8() const noexcept { return messageUtf8_; }

 private:
  int code_;
  int reason_ = LU_REASON_UNRECOGNISED;
  std::string reasonName_;
  std::string reasonText_;
  std::string messageUtf8_;
};

namespace detail {
inline void Check(int code, const LU_ERROR& error) {
  if (code != LU_OK)
    throw Error(code, error);
}
}  // namespace detail

struct JobOptions {
  std::string Target;
  std::string NewExe;
  std::string HelperExe;
  std::string ConfigName;     // empty: none
  DWORD StartupGraceMs = 0;   // 0: the default
  DWORD ParentTimeoutMs = 0;  // 0: the default
  bool Interactive = false;   // as the zeroed C structure
  bool FirstInstall = false;  // Target must not exist yet
  // The checks of who made NewExe, by launcher.h's rule: LU_TRUST_ flags,
  // and the signed release manifest. The four manifest fields go together:
  // when any of them is not empty, an empty one is refused as given empty
  // (LU_E_ARGUMENT), as the C structure refuses "".
  DWORD TrustFlags = 0;
  std::string Manifest;
  std::string ManifestSignature;
  std::string ProductName;
  std::string PublisherKey;  // PEM or DER bytes
  std::vector<std::array<BYTE, 32>> PinnedSigners;
  DWORD MaxManifestLifetimeDays = 0;  // 0: 90 days
};

namespace detail {
static_assert(sizeof(std::array<BYTE, 32>) == 32, "pinned signers are passed as one array");

// The C structure over `options`, whose texts it points into.
inline LU_JOB_OPTIONS_A OptionsOf(const JobOptions& options) {
  LU_JOB_OPTIONS_A given{};
  given.size = sizeof given;
  given.target = options.Target.c_str();
  given.new_exe = options.NewExe.c_str();
  given.helper_exe = options.HelperExe.c_str();
  given.config_name = options.ConfigName.empty() ? nullptr : options.ConfigName.c_str();
  given.startup_grace_ms = options.StartupGraceMs;
  given.parent_timeout_ms = options.ParentTimeoutMs;
  given.interactive = options.Interactive ? 1 : 0;
  given.first_install = options.FirstInstall ? 1 : 0;
  given.trust_flags = options.TrustFlags;
  // An empty field is no manifest field only when all four are empty.
  const bool manifest = !options.Manifest.empty() || !options.ManifestSignature.empty() ||
                        !options.ProductName.empty() || !options.PublisherKey.empty();
  given.manifest = manifest ? options.Manifest.c_str() : nullptr;
  given.manifest_signature = manifest ? options.ManifestSignature.c_str() : nullptr;
  given.product_name = manifest ? options.ProductName.c_str() : nullptr;
  given.publisher_key = manifest ? options.PublisherKey.data() : nullptr;
  given.publisher_key_size = static_cast<DWORD>(options.PublisherKey.size());
  given.max_manifest_lifetime_days = options.MaxManifestLifetimeDays;
  given.pinned_signers =
      options.PinnedSigners.empty() ? nullptr : options.PinnedSigners.front().data();
  given.pinned_signer_count = static_cast<DWORD>(options.PinnedSigners.size());
  return given;
}
}  // namespace detail

// Runs the trust checks of `options` on NewExe without preparing anything;
// throws with LU_E_UNTRUSTED naming the failed check. Target must exist
// unless FirstInstall.
inline void VerifyRelease(const JobOptions& options) {
  const LU_JOB_OPTIONS_A given = detail::OptionsOf(options);
  LU_ERROR error{};
  detail::Check(LuVerifyReleaseA(&given, &error), error);
}

// A prepared job; its handles are released when it goes out of scope.
class Job {
 public:
  explicit Job(const JobOptions& options) {
    const LU_JOB_OPTIONS_A given = detail::OptionsOf(options);
    LU_ERROR error{};
    detail::Check(LuPrepareJobA(&given, &job_, &error), error);
  }
  Job(const Job&) = delete;
  Job& operator=(const Job&) = delete;
  Job(Job&& other) noexcept : job_(std::exchange(other.job_, nullptr)) {}
  Job& operator=(Job&& other) noexcept {
    if (this != &other) {
      LuCloseJob(job_);
      job_ = std::exchange(other.job_, nullptr);
    }
    return *this;
  }
  ~Job() { LuCloseJob(job_); }

  std::string Directory() const {
    char buffer[LU_PATH_SIZE] = {};
    LU_ERROR error{};
    detail::Check(LuGetJobDirectoryA(job_, buffer, sizeof buffer, &error), error);
    return buffer;
  }
  // Starts the helper and returns once it is ready; throws with
  // LU_E_HELPER_FAILED (the helper's own message) or LU_E_TIMEOUT.
  void HandOver(DWORD readyTimeoutMs) { Call(LuHandOver, readyTimeoutMs); }
  DWORD HelperProcessId() const {
    DWORD id = 0;
    LU_ERROR error{};
    detail::Check(LuGetHelperProcessId(job_, &id, &error), error);
    return id;
  }
  void Commit() { Call(LuCommit); }
  void Abort() { Call(LuAbort); }
  // Returns only by throwing.
  [[noreturn]] void CommitAndExit(UINT exitCode) {
    Call(LuCommitAndExit, exitCode);
    throw Error(LU_E_STATE, "LuCommitAndExit returned");
  }

 private:
  template <typename Function, typename... Arguments>
  void Call(Function function, Arguments... arguments) {
    LU_ERROR error{};
    detail::Check(function(job_, arguments..., &error), error);
  }

  LU_JOB* job_ = nullptr;
};

inline LU_LAST_UPDATE LastUpdate(const std::string& target) {
  LU_LAST_UPDATE last{};
  LU_ERROR error{};
  detail::Check(LuGetLastUpdateA(target.c_str(), &last, &error), error);
  return last;
}

// LastUpdate once no helper is at work on the target, or once its final
// status is written while it still is (helper_at_work 1, as while its failure
// box is up), waiting at most timeoutMs; throws with LU_E_TIMEOUT otherwise.
inline LU_LAST_UPDATE WaitForLastUpdate(const std::string& target, DWORD timeoutMs) {
  LU_LAST_UPDATE last{};
  LU_ERROR error{};
  detail::Check(LuWaitLastUpdateA(target.c_str(), timeoutMs, &last, &error), error);
  return last;
}

// Returns the number of job directories removed.
inline DWORD PruneJobs(const std::string& target, DWORD keep) {
  DWORD removed = 0;
  LU_ERROR error{};
  detail::Check(LuPruneJobsA(target.c_str(), keep, &removed, &error), error);
  return removed;
}

}  // namespace login_update
