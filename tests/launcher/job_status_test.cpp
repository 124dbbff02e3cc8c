#include "launcher/job_status.h"

#include <gtest/gtest.h>

#include <functional>

#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::LauncherFixture;

struct StatusCase {
  const char* Name;
  std::string Status;  // of "result.txt"; empty: none
  bool Locked;
  TJobState Expected;
};

class NewestJobState : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NewestJobState, FollowsTheLockAndTheLastStatus) {
  LauncherFixture machine;
  machine.AddJob(".login-update-20261219000000000-00000001-00000000", "success");
  const std::string newest = machine.AddJob(".login-update-20261220000000000-00000001-00000000",
                                            GetParam().Status, "第一行\r\n第二行");
  if (GetParam().Locked)
    machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  const TLastUpdate last = LastUpdateOf(machine.Ctx, machine.Target);
  EXPECT_EQ(last.State, GetParam().Expected);
  EXPECT_EQ(last.JobDir, newest);
  if (GetParam().Expected == TJobState::Failed) {
    ASSERT_TRUE(last.Result);
    EXPECT_EQ(last.Result->Detail, "第一行\r\n第二行");
  }
  // A running helper's result and target are not opened: either open could
  // make one of its steps fail.
  if (GetParam().Locked) {
    for (const sim::CallRecord& call : machine.Sim.CallLog()) {
      if (call.Operation == sim::Op::CreateFileA) {
        EXPECT_NE(call.Argument, newest + "\\result.txt");
        EXPECT_NE(call.Argument, machine.Target);
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, NewestJobState,
    ::testing::Values(
        StatusCase{"Succeeded", "success", false, TJobState::Succeeded},
        StatusCase{"Failed", "failed", false, TJobState::Failed},
        StatusCase{"RunningWhileLocked", "starting", true, TJobState::Running},
        StatusCase{"RunningBeforeItsFirstStatus", "", true, TJobState::Running},
        StatusCase{"InterruptedAtReady", "ready", false, TJobState::Interrupted},
        StatusCase{"InterruptedAtWaiting", "waiting", false, TJobState::Interrupted},
        StatusCase{"InterruptedAtReplacing", "replacing", false, TJobState::Interrupted},
        StatusCase{"InterruptedAtStarting", "starting", false, TJobState::Interrupted},
        StatusCase{"NeverStarted", "", false, TJobState::NotStarted},
        StatusCase{"UnknownStatus", "paused", false, TJobState::Unreadable}),
    [](const auto& info) { return std::string(info.param.Name); });

struct TargetCase {
  const char* Name;
  std::function<void(LauncherFixture&)> Arrange;
  TTargetExe Expected;
};

class ExeAtTarget : public ::testing::TestWithParam<TargetCase> {};

TEST_P(ExeAtTarget, IsNamedByItsDigestAgainstTheJobs) {
  LauncherFixture machine;
  machine.AddJob(".login-update-1", "failed");
  GetParam().Arrange(machine);
  EXPECT_EQ(LastUpdateOf(machine.Ctx, machine.Target).Target, GetParam().Expected);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, ExeAtTarget,
    ::testing::Values(TargetCase{"Previous", [](LauncherFixture&) {}, TTargetExe::PreviousExe},
                      TargetCase{"New",
                                 [](LauncherFixture& m) { m.Sim.AddFile(m.Target, m.NewImage); },
                                 TTargetExe::NewExe},
                      TargetCase{"Absent", [](LauncherFixture& m) { m.Sim.RemovePath(m.Target); },
                                 TTargetExe::Absent},
                      TargetCase{"Other",
                                 [](LauncherFixture& m) { m.Sim.AddFile(m.Target, "MZ other"); },
                                 TTargetExe::Other}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(LastUpdate, IgnoresJobsOfAnotherTargetInTheSameDirectory) {
  LauncherFixture machine;
  const std::string ours = machine.AddJob(".login-update-1", "failed");
  machine.Sim.AddFile("C:\\Game\\.login-update-2\\job.ini",
                      "[Update]\r\nVersion=1\r\nTarget=C:\\Game\\other.exe\r\n");
  machine.Sim.AddFile("C:\\Game\\.login-update-2\\result.txt", testlib::ResultText("success", ""));
  EXPECT_EQ(LastUpdateOf(machine.Ctx, machine.Target).JobDir, ours);
}

TEST(LastUpdate, IsNoJobWithoutAJobDirectory) {
  LauncherFixture machine;
  machine.Sim.AddDirectory("C:\\Game\\.login-update");
  const TLastUpdate last = LastUpdateOf(machine.Ctx, machine.Target);
  EXPECT_EQ(last.State, TJobState::NoJob);
  EXPECT_EQ(last.JobDir, "");
}

}  // namespace
}  // namespace lu::launcher
