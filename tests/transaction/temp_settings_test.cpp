#include "transaction/temp_settings.h"

#include <gtest/gtest.h>

#include <optional>

#include "failure/check_os.h"
#include "failure/errors.h"
#include "platform/win_constants.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/update_fixture.h"

namespace lu {
namespace {

using testlib::Sha256Hex;
using testlib::UpdateFixture;
using testlib::UpdateSetup;

constexpr char kOriginal[] = "[Settings]\r\nRefreshDesktop=0\r\nKeep=1\r\n";
constexpr char kEdited[] = "[Settings]\r\nRefreshDesktop=1\r\nKeep=1\r\n\r\n";
constexpr char kCreated[] = "[Settings]\r\nRefreshDesktop=1\r\n\r\n";

struct TempSettingsCase {
  const char* Name;
  std::optional<std::string> LiveFile;      // "LoginTemp.ini" when the step runs
  std::optional<std::string> RecordedFrom;  // content whose fingerprint was recorded; nullopt: "-"
  std::optional<std::string> LeftOverCopy;  // a "tempini.new" already in the job directory
  std::optional<sim::Op> FailOperation;
  Dword FailError;
  std::string Failure;  // "" for success; "@os:" + action for the CheckOs form
  std::optional<std::string> LiveAfter;
  std::optional<std::string> CopyAfter;
};

void PrintTo(const TempSettingsCase& c, std::ostream* os) {
  *os << c.Name;
}

class TempSettings : public ::testing::TestWithParam<TempSettingsCase> {};

TEST_P(TempSettings, CommitsOnlyThroughAFlushedCopyAndTheFinalMove) {
  const TempSettingsCase& c = GetParam();
  UpdateSetup setup;
  setup.TempSettings = c.LiveFile;
  UpdateFixture fx(setup);
  const std::string copyPath = fx.JobDir + "\\tempini.new";
  if (c.LeftOverCopy)
    fx.Sim.AddFile(copyPath, *c.LeftOverCopy);
  ReplacementState state = MakeReplacementState(fx.Ctx, fx.Job);
  state.TempSettingsState = c.RecordedFrom ? Sha256Hex(*c.RecordedFrom) : "-";
  // On every try: a failure that a retry would outlast is no failure.
  if (c.FailOperation)
    fx.Sim.FailCall(*c.FailOperation, 1, c.FailError, true);

  std::string failure;
  try {
    WriteTempSettings(fx.Ctx, state);
  } catch (const EFailure& e) {
    failure = e.Message();
  }

  std::string expected = c.Failure;
  if (expected.rfind("@os:", 0) == 0) {
    expected = OsFailureMessage(fx.Sim, expected.substr(4), c.FailError);
  }
  EXPECT_EQ(failure, expected);
  EXPECT_EQ(state.TempSettingsCommitted, c.Failure.empty());
  EXPECT_EQ(fx.Sim.FileContent(fx.TempSettingsPath), c.LiveAfter);
  EXPECT_EQ(fx.Sim.FileContent(copyPath), c.CopyAfter);
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

const std::string kJobCopy = "C:\\Game\\.login-update-1\\tempini.new";

INSTANTIATE_TEST_SUITE_P(
    Cases, TempSettings,
    ::testing::Values(
        TempSettingsCase{"ExistingFileGetsTheKeySet", kOriginal, kOriginal, std::nullopt,
                         std::nullopt, 0, "", kEdited, std::nullopt},
        TempSettingsCase{"AbsentFileIsCreatedWithOnlyTheKey", std::nullopt, std::nullopt,
                         std::nullopt, std::nullopt, 0, "", kCreated, std::nullopt},
        TempSettingsCase{"FileChangedSinceItWasRecordedIsNotTouched",
                         "[Settings]\r\nRefreshDesktop=0\r\nKeep=2\r\n", kOriginal, std::nullopt,
                         std::nullopt, 0, "暂存文件校验失败，源文件可能正在变化",
                         "[Settings]\r\nRefreshDesktop=0\r\nKeep=2\r\n",
                         "[Settings]\r\nRefreshDesktop=0\r\nKeep=2\r\n"},
        TempSettingsCase{"LeftOverCopyBlocksTheCopyOfAnExistingFile", kOriginal, kOriginal, "stale",
                         std::nullopt, win::ERROR_FILE_EXISTS, "@os:暂存文件：" + kJobCopy,
                         kOriginal, "stale"},
        TempSettingsCase{"LeftOverCopyIsTheStartWhenThereIsNoFile", std::nullopt, std::nullopt,
                         "[Other]\r\nA=1\r\n", std::nullopt, 0, "",
                         "[Other]\r\nA=1\r\n\r\n" + std::string(kCreated), std::nullopt},
        TempSettingsCase{"FailedCommitMoveLeavesTheLiveFileAndTheEditedCopy", kOriginal, kOriginal,
                         std::nullopt, sim::Op::MoveFileExA, win::ERROR_ACCESS_DENIED,
                         "@os:提交临时配置", kOriginal, kEdited},
        TempSettingsCase{"FailedFlushClosesTheCopy", std::nullopt, std::nullopt, std::nullopt,
                         sim::Op::FlushFileBuffers, win::ERROR_WRITE_FAULT, "@os:刷新临时配置",
                         std::nullopt, kCreated}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lu
