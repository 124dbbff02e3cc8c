#include "transaction/temp_settings.h"

#include "failure/check_os.h"
#include "integrity/fingerprint.h"
#include "integrity/verified_copy.h"
#include "platform/win_constants.h"
#include "reporting/file_flush.h"
#include "support/brief_holders.h"
#include "support/settings_file.h"

namespace lu {

void WriteTempSettings(Context& ctx, ReplacementState& state) {
  Platform& os = ctx.Os;
  const std::string newPath = state.Job.JobDir + "\\tempini.new";

  // Proves that "LoginTemp.ini" is still the file that was backed up.
  if (state.TempSettingsState != kAbsentFingerprint) {
    StageVerifiedCopy(ctx, state.TempSettingsPath, newPath, state.TempSettingsState);
  }
  {
    SettingsFile settings = OpenSettings(ctx, newPath);
    WriteSettingFlag(ctx, settings, "Settings", "RefreshDesktop", true);
    SaveSettings(ctx, settings);
  }
  // The edited copy must be on disk before it replaces the live file; the
  // handle is closed again before the move, which needs the file unopened.
  FlushFileToDisk(os, newPath, "打开临时配置", "刷新临时配置");
  const bool committed = TriedPastBriefHolders(os, [&] {
    return os.MoveFileExA(newPath, state.TempSettingsPath,
                          win::MOVEFILE_REPLACE_EXISTING | win::MOVEFILE_WRITE_THROUGH);
  });
  CheckOs(os, committed, "提交临时配置");
  state.TempSettingsCommitted = true;
}

}  // namespace lu
