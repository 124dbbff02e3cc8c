// Each scenario's run without faults makes the actions the rules give, in
// their order: a check, report, copy, flush, move or start that the helper
// stops making, or makes out of turn, fails here before any fault is injected.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "actions.h"
#include "expected_actions.h"
#include "run_check.h"
#include "scenarios.h"

namespace lu::sweep {
namespace {

std::string Lines(const std::vector<std::string>& actions) {
  std::string text;
  for (const std::string& action : actions)
    text += action + "\n";
  return text;
}

class GoldenRun : public testing::TestWithParam<std::string> {};

TEST_P(GoldenRun, MakesTheActionsOfTheRulesInTheirOrder) {
  const Scenario& scenario = ScenarioNamed(GetParam());
  const CheckedRun golden = RunWithFaults(scenario, {});
  ASSERT_TRUE(golden.Violations.empty()) << golden.Violations.front();
  const auto machine = MachineFor(scenario);
  EXPECT_EQ(Lines(ActionsOf(golden.Log, FactsOf(*machine))), Lines(ExpectedActions(scenario.Name)));
}

INSTANTIATE_TEST_SUITE_P(Scenarios, GoldenRun, testing::ValuesIn(NamesOf({&Scenarios()})),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lu::sweep
