#include "launcher/jobs/job_prune.h"

#include <gtest/gtest.h>

#include "launcher/launcher_failure.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;

// Adding 10 keeps the day at two digits, so JobName(1) contains 20261211 and a larger argument
// gives a name that sorts later. The other parts are constant, which leaves the day as the only
// difference in age.
std::string JobName(int day) {
  return ".login-update-202612" + std::to_string(10 + day) + "000000000-00000001-00000000";
}

TEST(PruneJobs, RemovesWhatIsNoLongerNeededAndKeepsWhatMayRestoreTheLauncher) {
  LauncherFixture machine;
  const std::string oldest = machine.AddJob(JobName(1), "success");
  const std::string old = machine.AddJob(JobName(2), "failed");
  machine.Sim.AddFile(old + "\\config.bak", "cfg");
  machine.Sim.AddFile(old + "\\tempini.bak.restore", "t");
  const std::string interrupted = machine.AddJob(JobName(3), "replacing");
  const std::string kept1 = machine.AddJob(JobName(4), "success");
  const std::string kept2 = machine.AddJob(JobName(5), "success");
  const std::string refused = machine.AddPreparedJob(JobName(6), "failed", "更新任务参数无效");
  // The same id and creation time go into the job below, so its parent can be recognised as this
  // process, which has ended. The job for day 8 differs in that its parent still runs, and it must
  // be kept.
  const Dword ended = machine.Sim.AddProcess(machine.Target, FileTime{7, 0});
  machine.Sim.EndProcess(ended, 0);
  const std::string abandoned = machine.AddPreparedJob(JobName(7), "", "", ended, {7, 0});
  const Dword running = machine.Sim.AddProcess(machine.Target, FileTime{8, 0});
  const std::string preparing = machine.AddPreparedJob(JobName(8), "", "", running, {8, 0});

  const TPruneOutcome outcome = PruneJobs(machine.Ctx, machine.Target, 2);
  // Removed lists the newest first: days 7, 6, 2 and 1. Days 5 and 4 fill the two places to keep.
  // The refused job of day 6 takes none of them although it is newer, and the interrupted job of
  // day 3 stays in addition to them.
  EXPECT_EQ(outcome.Removed, (std::vector<std::string>{abandoned, refused, old, oldest}));
  EXPECT_TRUE(outcome.Kept.empty());
  for (const std::string& dir : outcome.Removed)
    EXPECT_FALSE(machine.Sim.Exists(dir)) << dir;
  for (const std::string& dir : {interrupted, kept1, kept2, preparing})
    EXPECT_TRUE(machine.Sim.Exists(dir + "\\job.ini")) << dir;
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(PruneJobs, KeepsTheNewestUpdateWithItsOldConfigurationEvenWithKeepZero) {
  LauncherFixture machine;
  const std::string older = machine.AddJob(JobName(1), "success");
  const std::string newest = machine.AddJob(JobName(2), "success");
  machine.Sim.AddFile(newest + "\\config.bak", "the player's settings");
  // This job is the newest by name but only reached "ready", so it must not displace the
  // successful update of day 2 as the one to keep.
  const std::string cancelled = machine.AddPreparedJob(JobName(3), "ready");
  EXPECT_EQ(PruneJobs(machine.Ctx, machine.Target, 0).Removed,
            (std::vector<std::string>{cancelled, older}));
  EXPECT_EQ(machine.Sim.FileContent(newest + "\\config.bak"), "the player's settings");
}

TEST(PruneJobs, LeavesADirectoryThatHoldsAnythingElseAsItIs) {
  LauncherFixture machine;
  const std::string dir = machine.AddJob(JobName(1), "success");
  // A newer update takes the protected place, so only the foreign file can be what keeps the older
  // directory.
  machine.AddJob(JobName(2), "success");
  machine.Sim.AddFile(dir + "\\notes.txt", "the user's");
  const auto before = machine.Sim.Files();
  const TPruneOutcome outcome = PruneJobs(machine.Ctx, machine.Target, 0);
  EXPECT_EQ(outcome.Kept, (std::vector<std::string>{dir}));
  EXPECT_TRUE(outcome.Removed.empty());
  // Comparing all files shows that the directory was not partly emptied before the unknown file
  // was noticed.
  EXPECT_EQ(machine.Sim.Files(), before);
}

TEST(PruneJobs, ReportsADirectoryItCannotRemove) {
  LauncherFixture machine;
  const std::string dir = machine.AddJob(JobName(1), "success");
  machine.AddJob(JobName(2), "success");
  machine.Sim.FailCall(sim::Op::RemoveDirectoryA, 1, win::ERROR_ACCESS_DENIED);
  const auto failure = Caught<EFailure>([&] { PruneJobs(machine.Ctx, machine.Target, 0); });
  ASSERT_TRUE(failure) << "the failed removal was swallowed";
  EXPECT_EQ(failure->Message().rfind("删除任务目录：" + dir, 0), 0u) << failure->Message();
}

TEST(PruneJobs, DoesNothingWhileTheLockIsHeld) {
  LauncherFixture machine;
  const std::string dir = machine.AddJob(JobName(1), "success");
  // A failed job like this one is removed in an ordinary run, so the unchanged files below show
  // that the lock prevented it.
  machine.AddPreparedJob(JobName(2), "failed");
  machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  const auto before = machine.Sim.Files();
  const auto failure = Caught<ELauncher>([&] { PruneJobs(machine.Ctx, machine.Target, 0); });
  EXPECT_EQ(machine.Sim.Files(), before);
  ASSERT_TRUE(failure) << "pruned while an update runs";
  EXPECT_EQ(failure->Kind(), TFailureKind::Busy);
  EXPECT_EQ(failure->Message(), "此启动器的另一个更新正在进行（更新锁存在），未清理任务目录：" +
                                    machine.Target + ".update.lock");
}

TEST(PruneJobs, LeavesJobsOfAnotherTarget) {
  LauncherFixture machine;
  // The directory lies beside machine.Target and has the usual name prefix; the Target line in
  // job.ini is what assigns it to another program.
  machine.Sim.AddFile("C:\\Game\\.login-update-2\\job.ini",
                      "[Update]\r\nVersion=1\r\nTarget=C:\\Game\\other.exe\r\n");
  machine.Sim.AddFile("C:\\Game\\.login-update-2\\result.txt", testlib::ResultText("success", ""));
  EXPECT_TRUE(PruneJobs(machine.Ctx, machine.Target, 0).Removed.empty());
  EXPECT_TRUE(machine.Sim.Exists("C:\\Game\\.login-update-2\\result.txt"));
}

}  // namespace
}  // namespace lu::launcher
