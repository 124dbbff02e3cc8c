// The whole-update scenarios that the sweeps run again and again, each on a
// fresh simulated machine, with what a run without faults ends in.
#pragma once

#include <initializer_list>
#include <memory>
#include <string>
#include <vector>

#include "testlib/sim/update_fixture.h"

namespace lu::sweep {

struct Scenario {
  std::string Name;
  testlib::UpdateSetup Setup;
  // The outcome without faults.
  int ExitCode = 0;
  std::string Status;
  std::string Detail;
};

const std::vector<Scenario>& Scenarios();
// Scenarios that differ from one of Scenarios() only in what a power cut
// keeps, so that only the crash sweep runs them.
const std::vector<Scenario>& PowerCutScenarios();
const Scenario& ScenarioNamed(const std::string& name);
// The names of the scenarios of `lists`, in order, for a sweep's parameters.
std::vector<std::string> NamesOf(std::initializer_list<const std::vector<Scenario>*> lists);

// The files the launcher put into the job directory that the run only reads:
// the helper's copy and "job.ini".
std::vector<std::string> ReadOnlyJobFilesOf(const testlib::UpdateFixture& machine);

// Files of other programs, one in the target directory and one in the job
// directory, that no run may touch.
std::vector<std::string> BystandersOf(const testlib::UpdateFixture& machine);

// How the sweeps' machines delete an open file: the environment variable
// LU_SWEEP_DELETE is "at-once" for the name freed at once, as Windows 10 1903
// and later do on NTFS, and unset or "until-last-close" for the delete-pending
// name. Any other value is refused with std::logic_error.
sim::DeleteBehaviour SweepDeleteBehaviour();
// The sweep's variant as its report names it after the scenario: empty for
// the delete-pending name.
std::string SweepVariant();

// The scenario's machine, with the worker started from its job directory as
// the launcher starts it, the bystanders, and the sweep's delete behaviour.
std::unique_ptr<testlib::UpdateFixture> MachineFor(const Scenario& scenario);

}  // namespace lu::sweep
