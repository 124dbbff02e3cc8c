#include "run/handoff.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/update_fixture.h"

namespace lu {
namespace {

using testlib::FailureOf;
using testlib::kNoFailure;
using testlib::LauncherScript;
using testlib::UpdateFixture;
using testlib::UpdateSetup;

constexpr char kNotCommitted[] = "更新未提交或已取消，未修改旧文件";
constexpr char kExitTimedOut[] = "等待旧登录器退出超时，未修改旧文件";
constexpr char kCancelledAfterCommit[] = "更新已取消或等待失败，未修改旧文件";
constexpr char kNotTheLauncher[] = "旧登录器已退出或进程身份不匹配";
constexpr char kFilesChanged[] = "更新文件在交接前发生变化";

bool Called(const UpdateFixture& fx, sim::Op operation, const std::string& argument) {
  for (const auto& call : fx.Sim.CallLog()) {
    if (call.Operation == operation && call.Argument == argument)
      return true;
  }
  return false;
}

// Nothing beside the launcher was changed, and nothing is left open.
void ExpectUntouched(const UpdateFixture& fx) {
  const std::map<std::string, std::string> target = {{"launcher.exe", fx.CurrentImage},
                                                     {"Config.ini", *fx.Setup.Config},
                                                     {"LoginTemp.ini", *fx.Setup.TempSettings}};
  EXPECT_EQ(fx.FilesIn(fx.TargetDir), target);
  const std::map<std::string, std::string> job = {{"job.ini", fx.JobIniText},
                                                  {"payload.exe", fx.PayloadImage}};
  EXPECT_EQ(fx.FilesIn(fx.JobDir), job);
  EXPECT_TRUE(fx.Started().empty());
  EXPECT_FALSE(fx.Sim.Exists(fx.LockPath()));
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

TEST(UpdateEventName, IsTheLocalNameOfTheJobDirectoryAndTheKind) {
  EXPECT_EQ(UpdateEventName(DbcsState::Gbk(), "C:\\Game\\.login-update-x7", "ready"),
            "Local\\VKTUpdate-.login-update-x7-ready");
  EXPECT_EQ(UpdateEventName(DbcsState::Gbk(), "D:\\游戏\\.login-update-乗", "abort"),
            "Local\\VKTUpdate-.login-update-乗-abort");
}

TEST(HandOff, UpdatesWhileHoldingTheLockAndThenReleasesIt) {
  UpdateFixture fx;
  std::optional<bool> lockDuringGrace;
  // Ready at 0, commit at 10, exit at 20; the new launcher's grace runs to 2020.
  fx.Sim.At(1000, [&] {
    lockDuringGrace = (fx.Sim.AttributesOf(fx.LockPath()) & win::FILE_ATTRIBUTE_HIDDEN) != 0;
  });

  EXPECT_EQ(fx.HandOff(), kNoFailure);

  EXPECT_EQ(fx.Run.ExitCode, 0);
  EXPECT_TRUE(fx.Run.Committed);
  EXPECT_EQ(lockDuringGrace, std::optional(true));
  EXPECT_TRUE(fx.Sim.IsEventSet(fx.EventName("ready")));
  ASSERT_TRUE(fx.Result().has_value());
  EXPECT_EQ(fx.Result()->Status, "success");
  EXPECT_EQ(fx.Sim.FileContent(fx.Target), fx.PayloadImage);
  EXPECT_FALSE(fx.Sim.Exists(fx.LockPath()));
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

struct WaitCase {
  const char* Name;
  LauncherScript Launcher;
  std::uint32_t ParentTimeout;
  std::string Failure;  // kNoFailure: the update goes on
  bool Committed;
  std::uint64_t EndsAt;  // virtual time when the hand-off gave up
  const char* LastStatus;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
  *os << c.Name;
}

class HandOffWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(HandOffWaits, DecideByTheLowestSignalledHandleAndTheirTimeouts) {
  const WaitCase& c = GetParam();
  UpdateSetup setup;
  setup.Launcher = c.Launcher;
  setup.ParentTimeout = c.ParentTimeout;
  UpdateFixture fx(setup);

  EXPECT_EQ(fx.HandOff(), c.Failure);

  EXPECT_EQ(fx.Run.Committed, c.Committed);
  ASSERT_TRUE(fx.Result().has_value());
  EXPECT_EQ(fx.Result()->Status, c.LastStatus);
  if (c.Failure == kNoFailure) {
    EXPECT_EQ(fx.Run.ExitCode, 0);
    EXPECT_EQ(fx.Sim.FileContent(fx.Target), fx.PayloadImage);
    EXPECT_FALSE(fx.Sim.Exists(fx.LockPath()));
    EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
  } else {
    EXPECT_EQ(fx.Run.ExitCode, 1);
    EXPECT_EQ(fx.Sim.Now(), c.EndsAt);
    ExpectUntouched(fx);
  }
}

constexpr std::nullopt_t kNever = std::nullopt;

INSTANTIATE_TEST_SUITE_P(
    Launcher, HandOffWaits,
    ::testing::Values(
        WaitCase{"CommitAndExitAtOnceGoOn", {10, 10, kNever}, 5000, kNoFailure, true, 0, "success"},
        WaitCase{
            "AbortAndCommitAtOnceCancel", {10, 20, 10}, 5000, kNotCommitted, false, 10, "ready"},
        WaitCase{
            "ExitWithoutCommit", {kNever, 15, kNever}, 5000, kNotCommitted, false, 15, "ready"},
        WaitCase{"NoAnswerWithinThirtySeconds",
                 {kNever, kNever, kNever},
                 5000,
                 kNotCommitted,
                 false,
                 30000,
                 "ready"},
        WaitCase{"CommitJustBeforeThirtySeconds",
                 {29999, 30005, kNever},
                 5000,
                 kNoFailure,
                 true,
                 0,
                 "success"},
        WaitCase{"LauncherOutlivesParentTimeout",
                 {10, kNever, kNever},
                 5000,
                 kExitTimedOut,
                 true,
                 5010,
                 "waiting"},
        WaitCase{
            "AbortAfterCommit", {10, kNever, 50}, 5000, kCancelledAfterCommit, true, 50, "waiting"},
        WaitCase{"AbortWinsOverTheExitAfterCommit",
                 {10, 50, 50},
                 5000,
                 kCancelledAfterCommit,
                 true,
                 50,
                 "waiting"}),
    [](const auto& info) { return std::string(info.param.Name); });

struct IdentityCase {
  const char* Name;
  std::function<void(UpdateFixture&)> Change;
  std::function<std::string(UpdateFixture&)> Failure;
  bool ZeroWaitMade;
};

void PrintTo(const IdentityCase& c, std::ostream* os) {
  *os << c.Name;
}

class HandOffIdentity : public ::testing::TestWithParam<IdentityCase> {};

TEST_P(HandOffIdentity, RefusesAnyProcessButTheRunningLauncherOfTheJob) {
  const IdentityCase& c = GetParam();
  UpdateFixture fx;
  c.Change(fx);

  EXPECT_EQ(fx.HandOff(), c.Failure(fx));

  EXPECT_FALSE(fx.Run.ParentProcess);
  EXPECT_FALSE(fx.Run.UpdateLock);
  EXPECT_FALSE(Called(fx, sim::Op::CreateFileA, fx.LockPath()));
  bool waited = false;
  for (const auto& call : fx.Sim.CallLog())
    waited |= call.Operation == sim::Op::WaitForSingleObject;
  EXPECT_EQ(waited, c.ZeroWaitMade);
  ExpectUntouched(fx);
}

std::string Fixed(UpdateFixture&) {
  return kNotTheLauncher;
}

INSTANTIATE_TEST_SUITE_P(
    Parent, HandOffIdentity,
    ::testing::Values(
        IdentityCase{"IdUsedAgainWithAnotherLowHalf",
                     [](UpdateFixture& fx) { fx.Job.ParentCreatedLow ^= 1; }, Fixed, false},
        IdentityCase{"AnotherHighHalf", [](UpdateFixture& fx) { fx.Job.ParentCreatedHigh ^= 1; },
                     Fixed, false},
        IdentityCase{"ZeroWaitFails",
                     [](UpdateFixture& fx) {
                       fx.Sim.FailCall(sim::Op::WaitForSingleObject, 1, win::ERROR_INVALID_HANDLE);
                     },
                     Fixed, true},
        IdentityCase{
            "NoSuchProcess", [](UpdateFixture& fx) { fx.Job.ParentId = fx.LauncherPid + 1000; },
            [](UpdateFixture& fx) {
              return OsFailureMessage(fx.Sim, "打开旧登录器进程", win::ERROR_INVALID_PARAMETER);
            },
            false},
        IdentityCase{"TimesCannotBeRead",
                     [](UpdateFixture& fx) {
                       fx.Sim.FailCall(sim::Op::GetProcessTimes, 1, win::ERROR_ACCESS_DENIED);
                     },
                     [](UpdateFixture& fx) {
                       return OsFailureMessage(fx.Sim, "核对旧进程身份", win::ERROR_ACCESS_DENIED);
                     },
                     false}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HandOff, EndedLauncherThatCanStillBeOpenedIsRefused) {
  UpdateFixture fx;
  // Another holder keeps the ended process object alive.
  const Handle other = fx.Sim.OpenProcess(win::SYNCHRONIZE, false, fx.LauncherPid);
  fx.Sim.EndProcess(fx.LauncherPid, 0);

  EXPECT_EQ(fx.HandOff(), kNotTheLauncher);

  EXPECT_FALSE(fx.Run.ParentProcess);
  EXPECT_TRUE(Called(fx, sim::Op::WaitForSingleObject, "0"))
      << "both halves match: the zero wait decides";
  fx.Sim.CloseHandle(other);
  ExpectUntouched(fx);
}

TEST(HandOff, IdUsedAgainByAnotherProcessIsNotTheLauncher) {
  UpdateFixture fx;
  fx.Sim.EndProcess(fx.LauncherPid, 0);
  fx.Sim.SetNextProcessId(fx.LauncherPid);
  fx.Sim.AddProcess("C:\\Other\\other.exe", {fx.LauncherCreated.Low + 1, fx.LauncherCreated.High});

  EXPECT_EQ(fx.HandOff(), kNotTheLauncher);
  ExpectUntouched(fx);
}

TEST(UpdateLock, IsExclusiveHiddenAndGoneWhenClosed) {
  UpdateFixture fx;
  const Handle first = AcquireUpdateLock(fx.Ctx, fx.Target);
  EXPECT_NE(first, kInvalidHandle);
  EXPECT_NE(fx.Sim.AttributesOf(fx.LockPath()) & win::FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_EQ(FailureOf<ELoginUpdate>([&] { AcquireUpdateLock(fx.Ctx, fx.Target); }),
            OsFailureMessage(fx.Sim, "获取独占更新锁", win::ERROR_SHARING_VIOLATION))
      << "a held lock must not be acquired twice";
  // Not even a reader that shares everything gets in.
  const Dword shareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;
  for (const Dword access : {win::GENERIC_READ, win::GENERIC_WRITE}) {
    EXPECT_EQ(fx.Sim.CreateFileA(fx.LockPath(), access, shareAll, win::OPEN_EXISTING,
                                 win::FILE_ATTRIBUTE_NORMAL),
              kInvalidHandle)
        << "access " << access;
    EXPECT_EQ(fx.Sim.GetLastError(), win::ERROR_SHARING_VIOLATION) << "access " << access;
  }
  fx.Sim.CloseHandle(first);
  EXPECT_FALSE(fx.Sim.Exists(fx.LockPath()));
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

TEST(HandOff, SecondUpdateOfTheSameTargetStopsAtTheLock) {
  UpdateFixture fx;
  const Handle held =
      fx.Sim.CreateFileA(fx.LockPath(), win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_ALWAYS,
                         win::FILE_FLAG_DELETE_ON_CLOSE | win::FILE_ATTRIBUTE_HIDDEN);
  ASSERT_NE(held, kInvalidHandle);

  EXPECT_EQ(fx.HandOff(), OsFailureMessage(fx.Sim, "获取独占更新锁", win::ERROR_SHARING_VIOLATION));

  EXPECT_FALSE(fx.Run.UpdateLock);
  EXPECT_TRUE(fx.Run.ParentProcess);
  EXPECT_FALSE(fx.Run.ReadyEvent);
  EXPECT_FALSE(fx.Result().has_value());
  EXPECT_TRUE(fx.Sim.Exists(fx.LockPath())) << "the other holder's lock stays";
  fx.Sim.CloseHandle(held);
  ExpectUntouched(fx);
}

TEST(HandOff, LeftOverLockFileNobodyHoldsIsTakenAndRemoved) {
  UpdateFixture fx;
  fx.Sim.AddFile(fx.LockPath(), "", win::FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(fx.HandOff(), kNoFailure);
  EXPECT_FALSE(fx.Sim.Exists(fx.LockPath()));
}

TEST(HandOff, MissingAbortEventFailsAfterTheLockWasTaken) {
  UpdateSetup setup;
  setup.AbortEventExists = false;
  UpdateFixture fx(setup);

  EXPECT_EQ(fx.HandOff(), OsFailureMessage(fx.Sim, "打开取消事件", win::ERROR_FILE_NOT_FOUND));

  EXPECT_TRUE(fx.Run.UpdateLock);
  EXPECT_TRUE(fx.Run.ReadyEvent);
  EXPECT_TRUE(fx.Run.CommitEvent);
  EXPECT_FALSE(fx.Run.AbortEvent);
  EXPECT_FALSE(fx.Sim.IsEventSet(fx.EventName("ready")));
  ExpectUntouched(fx);
}

struct CheckCase {
  const char* Name;
  std::function<void(UpdateFixture&)> Change;
  std::function<std::string(UpdateFixture&)> Failure;  // kNoFailure: the update goes on
};

void PrintTo(const CheckCase& c, std::ostream* os) {
  *os << c.Name;
}

class HandOffChecks : public ::testing::TestWithParam<CheckCase> {};

TEST_P(HandOffChecks, GiveTheReadySignalOnlyForTheDescribedFiles) {
  const CheckCase& c = GetParam();
  UpdateFixture fx;
  c.Change(fx);
  const std::map<std::string, std::string> targetBefore = fx.FilesIn(fx.TargetDir);

  const std::string failure = fx.HandOff();

  EXPECT_EQ(failure, c.Failure(fx));
  if (failure == kNoFailure) {
    EXPECT_EQ(fx.Result()->Status, "success");
    EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
    return;
  }
  EXPECT_FALSE(fx.Sim.IsEventSet(fx.EventName("ready")));
  EXPECT_FALSE(fx.Run.Committed);
  EXPECT_EQ(fx.FilesIn(fx.TargetDir), targetBefore);
  EXPECT_FALSE(fx.Sim.Exists(fx.LockPath()));
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
  EXPECT_TRUE(fx.Started().empty());
}

std::string NoFailure(UpdateFixture&) {
  return kNoFailure;
}
std::string FilesChanged(UpdateFixture&) {
  return kFilesChanged;
}

void ReplacePayload(UpdateFixture& fx, const std::string& bytes, bool describe) {
  fx.Sim.RemovePath(fx.JobDir + "\\payload.exe");
  fx.Sim.AddFile(fx.JobDir + "\\payload.exe", bytes);
  if (describe)
    fx.Job.PayloadHash = testlib::Sha256Hex(bytes);
}

INSTANTIATE_TEST_SUITE_P(
    Files, HandOffChecks,
    ::testing::Values(
        CheckCase{"LowerCaseDigestsMatch",
                  [](UpdateFixture& fx) {
                    for (auto* digest : {&fx.Job.TargetHash, &fx.Job.PayloadHash}) {
                      for (char& ch : *digest)
                        ch = static_cast<char>(std::tolower(ch));
                    }
                  },
                  NoFailure},
        CheckCase{"TargetThatShouldNotExistDoes",
                  [](UpdateFixture& fx) { fx.Job.TargetHash = "-"; }, FilesChanged},
        CheckCase{"TargetChanged",
                  [](UpdateFixture& fx) {
                    fx.Sim.RemovePath(fx.Target);
                    fx.Sim.AddFile(fx.Target, "another build");
                  },
                  FilesChanged},
        CheckCase{"PayloadChanged",
                  [](UpdateFixture& fx) { ReplacePayload(fx, fx.PayloadImage + "x", false); },
                  FilesChanged},
        CheckCase{"PayloadIsNoExe",
                  [](UpdateFixture& fx) { ReplacePayload(fx, "not an executable", true); },
                  [](UpdateFixture& fx) { return "更新文件过短：" + fx.JobDir + "\\payload.exe"; }},
        CheckCase{"ReadyCannotBeRecorded",
                  [](UpdateFixture& fx) {
                    fx.Sim.FailCall(sim::Op::MoveFileExA, 1, win::ERROR_ACCESS_DENIED, true);
                  },
                  [](UpdateFixture& fx) {
                    return OsFailureMessage(fx.Sim, "保存更新结果", win::ERROR_ACCESS_DENIED);
                  }},
        CheckCase{"ReadyCannotBeSignalled",
                  [](UpdateFixture& fx) {
                    fx.Sim.FailCall(sim::Op::SetEvent, 1, win::ERROR_INVALID_HANDLE);
                  },
                  [](UpdateFixture& fx) {
                    return OsFailureMessage(fx.Sim, "发送就绪信号", win::ERROR_INVALID_HANDLE);
                  }}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(HandOff, PayloadIsNotLookedAtWhenTheTargetChanged) {
  UpdateFixture fx;
  fx.Job.TargetHash = "-";
  EXPECT_EQ(fx.HandOff(), kFilesChanged);
  EXPECT_FALSE(Called(fx, sim::Op::GetFileAttributesA, fx.JobDir + "\\payload.exe"));
}

TEST(HandOff, FailedTransactionFailsTheRunWithItsMessage) {
  UpdateSetup setup;
  setup.PayloadMarker = "<<sim:exit 1 100>>";
  UpdateFixture fx(setup);

  EXPECT_EQ(fx.HandOff(), "新登录器提前退出，退出码：00000001");

  EXPECT_TRUE(fx.Run.Committed);
  EXPECT_EQ(fx.Run.ExitCode, 1);
  EXPECT_EQ(fx.Result()->Status, "failed");
  EXPECT_EQ(fx.Sim.FileContent(fx.Target), fx.CurrentImage);
  EXPECT_FALSE(fx.Sim.Exists(fx.LockPath()));
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

// The disk runs full as the launcher commits: "waiting" finds no room for
// "result.tmp", the run stops before it touches a file of the launcher, and
// "ready" stays whole, as neither later report is written over it.
TEST(HandOff, ReportsThatFindNoRoomLeaveTheLastOneWhole) {
  UpdateFixture fx;
  fx.Sim.OnEventSet(fx.EventName("commit"), [&fx] { fx.Sim.SetFreeSpace("C:\\", 0); });
  EXPECT_EQ(fx.HandOff(), "Cannot create file \"" + fx.JobDir + "\\result.tmp\". " +
                              SystemErrorText(fx.Sim, win::ERROR_DISK_FULL));
  EXPECT_EQ(fx.Result()->Status, "ready");
  EXPECT_FALSE(fx.Sim.Exists(fx.JobDir + "\\result.tmp"));
  ExpectUntouched(fx);
}

}  // namespace
}  // namespace lu
