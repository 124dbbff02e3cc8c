#include "transaction/rollback.h"

#include <optional>
#include <string>
#include <utility>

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
    const bool deleted =
        TriedPastBriefHolders(ctx.Os, [&] { return ctx.Os.DeleteFileA(state.TempSettingsPath); });
    CheckOs(ctx.Os, deleted, "删除本次生成的临时配置");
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
  const std::string failedConfigPath = job.JobDir + "\\failed-config.bak";
  const bool moved = TriedPastBriefHolders(ctx.Os, [&] {
    return ctx.Os.MoveFileExA(state.ConfigPath, failedConfigPath, win::MOVEFILE_WRITE_THROUGH);
  });
  CheckOs(ctx.Os, moved, "保存失败版本生成的配置");
}

void RemoveFirstInstall(Context& ctx, const ReplacementState& state, const std::string& current) {
  const TLoginUpdateJob& job = state.Job;
  if (SameFingerprint(current, job.PayloadHash)) {
    const bool moved = TriedPastBriefHolders(ctx.Os, [&] {
      return ctx.Os.MoveFileExA(job.Target, state.FailedPath, win::MOVEFILE_WRITE_THROUGH);
    });
    CheckOs(ctx.Os, moved, "移回未启动的新登录器");
  } else if (!IsAbsent(current)) {
    throw ELoginUpdate("目标已被其他程序修改，未覆盖该文件");
  }
}

// The replace stopped half way: the new exe already carries the backup name
// and `Target` is gone. The source goes into the empty place as it does for
// an absent `Target`, once it and the place are proved as they were; the
// failure and what became of the exe are both reported.
[[noreturn]] void FinishInterruptedReplace(Context& ctx, const ReplacementState& state,
                                           const std::string& source, bool backupItself) {
  const TLoginUpdateJob& job = state.Job;
  std::string message =
      OsFailureMessage(ctx.Os, "回滚原登录器", win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
  const auto failure = FamilyFailureOf([&] {
    if (!IsAbsent(FileFingerprint(ctx, job.Target)) ||
        (!backupItself && !SameFingerprint(FileSha256(ctx, source), job.TargetHash))) {
      throw ELoginUpdate("目标已被其他程序修改，旧版本保留于恢复目录");
    }
    MoveBackProven(ctx, source, job.Target, 0, backupItself, job.TargetHash, "恢复原登录器");
  });
  message += "\r\n";
  message += failure ? *failure : std::string("原登录器已由恢复副本移回原位");
  throw ELoginUpdate(message);
}

// The exe goes back through a fresh verified copy of "previous.exe", so that
// the backup survives a rollback that fails half way. Where no copy can be
// made, "previous.exe" itself goes back, proved before and after: into an
// empty place whatever kept the copy from being made, over the new exe only
// for want of room.
void RestorePreviousExe(Context& ctx, const ReplacementState& state, const std::string& current) {
  const TLoginUpdateJob& job = state.Job;
  Platform& os = ctx.Os;
  if (SameFingerprint(current, job.TargetHash))
    return;
  const bool installed = SameFingerprint(current, job.PayloadHash);
  if (!installed && !IsAbsent(current))
    throw ELoginUpdate("目标已被其他程序修改，旧版本保留于恢复目录");
  const std::string rollbackPath = job.JobDir + "\\rollback.exe";
  bool staged = false;
  const auto stage = [&] {
    staged = StageVerifiedCopyIfRoom(ctx, state.PreviousPath, rollbackPath, job.TargetHash);
  };
  if (installed)
    stage();
  else
    FamilyFailureOf(stage);
  const std::string& source = staged ? rollbackPath : state.PreviousPath;
  if (!installed) {
    // A copy that cannot be moved into the empty place gives way to the
    // backup itself, as one that cannot be made does.
    if (staged && MovedPastBriefHolders(os, source, job.Target, 0)) {
      RequireContent(ctx, job.Target, job.TargetHash, kMovedBackChanged);
      return;
    }
    MoveBackProven(ctx, state.PreviousPath, job.Target, 0, true, job.TargetHash, "恢复原登录器");
    return;
  }
  if (!staged)
    RequireContent(ctx, source, job.TargetHash, kBackupChanged);
  const bool replaced = TriedPastBriefHolders(
      os, [&] { return os.ReplaceFileA(job.Target, source, state.FailedPath, 0); });
  if (!replaced && os.GetLastError() == win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)
    FinishInterruptedReplace(ctx, state, source, !staged);
  CheckOs(os, replaced, "回滚原登录器");
  if (!staged) {
    CheckOs(os, os.SetFileAttributesA(job.Target, win::FILE_ATTRIBUTE_NORMAL), "设置移回文件属性");
  }
  RequireContent(ctx, job.Target, job.TargetHash, kMovedBackChanged);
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
  // cannot skip one. A line that finds no memory is left out and said so;
  // the text is never left empty after a failed step, since an empty text
  // earns the previous launcher its restart.
  bool dropped = false;
  for (const std::optional<std::string>& failure : failures) {
    if (!failure)
      continue;
    try {
      state.RollbackErrors.reserve(state.RollbackErrors.size() + 2 + failure->size());
      state.RollbackErrors.append("\r\n").append(*failure);
    } catch (...) {
      dropped = true;
    }
  }
  if (!dropped)
    return;
  // Within a string's own room: making it allocates nothing.
  std::string line = "\r\n" + EOutOfMemory().TakeMessage();
  try {
    state.RollbackErrors.append(line);
  } catch (...) {
    if (state.RollbackErrors.empty())
      state.RollbackErrors = std::move(line);
  }
}

}  // namespace lu
