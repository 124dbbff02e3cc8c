#include "integrity/verified_copy.h"

#include "failure/check_os.h"
#include "failure/errors.h"
#include "integrity/fingerprint.h"
#include "platform/win_constants.h"
#include "reporting/file_flush.h"
#include "support/brief_holders.h"

namespace lu {

void StageVerifiedCopy(Context& ctx, const std::string& source, const std::string& staging,
                       const std::string& expected) {
  Platform& os = ctx.Os;
  // Fail-if-exists: a name left by an earlier attempt is never overwritten.
  CheckOs(os, os.CopyFileA(source, staging, true), "暂存文件：", staging);
  // The copy inherits read-only, hidden and system; it must be writable to be
  // flushed and later moved or replaced.
  CheckOs(os, os.SetFileAttributesA(staging, win::FILE_ATTRIBUTE_NORMAL), "设置暂存文件属性");

  FlushFileToDisk(os, staging, "打开暂存文件", "刷新暂存文件");

  // Proved from the staged file itself, after it is on disk.
  if (!SameFingerprint(FileSha256(ctx, staging), expected)) {
    throw ELoginUpdate("暂存文件校验失败，源文件可能正在变化");
  }
}

void RestoreVerifiedCopy(Context& ctx, const std::string& backup, const std::string& destination,
                         const std::string& expected) {
  Platform& os = ctx.Os;
  // A fresh copy each time: the backup itself is never consumed.
  const std::string staging = backup + ".restore";
  StageVerifiedCopy(ctx, backup, staging, expected);
  const bool restored = TriedPastBriefHolders(os, [&] {
    return os.MoveFileExA(staging, destination,
                          win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH);
  });
  CheckOs(os, restored, "恢复配置：", destination);
}

}  // namespace lu
