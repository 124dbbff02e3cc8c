#include "launcher/jobs/space_check.h"

#include <gtest/gtest.h>

#include <string>

#include "failure/check_os.h"
#include "launcher/launcher_failure.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/image_markers.h"
#include "testlib/sim/launcher_fixture.h"
#include "testlib/sim/update_fixture.h"
#include "transaction/replacement.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;

constexpr std::uint64_t kUnit = sim::SimWindows::kAllocationUnit;

TSpaceNeed NeedOf(const LauncherFixture& machine) {
  return {machine.Helper, machine.NewExe, machine.Target, "Config.ini"};
}

// One byte short is refused before anything is made, and says how much is
// missing; exactly enough is prepared.
TEST(RoomForUpdate, OneByteShortIsRefusedBeforeTheJobDirectoryIsMade) {
  for (const std::uint64_t shortBy : {1, 0}) {
    SCOPED_TRACE("short by " + std::to_string(shortBy));
    LauncherFixture machine;
    machine.Sim.AddFile(machine.GameDir + "\\LoginTemp.ini", std::string(5000, 's'));
    const std::uint64_t needed = RoomNeededFor(machine.Ctx, NeedOf(machine));
    machine.Sim.SetFreeSpace("C:\\", needed - shortBy);
    const auto before = machine.GameDirNames();

    const auto failure = Caught<ELauncher>([&] { PrepareJob(machine.Ctx, machine.Request()); });
    if (shortBy == 0) {
      EXPECT_FALSE(failure.has_value()) << failure->Message();
      continue;
    }
    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->Kind(), TFailureKind::Refused);
    EXPECT_EQ(failure->Message(), "磁盘空间不足：更新及其回滚需要 " + std::to_string(needed) +
                                      " 字节，C:\\Game\\ 所在磁盘可用 " +
                                      std::to_string(needed - 1) + " 字节，还差 1 字节");
    EXPECT_EQ(machine.GameDirNames(), before);
    EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
  }
}

TEST(RoomForUpdate, AFailedQueryOfTheFreeSpaceIsReported) {
  LauncherFixture machine;
  machine.Sim.FailCall(sim::Op::GetDiskFreeSpaceExA, 1, win::ERROR_ACCESS_DENIED);
  const auto failure = Caught<EFailure>([&] { PrepareJob(machine.Ctx, machine.Request()); });
  ASSERT_TRUE(failure.has_value());
  EXPECT_EQ(failure->Message(), OsFailureMessage(machine.Sim, "读取磁盘可用空间：C:\\Game\\",
                                                 win::ERROR_ACCESS_DENIED));
}

// Each file that an update or its rollback copies asks for room of its own
// size: the helper and the new exe once, "LoginTemp.ini" for its backup, its
// edited copy and the rollback's copy, the old exe and the configuration for
// the rollback's copies.
TEST(RoomForUpdate, GrowsWithEveryFileThatIsCopied) {
  const struct {
    const char* Name;
    const char* Path;
    std::uint64_t Copies;
  } cases[] = {{"Helper", "C:\\Kit\\LoginUpdateWorker.exe", 1},
               {"NewExe", "C:\\Downloads\\launcher-v2.exe", 1},
               {"Target", "C:\\Game\\launcher.exe", 1},
               {"Configuration", "C:\\Game\\Config.ini", 1},
               {"TemporarySettings", "C:\\Game\\LoginTemp.ini", 3}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    LauncherFixture machine;
    machine.Sim.AddFile(c.Path, "small");
    const std::uint64_t small = RoomNeededFor(machine.Ctx, NeedOf(machine));
    machine.Sim.AddFile(c.Path, std::string(10 * kUnit - 100, 'x'));
    EXPECT_EQ(RoomNeededFor(machine.Ctx, NeedOf(machine)) - small, c.Copies * 9 * kUnit);
  }
}

// The room asked for is enough for the whole update and a rollback that
// makes every one of its verified copies: no call runs out of room, and
// every backup is still there afterwards.
TEST(RoomForUpdate, IsEnoughForAnUpdateThatRollsBackThroughCopies) {
  testlib::UpdateSetup setup;
  setup.PayloadMarker = testlib::MarkerExit(1, 100);
  setup.TempSettings = "[Settings]\r\nKeep=" + std::string(2 * kUnit, 'k') + "\r\n";
  testlib::UpdateFixture fx(setup);
  const std::string payload = fx.JobDir + "\\payload.exe";
  const std::string helper = fx.JobDir + "\\LoginUpdateWorker.exe";
  const std::string helperImage(3 * kUnit + 1, 'h');
  fx.Sim.AddFile(helper, helperImage);
  // The estimate counts the helper's copy, the payload and "job.ini" that the
  // launcher writes first; here they are there already.
  const std::uint64_t needed = RoomNeededFor(fx.Ctx, {helper, payload, fx.Target, "Config.ini"});
  const auto units = [](std::size_t bytes) { return (bytes + kUnit - 1) / kUnit * kUnit; };
  const std::uint64_t written =
      units(fx.PayloadImage.size()) + units(helperImage.size()) + units(fx.JobIniText.size());
  fx.Sim.SetFreeSpace("C:\\", needed - written);

  std::string message;
  EXPECT_FALSE(fx.Replace(message));
  EXPECT_EQ(message, std::string("新登录器提前退出，退出码：00000001"));
  for (const sim::CallRecord& call : fx.Sim.CallLog()) {
    EXPECT_FALSE(call.Failed && call.Error == win::ERROR_DISK_FULL)
        << call.Operation << " " << call.Argument;
  }
  for (const char* backup : {"previous.exe", "config.bak", "tempini.bak"})
    EXPECT_TRUE(fx.Sim.Exists(fx.JobDir + "\\" + backup)) << backup;
}

}  // namespace
}  // namespace lu::launcher
