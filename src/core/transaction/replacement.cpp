#include "transaction/replacement.h"

#include <optional>
#include <string_view>
#include <utility>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "failure/family_failure.h"
#include "integrity/fingerprint.h"
#include "integrity/payload_check.h"
#include "integrity/verified_copy.h"
#include "job/job_rules.h"
#include "platform/win_constants.h"
#include "reporting/file_flush.h"
#include "reporting/result_file.h"
#include "support/brief_holders.h"
#include "transaction/launcher_start.h"
#include "transaction/rollback.h"
#include "transaction/temp_settings.h"

namespace lu {

namespace {

constexpr char kLaunchArguments[] = "1";

bool IsAbsent(const std::string& fingerprint) {
  return fingerprint == kAbsentFingerprint;
}

void VerifyBeforeReplacing(Context& ctx, const ReplacementState& state) {
  const TLoginUpdateJob& job = state.Job;
  ValidateJob(ctx, job);
  if (!SameFingerprint(FileFingerprint(ctx, job.Target), job.TargetHash)) {
    throw ELoginUpdate("目标登录器在准备后发生变化，请重新执行更新");
  }
  if (!SameFingerprint(FileFingerprint(ctx, state.PayloadPath), job.PayloadHash)) {
    throw ELoginUpdate("暂存更新文件校验失败");
  }
  CheckPayloadExe(ctx, state.PayloadPath);
}

void RecordSettingsStates(Context& ctx, ReplacementState& state) {
  state.ConfigState = kAbsentFingerprint;
  if (!state.Job.ConfigName.empty())
    state.ConfigState = FileFingerprint(ctx, state.ConfigPath);
  state.TempSettingsState = FileFingerprint(ctx, state.TempSettingsPath);
  if (!IsAbsent(state.TempSettingsState)) {
    StageVerifiedCopy(ctx, state.TempSettingsPath, state.TempSettingsBackupPath,
                      state.TempSettingsState);
  }
}

void AllowWriting(Platform& os, const std::string& path) {
  const Dword attributes = os.GetFileAttributesA(path);
  CheckOs(os, attributes != win::INVALID_FILE_ATTRIBUTES, "读取文件状态：", path);
  if (!(attributes & win::FILE_ATTRIBUTE_READONLY))
    return;
  const Dword writable = attributes & ~win::FILE_ATTRIBUTE_READONLY;
  CheckOs(os, os.SetFileAttributesA(path, writable != 0 ? writable : win::FILE_ATTRIBUTE_NORMAL),
          "设置更新文件属性");
}

void InstallPayload(Context& ctx, ReplacementState& state) {
  const TLoginUpdateJob& job = state.Job;
  Platform& os = ctx.Os;
  if (!SameFingerprint(job.TargetHash, job.PayloadHash)) {
    // The launcher may never have flushed the payload: renamed onto the
    // target unflushed, a power cut could leave an empty target behind. A
    // flush needs the file writable; the replace itself would not.
    AllowWriting(os, state.PayloadPath);
    FlushFileToDisk(os, state.PayloadPath, "打开更新文件", "刷新更新文件");
    // Set before the call: a failed replace may still have moved files.
    state.TargetReplaced = true;
    if (!IsAbsent(job.TargetHash)) {
      const bool replaced = TriedPastBriefHolders(os, [&] {
        return os.ReplaceFileA(job.Target, state.PayloadPath, state.PreviousPath, 0);
      });
      CheckOs(os, replaced, "替换登录器并保存旧版本");
    } else {
      const bool moved = TriedPastBriefHolders(os, [&] {
        return os.MoveFileExA(state.PayloadPath, job.Target, win::MOVEFILE_WRITE_THROUGH);
      });
      CheckOs(os, moved, "安装登录器");
    }
  }
  if (!SameFingerprint(FileFingerprint(ctx, job.Target), job.PayloadHash)) {
    throw ELoginUpdate("替换后的登录器校验失败");
  }
  state.TargetInstalled = true;
}

void MoveConfigAside(Context& ctx, ReplacementState& state) {
  if (IsAbsent(state.ConfigState))
    return;
  const bool moved = TriedPastBriefHolders(ctx.Os, [&] {
    return ctx.Os.MoveFileExA(state.ConfigPath, state.ConfigBackupPath,
                              win::MOVEFILE_WRITE_THROUGH);
  });
  CheckOs(ctx.Os, moved, "保存旧配置");
  state.ConfigMoved = true;
}

void StartNewLauncher(Context& ctx, ReplacementState& state) {
  const TLoginUpdateJob& job = state.Job;
  state.Launching = true;
  state.LaunchMessage.clear();
  const bool alive =
      StartLauncher(ctx, job.Target, kLaunchArguments, job.StartupGrace, state.LaunchMessage);
  state.Launching = false;
  if (!alive)
    throw ELoginUpdate(state.LaunchMessage);
}

// Raises on the first failing step.
void ReplaceAndStart(Context& ctx, ReplacementState& state) {
  VerifyBeforeReplacing(ctx, state);
  RecordSettingsStates(ctx, state);
  WriteResult(ctx, state.Job.JobDir, state.Job.Target, "replacing", "已校验文件，开始替换登录器");
  InstallPayload(ctx, state);
  MoveConfigAside(ctx, state);
  WriteTempSettings(ctx, state);
  WriteResult(ctx, state.Job.JobDir, state.Job.Target, "starting", "文件替换完成，正在启动登录器");
  StartNewLauncher(ctx, state);
}

// Appends a line to the failure message, or nothing when memory has run out:
// composing the report must not cost the restart or the "failed" write.
void AppendLine(std::string& message, std::string_view head, std::string_view tail = {}) noexcept {
  try {
    message.reserve(message.size() + 2 + head.size() + tail.size());
  } catch (...) {
    return;
  }
  message.append("\r\n").append(head).append(tail);
}

// Only a rollback without errors that put the previous exe back in place
// earns a restart; the update counts as failed either way.
void RestartPreviousLauncher(Context& ctx, ReplacementState& state, std::string& message) {
  const TLoginUpdateJob& job = state.Job;
  if (!state.TargetInstalled || IsAbsent(job.TargetHash) || !state.RollbackErrors.empty())
    return;
  bool started = true;
  const auto failure = FamilyFailureOf([&] {
    if (!SameFingerprint(FileFingerprint(ctx, job.Target), job.TargetHash))
      return;
    state.LaunchMessage.clear();
    started =
        StartLauncher(ctx, job.Target, kLaunchArguments, job.StartupGrace, state.LaunchMessage);
  });
  if (failure)
    AppendLine(message, *failure);
  else if (!started)
    AppendLine(message, "旧版本重启失败：", state.LaunchMessage);
}

void HandleFailure(Context& ctx, ReplacementState& state, std::string& message) {
  if (state.Launching) {
    // The new process may be running: undoing anything now could pull its
    // files away from under it.
    AppendLine(message, "新进程状态不明确，保留现场，未执行在线回滚。");
    return;
  }
  RollBack(ctx, state);
  // Each collected error already begins with its own CR LF.
  try {
    message += state.RollbackErrors;
  } catch (...) {
  }
  RestartPreviousLauncher(ctx, state, message);
}

}  // namespace

bool PerformReplacement(Context& ctx, const TLoginUpdateJob& job, std::string& message) {
  message.clear();
  // Made inside the failure scope: memory running out while the paths are
  // composed is a failure of the transaction like any other.
  std::optional<ReplacementState> state;

  if (auto failure = FamilyFailureOf([&] {
        state.emplace(MakeReplacementState(ctx, job));
        ReplaceAndStart(ctx, *state);
      })) {
    message = std::move(*failure);
    if (state)
      HandleFailure(ctx, *state, message);
    // The caller records the same failure again; this write must not mask it.
    try {
      WriteResult(ctx, job.JobDir, job.Target, "failed", message);
    } catch (...) {
    }
    return false;
  }
  // The new launcher is running; a report that cannot be written changes nothing.
  try {
    WriteResult(ctx, job.JobDir, job.Target, "success",
                "新进程通过存活检查；旧文件和配置仍保留在此目录");
  } catch (...) {
  }
  return true;
}

}  // namespace lu
