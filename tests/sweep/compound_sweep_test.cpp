// A fault in the transaction that makes it roll back, combined with a second
// fault at every call of that rollback, and with a kill after every disk
// change the rollback makes.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <vector>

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

// The first faults of a scenario's transaction, each run once, and one run
// of each distinct rollback they start.
struct FirstFaults {
  std::vector<Fault> Faults;
  std::vector<CheckedRun> Runs;
  std::size_t RollingBack = 0;
  std::map<std::string, std::size_t> Rollbacks;  // signature to the first fault that starts it
};

FirstFaults RunFirstFaults(const Scenario& scenario, SweepReport& report) {
  const CheckedRun golden = RunWithFaults(scenario, {});
  const std::optional<std::size_t> start = TransactionStart(golden.Log);
  FirstFaults first;
  if (!start)
    return first;
  const std::size_t end = golden.Read.FailureAt.value_or(golden.Log.size());
  for (std::size_t i = *start + 1; i < end; ++i) {
    for (const Fault& fault : FaultsAt(golden.Log, golden.Read, i)) {
      if (!fault.Sticky)
        first.Faults.push_back(fault);
    }
  }
  first.Runs.resize(first.Faults.size());
  ForEachInParallel(first.Faults.size(), [&](std::size_t i) {
    first.Runs[i] = RunWithFaults(scenario, {first.Faults[i]});
    report.Add(first.Runs[i].Violations);
  });
  for (std::size_t i = 0; i < first.Faults.size(); ++i) {
    if (!RollsBack(first.Runs[i]))
      continue;
    ++first.RollingBack;
    first.Rollbacks.emplace(RollbackSignature(first.Runs[i], golden.Machine->JobDir), i);
  }
  return first;
}

class CompoundSweep : public testing::TestWithParam<std::string> {};

TEST_P(CompoundSweep, ASecondFaultOrAKillInTheRollbackLosesNothing) {
  const Scenario& scenario = ScenarioNamed(GetParam());
  SweepReport report;
  const FirstFaults first = RunFirstFaults(scenario, report);
  ASSERT_FALSE(first.Faults.empty());
  ASSERT_TRUE(report.Clean()) << report.Summary();
  const std::vector<Fault>& firsts = first.Faults;
  const std::vector<CheckedRun>& firstRuns = first.Runs;
  const std::map<std::string, std::size_t>& rollbacks = first.Rollbacks;
  const std::size_t rollingBack = first.RollingBack;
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

// Whether LU_SWEEP_LONG=1 asks for every point of the sweep of two further
// faults; without it, ./run test's sample of them.
bool LongSweep() {
  const char* value = std::getenv("LU_SWEEP_LONG");
  return value != nullptr && std::string(value) == "1";
}

// The share of the long sweep's points that the sample takes: every nth,
// primes so that the sample falls on every kind of point.
constexpr std::size_t kSecondStride = 59;
constexpr std::size_t kThirdStride = 41;
constexpr std::size_t kCrashStride = 13;

// Two further faults after the first, in the rollback it starts: each error
// of a call's site once and from then on, a brief holder (an error the call
// is tried past), a holder that outlasts every try, the volume running full,
// and a kill and a power cut after every disk change; the checks of every
// run hold at each end.
TEST_P(CompoundSweep, TwoFurtherFaultsInTheRollbackLoseNothing) {
  const Scenario& scenario = ScenarioNamed(GetParam());
  SweepReport report;
  const FirstFaults first = RunFirstFaults(scenario, report);
  ASSERT_FALSE(first.Rollbacks.empty());
  const bool full = LongSweep();

  struct Second {
    Fault First;
    Fault Further;
    std::size_t At = 0;  // the call it falls on
  };
  std::vector<Second> seconds;
  std::size_t secondPoints = 0;
  for (const auto& [signature, i] : first.Rollbacks) {
    const CheckedRun& base = first.Runs[i];
    for (std::size_t j = *base.Read.FailureAt + 1; j < base.Log.size(); ++j) {
      for (const Fault& fault : FurtherFaultsAt(base.Log, base.Read, j)) {
        if (full || secondPoints % kSecondStride == 0)
          seconds.push_back(Second{first.Faults[i], fault, j});
        ++secondPoints;
      }
    }
  }

  std::atomic<std::size_t> thirdPoints{0};
  std::atomic<std::size_t> crashPoints{0};
  std::atomic<std::size_t> cutPrefixes{0};
  std::map<FaultKind, std::size_t> kinds;
  std::mutex kindsLock;
  ForEachInParallel(seconds.size(), [&](std::size_t s) {
    const Second& second = seconds[s];
    const std::vector<Fault> two = {second.First, second.Further};
    const CheckedRun run = RunWithFaults(scenario, two);
    report.Add(run.Violations);
    if (run.Log.empty())
      return;
    // The points after the second fault's call, taken in its run.
    std::size_t point = s;
    std::size_t crashPoint = s;
    std::size_t changes = 0;
    for (std::size_t k = 0; k < run.Log.size(); ++k) {
      const std::size_t before = changes;
      changes += run.Log[k].DiskChanges;
      if (k <= second.At)
        continue;
      for (const Fault& third : FurtherFaultsAt(run.Log, run.Read, k)) {
        if (full || point++ % kThirdStride == 0) {
          report.Add(RunWithFaults(scenario, {second.First, second.Further, third}).Violations);
          ++thirdPoints;
          const std::lock_guard<std::mutex> lock(kindsLock);
          ++kinds[second.Further.Kind];
          ++kinds[third.Kind];
        }
      }
      for (std::size_t change = before + 1; change <= changes; ++change) {
        if (full || crashPoint++ % kCrashStride == 0) {
          const CheckedRun crashed = RunUntilCrash(scenario, change, two);
          report.Add(crashed.Violations);
          report.AddOutcomes(crashed.Cuts.Outcomes);
          cutPrefixes += crashed.Cuts.Prefixes;
          ++crashPoints;
        }
      }
    }
  });
  EXPECT_TRUE(report.Clean()) << report.Summary();
  // Every kind of further fault was run, and kills too: fewer means the
  // sweep went blind.
  for (const FaultKind kind : {FaultKind::Error, FaultKind::LongHolder, FaultKind::FullVolume})
    EXPECT_GT(kinds[kind], 0u) << "no further fault of kind " << static_cast<int>(kind);
  EXPECT_GT(crashPoints.load(), 0u);
  report.Print("further faults", scenario.Name + SweepVariant(),
               std::string(full ? "all" : "a sample") + " of " + std::to_string(secondPoints) +
                   " second-fault points in " + std::to_string(first.Rollbacks.size()) +
                   " distinct rollbacks: " + std::to_string(seconds.size()) +
                   " second faults, then " + std::to_string(thirdPoints) + " third faults and " +
                   std::to_string(crashPoints) +
                   " crash points after them, each as a kill and as a power cut (" +
                   std::to_string(cutPrefixes) + " surviving prefixes); power-cut outcomes:");
}

INSTANTIATE_TEST_SUITE_P(Scenarios, CompoundSweep, testing::ValuesIn(ScenariosWithATransaction()),
                         [](const auto& info) { return info.param; });

}  // namespace
}  // namespace lu::sweep
