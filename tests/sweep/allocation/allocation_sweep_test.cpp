// Memory running out at every allocation of a whole update run, once and from
// then on: the run still ends and reports, loses nothing, and a failure while
// a message is being composed never skips a step of the rollback.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "../parallel.h"
#include "../run_check.h"
#include "../scenarios.h"
#include "../sweep_report.h"
#include "allocation_failures.h"
#include "run/run_update.h"
#include "testlib/image_markers.h"
#include "transaction/replacement.h"
#include "transaction/rollback.h"

namespace lu::sweep {
namespace {

constexpr char kUnclearLaunch[] = "新进程状态不明确";

struct AllocationRun {
  CheckedRun Checked;
  std::size_t Failed = 0;
  // The launcher's exe, configuration and settings that are not as before.
  std::size_t LauncherFilesChanged = 0;
};

using Arrangement = std::function<void(testlib::UpdateFixture&)>;

AllocationRun RunFailingAllocation(const Scenario& scenario, const Arrangement& arrange,
                                   std::size_t nth, bool sticky) {
  AllocationRun result;
  const std::string label =
      "allocation " + std::to_string(nth) + (sticky ? " fails from then on" : " fails once");
  result.Checked = RunAndCheckEnded(scenario, label, [&](testlib::UpdateFixture& machine) {
    arrange(machine);
    const std::map<std::string, std::string> before = machine.Sim.Files();
    std::optional<int> exitCode;
    {
      UnfailedPlatform os(machine.Sim);
      const AllocationFailures failures(nth, sticky);
      try {
        exitCode = ProcessEntry(os);
      } catch (...) {
        // Reported as a run that did not end, once allocations work again.
      }
      result.Failed = failures.Failed();
    }
    for (const std::string& path : {machine.Target, machine.ConfigPath, machine.TempSettingsPath}) {
      const auto was = before.find(path);
      const std::optional<std::string> now = machine.Sim.FileContent(path);
      const bool same = was == before.end() ? !now : now == was->second;
      result.LauncherFilesChanged += same ? 0 : 1;
    }
    return exitCode;
  });
  return result;
}

// Fails the move that puts "LoginTemp.ini" back, found in a run without faults.
void FailTheSettingsRestore(testlib::UpdateFixture& machine) {
  static const std::size_t nth = [] {
    const auto dry = MachineFor(ScenarioNamed("EarlyExit"));
    ProcessEntry(dry->Sim);
    return testlib::CallOrdinal(dry->Sim.CallLog(), sim::Op::MoveFileExA,
                                dry->JobDir + "\\tempini.bak.restore");
  }();
  ASSERT_NE(nth, 0u);
  machine.Sim.FailCall(sim::Op::MoveFileExA, nth, 5);
}

struct AllocationCase {
  const char* Name;
  Arrangement Arrange;
  // How many launcher files the rollback leaves changed without any
  // allocation failing.
  std::size_t ChangedByFaults = 0;
};

void PrintTo(const AllocationCase& c, std::ostream* os) {
  *os << c.Name;
}

class AllocationSweep : public testing::TestWithParam<AllocationCase> {};

TEST_P(AllocationSweep, AnAllocationFailingAnywhereLeavesARunThatEndsAndUndoesWhatItDid) {
  // A rollback of all three launcher files, and the restart of the previous launcher.
  const Scenario& scenario = ScenarioNamed("EarlyExit");
  const AllocationCase& c = GetParam();
  std::size_t allocations = 0;
  const CheckedRun golden =
      RunAndCheckEnded(scenario, "no allocation failing", [&](testlib::UpdateFixture& machine) {
        c.Arrange(machine);
        UnfailedPlatform os(machine.Sim);
        const AllocationFailures counting;
        const int exitCode = ProcessEntry(os);
        allocations = counting.Counted();
        return std::optional<int>(exitCode);
      });
  ASSERT_TRUE(golden.Violations.empty()) << golden.Violations.front();
  ASSERT_EQ(golden.ExitCode, 1);
  // The least that either case covers: fewer means the sweep went blind.
  ASSERT_GE(allocations, 200u);

  SweepReport report;
  std::atomic<std::size_t> undone{0};
  ForEachInParallel(2 * allocations, [&](std::size_t i) {
    const bool sticky = i >= allocations;
    const std::size_t nth = i % allocations + 1;
    AllocationRun run = RunFailingAllocation(scenario, c.Arrange, nth, sticky);
    std::vector<std::string>& violations = run.Checked.Violations;
    const std::string label = std::string(c.Name) + ", allocation " + std::to_string(nth) +
                              (sticky ? " fails from then on" : " fails once");
    if (run.Failed == 0)
      violations.push_back(label + ": no allocation failed");
    if (run.Checked.ExitCode != 1)
      violations.push_back(label + ": exit code " + std::to_string(run.Checked.ExitCode));
    // One failing allocation fails at most one step of the rollback; the
    // others still run and put their file back.
    const bool unclear =
        run.Checked.Result && run.Checked.Result->Detail.find(kUnclearLaunch) != std::string::npos;
    if (!sticky && !unclear && run.LauncherFilesChanged > c.ChangedByFaults + 1) {
      violations.push_back(label + ": " + std::to_string(run.LauncherFilesChanged) +
                           " launcher files are not as before");
    }
    if (!sticky && run.LauncherFilesChanged == c.ChangedByFaults)
      ++undone;
    report.Add(violations);
  });
  EXPECT_TRUE(report.Clean()) << report.Summary();
  report.Print("allocations", c.Name + SweepVariant(),
               std::to_string(allocations) +
                   " allocation points, each failing once and from then on; " +
                   std::to_string(undone) + " single failures changed nothing more");
}

INSTANTIATE_TEST_SUITE_P(
    Rollbacks, AllocationSweep,
    testing::Values(AllocationCase{"Rollback", [](testlib::UpdateFixture&) {}, 0},
                    // The settings cannot be put back: composing that step's
                    // message must not skip the other two.
                    AllocationCase{"RollbackWithAFailedStep", FailTheSettingsRestore, 1}),
    [](const auto& info) { return std::string(info.param.Name); });

// Memory running out anywhere in the transaction, its state and the texts
// of its rollback and restart included, ends it as a failure of its own: it
// returns, and when the state could not even be made it still records
// "failed".
TEST(AllocationInTheTransaction, NeverEscapesItAndStillRecordsTheFailure) {
  testlib::UpdateSetup setup;
  setup.PayloadMarker = testlib::MarkerExit(1, 100);
  std::size_t allocations = 0;
  {
    testlib::UpdateFixture machine(setup);
    UnfailedPlatform os(machine.Sim);
    Context ctx{os, machine.Ctx.Dbcs, machine.Ctx.TimeSeparator};
    std::string message;
    const AllocationFailures counting;
    EXPECT_FALSE(PerformReplacement(ctx, machine.Job, message));
    allocations = counting.Counted();
  }
  ASSERT_GE(allocations, 100u);
  std::vector<std::string> escaped;
  ForEachInParallel(allocations, [&](std::size_t i) {
    testlib::UpdateFixture machine(setup);
    std::string message;
    bool threw = false;
    {
      UnfailedPlatform os(machine.Sim);
      Context ctx{os, machine.Ctx.Dbcs, machine.Ctx.TimeSeparator};
      const AllocationFailures failures(i + 1);
      try {
        PerformReplacement(ctx, machine.Job, message);
      } catch (...) {
        threw = true;
      }
    }
    if (threw) {
      static std::mutex lock;
      const std::lock_guard<std::mutex> guard(lock);
      escaped.push_back("allocation " + std::to_string(i + 1));
    }
    if (i == 0) {
      const auto result = machine.Result();
      ASSERT_TRUE(result.has_value());
      EXPECT_EQ(result->Status, "failed");
      EXPECT_EQ(result->Detail, "Out of memory");
    }
  });
  EXPECT_TRUE(escaped.empty()) << escaped.size() << " escaped, the first at " << escaped.front();
}

// Memory running out once anywhere in a rollback whose three steps all fail
// costs at most one line: the others are kept, and a line that found no
// memory is said to be missing.
TEST(AllocationInTheRollback, KeepsTheErrorsOfTheOtherSteps) {
  const auto rollBack = [](std::size_t nth, std::size_t* counted) {
    testlib::UpdateFixture machine;
    machine.Sim.AddFile(machine.Target, machine.PayloadImage);
    ReplacementState state = MakeReplacementState(machine.Ctx, machine.Job);
    state.ConfigState = state.TempSettingsState = std::string(64, 'A');
    state.TempSettingsCommitted = state.ConfigMoved = true;
    state.TargetInstalled = state.TargetReplaced = true;
    {
      UnfailedPlatform os(machine.Sim);
      Context ctx{os, machine.Ctx.Dbcs, machine.Ctx.TimeSeparator};
      const AllocationFailures failures(nth);
      RollBack(ctx, state);
      if (counted)
        *counted = failures.Counted();
    }
    return state.RollbackErrors;
  };
  std::size_t allocations = 0;
  const std::string whole = rollBack(0, &allocations);
  std::vector<std::string> lines;
  for (std::size_t at = 0; at != std::string::npos;) {
    const std::size_t next = whole.find("\r\n", at + 2);
    lines.push_back(whole.substr(at, next == std::string::npos ? next : next - at));
    at = next;
  }
  ASSERT_EQ(lines.size(), 3u) << whole;
  for (std::size_t nth = 1; nth <= allocations; ++nth) {
    SCOPED_TRACE("allocation " + std::to_string(nth));
    const std::string errors = rollBack(nth, nullptr);
    std::size_t kept = 0;
    for (const std::string& line : lines)
      kept += errors.find(line) != std::string::npos ? 1 : 0;
    EXPECT_GE(kept, 2u) << errors;
    EXPECT_EQ(errors.rfind("\r\n", 0), 0u) << errors;
  }
}

}  // namespace
}  // namespace lu::sweep
