// A "job.ini" of any bytes, as the kit and recover read it beside a target:
// the job listing, the last update, the check of a prepared job, prune and
// recover. The first input byte arranges the job directory and the target
// (which status the run left, whether the target is gone, whether a file of
// the user is in the job); the rest is the file.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failure/errors.h"
#include "fuzz_check.h"
#include "launcher/jobs/job_directory.h"
#include "launcher/jobs/job_prune.h"
#include "launcher/jobs/job_recovery.h"
#include "launcher/launcher_failure.h"
#include "launcher/status/job_status.h"
#include "launcher_machine.h"
#include "machine_reset.h"
#include "support/paths.h"

namespace {

using lu::fuzz::Require;

constexpr const char* kStatuses[] = {"", "success", "failed", "replacing"};

// Runs a step that may refuse: only the family's failures may leave it.
template <typename Step>
bool Refused(Step&& step) {
  try {
    step();
    return false;
  } catch (const lu::EFailure&) {
    return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0)
    return 0;
  const std::string jobFile(reinterpret_cast<const char*>(data + 1), size - 1);
  const std::string status = kStatuses[data[0] & 3];
  const bool targetGone = (data[0] & 4) != 0;
  const bool userFile = (data[0] & 8) != 0;
  const std::size_t keep = data[0] >> 6;

  static lu::fuzz::TLauncherMachine machine;
  const lu::fuzz::TResetWhenDone reset(machine);
  const std::string& dir = machine.JobDir;
  machine.Sim.AddFile(dir + "\\job.ini", jobFile);
  machine.Sim.AddFile(dir + "\\LoginUpdateWorker.exe", "MZ helper");
  machine.Sim.AddFile(dir + "\\previous.exe", machine.OldExe);
  if (!status.empty()) {
    machine.Sim.AddFile(dir + "\\result.txt", "status=" + status + "\r\ntime=t\r\ntarget=" +
                                                  machine.Target + "\r\ndetail=d\r\n");
  }
  if (userFile)
    machine.Sim.AddFile(dir + "\\notes.txt", "the user's");
  if (targetGone)
    machine.Sim.RemovePath(machine.Target);

  const std::string named = lu::launcher::TargetOfJob(machine.Ctx, dir);
  const std::vector<std::string> jobs = lu::launcher::JobDirectoriesOf(machine.Ctx, machine.Target);
  const bool listed = lu::SameTextNoCase(named, machine.Target);
  Require(jobs == (listed ? std::vector<std::string>{dir} : std::vector<std::string>{}),
          "the job is the target's exactly when its job.ini names the target");

  Refused([&] { lu::launcher::LastUpdateOf(machine.Ctx, machine.Target); });
  lu::launcher::CheckPreparedJob(machine.Ctx, dir);
  Require(machine.Sim.OpenHandleCount() == 0, "reading the job leaves no handle");

  const std::optional<std::string> targetBefore = machine.Sim.FileContent(machine.Target);
  std::optional<lu::launcher::TRecovery> recovered;
  Refused([&] { recovered = lu::launcher::RecoverTarget(machine.Ctx, machine.Target); });
  const std::optional<std::string> targetAfter = machine.Sim.FileContent(machine.Target);
  if (recovered) {
    Require(targetGone && listed, "recover acts only on a missing target of a job of it");
    Require(targetAfter == machine.OldExe, "recover puts back only the job's old exe");
  } else {
    Require(targetAfter == targetBefore, "a refused recovery leaves the target as it was");
  }
  Require(!machine.Sim.Exists(machine.Target + ".update.lock"), "recover lets go of the lock");
  Require(machine.Sim.OpenHandleCount() == 0, "recover leaves no handle");

  std::optional<lu::launcher::TPruneOutcome> pruned;
  Refused([&] { pruned = lu::launcher::PruneJobs(machine.Ctx, machine.Target, keep); });
  if (userFile) {
    Require(machine.Sim.FileContent(dir + "\\notes.txt") == std::string("the user's"),
            "prune never removes a file of the user");
    Require(machine.Sim.Exists(dir + "\\job.ini"), "prune keeps a job holding a file of the user");
  }
  if (pruned && !pruned->Removed.empty())
    Require(listed, "prune removes only jobs of the target");
  Require(machine.Sim.OpenHandleCount() == 0, "prune leaves no handle");
  return 0;
}
