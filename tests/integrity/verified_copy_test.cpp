#include "integrity/verified_copy.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "failure/check_os.h"
#include "integrity_support.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"

namespace lu {
namespace {

using testlib::CallsOf;
using testlib::FailureOf;
using testlib::kNoFailure;
using testlib::OpenHandles;

constexpr const char* kSystemText = "测试错误文本";
const std::string kSource = "C:\\Game\\LoginTemp.ini";
const std::string kStaging = "C:\\Game\\.login-update-1\\tempini.bak";
const std::string kContent = "[Settings]\r\nRefreshDesktop=0\r\n";
// SHA-256 of kContent (sha256sum), in lower case as a job may write it.
const std::string kExpected = "95b5335823c05e3acf512d08169bf4cc9925d70e96b72e83b472cb55b094e218";

class VerifiedCopyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.AddDirectory("C:\\Game\\.login-update-1");
    sim.AddFile(kSource, kContent);
  }

  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
};

TEST_F(VerifiedCopyTest, StagesAFlushedCopyBeforeHashingIt) {
  StageVerifiedCopy(ctx, kSource, kStaging, kExpected);
  EXPECT_EQ(sim.FileContent(kStaging), kContent);
  EXPECT_EQ(sim.AttributesOf(kStaging), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(sim.FileContent(kSource), kContent);
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
  // Hashed from the staged file once it is flushed and closed.
  EXPECT_EQ(
      CallsOf(sim, {sim::Op::CopyFileA, sim::Op::SetFileAttributesA, sim::Op::FlushFileBuffers,
                    sim::Op::CloseHandle, sim::Op::CryptAcquireContextA}),
      (std::vector<sim::Op>{sim::Op::CopyFileA, sim::Op::SetFileAttributesA,
                            sim::Op::FlushFileBuffers, sim::Op::CloseHandle,
                            sim::Op::CryptAcquireContextA, sim::Op::CloseHandle}));
}

TEST_F(VerifiedCopyTest, UpperCaseExpectedFingerprintMatchesToo) {
  std::string upper = kExpected;
  for (char& c : upper) {
    if (c >= 'a' && c <= 'f')
      c = static_cast<char>(c - ('a' - 'A'));
  }
  EXPECT_EQ(FailureOf([&] { StageVerifiedCopy(ctx, kSource, kStaging, upper); }), kNoFailure);
}

TEST(VerifiedCopy, ProtectedSourcesGiveACopyWithNormalAttributes) {
  for (Dword attributes :
       {win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_HIDDEN,
        win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN | win::FILE_ATTRIBUTE_SYSTEM}) {
    SCOPED_TRACE("attributes " + std::to_string(attributes));
    sim::SimWindows sim;
    Context ctx{sim, DbcsState::Gbk(), ":"};
    sim.AddDirectory("C:\\Game\\.login-update-1");
    sim.AddFile(kSource, kContent, attributes);
    StageVerifiedCopy(ctx, kSource, kStaging, kExpected);
    EXPECT_EQ(sim.FileContent(kStaging), kContent);
    EXPECT_EQ(sim.AttributesOf(kStaging), win::FILE_ATTRIBUTE_NORMAL);
    EXPECT_EQ(sim.AttributesOf(kSource), attributes);
  }
}

TEST_F(VerifiedCopyTest, ExistingStagingNameIsNeverOverwritten) {
  sim.AddFile(kStaging, "left by an earlier attempt");
  sim.SetSystemText(win::ERROR_FILE_EXISTS, kSystemText);
  EXPECT_EQ(FailureOf([&] { StageVerifiedCopy(ctx, kSource, kStaging, kExpected); }),
            "暂存文件：" + kStaging + "（错误 80：" + kSystemText + "）");
  EXPECT_EQ(sim.FileContent(kStaging), "left by an earlier attempt");
  EXPECT_EQ(sim.FileContent(kSource), kContent);
}

TEST_F(VerifiedCopyTest, SourceChangedSinceItsFingerprintLeavesTheUnprovenCopy) {
  sim.AddFile(kSource, "[Settings]\r\nRefreshDesktop=5\r\n");
  EXPECT_EQ(FailureOf([&] { StageVerifiedCopy(ctx, kSource, kStaging, kExpected); }),
            "暂存文件校验失败，源文件可能正在变化");
  EXPECT_EQ(sim.FileContent(kStaging), "[Settings]\r\nRefreshDesktop=5\r\n");
  EXPECT_EQ(sim.AttributesOf(kStaging), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
}

struct StepFailure {
  sim::Op Operation;
  std::size_t Nth;  // counted from the start of StageVerifiedCopy
  Dword Code;
  std::string Message;
  bool StagedExists;
  bool Sticky = false;  // an error a brief holder gives is tried again
};

TEST(VerifiedCopyFailure, EachStepFailsWithItsMessageAndLeavesNothingOpen) {
  const std::string os = std::string("（错误 5：") + kSystemText + "）";
  const std::vector<StepFailure> cases = {
      {sim::Op::CopyFileA, 1, win::ERROR_ACCESS_DENIED, "暂存文件：" + kStaging + os, false, true},
      {sim::Op::CopyFileA, 1, win::ERROR_SHARING_VIOLATION, kNoFailure, true},
      {sim::Op::SetFileAttributesA, 1, win::ERROR_ACCESS_DENIED, "设置暂存文件属性" + os, true},
      {sim::Op::CreateFileA, 1, win::ERROR_ACCESS_DENIED, "打开暂存文件" + os, true, true},
      {sim::Op::FlushFileBuffers, 1, win::ERROR_ACCESS_DENIED, "刷新暂存文件" + os, true},
      {sim::Op::CryptAcquireContextA, 1, win::ERROR_ACCESS_DENIED, "初始化 SHA-256" + os, true},
      {sim::Op::CreateFileA, 2, win::ERROR_ACCESS_DENIED,
       "Cannot open file \"" + kStaging + "\". " + kSystemText, true},
      {sim::Op::ReadFile, 1, win::ERROR_ACCESS_DENIED, "计算文件校验值" + os, true},
  };
  for (const StepFailure& c : cases) {
    SCOPED_TRACE(std::string(sim::OperationName(c.Operation)) + " #" + std::to_string(c.Nth));
    sim::SimWindows sim;
    Context ctx{sim, DbcsState::Gbk(), ":"};
    sim.AddDirectory("C:\\Game\\.login-update-1");
    sim.AddFile(kSource, kContent, win::FILE_ATTRIBUTE_READONLY);
    sim.SetSystemText(win::ERROR_ACCESS_DENIED, kSystemText);
    sim.FailCall(c.Operation, c.Nth, c.Code, c.Sticky);

    EXPECT_EQ(FailureOf([&] { StageVerifiedCopy(ctx, kSource, kStaging, kExpected); }), c.Message);
    EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
    EXPECT_EQ(sim.FileContent(kSource), kContent);
    EXPECT_EQ(sim.Exists(kStaging), c.StagedExists) << "nothing is deleted after a failure";
    if (c.StagedExists) {
      EXPECT_EQ(sim.FileContent(kStaging), kContent);
    }
  }
}

class RestoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sim.AddFile(kBackup, "backup content",
                win::FILE_ATTRIBUTE_READONLY | win::FILE_ATTRIBUTE_HIDDEN);
    sim.AddFile(kLive, "content of the failed update");
  }

  const std::string kBackup = "C:\\Game\\.login-update-1\\config.bak";
  const std::string kRestore = kBackup + ".restore";
  const std::string kLive = "C:\\Game\\Config.ini";
  // SHA-256 of "backup content" (sha256sum).
  const std::string kBackupSha256 =
      "C09D4474788F8F4D3B605A5C772F31E89C018F45C371196067A48CCA9F462087";
  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
};

TEST_F(RestoreTest, PutsTheBackupOverTheLiveFileThroughAFreshCopy) {
  RestoreVerifiedCopy(ctx, kBackup, kLive, kBackupSha256);
  EXPECT_EQ(sim.FileContent(kLive), "backup content");
  EXPECT_EQ(sim.AttributesOf(kLive), win::FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(sim.FileContent(kBackup), "backup content");
  EXPECT_FALSE(sim.Exists(kRestore));
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
}

TEST_F(RestoreTest, MissingDestinationIsCreated) {
  sim.RemovePath(kLive);
  RestoreVerifiedCopy(ctx, kBackup, kLive, kBackupSha256);
  EXPECT_EQ(sim.FileContent(kLive), "backup content");
}

// A program that has the live file open for a moment (a scanner) holds the
// move off; the restore waits for it, but for less than 2.5 seconds in all.
TEST_F(RestoreTest, WaitsOutAHolderThatLetsGoSoonButNotOneThatStays) {
  const struct {
    const char* Name;
    std::optional<std::uint64_t> LetGoAfter;
  } cases[] = {{"LetsGoAfter1500ms", 1500}, {"NeverLetsGo", std::nullopt}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    sim::SimWindows machine;
    Context context{machine, DbcsState::Gbk(), ":"};
    machine.AddFile(kBackup, "backup content");
    machine.AddFile(kLive, "content of the failed update");
    const Handle holder = machine.CreateFileA(kLive, win::GENERIC_READ, win::FILE_SHARE_READ,
                                              win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(holder, kInvalidHandle);
    if (c.LetGoAfter)
      machine.At(*c.LetGoAfter, [&machine, holder] { machine.CloseHandle(holder); });

    const std::string failure =
        FailureOf([&] { RestoreVerifiedCopy(context, kBackup, kLive, kBackupSha256); });
    if (c.LetGoAfter) {
      EXPECT_EQ(failure, kNoFailure);
      EXPECT_EQ(machine.FileContent(kLive), "backup content");
    } else {
      EXPECT_EQ(failure, OsFailureMessage(machine, "恢复配置：" + kLive, win::ERROR_ACCESS_DENIED));
      EXPECT_EQ(machine.FileContent(kLive), "content of the failed update");
      machine.CloseHandle(holder);
    }
    EXPECT_GT(machine.Now(), 0u) << "tried again after a pause";
    EXPECT_LT(machine.Now(), 2500u);
    EXPECT_EQ(machine.OpenHandleCount(), 0u) << OpenHandles(machine);
  }
}

TEST_F(RestoreTest, FailedMoveKeepsTheLiveFileAndTheVerifiedCopy) {
  sim.SetSystemText(win::ERROR_SHARING_VIOLATION, kSystemText);
  sim.FailCall(sim::Op::MoveFileExA, 1, win::ERROR_SHARING_VIOLATION, true);
  EXPECT_EQ(FailureOf([&] { RestoreVerifiedCopy(ctx, kBackup, kLive, kBackupSha256); }),
            "恢复配置：" + kLive + "（错误 32：" + kSystemText + "）");
  EXPECT_EQ(sim.FileContent(kLive), "content of the failed update");
  EXPECT_EQ(sim.FileContent(kRestore), "backup content");
  EXPECT_EQ(sim.FileContent(kBackup), "backup content");
  EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
}

TEST_F(RestoreTest, LeftoverRestoreCopyStopsTheRestoreBeforeTheMove) {
  sim.AddFile(kRestore, "stale");
  sim.SetSystemText(win::ERROR_FILE_EXISTS, kSystemText);
  EXPECT_EQ(FailureOf([&] { RestoreVerifiedCopy(ctx, kBackup, kLive, kBackupSha256); }),
            "暂存文件：" + kRestore + "（错误 80：" + kSystemText + "）");
  EXPECT_EQ(sim.FileContent(kLive), "content of the failed update");
  EXPECT_EQ(sim.FileContent(kRestore), "stale");
  EXPECT_TRUE(CallsOf(sim, {sim::Op::MoveFileExA}).empty());
}

// A volume with no room for the copy: what the copy left is removed again.
TEST_F(VerifiedCopyTest, CopyWithoutRoomIsRemovedAndReported) {
  sim.AddFile(kSource, std::string(3 * sim::SimWindows::kAllocationUnit, 's'));
  for (const std::size_t units : {0, 1}) {
    SCOPED_TRACE(std::to_string(units) + " free units");
    sim.SetFreeSpace("C:\\", units * sim::SimWindows::kAllocationUnit);
    EXPECT_FALSE(StageVerifiedCopyIfRoom(ctx, kSource, kStaging, kExpected));
    EXPECT_FALSE(sim.Exists(kStaging));
    EXPECT_EQ(sim.OpenHandleCount(), 0u) << OpenHandles(sim);
  }
  sim.SetFreeSpace("C:\\", 0);
  sim.AddFile(kStaging, "left by an earlier attempt");
  EXPECT_EQ(FailureOf([&] { StageVerifiedCopyIfRoom(ctx, kSource, kStaging, kExpected); }),
            OsFailureMessage(sim, "暂存文件：" + kStaging, win::ERROR_FILE_EXISTS))
      << "only a copy that did not fit counts as one";
  EXPECT_EQ(sim.FileContent(kStaging), "left by an earlier attempt");
}

// With no free byte the backup itself goes back, proved before and after the
// move as the copy would have been.
TEST_F(RestoreTest, OnAFullVolumeMovesTheBackupItselfWhenItIsProved) {
  const struct {
    const char* Name;
    const char* Backup;
    std::string Failure;
  } cases[] = {
      {"BackupAsRecorded", "backup content", kNoFailure},
      {"BackupChanged", "changed backup", "备份文件已变化，未移回该文件"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    sim::SimWindows machine;
    Context context{machine, DbcsState::Gbk(), ":"};
    machine.AddFile(kBackup, c.Backup);
    machine.AddFile(kLive, "content of the failed update");
    machine.SetFreeSpace("C:\\", 0);
    EXPECT_EQ(FailureOf([&] { RestoreVerifiedCopy(context, kBackup, kLive, kBackupSha256); }),
              c.Failure);
    EXPECT_FALSE(machine.Exists(kRestore));
    if (c.Failure == kNoFailure) {
      EXPECT_EQ(machine.FileContent(kLive), "backup content");
      EXPECT_FALSE(machine.Exists(kBackup));
    } else {
      EXPECT_EQ(machine.FileContent(kLive), "content of the failed update");
      EXPECT_EQ(machine.FileContent(kBackup), c.Backup);
    }
    EXPECT_EQ(machine.OpenHandleCount(), 0u) << OpenHandles(machine);
  }
}

// A file that changes under the move is reported as the copy's would be.
TEST_F(RestoreTest, OnAFullVolumeAMovedBackupThatDoesNotArriveWholeFails) {
  sim.SetFreeSpace("C:\\", 0);
  // Written over at the move by another program.
  sim.FailCall(sim::Op::MoveFileExA, 1, win::ERROR_SHARING_VIOLATION);
  sim.At(1, [&] { sim.AddFile(kBackup, "changed after its proof"); });
  EXPECT_EQ(FailureOf([&] { RestoreVerifiedCopy(ctx, kBackup, kLive, kBackupSha256); }),
            "移回的文件校验失败");
  EXPECT_EQ(sim.FileContent(kLive), "changed after its proof");
}

}  // namespace
}  // namespace lu
