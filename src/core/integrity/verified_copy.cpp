#include "integrity/verified_copy.h"

#include "failure/check_os.h"
#include "failure/errors.h"
#include "integrity/fingerprint.h"
#include "platform/win_constants.h"
#include "reporting/file_flush.h"
#include "support/brief_holders.h"
#include "support/disk_full.h"

namespace lu {

namespace {

// Fail-if-exists: a name left by an earlier attempt is never overwritten. A
// holder's error comes before the copy creates anything, so it is tried again.
bool CopyPastBriefHolders(Platform& os, const std::string& source, const std::string& staging) {
  return TriedPastBriefHolders(os, [&] { return os.CopyFileA(source, staging, true); });
}

// Everything after the copy itself.
void FinishStagedCopy(Context& ctx, const std::string& staging, const std::string& expected) {
  Platform& os = ctx.Os;
  // The copy inherits read-only, hidden and system; it must be writable to be
  // flushed and later moved or replaced.
  CheckOs(os, os.SetFileAttributesA(staging, win::FILE_ATTRIBUTE_NORMAL), "设置暂存文件属性");

  FlushFileToDisk(os, staging, "打开暂存文件", "刷新暂存文件");

  // Proved from the staged file itself, after it is on disk.
  RequireContent(ctx, staging, expected, "暂存文件校验失败，源文件可能正在变化");
}

}  // namespace

void StageVerifiedCopy(Context& ctx, const std::string& source, const std::string& staging,
                       const std::string& expected) {
  Platform& os = ctx.Os;
  CheckOs(os, CopyPastBriefHolders(os, source, staging), "暂存文件：", staging);
  FinishStagedCopy(ctx, staging, expected);
}

bool StageVerifiedCopyIfRoom(Context& ctx, const std::string& source, const std::string& staging,
                             const std::string& expected) {
  Platform& os = ctx.Os;
  if (!CopyPastBriefHolders(os, source, staging)) {
    if (IsDiskFullError(os.GetLastError())) {
      // What lies under the name now is the copy's own remnant, of no use,
      // and in the way of any later attempt.
      TriedPastBriefHolders(os, [&] { return os.DeleteFileA(staging); });
      return false;
    }
    CheckOs(os, false, "暂存文件：", staging);
  }
  FinishStagedCopy(ctx, staging, expected);
  return true;
}

void RequireContent(Context& ctx, const std::string& path, const std::string& expected,
                    const char* mismatch) {
  if (!SameFingerprint(FileSha256(ctx, path), expected))
    throw ELoginUpdate(mismatch);
}

bool MovedPastBriefHolders(Platform& os, const std::string& source, const std::string& destination,
                           Dword flags) {
  return TriedPastBriefHolders(
      os, [&] { return os.MoveFileExA(source, destination, flags | win::MOVEFILE_WRITE_THROUGH); });
}

void MoveBackProven(Context& ctx, const std::string& source, const std::string& destination,
                    Dword flags, bool backupItself, const std::string& expected, const char* action,
                    const std::string& actionPath) {
  Platform& os = ctx.Os;
  if (backupItself)
    RequireContent(ctx, source, expected, kBackupChanged);
  CheckOs(os, MovedPastBriefHolders(os, source, destination, flags), action, actionPath);
  if (backupItself) {
    CheckOs(os, os.SetFileAttributesA(destination, win::FILE_ATTRIBUTE_NORMAL), "设置移回文件属性");
  }
  RequireContent(ctx, destination, expected, kMovedBackChanged);
}

void RestoreVerifiedCopy(Context& ctx, const std::string& backup, const std::string& destination,
                         const std::string& expected) {
  // A fresh copy each time, so that the backup survives a restore that fails
  // half way; only a volume with no room for the copy gives up the backup.
  const std::string staging = backup + ".restore";
  const bool staged = StageVerifiedCopyIfRoom(ctx, backup, staging, expected);
  MoveBackProven(ctx, staged ? staging : backup, destination, win::MOVEFILE_REPLACE_EXISTING,
                 !staged, expected, "恢复配置：", destination);
}

}  // namespace lu
