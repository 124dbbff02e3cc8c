// A fault in the transaction that makes it roll back, combined with a second
// fault at every call of that rollback, and with a kill after every disk
// change the rollback makes.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <optional>
#include <span>

#include "call_sites.h"
#include "parallel.h"
#include "platform/win_constants.h"
#include "run_check.h"
#include "scenarios.h"
#include "sweep_report.h"

namespace lu::sweep {
namespace {

// The call after which the launcher has gone and the transaction begins.
std::optional<std::size_t> TransactionStart(std::span<const sim::CallRecord> log) {
  std::size_t waits = 0;
  for (std::size_t i = 0; i < log.size(); ++i) {
    if (log[i].Operation == sim::Op::WaitForMultipleObjects && ++waits == 2)
      return log[i].WaitResult == win::WAIT_OBJECT_0 + 1 ? std::optional(i) : std::nullopt;
  }
  return std::nullopt;
}

bool RollsBack(const CheckedRun& run) {
  const Reading& read = run.Read;
  if (!read.FailureAt || !read.InTransaction || read.LaunchUnclear)
    return false;
  for (std::size_t j = *read.FailureAt + 1; j < read.Sites.size(); ++j) {
    if (read.Sites[j].Kind == SiteKind::Reported)
      return true;
  }
  return false;
}

// Two first faults whose runs make the same calls after the failure and end
// on the same disk start the same rollback. The message of the first failure
// is left out (the rollback never reads it), and so are the releases and the
// report of the failure, which depend on where it happened.
std::string RollbackSignature(const CheckedRun& run, const std::string& jobDir) {
  std::string signature;
  for (std::size_t j = *run.Read.FailureAt + 1; j < run.Log.size(); ++j) {
    const SiteKind kind = run.Read.Sites[j].Kind;
    if (kind != SiteKind::NotFaulted && kind != SiteKind::SystemText &&
        kind != SiteKind::ReportPath && run.Log[j].Operation != sim::Op::MessageBoxA) {
      signature +=
          std::string(sim::OperationName(run.Log[j].Operation)) + " " + run.Log[j].Argument + "\n";
    }
  }
  for (const auto& [path, content] : run.FilesAfter) {
    if (path != jobDir + "\\result.txt" && path != jobDir + "\\result.tmp")
      signature += path + "=" + content + "\n";
  }
  return signature;
}

struct Compound {
  Fault First;
  std::optional<Fault> Second;
  std::size_t CrashAfter = 0;  // 0: no crash
};

std::vector<std::string> ScenariosWithATransaction() {
  std::vector<std::string> names;
  for (const Scenario& scenario : Scenarios()) {
    if (TransactionStart(RunWithFaults(scenario, {}).Log))
      names.push_back(scenario.Name);
  }
  return names;
}

class CompoundSweep : public testing::TestWithParam<std::string> {};

TEST_P(CompoundSweep, ASecondFaultOrAKillInTheRollbackLosesNothing) {
  const Scenario& scenario = ScenarioNamed(GetParam());
  const CheckedRun golden = RunWithFaults(scenario, {});
  const std::optional<std::size_t> start = TransactionStart(golden.Log);
  ASSERT_TRUE(start.has_value());
  const std::size_t end = golden.Read.FailureAt.value_or(golden.Log.size());

  std::vector<Fault> firsts;
  for (std::size_t i = *start + 1; i < end; ++i) {
    for (const Fault& fault : FaultsAt(golden.Log, golden.Read, i)) {
      if (!fault.Sticky)
        firsts.push_back(fault);
    }
  }
  SweepReport report;
  std::vector<CheckedRun> firstRuns(firsts.size());
  ForEachInParallel(firsts.size(), [&](std::size_t i) {
    firstRuns[i] = RunWithFaults(scenario, {firsts[i]});
    report.Add(firstRuns[i].Violations);
  });
  ASSERT_TRUE(report.Clean()) << report.Summary();

  std::map<std::string, std::size_t> rollbacks;  // signature to the first fault that starts it
  std::size_t rollingBack = 0;
  for (std::size_t i = 0; i < firsts.size(); ++i) {
    if (!RollsBack(firstRuns[i]))
      continue;
    ++rollingBack;
    rollbacks.emplace(RollbackSignature(firstRuns[i], golden.Machine->JobDir), i);
  }
  ASSERT_FALSE(rollbacks.empty());

  std::vector<Compound> compounds;
  std::size_t secondPoints = 0;
  std::size_t crashPoints = 0;
  for (const auto& [signature, i] : rollbacks) {
    const CheckedRun& base = firstRuns[i];
    std::size_t changes = 0;
    for (std::size_t j = 0; j < base.Log.size(); ++j) {
      const std::size_t before = changes;
      changes += base.Log[j].DiskChanges;
      if (j <= *base.Read.FailureAt)
        continue;
      for (const Fault& second : FaultsAt(base.Log, base.Read, j)) {
        compounds.push_back(Compound{firsts[i], second, 0});
        secondPoints += second.Sticky ? 0 : 1;
      }
      for (std::size_t change = before + 1; change <= changes; ++change) {
        compounds.push_back(Compound{firsts[i], std::nullopt, change});
        ++crashPoints;
      }
    }
  }

  std::atomic<std::size_t> cutPrefixes{0};
  ForEachInParallel(compounds.size(), [&](std::size_t i) {
    const Compound& compound = compounds[i];
    if (compound.Second) {
      report.Add(RunWithFaults(scenario, {compound.First, *compound.Second}).Violations);
    } else {
      const CheckedRun run = RunUntilCrash(scenario, compound.CrashAfter, {compound.First});
      report.Add(run.Violations);
      report.AddOutcomes(run.Cuts.Outcomes);
      cutPrefixes += run.Cuts.Prefixes;
    }
  });
  EXPECT_TRUE(report.Clean()) << report.Summary();
  // The least that any scenario covers: fewer means the sweep went blind.
  EXPECT_GE(rollbacks.size(), 7u);
  EXPECT_GE(secondPoints, 750u);
  EXPECT_GE(crashPoints, 90u);
  report.Print("compound", scenario.Name + SweepVariant(),
               std::to_string(firsts.size()) + " first faults in the transaction, " +
                   std::to_string(rollingBack) + " of them rolling back, in " +
                   std::to_string(rollbacks.size()) + " distinct rollbacks; " +
                   std::to_string(secondPoints) +
                   " second-fault points (each once and from then on) and " +
                   std::to_string(crashPoints) + " crash points in them, each as a kill and as " +
                   "a power cut: " + std::to_string(cutPrefixes) +
                   " surviving prefixes of the pending name operations, each with both ways of "
                   "losing data; power-cut outcomes:");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CompoundSweep, testing::ValuesIn(ScenariosWithATransaction()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lu::sweep
