#include "transaction/rollback.h"

#include <optional>
#include <string>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "failure/family_failure.h"
#include "integrity/fingerprint.h"
#include "integrity/verified_copy.h"
#include "platform/win_constants.h"
#include "support/brief_holders.h"

namespace lu {

namespace {

bool IsAbsent(const std::string& fingerprint) {
  return fingerprint == kAbsentFingerprint;
}

void RollBackTempSettings(Context& ctx, const ReplacementState& state) {
  if (!state.TempSettingsCommitted)
    return;
  if (!IsAbsent(state.TempSettingsState)) {
    RestoreVerifiedCopy(ctx, state.TempSettingsBackupPath, state.TempSettingsPath,
                        state.TempSettingsState);
    return;
  }
  // There was none before: whatever is there now is ours.
  if (!IsAbsent(FileFingerprint(ctx, state.TempSettingsPath))) {
    CheckOs(ctx.Os, ctx.Os.DeleteFileA(state.TempSettingsPath), "删除本次生成的临时配置");
  }
}

void RollBackConfig(Context& ctx, const ReplacementState& state) {
  const TLoginUpdateJob& job = state.Job;
  if (state.ConfigMoved) {
    RestoreVerifiedCopy(ctx, state.ConfigBackupPath, state.ConfigPath, state.ConfigState);
    return;
  }
  // A configuration file that existed but was never moved is left alone; only
  // one the new launcher may have written is taken out of its way.
  if (!state.TargetInstalled || job.ConfigName.empty() || !IsAbsent(state.ConfigState))
    return;
  if (IsAbsent(FileFingerprint(ctx, state.ConfigPath)))
    return;
  CheckOs(ctx.Os,
          ctx.Os.MoveFileExA(state.ConfigPath, job.JobDir + "\\failed-config.bak",
                             win::MOVEFILE_WRITE_THROUGH),
          "保存失败版本生成的配置");
}

void RemoveFirstInstall(Context& ctx, const ReplacementState& state, const std::string& current) {
  const TLoginUpdateJob& job = state.Job;
  if (SameFingerprint(current, job.PayloadHash)) {
    CheckOs(ctx.Os, ctx.Os.MoveFileExA(job.Target, state.FailedPath, win::MOVEFILE_WRITE_THROUGH),
            "移回未启动的新登录器");
  } else if (!IsAbsent(current)) {
    throw ELoginUpdate("目标已被其他程序修改，未覆盖该文件");
  }
}

// The replace stopped half way: the new exe already carries the backup name
// and `Target` is gone. The verified copy goes into the empty place as it
// does for an absent `Target`, once it and the place are proved as they were;
// the failure and what became of the exe are both reported.
[[noreturn]] void FinishInterruptedReplace(Context& ctx, const ReplacementState& state,
                                           const std::string& rollbackPath) {
  const TLoginUpdateJob& job = state.Job;
  Platform& os = ctx.Os;
  std::string message =
      OsFailureMessage(os, "回滚原登录器", win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
  const auto failure = FamilyFailureOf([&] {
    if (!IsAbsent(FileFingerprint(ctx, job.Target)) ||
        !SameFingerprint(FileSha256(ctx, rollbackPath), job.TargetHash)) {
      throw ELoginUpdate("目标已被其他程序修改，旧版本保留于恢复目录");
    }
    CheckOs(os, os.MoveFileExA(rollbackPath, job.Target, win::MOVEFILE_WRITE_THROUGH),
            "恢复原登录器");
  });
  message += "\r\n";
  message += failure ? *failure : std::string("原登录器已由恢复副本移回原位");
  throw ELoginUpdate(message);
}

// "previous.exe" itself is never moved: the exe goes back through a fresh
// verified copy, so the backup survives a rollback that fails half way.
void RestorePreviousExe(Context& ctx, const ReplacementState& state, const std::string& current) {
  const TLoginUpdateJob& job = state.Job;
  Platform& os = ctx.Os;
  const std::string rollbackPath = job.JobDir + "\\rollback.exe";
  if (SameFingerprint(current, job.TargetHash))
    return;
  if (SameFingerprint(current, job.PayloadHash)) {
    StageVerifiedCopy(ctx, state.PreviousPath, rollbackPath, job.TargetHash);
    const bool replaced = TriedPastBriefHolders(
        os, [&] { return os.ReplaceFileA(job.Target, rollbackPath, state.FailedPath, 0); });
    if (!replaced && os.GetLastError() == win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
      FinishInterruptedReplace(ctx, state, rollbackPath);
    CheckOs(os, replaced, "回滚原登录器");
  } else if (IsAbsent(current)) {
    StageVerifiedCopy(ctx, state.PreviousPath, rollbackPath, job.TargetHash);
    CheckOs(os, os.MoveFileExA(rollbackPath, job.Target, win::MOVEFILE_WRITE_THROUGH),
            "恢复原登录器");
  } else {
    throw ELoginUpdate("目标已被其他程序修改，旧版本保留于恢复目录");
  }
}

void RollBackTarget(Context& ctx, const ReplacementState& state) {
  if (!state.TargetReplaced)
    return;
  const std::string current = FileFingerprint(ctx, state.Job.Target);
  if (IsAbsent(state.Job.TargetHash)) {
    RemoveFirstInstall(ctx, state, current);
  } else {
    RestorePreviousExe(ctx, state, current);
  }
}

}  // namespace

void RollBack(Context& ctx, ReplacementState& state) {
  state.RollbackErrors.clear();
  // Each step in its own failure scope, in this order.
  std::optional<std::string> failures[] = {
      FamilyFailureOf([&] { RollBackTempSettings(ctx, state); }),
      FamilyFailureOf([&] { RollBackConfig(ctx, state); }),
      FamilyFailureOf([&] { RollBackTarget(ctx, state); }),
  };
  // Composed once every step has run, so that memory running out here
  // cannot skip one.
  for (const std::optional<std::string>& failure : failures) {
    if (failure)
      state.RollbackErrors += "\r\n" + *failure;
  }
}

}  // namespace lu
