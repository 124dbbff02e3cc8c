#include "launcher/jobs/launcher_identity.h"

#include <gtest/gtest.h>

#include "job/job_file.h"
#include "launcher/launcher_failure.h"
#include "platform/sim/sim_windows.h"
#include "testlib/failure_of.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;

constexpr FileTime kBefore{0x10000000, 0x01D00000};

// This process's creation time moved by `ticks` of 100 ns.
FileTime OwnCreationPlus(Platform& os, std::int64_t ticks) {
  FileTime creation, exit, kernel, user;
  os.GetProcessTimes(os.GetCurrentProcess(), creation, exit, kernel, user);
  const std::uint64_t moved = ((std::uint64_t{creation.High} << 32) | creation.Low) + ticks;
  return FileTime{static_cast<Dword>(moved), static_cast<Dword>(moved >> 32)};
}

std::string RefusalOf(LauncherFixture& machine, Dword pid) {
  const auto refusal = Caught<ELauncher>([&] { IdentifyLauncher(machine.Ctx, pid); });
  if (!refusal) {
    ADD_FAILURE() << "process " << pid << " was accepted";
    return testlib::kNoFailure;
  }
  EXPECT_EQ(refusal->Kind(), TFailureKind::State);
  return refusal->Message();
}

TEST(LauncherIdentity, IsTheRunningProcessWithItsCreationTime) {
  LauncherFixture machine;
  const Dword launcher = machine.Sim.AddProcess("C:\\Game\\launcher.exe", kBefore);
  const TProcessIdentity identity = IdentifyLauncher(machine.Ctx, launcher);
  EXPECT_EQ(identity.ProcessId, launcher);
  EXPECT_EQ(identity.Created.Low, kBefore.Low);
  EXPECT_EQ(identity.Created.High, kBefore.High);
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(LauncherIdentity, RefusesAnEndedProcess) {
  LauncherFixture machine;
  const Dword ended = machine.Sim.AddProcess("C:\\Game\\launcher.exe", kBefore);
  machine.Sim.EndProcess(ended, 0);
  EXPECT_EQ(RefusalOf(machine, ended),
            "启动器进程 " + std::to_string(ended) + " 不存在或已退出，未准备更新");
}

TEST(LauncherIdentity, RefusesAProcessCreatedAfterThisOneAsAnIdUsedAgain) {
  LauncherFixture machine;
  const Dword sameTime =
      machine.Sim.AddProcess("C:\\Game\\launcher.exe", OwnCreationPlus(machine.Sim, 0));
  EXPECT_EQ(IdentifyLauncher(machine.Ctx, sameTime).ProcessId, sameTime);
  const Dword reused =
      machine.Sim.AddProcess("C:\\Other\\game.exe", OwnCreationPlus(machine.Sim, 1));
  EXPECT_EQ(RefusalOf(machine, reused),
            "启动器进程 " + std::to_string(reused) +
                " 创建于本进程之后：进程号已被重用，不是调用者，未准备更新");
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(LauncherIdentity, TheParentIsNamedByTheProcessList) {
  LauncherFixture machine;
  const Dword launcher = machine.Sim.AddProcess("C:\\Game\\launcher.exe", kBefore);
  machine.Sim.AddProcess("C:\\Game\\unrelated.exe", kBefore);
  machine.Sim.SetParentProcessId(machine.Sim.GetCurrentProcessId(), launcher);
  const TParentProcess parent = ParentProcessOf(machine.Ctx);
  EXPECT_EQ(parent.ProcessId, launcher);
  EXPECT_EQ(parent.ExeFile, "launcher.exe");
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(LauncherIdentity, AJobForAnotherProcessCarriesThatProcess) {
  LauncherFixture machine;
  const Dword launcher = machine.Sim.AddProcess("C:\\Game\\launcher.exe", kBefore);
  TJobRequest request = machine.Request();
  request.Launcher = IdentifyLauncher(machine.Ctx, launcher);
  const TPreparedJob prepared = PrepareJob(machine.Ctx, request);
  TLoginUpdateJob loaded;
  LoadJob(machine.Ctx, prepared.Job.JobDir, loaded);
  EXPECT_EQ(loaded.ParentId, launcher);
  EXPECT_EQ(loaded.ParentCreatedLow, kBefore.Low);
  EXPECT_EQ(loaded.ParentCreatedHigh, kBefore.High);
}

}  // namespace
}  // namespace lu::launcher
