// Every call of a whole update run that changes the disk, followed by the
// end of the process as a kill ends it.
#include <gtest/gtest.h>

#include "sweep/parallel.h"
#include "sweep/run_check.h"
#include "sweep/scenarios.h"
#include "sweep/sweep_report.h"

namespace lu::sweep {
namespace {

std::vector<std::string> ScenarioNames() {
  std::vector<std::string> names;
  for (const Scenario& scenario : Scenarios())
    names.push_back(scenario.Name);
  return names;
}

class CrashSweep : public testing::TestWithParam<std::string> {};

TEST_P(CrashSweep, AKillAfterAnyDiskChangeLosesNothingAndLeavesNoLock) {
  const Scenario& scenario = ScenarioNamed(GetParam());
  const CheckedRun golden = RunWithFaults(scenario, {});
  ASSERT_TRUE(golden.Violations.empty());
  std::size_t changes = 0;
  for (const sim::CallRecord& call : golden.Log)
    changes += call.ChangesDisk ? 1 : 0;
  ASSERT_GT(changes, 0u);

  SweepReport report;
  ForEachInParallel(changes,
                    [&](std::size_t i) { report.Add(RunUntilCrash(scenario, i + 1).Violations); });
  EXPECT_TRUE(report.Clean()) << report.Summary();
  report.Print("crashes", scenario.Name,
               std::to_string(changes) + " crash points (every disk change of the run)");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashSweep, testing::ValuesIn(ScenarioNames()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lu::sweep
