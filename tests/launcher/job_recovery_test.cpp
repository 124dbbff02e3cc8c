#include "launcher/jobs/job_recovery.h"

#include <gtest/gtest.h>

#include <functional>

#include "launcher/launcher_failure.h"
#include "launcher/status/job_status.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;

constexpr char kJob[] = ".login-update-20261220000000000-00000001-00000000";

// The files a kill between the two renames of the replacement leaves.
std::string StopInsideTheReplacement(LauncherFixture& machine) {
  const std::string job = machine.AddJob(kJob, "replacing");
  machine.Sim.AddFile(job + "\\payload.exe", machine.NewImage);
  machine.Sim.RemovePath(machine.Target);
  return job;
}

TEST(Recovery, PutsTheOldExeBackFromTheJobAndKeepsTheJobsCopy) {
  LauncherFixture machine;
  const std::string job = StopInsideTheReplacement(machine);
  const TRecovery done = RecoverTarget(machine.Ctx, machine.Target);
  EXPECT_EQ(done.Source, job + "\\previous.exe");
  EXPECT_EQ(done.Target, machine.Target);
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
  EXPECT_EQ(machine.Sim.FileContent(job + "\\previous.exe"), machine.OldImage);
  EXPECT_FALSE(machine.Sim.Exists(job + "\\previous.exe.restore"));
  EXPECT_FALSE(machine.Sim.Exists(machine.Target + ".update.lock"));
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
  EXPECT_EQ(LastUpdateOf(machine.Ctx, machine.Target).Target, TTargetExe::PreviousExe);
}

TEST(Recovery, IsNotHiddenByANewerJobThatChangedNothing) {
  LauncherFixture machine;
  const std::string job = StopInsideTheReplacement(machine);
  machine.AddPreparedJob(".login-update-20261221000000000-00000001-00000000", "failed");
  EXPECT_EQ(RecoverTarget(machine.Ctx, machine.Target).Source, job + "\\previous.exe");
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
}

TEST(Recovery, FindsTheOldExeWhereARollbackMovedIt) {
  LauncherFixture machine;
  const std::string job = StopInsideTheReplacement(machine);
  machine.Sim.RemovePath(job + "\\previous.exe");
  machine.Sim.AddFile(job + "\\rollback.exe", machine.OldImage);
  EXPECT_EQ(RecoverTarget(machine.Ctx, machine.Target).Source, job + "\\rollback.exe");
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
}

struct RefusalCase {
  const char* Name;
  std::function<void(LauncherFixture&, const std::string& job)> Arrange;
  std::string Expected;  // after the target's or the job's path where it names one
  TFailureKind Kind = TFailureKind::State;
};

class RecoveryRefusal : public ::testing::TestWithParam<RefusalCase> {};

TEST_P(RecoveryRefusal, ChangesNothingAndSaysWhy) {
  LauncherFixture machine;
  const std::string job = StopInsideTheReplacement(machine);
  GetParam().Arrange(machine, job);
  const auto before = machine.Sim.Files();
  const auto failure = Caught<ELauncher>([&] { RecoverTarget(machine.Ctx, machine.Target); });
  // A lock held by the test stays; nothing else appears or goes.
  EXPECT_EQ(machine.Sim.Files(), before);
  ASSERT_TRUE(failure) << "the recovery went ahead";
  EXPECT_EQ(failure->Kind(), GetParam().Kind);
  std::string expected = GetParam().Expected;
  for (const auto& [name, path] : {std::pair{"<target>", machine.Target}, {"<job>", job}}) {
    if (const auto at = expected.find(name); at != std::string::npos)
      expected.replace(at, std::string(name).size(), path);
  }
  EXPECT_EQ(failure->Message(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, RecoveryRefusal,
    ::testing::Values(RefusalCase{"TargetPresent",
                                  [](LauncherFixture& m, const std::string&) {
                                    m.Sim.AddFile(m.Target, m.NewImage);
                                  },
                                  "目标 EXE 存在，无需恢复：<target>，未做任何改动"},
                      RefusalCase{"HelperHoldsTheLock",
                                  [](LauncherFixture& m, const std::string&) {
                                    m.Sim.CreateFileA(m.Target + ".update.lock",
                                                      win::GENERIC_READ | win::GENERIC_WRITE, 0,
                                                      win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_HIDDEN);
                                  },
                                  "此启动器的另一个更新正在进行（更新锁被占用），未做任何改动："
                                  "<target>.update.lock",
                                  TFailureKind::Busy},
                      RefusalCase{"NoOldExeInTheJob",
                                  [](LauncherFixture& m, const std::string& job) {
                                    m.Sim.AddFile(job + "\\previous.exe", "MZ changed");
                                  },
                                  "任务目录中没有摘要与旧版本相符的 EXE：<job>，未做任何改动"},
                      RefusalCase{"FirstInstall",
                                  [](LauncherFixture& m, const std::string& job) {
                                    m.Sim.AddFile(job + "\\job.ini",
                                                  "[Update]\r\nVersion=1\r\nTarget=" + m.Target +
                                                      "\r\nTargetHash=-\r\n");
                                  },
                                  "任务目录中没有摘要与旧版本相符的 EXE：<job>，未做任何改动"},
                      RefusalCase{"NoJob",
                                  [](LauncherFixture& m, const std::string& job) {
                                    for (const std::string& name : m.Sim.NamesIn(job))
                                      m.Sim.RemovePath(job + "\\" + name);
                                    m.Sim.RemovePath(job);
                                  },
                                  "没有记录此目标的更新任务目录，未做任何改动"}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(Recovery, AFailedMoveLeavesTheTargetAbsentAndTheLockGone) {
  LauncherFixture machine;
  StopInsideTheReplacement(machine);
  machine.Sim.FailCall(sim::Op::MoveFileExA, 1, win::ERROR_ACCESS_DENIED);
  EXPECT_THROW(RecoverTarget(machine.Ctx, machine.Target), EFailure);
  EXPECT_FALSE(machine.Sim.Exists(machine.Target));
  EXPECT_FALSE(machine.Sim.Exists(machine.Target + ".update.lock"));
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

struct AbsentCase {
  const char* Name;
  std::string Status;
  bool OldExeKept;
  TJobState Expected;
};

class AbsentTarget : public ::testing::TestWithParam<AbsentCase> {};

TEST_P(AbsentTarget, IsInterruptedWhenTheJobHoldsTheOldExe) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(kJob, GetParam().Status);
  machine.Sim.RemovePath(machine.Target);
  if (!GetParam().OldExeKept)
    machine.Sim.RemovePath(job + "\\previous.exe");
  const TLastUpdate last = LastUpdateOf(machine.Ctx, machine.Target);
  EXPECT_EQ(last.State, GetParam().Expected);
  EXPECT_EQ(last.Target, TTargetExe::Absent);
  EXPECT_EQ(last.SavedPreviousExe, GetParam().OldExeKept ? job + "\\previous.exe" : "");
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, AbsentTarget,
    ::testing::Values(AbsentCase{"StoppedAtReplacing", "replacing", true, TJobState::Interrupted},
                      AbsentCase{"ResultNeverWritten", "", true, TJobState::Interrupted},
                      AbsentCase{"ResultTorn", "repl", true, TJobState::Interrupted},
                      AbsentCase{"FailedWithTheOldExeStillAside", "failed", true,
                                 TJobState::Interrupted},
                      AbsentCase{"NothingToPutBack", "failed", false, TJobState::Failed}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(PreparedJobCheck, PassesAJobAsPreparedAndGivesTheHelpersMessageOtherwise) {
  LauncherFixture machine;
  const TPreparedJob prepared = machine.Prepare();
  EXPECT_EQ(CheckPreparedJob(machine.Ctx, prepared.Job.JobDir), std::nullopt);
  machine.Sim.AddFile(prepared.Job.JobDir + "\\payload.exe", machine.OldImage);
  EXPECT_EQ(CheckPreparedJob(machine.Ctx, prepared.Job.JobDir), "更新文件在交接前发生变化");
  machine.Sim.AddFile(prepared.Job.JobDir + "\\job.ini", "[Update]\r\nVersion=2\r\n");
  EXPECT_EQ(CheckPreparedJob(machine.Ctx, prepared.Job.JobDir), "更新任务版本无效");
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace lu::launcher
