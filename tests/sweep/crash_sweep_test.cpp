// Every call of a whole update run that changes the disk, followed by the
// end of the process as a kill ends it, and by a power cut that keeps any
// prefix of the name operations that were not yet durable.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>

#include "parallel.h"
#include "run_check.h"
#include "scenarios.h"
#include "sweep_report.h"

namespace lu::sweep {
namespace {

class CrashSweep : public testing::TestWithParam<std::string> {};

TEST_P(CrashSweep, AKillOrAPowerCutAfterAnyDiskChangeLosesNothing) {
  const Scenario& scenario = ScenarioNamed(GetParam());
  const CheckedRun golden = RunWithFaults(scenario, {});
  ASSERT_TRUE(golden.Violations.empty());
  std::size_t changes = 0;
  for (const sim::CallRecord& call : golden.Log)
    changes += call.DiskChanges;
  ASSERT_GT(changes, 0u);

  SweepReport report;
  std::atomic<std::size_t> prefixes{0};
  std::atomic<std::size_t> disks{0};
  std::atomic<std::size_t> betweenRenames{0};
  ForEachInParallel(changes, [&](std::size_t i) {
    const CheckedRun run = RunUntilCrash(scenario, i + 1);
    report.Add(run.Violations);
    report.AddOutcomes(run.Cuts.Outcomes);
    report.AddOutcomes({{run.KilledTarget, 1}});
    prefixes += run.Cuts.Prefixes;
    disks += run.Cuts.Disks;
    betweenRenames += run.KilledTarget == kKilledBetweenRenames ? 1 : 0;
  });
  EXPECT_TRUE(report.Clean()) << report.Summary();
  // The least that any scenario covers: fewer means the sweep went blind.
  EXPECT_GE(changes, 10u);
  EXPECT_GE(disks.load(), 60u);
  // Each replace of the target with a backup name (two renames, two disk
  // changes) is stopped once between its renames: the state that no flush
  // avoids.
  const std::string target = MachineFor(scenario)->Target;
  const auto replaces = std::count_if(golden.Log.begin(), golden.Log.end(), [&](const auto& call) {
    return call.Operation == sim::Op::ReplaceFileA && call.Argument == target &&
           call.DiskChanges == 2;
  });
  EXPECT_EQ(betweenRenames.load(), static_cast<std::size_t>(replaces))
      << "kills that left the target absent between the renames of a replace";
  report.Print("crashes", scenario.Name + SweepVariant(),
               std::to_string(changes) +
                   " crash points (every disk change of the run), each as a kill and as a power "
                   "cut; " +
                   std::to_string(prefixes) +
                   " surviving prefixes of the pending name operations, " + std::to_string(disks) +
                   " disks with both ways of losing data; outcomes:");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CrashSweep,
                         testing::ValuesIn(NamesOf({&Scenarios(), &PowerCutScenarios()})),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lu::sweep
