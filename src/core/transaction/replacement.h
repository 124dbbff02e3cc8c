#pragma once

#include <string>

#include "job/job.h"
#include "support/context.h"

namespace lu {

struct ReplacementState {
  const TLoginUpdateJob& Job;

  std::string PayloadPath;
  std::string PreviousPath;
  std::string FailedPath;
  std::string ConfigPath;
  std::string TempSettingsPath;
  std::string ConfigBackupPath;
  std::string TempSettingsBackupPath;

  std::string ConfigState;
  std::string TempSettingsState;

  bool TargetReplaced = false;
  bool TargetInstalled = false;
  bool ConfigMoved = false;
  bool TempSettingsCommitted = false;
  bool Launching = false;

  std::string LaunchMessage;
  std::string RollbackErrors;
};

// Derives the paths of the state from the job; every flag false.
ReplacementState MakeReplacementState(Context& ctx, const TLoginUpdateJob& job);

// Returns true with an empty message when the new launcher passed its
// liveness check; false with the failure message otherwise.
bool PerformReplacement(Context& ctx, const TLoginUpdateJob& job, std::string& message);

}  // namespace lu
