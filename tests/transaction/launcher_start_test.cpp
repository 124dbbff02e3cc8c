#include "transaction/launcher_start.h"

#include <gtest/gtest.h>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/image_markers.h"
#include "testlib/pe_image.h"

namespace lu {
namespace {

using testlib::MarkerExit;
using testlib::MarkerStay;
using testlib::PayloadImage;

class LauncherStart : public ::testing::Test {
 protected:
  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};

  std::vector<sim::ProcessRecord> Started() const {
    std::vector<sim::ProcessRecord> started;
    for (const auto& process : sim.Processes()) {
      if (process.StartedByRun)
        started.push_back(process);
    }
    return started;
  }
};

TEST_F(LauncherStart, StartsTheQuotedPathInItsOwnDirectoryWithTheDefaultErrorMode) {
  const std::string path = "C:\\Game Dir\\launcher.exe";
  sim.AddFile(path, PayloadImage(MarkerStay()));
  std::string message = "left over";

  EXPECT_TRUE(StartLauncher(ctx, path, "1", 2000, message));

  EXPECT_EQ(message, "");
  const auto started = Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].Image, path);
  EXPECT_EQ(started[0].CommandLine, "\"C:\\Game Dir\\launcher.exe\" 1");
  EXPECT_EQ(started[0].CurrentDirectory, "C:\\Game Dir");
  EXPECT_EQ(started[0].CreationFlags, win::CREATE_DEFAULT_ERROR_MODE);
  EXPECT_TRUE(started[0].Running);
  EXPECT_EQ(sim.Now(), 2000u) << "the whole grace period is waited for";
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST_F(LauncherStart, EmptyArgumentsAndADriveRootKeepTheLineBareAndTheRootWhole) {
  sim.AddFile("C:\\launcher.exe", PayloadImage(MarkerStay()));
  std::string message;

  EXPECT_TRUE(StartLauncher(ctx, "C:\\launcher.exe", "", 100, message));

  const auto started = Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].CommandLine, "\"C:\\launcher.exe\"");
  EXPECT_EQ(started[0].CurrentDirectory, "C:\\");
}

struct LivenessCase {
  const char* Name;
  std::string Marker;
  bool FailExitCodeQuery;
  bool Alive;
  std::string Message;
  std::uint64_t EndsAt;
};

void PrintTo(const LivenessCase& c, std::ostream* os) {
  *os << c.Name;
}

class LauncherLiveness : public LauncherStart,
                         public ::testing::WithParamInterface<LivenessCase> {};

TEST_P(LauncherLiveness, ReportsWhetherTheProcessOutlivedTheGracePeriod) {
  const LivenessCase& c = GetParam();
  sim.AddFile("C:\\Game\\launcher.exe", PayloadImage(c.Marker));
  if (c.FailExitCodeQuery)
    sim.FailCall(sim::Op::GetExitCodeProcess, 1, win::ERROR_ACCESS_DENIED);
  std::string message;

  EXPECT_EQ(StartLauncher(ctx, "C:\\Game\\launcher.exe", "1", 2000, message), c.Alive);

  EXPECT_EQ(message, c.Message);
  EXPECT_EQ(sim.Now(), c.EndsAt);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Outcomes, LauncherLiveness,
    ::testing::Values(LivenessCase{"StaysAlive", MarkerStay(), false, true, "", 2000},
                      LivenessCase{"ExitsRightAfterTheGracePeriod", MarkerExit(1, 2001), false,
                                   true, "", 2000},
                      LivenessCase{"ExitsWithZero", MarkerExit(0, 100), false, false,
                                   "新登录器提前退出，退出码：00000000", 100},
                      LivenessCase{"ExitsWithOne", MarkerExit(1, 1999), false, false,
                                   "新登录器提前退出，退出码：00000001", 1999},
                      LivenessCase{"CrashesWithAccessViolation", MarkerExit(0xC0000005, 10), false,
                                   false, "新登录器提前退出，退出码：C0000005", 10},
                      LivenessCase{"ExitCodeUnreadableCountsAsZero", MarkerExit(7, 10), true, false,
                                   "新登录器提前退出，退出码：00000000", 10}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST_F(LauncherStart, CreationFailureIsAResultWithTheSignedCodeAndSystemText) {
  sim.AddDirectory("C:\\Game");
  std::string message;
  EXPECT_FALSE(StartLauncher(ctx, "C:\\Game\\missing.exe", "1", 2000, message));
  EXPECT_EQ(message, "启动失败（2）：" + SystemErrorText(sim, win::ERROR_FILE_NOT_FOUND));

  sim.AddFile("C:\\Game\\launcher.exe", PayloadImage(MarkerStay()));
  sim.SetSystemText(0x80070005, std::nullopt);
  sim.FailCall(sim::Op::CreateProcessA, 1, 0x80070005);
  EXPECT_FALSE(StartLauncher(ctx, "C:\\Game\\launcher.exe", "1", 2000, message));
  EXPECT_EQ(message, "启动失败（-2147024891）：");

  EXPECT_TRUE(Started().empty());
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

TEST_F(LauncherStart, FailedWaitRaisesClosesTheHandleAndLeavesTheProcessRunning) {
  sim.AddFile("C:\\Game\\launcher.exe", PayloadImage(MarkerStay()));
  sim.FailCall(sim::Op::WaitForSingleObject, 1, win::ERROR_INVALID_HANDLE);
  std::string message;

  try {
    StartLauncher(ctx, "C:\\Game\\launcher.exe", "1", 2000, message);
    FAIL() << "the failed wait must raise";
  } catch (const ELoginUpdate& failure) {
    EXPECT_EQ(failure.Message(), "已启动新登录器，但无法确认其进程状态；请检查恢复目录");
  }
  const auto started = Started();
  ASSERT_EQ(started.size(), 1u);
  EXPECT_TRUE(started[0].Running);
  EXPECT_EQ(sim.OpenHandleCount(), 0u);
}

}  // namespace
}  // namespace lu
