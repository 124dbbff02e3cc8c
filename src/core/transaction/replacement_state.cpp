#include "transaction/replacement.h"

#include "support/paths.h"

namespace lu {

ReplacementState MakeReplacementState(Context& ctx, const TLoginUpdateJob& job) {
  const std::string targetDir = DirectoryPrefixOf(ctx.Dbcs, job.Target);
  return ReplacementState{
      .Job = job,
      .PayloadPath = job.JobDir + "\\payload.exe",
      .PreviousPath = job.JobDir + "\\previous.exe",
      .FailedPath = job.JobDir + "\\failed.exe",
      .ConfigPath = job.ConfigName.empty() ? std::string() : targetDir + job.ConfigName,
      .TempSettingsPath = targetDir + "LoginTemp.ini",
      .ConfigBackupPath = job.JobDir + "\\config.bak",
      .TempSettingsBackupPath = job.JobDir + "\\tempini.bak",
      .ConfigState = {},
      .TempSettingsState = {},
      .TargetReplaced = false,
      .TargetInstalled = false,
      .ConfigMoved = false,
      .TempSettingsCommitted = false,
      .Launching = false,
      .LaunchMessage = {},
      .RollbackErrors = {},
  };
}

}  // namespace lu
