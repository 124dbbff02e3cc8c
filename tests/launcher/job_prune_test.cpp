#include "launcher/job_prune.h"

#include <gtest/gtest.h>

#include "launcher/launcher_failure.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::LauncherFixture;

std::string JobName(int day) {
  return ".login-update-202612" + std::to_string(10 + day) + "000000000-00000001-00000000";
}

TEST(PruneJobs, RemovesTheOlderFinishedJobsAndKeepsTheNewest) {
  LauncherFixture machine;
  const std::string oldest = machine.AddJob(JobName(1), "success");
  const std::string old = machine.AddJob(JobName(2), "failed");
  machine.Sim.AddFile(old + "\\config.bak", "cfg");
  machine.Sim.AddFile(old + "\\tempini.bak.restore", "t");
  const std::string interrupted = machine.AddJob(JobName(3), "replacing");
  const std::string kept1 = machine.AddJob(JobName(4), "success");
  const std::string kept2 = machine.AddJob(JobName(5), "success");

  const TPruneOutcome outcome = PruneJobs(machine.Ctx, machine.Target, 2);
  EXPECT_EQ(outcome.Removed, (std::vector<std::string>{old, oldest}));
  EXPECT_TRUE(outcome.Kept.empty());
  EXPECT_FALSE(machine.Sim.Exists(oldest));
  EXPECT_FALSE(machine.Sim.Exists(old));
  for (const std::string& dir : {interrupted, kept1, kept2})
    EXPECT_TRUE(machine.Sim.Exists(dir + "\\previous.exe")) << dir;
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(PruneJobs, LeavesADirectoryThatHoldsAnythingElse) {
  LauncherFixture machine;
  const std::string dir = machine.AddJob(JobName(1), "success");
  machine.Sim.AddFile(dir + "\\notes.txt", "the user's");
  machine.Sim.AddFile(dir + "\\saved\\game.dat", "the user's too");
  machine.Sim.AddFile(dir + "\\tool.exe", "a second exe: which is the helper?");
  const TPruneOutcome outcome = PruneJobs(machine.Ctx, machine.Target, 0);
  EXPECT_EQ(outcome.Kept, (std::vector<std::string>{dir}));
  EXPECT_EQ(machine.Sim.NamesIn(dir),
            (std::vector<std::string>{"LoginUpdateWorker.exe", "notes.txt", "saved", "tool.exe"}));
}

TEST(PruneJobs, DoesNothingWhileTheLockIsHeld) {
  LauncherFixture machine;
  const std::string dir = machine.AddJob(JobName(1), "success");
  machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  try {
    PruneJobs(machine.Ctx, machine.Target, 0);
    FAIL() << "pruned while an update runs";
  } catch (const ELauncher& failure) {
    EXPECT_EQ(failure.Kind(), TFailureKind::State);
  }
  EXPECT_TRUE(machine.Sim.Exists(dir + "\\result.txt"));
}

TEST(PruneJobs, LeavesJobsOfAnotherTarget) {
  LauncherFixture machine;
  machine.Sim.AddFile("C:\\Game\\.login-update-2\\job.ini",
                      "[Update]\r\nVersion=1\r\nTarget=C:\\Game\\other.exe\r\n");
  machine.Sim.AddFile("C:\\Game\\.login-update-2\\result.txt", testlib::ResultText("success", ""));
  EXPECT_TRUE(PruneJobs(machine.Ctx, machine.Target, 0).Removed.empty());
  EXPECT_TRUE(machine.Sim.Exists("C:\\Game\\.login-update-2\\result.txt"));
}

}  // namespace
}  // namespace lu::launcher
