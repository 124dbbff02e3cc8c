#include "launcher/status/job_status.h"

#include <gtest/gtest.h>

#include <functional>

#include "launcher/launcher_failure.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;

std::string JobName(int day) {
  return ".login-update-202612" + std::to_string(10 + day) + "000000000-00000001-00000000";
}

struct StatusCase {
  const char* Name;
  std::string Status;  // of "result.txt"; empty: none
  bool Locked;
  bool TransactionBegan;  // the job directory holds the files of a replacement
  TJobState Expected;
};

class NewestJobState : public ::testing::TestWithParam<StatusCase> {};

TEST_P(NewestJobState, FollowsTheLockTheLastStatusAndTheFilesOfTheRun) {
  LauncherFixture machine;
  const StatusCase& given = GetParam();
  const std::string detail = "第一行\r\n第二行";
  const std::string newest = given.TransactionBegan
                                 ? machine.AddJob(JobName(2), given.Status, detail)
                                 : machine.AddPreparedJob(JobName(2), given.Status, detail);
  if (given.Locked)
    machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  const TLastUpdate last = LastUpdateOf(machine.Ctx, machine.Target);
  EXPECT_EQ(last.State, given.Expected);
  EXPECT_EQ(last.JobDir, newest);
  if (given.Status == "failed") {
    ASSERT_TRUE(last.Result);
    EXPECT_EQ(last.Result->Detail, detail);
  }
  // A running helper's result and target are not opened: either open could
  // make one of its steps fail.
  if (given.Locked) {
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
        StatusCase{"Succeeded", "success", false, true, TJobState::Succeeded},
        StatusCase{"FailedAfterTheReplacementBegan", "failed", false, true, TJobState::Failed},
        StatusCase{"RefusedBeforeTheReplacement", "failed", false, false, TJobState::Unchanged},
        StatusCase{"RunningWhileLocked", "starting", true, true, TJobState::Running},
        StatusCase{"RunningBeforeItsFirstStatus", "", true, false, TJobState::Running},
        StatusCase{"StoppedAtReady", "ready", false, false, TJobState::Unchanged},
        StatusCase{"StoppedAtWaiting", "waiting", false, false, TJobState::Unchanged},
        StatusCase{"StoppedAtWaitingWithFilesOfTheRun", "waiting", false, true,
                   TJobState::Interrupted},
        StatusCase{"InterruptedAtReplacing", "replacing", false, false, TJobState::Interrupted},
        StatusCase{"InterruptedAtStarting", "starting", false, true, TJobState::Interrupted},
        StatusCase{"NeverStarted", "", false, false, TJobState::NotStarted},
        StatusCase{"StatusLostWithFilesOfTheRun", "", false, true, TJobState::Interrupted},
        StatusCase{"UnknownStatus", "paused", false, true, TJobState::Unreadable}),
    [](const auto& info) { return std::string(info.param.Name); });

// The job that decides the answer when newer jobs changed nothing.
struct SequenceCase {
  const char* Name;
  std::function<void(LauncherFixture&)> Arrange;  // jobs of days 1 to 3, newest last
  int ExpectedDay;
  TJobState ExpectedState;
  TTargetExe ExpectedExe;
  std::vector<int> LaterUnchangedDays;
};

class JobThatMatters : public ::testing::TestWithParam<SequenceCase> {};

TEST_P(JobThatMatters, IsTheNewestJobThatMayHaveChangedTheTarget) {
  LauncherFixture machine;
  GetParam().Arrange(machine);
  const TLastUpdate last = LastUpdateOf(machine.Ctx, machine.Target);
  EXPECT_EQ(last.JobDir, machine.GameDir + "\\" + JobName(GetParam().ExpectedDay));
  EXPECT_EQ(last.State, GetParam().ExpectedState);
  EXPECT_EQ(last.Target, GetParam().ExpectedExe);
  std::vector<std::string> later;
  for (const int day : GetParam().LaterUnchangedDays)
    later.push_back(machine.GameDir + "\\" + JobName(day));
  EXPECT_EQ(last.LaterUnchanged, later);
}

// A good update from the old build to the new one, which is now in place.
void GoodUpdate(LauncherFixture& m) {
  m.AddJob(JobName(1), "success");
  m.Sim.AddFile(m.Target, m.NewImage);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, JobThatMatters,
    ::testing::Values(
        // The refused job's own digests would call the new build "previous".
        SequenceCase{"RefusedByTheLockAfterAGoodUpdate",
                     [](LauncherFixture& m) {
                       GoodUpdate(m);
                       m.AddPreparedJob(JobName(2), "failed", "获取独占更新锁（错误 32）");
                       m.Sim.AddFile(m.GameDir + "\\" + JobName(2) + "\\job.ini",
                                     "[Update]\r\nVersion=1\r\nTarget=" + m.Target +
                                         "\r\nPayloadHash=" + std::string(64, 'A') +
                                         "\r\nTargetHash=" + testlib::Sha256Hex(m.NewImage) +
                                         "\r\n");
                     },
                     1,
                     TJobState::Succeeded,
                     TTargetExe::NewExe,
                     {2}},
        SequenceCase{"NeverStartedAndCancelledAfterAGoodUpdate",
                     [](LauncherFixture& m) {
                       GoodUpdate(m);
                       m.AddPreparedJob(JobName(2), "failed", "更新未提交或已取消，未修改旧文件");
                       m.AddPreparedJob(JobName(3), "");
                     },
                     1,
                     TJobState::Succeeded,
                     TTargetExe::NewExe,
                     {3, 2}},
        SequenceCase{"RefusedAfterARollback",
                     [](LauncherFixture& m) {
                       m.AddJob(JobName(1), "failed");
                       m.AddPreparedJob(JobName(2), "ready");
                     },
                     1,
                     TJobState::Failed,
                     TTargetExe::PreviousExe,
                     {2}},
        SequenceCase{"OnlyJobsThatChangedNothing",
                     [](LauncherFixture& m) {
                       m.AddPreparedJob(JobName(1), "");
                       m.AddPreparedJob(JobName(2), "failed", "更新任务参数无效");
                     },
                     2,
                     TJobState::Unchanged,
                     TTargetExe::PreviousExe,
                     {}}),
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

// The new launcher starts inside the helper's grace period, while the lock
// still exists; the helper writes its outcome and lets the lock go after it.
TEST(WaitForLastUpdate, AnswersOnceTheHelperHasLetGoOfTheLock) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(JobName(1), "starting");
  const std::string lock = machine.Target + ".update.lock";
  machine.Sim.AddFile(lock, "", 0x02);
  machine.Sim.AddFile(machine.Target, machine.NewImage);
  const std::uint64_t start = machine.Sim.Now();
  machine.Sim.At(start + 2000, [&] {
    machine.Sim.AddFile(job + "\\result.txt", testlib::ResultText("success", "ok"));
    machine.Sim.RemovePath(lock);
  });
  const TLastUpdate last = WaitForLastUpdate(machine.Ctx, machine.Target, 10000);
  EXPECT_EQ(last.State, TJobState::Succeeded);
  EXPECT_EQ(last.Target, TTargetExe::NewExe);
  EXPECT_GE(machine.Sim.Now(), start + 2000);
  EXPECT_LT(machine.Sim.Now(), start + 2500) << "waited well past the lock's end";
}

TEST(WaitForLastUpdate, GivesUpAfterTheTimeoutReadingTheRunningJobOnlyNowAndThen) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(JobName(1), "starting");
  machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  const std::uint64_t start = machine.Sim.Now();
  const auto failure =
      Caught<ELauncher>([&] { WaitForLastUpdate(machine.Ctx, "C:\\Game\\.\\launcher.exe", 3000); });
  ASSERT_TRUE(failure) << "answered while the lock exists";
  EXPECT_EQ(failure->Kind(), TFailureKind::Timeout);
  EXPECT_EQ(failure->Message(),
            "等待更新程序结束超时（3000 毫秒），更新锁仍在：C:\\Game\\launcher.exe.update.lock");
  EXPECT_GE(machine.Sim.Now(), start + 3000);
  EXPECT_LT(machine.Sim.Now(), start + 3100);
  // Each open holds off the helper's next status for a moment: a few a second.
  std::size_t opens = 0;
  for (const sim::CallRecord& call : machine.Sim.CallLog())
    opens += call.Operation == sim::Op::CreateFileA && call.Argument == job + "\\result.txt";
  EXPECT_GE(opens, 1u);
  EXPECT_LE(opens, 16u) << "read the running job's result as often as the lock";
}

// Sleeps last whole timer ticks: a wait that counted its sleeps would run
// long past its timeout.
TEST(WaitForLastUpdate, GivesUpByItsTimeoutOnTheSystemsClock) {
  LauncherFixture machine;
  machine.AddJob(JobName(1), "starting");
  machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  machine.Sim.SetTimerResolution(16);
  const std::uint64_t start = machine.Sim.Now();
  const auto failure =
      Caught<ELauncher>([&] { WaitForLastUpdate(machine.Ctx, machine.Target, 1000); });
  ASSERT_TRUE(failure) << "answered while the lock exists";
  EXPECT_EQ(failure->Kind(), TFailureKind::Timeout);
  EXPECT_LT(machine.Sim.Now(), start + 1000 + 16) << "returned later than its timeout";
}

// An interactive helper shows its failure box after writing "failed" and
// holds the lock until the player closes it.
TEST(WaitForLastUpdate, AnswersTheFinalStatusWhileTheFailureBoxHoldsTheLock) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(JobName(1), "starting");
  machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  const std::uint64_t start = machine.Sim.Now();
  machine.Sim.At(start + 1000, [&] {
    machine.Sim.AddFile(job + "\\result.txt", testlib::ResultText("failed", "新登录器提前退出"));
  });
  const TLastUpdate last = WaitForLastUpdate(machine.Ctx, machine.Target, 10000);
  EXPECT_EQ(last.State, TJobState::Failed);
  EXPECT_TRUE(last.HelperAtWork);
  EXPECT_EQ(last.JobDir, job);
  ASSERT_TRUE(last.Result);
  EXPECT_EQ(last.Result->Detail, "新登录器提前退出");
  EXPECT_EQ(last.Target, TTargetExe::PreviousExe);
  EXPECT_GE(machine.Sim.Now(), start + 1000);
  EXPECT_LE(machine.Sim.Now(), start + 1250) << "waited past the final status";
  EXPECT_TRUE(machine.Sim.Exists(machine.Target + ".update.lock"));
}

TEST(WaitForLastUpdate, GoesOnWaitingWhenTheResultCannotBeReadWhileTheLockExists) {
  LauncherFixture machine;
  machine.AddJob(JobName(1), "failed");
  const std::string lock = machine.Target + ".update.lock";
  machine.Sim.AddFile(lock, "", 0x02);
  machine.Sim.FailCall(sim::Op::CreateFileA, 1, win::ERROR_SHARING_VIOLATION, true);
  machine.Sim.At(machine.Sim.Now() + 500, [&] {
    machine.Sim.ClearFaults();
    machine.Sim.RemovePath(lock);
  });
  EXPECT_EQ(WaitForLastUpdate(machine.Ctx, machine.Target, 5000).State, TJobState::Failed);
}

TEST(WaitForLastUpdate, AnswersWithoutAHelperAtWorkOnceTheLockIsGone) {
  LauncherFixture machine;
  machine.AddJob(JobName(1), "failed");
  EXPECT_FALSE(WaitForLastUpdate(machine.Ctx, machine.Target, 1000).HelperAtWork);
}

// A hand-over refused by the lock of the helper whose box is up wrote its
// own "failed": it does not hide the update that the box is about.
TEST(WaitForLastUpdate, ANewerJobRefusedByTheLockDoesNotHideTheFailedUpdate) {
  LauncherFixture machine;
  const std::string failed = machine.AddJob(JobName(1), "failed");
  const std::string refused = machine.AddPreparedJob(JobName(2), "failed");
  machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  const TLastUpdate last = WaitForLastUpdate(machine.Ctx, machine.Target, 1000);
  EXPECT_EQ(last.State, TJobState::Failed);
  EXPECT_EQ(last.JobDir, failed);
  EXPECT_EQ(last.LaterUnchanged, std::vector<std::string>{refused});
  EXPECT_TRUE(last.HelperAtWork);
}

TEST(WaitForJobStatus, WaitsForTheNamedJobAsForTheTarget) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(JobName(1), "starting");
  machine.AddJob(JobName(2), "success");
  const std::string lock = machine.Target + ".update.lock";
  machine.Sim.AddFile(lock, "", 0x02);
  const std::uint64_t start = machine.Sim.Now();
  machine.Sim.At(start + 700, [&] {
    machine.Sim.AddFile(job + "\\result.txt", testlib::ResultText("failed", "回滚"));
  });
  const TLastUpdate boxUp = WaitForJobStatus(machine.Ctx, machine.Target, job, 5000);
  EXPECT_EQ(boxUp.JobDir, job);
  EXPECT_EQ(boxUp.State, TJobState::Failed);
  EXPECT_TRUE(boxUp.HelperAtWork);
  EXPECT_LE(machine.Sim.Now(), start + 950);
  machine.Sim.RemovePath(lock);
  const TLastUpdate ended = WaitForJobStatus(machine.Ctx, machine.Target, job, 0);
  EXPECT_EQ(ended.State, TJobState::Failed);
  EXPECT_FALSE(ended.HelperAtWork);
}

TEST(WaitForLastUpdate, AnswersAtOnceWhenNoHelperIsAtWork) {
  LauncherFixture machine;
  machine.AddJob(JobName(1), "failed");
  const std::uint64_t start = machine.Sim.Now();
  EXPECT_EQ(WaitForLastUpdate(machine.Ctx, machine.Target, 0).State, TJobState::Failed);
  EXPECT_EQ(machine.Sim.Now(), start);
}

}  // namespace
}  // namespace lu::launcher
