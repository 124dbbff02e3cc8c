// Every call of a whole update run, failing with every error it can really
// give, once and from then on.
#include <gtest/gtest.h>

#include <set>

#include "call_sites.h"
#include "parallel.h"
#include "run_check.h"
#include "scenarios.h"
#include "sweep_report.h"

namespace lu::sweep {
namespace {

std::string Join(const std::vector<std::string>& lines) {
  std::string text;
  for (const std::string& line : lines)
    text += "\n" + line;
  return text;
}

class FaultSweep : public testing::TestWithParam<std::string> {};

TEST_P(FaultSweep, EveryCallFailingLeavesNothingLostAndReportsItsError) {
  const Scenario& scenario = ScenarioNamed(GetParam());
  const CheckedRun golden = RunWithFaults(scenario, {});
  ASSERT_TRUE(golden.Violations.empty()) << Join(golden.Violations);
  ASSERT_EQ(golden.ExitCode, scenario.ExitCode);
  ASSERT_TRUE(golden.Result.has_value());
  EXPECT_EQ(golden.Result->Status, scenario.Status);
  EXPECT_EQ(golden.Result->Detail, scenario.Detail);

  std::vector<Fault> faults;
  std::set<std::size_t> calls;
  std::size_t points = 0;
  for (std::size_t i = 0; i < golden.Log.size(); ++i) {
    for (const Fault& fault : FaultsAt(golden.Log, golden.Read, i)) {
      faults.push_back(fault);
      calls.insert(i);
      points += fault.Sticky ? 0 : 1;
    }
  }
  SweepReport report;
  ForEachInParallel(faults.size(), [&](std::size_t i) {
    report.Add(RunWithFaults(scenario, {faults[i]}).Violations);
  });
  EXPECT_TRUE(report.Clean()) << report.Summary();
  // The least that any scenario covers: fewer means the sweep went blind.
  EXPECT_GE(points, 150u);
  report.Print("faults", scenario.Name + SweepVariant(),
               std::to_string(points) +
                   " fault points (a call and its error, timeout or short transfer) on " +
                   std::to_string(calls.size()) + " of " + std::to_string(golden.Log.size()) +
                   " calls; errors and timeouts each once and from then on");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, FaultSweep, testing::ValuesIn(NamesOf({&Scenarios()})),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lu::sweep
