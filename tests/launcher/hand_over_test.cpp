#include "launcher/jobs/hand_over.h"

#include <gtest/gtest.h>

#include "launcher/launcher_failure.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/image_markers.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;
using testlib::LauncherSetup;

class HandOverTest : public ::testing::Test {
 protected:
  explicit HandOverTest(const LauncherSetup& setup = {}) : machine(setup) {}

  std::string Event(const std::string& kind) const {
    return machine.EventName(job.Job.JobDir, kind);
  }
  // The helper's part: "ready" at `atMs`.
  void ReadyAt(std::uint64_t atMs) {
    machine.Sim.At(atMs, [this] { machine.Sim.SetNamedEvent(Event("ready")); });
  }

  // Must stay declared before job, whose initializer calls machine.Prepare(): members are built in
  // declaration order.
  LauncherFixture machine;
  TPreparedJob job = machine.Prepare();
};

TEST_F(HandOverTest, StartsTheHelperWithTheTwoWordCommandLineInItsJobDirectory) {
  const THandOver handOver(machine.Ctx, job);
  const sim::ProcessRecord* helper = machine.Sim.FindProcess(handOver.HelperProcessId());
  ASSERT_NE(helper, nullptr);
  EXPECT_EQ(helper->CommandLine, "\"" + job.Helper + "\" /run-update");
  EXPECT_EQ(helper->Image, job.Helper);
  EXPECT_EQ(helper->CurrentDirectory, job.Job.JobDir);
  // Nothing of the caller's: no inherited handles, no standard handles.
  EXPECT_FALSE(helper->InheritHandles);
  EXPECT_EQ(helper->CreationFlags, win::DETACHED_PROCESS);
  for (const char* kind : {"ready", "commit", "abort"}) {
    EXPECT_TRUE(machine.Sim.EventExists(Event(kind))) << kind;
    EXPECT_FALSE(machine.Sim.IsEventSet(Event(kind))) << kind;
  }
}

TEST_F(HandOverTest, CommitsOnceTheHelperIsReady) {
  THandOver handOver(machine.Ctx, job);
  ReadyAt(300);
  handOver.WaitForReady(5000);
  // The clock stands at the signal, 300, and not at the limit of 5000, so the event ended the
  // wait.
  EXPECT_EQ(machine.Sim.Now(), 300u);
  handOver.Commit();
  EXPECT_TRUE(machine.Sim.IsEventSet(Event("commit")));
  EXPECT_FALSE(machine.Sim.IsEventSet(Event("abort")));
  EXPECT_THROW(handOver.Commit(), ELauncher);
  // Abort after commit still cancels while the helper waits for this process.
  handOver.Abort();
  EXPECT_TRUE(machine.Sim.IsEventSet(Event("abort")));
}

TEST_F(HandOverTest, MakesTheEventsManualResetSoThatAWaitLeavesThemSet) {
  THandOver handOver(machine.Ctx, job);
  ReadyAt(10);
  handOver.WaitForReady(5000);
  // An auto-reset event would have been cleared by the wait it released.
  EXPECT_TRUE(machine.Sim.IsEventSet(Event("ready")));
}

TEST_F(HandOverTest, RefusesToCommitBeforeReady) {
  THandOver handOver(machine.Ctx, job);
  const auto failure = Caught<ELauncher>([&] { handOver.Commit(); });
  ASSERT_TRUE(failure) << "committed before ready";
  EXPECT_EQ(failure->Kind(), TFailureKind::State);
  EXPECT_FALSE(machine.Sim.IsEventSet(Event("commit")));
}

TEST_F(HandOverTest, AbortsAfterTheReadyTimeout) {
  THandOver handOver(machine.Ctx, job);
  const auto failure = Caught<ELauncher>([&] { handOver.WaitForReady(2000); });
  ASSERT_TRUE(failure) << "ready without a ready signal";
  EXPECT_EQ(failure->Kind(), TFailureKind::Timeout);
  EXPECT_EQ(machine.Sim.Now(), 2000u);
  EXPECT_TRUE(machine.Sim.IsEventSet(Event("abort")));
}

TEST_F(HandOverTest, CommitAndExitEndsTheProcess) {
  THandOver handOver(machine.Ctx, job);
  ReadyAt(10);
  handOver.WaitForReady(5000);
  const Dword self = machine.Sim.GetCurrentProcessId();
  try {
    // Ending the process shows up in the simulation as a SimExit exception that carries the exit
    // code, so the line below is reached only if the call returns.
    handOver.CommitAndExit(7);
    FAIL() << "CommitAndExit returned";
  } catch (const sim::SimExit& exit) {
    EXPECT_EQ(exit.ExitCode, 7u);
  }
  EXPECT_TRUE(machine.Sim.IsEventSet(Event("commit")));
  EXPECT_FALSE(machine.Sim.FindProcess(self)->Running);
}

TEST_F(HandOverTest, RefusesEventsThatAnotherJobHolds) {
  machine.Sim.CreateEvent(Event("commit"), true, true);
  const auto failure = Caught<ELauncher>([&] { THandOver handOver(machine.Ctx, job); });
  ASSERT_TRUE(failure) << "handed over on a signalled commit event of someone else";
  EXPECT_EQ(failure->Kind(), TFailureKind::State);
  EXPECT_EQ(failure->Message(), "更新事件已被其他任务使用：" + Event("commit"));
  for (const sim::ProcessRecord& process : machine.Sim.Processes())
    EXPECT_FALSE(process.StartedByRun) << process.Image;
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

class HelperThatEndsEarly : public HandOverTest {
 protected:
  // This helper exits with code 1 at 50 ms and is never scheduled to signal ready.
  HelperThatEndsEarly() : HandOverTest({.HelperMarker = testlib::MarkerExit(1, 50)}) {}
};

TEST_F(HelperThatEndsEarly, ReportsTheDetailOfItsResult) {
  THandOver handOver(machine.Ctx, job);
  const std::string detail = "打开取消事件（错误 2：系统找不到指定的文件。）\r\n第二行";
  machine.Sim.At(40, [&] {
    machine.Sim.AddFile(job.Job.JobDir + "\\result.txt", testlib::ResultText("failed", detail));
  });
  const auto failure = Caught<ELauncher>([&] { handOver.WaitForReady(5000); });
  ASSERT_TRUE(failure) << "ready although the helper ended";
  EXPECT_EQ(failure->Kind(), TFailureKind::HelperFailed);
  EXPECT_EQ(failure->Message(), detail);
  EXPECT_EQ(machine.Sim.Now(), 50u);
}

TEST_F(HelperThatEndsEarly, ReportsItsExitCodeWhenItLeftNoResult) {
  THandOver handOver(machine.Ctx, job);
  const auto failure = Caught<ELauncher>([&] { handOver.WaitForReady(5000); });
  ASSERT_TRUE(failure) << "ready although the helper ended";
  EXPECT_EQ(failure->Message(), "更新程序未就绪即退出，退出码：00000001");
}

}  // namespace
}  // namespace lu::launcher
