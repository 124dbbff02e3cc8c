// One whole update run on a fresh machine, with faults or a crash point, and
// the checks every such run must pass.
#pragma once

#include <cstddef>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "call_sites.h"
#include "platform/sim/sim_windows.h"
#include "power_cut_check.h"
#include "scenarios.h"

namespace lu::sweep {

struct CheckedRun {
  std::vector<std::string> Violations;  // each names the run and what was wrong
  int ExitCode = -1;
  std::optional<testlib::ResultRecord> Result;  // "result.txt" at the end
  // The machine as the run left it: Log views its call log, which every run
  // would otherwise copy.
  std::unique_ptr<testlib::UpdateFixture> Machine;
  std::span<const sim::CallRecord> Log;  // empty when the run did not end
  Reading Read;
  std::map<std::string, std::string> FilesAfter;
  PowerCuts Cuts;  // a crash: the same point taken as a power cut
  // A crash: what the kill left under the target's name.
  std::string KilledTarget;
};

// What CheckedRun::KilledTarget says of a kill between the two renames of a
// replace of the target.
inline constexpr char kKilledBetweenRenames[] =
    "kill: target absent between the renames of a replace";

// Runs the scenario through the process entry with the faults injected.
CheckedRun RunWithFaults(const Scenario& scenario, const std::vector<Fault>& faults);

// Runs the scenario, with the faults injected, until the `diskChange`-th call
// that changes the disk. Checks every disk a power cut may leave there, then
// ends the run as a killed process ends and checks the disk as it stands.
CheckedRun RunUntilCrash(const Scenario& scenario, std::size_t diskChange,
                         const std::vector<Fault>& faults = {});

// Runs the scenario's machine through `run`, which returns the exit code, or
// nothing when the run did not end, and makes the checks that every ended
// run must pass: nothing lost, no backup changed, nothing held, and nothing
// changed before the commit.
CheckedRun RunAndCheckEnded(const Scenario& scenario, const std::string& label,
                            const std::function<std::optional<int>(testlib::UpdateFixture&)>& run);

}  // namespace lu::sweep
