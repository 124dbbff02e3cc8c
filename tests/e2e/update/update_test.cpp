// Whole updates by the real worker: a launcher plays its side of the hand-off
// by a scenario, launchers of both versions behave by the marker in their
// image, and each case checks the whole outcome: the worker's exit code, the
// statuses it recorded, the files of the job and game directories by
// content, the failure box, and what runs at the end.
//
// "result.txt" is read only while the worker provably waits (at "ready" and
// after the commit by the launcher, which is then still running; while a
// started launcher runs its grace period; while the box is shown; at the end).
// A reader's open handle at the moment the worker replaces the file holds
// that write off, and would fail the run if it stayed longer than the
// worker waits.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testlib/win32/running_processes.h"
#include "update_run.h"

namespace {

using namespace lu::e2e;
using namespace lu::testlib;
namespace c = lu::e2e::content;

const std::string kSuccessDetail = "新进程通过存活检查；旧文件和配置仍保留在此目录";
const std::string kNotCommitted = "更新未提交或已取消，未修改旧文件";

struct UpdateCase {
  const char* Name = {};
  GameSetup Setup = {};
  const char* Scenario = {};
  std::string Options = {};  // further launcher options
  std::string JobTag = {};   // begins the job directory's name after ".login-update-"
  // The outcome.
  std::uint32_t ExitCode = 1;
  std::string AtReady = {};  // what the launcher read at "ready"; empty: the worker ended before
  std::string AfterCommit = {};  // what the launcher read after its commit; empty: not looked at
  std::string WhileProven = {};  // read while a started launcher ran; empty: none was started
  std::string Final = {};
  std::string Detail = {};
  bool Box = false;
  Listing JobFiles = {};
  Listing GameFiles = {};
  std::string Running = {};  // the version that runs as the target at the end; empty: nothing runs
};

const Listing kUntouchedJob = {{"LoginUpdateWorker.exe", c::kWorker},
                               {"job.ini", c::kJobIni},
                               {"payload.exe", c::kNewExe},
                               {"result.txt", c::kResult}};
const Listing kUntouchedGame = {{"Launcher.exe", c::kOldExe},
                                {"Config.ini", c::kOldConfig},
                                {"LoginTemp.ini", c::kOldTemp},
                                {kJobEntry, c::kDirectory}};

const Listing kReplacedJob = {{"LoginUpdateWorker.exe", c::kWorker}, {"job.ini", c::kJobIni},
                              {"previous.exe", c::kOldExe},          {"config.bak", c::kOldConfig},
                              {"tempini.bak", c::kOldTemp},          {"result.txt", c::kResult}};
const Listing kRolledBackJob = {{"LoginUpdateWorker.exe", c::kWorker},
                                {"job.ini", c::kJobIni},
                                {"previous.exe", c::kOldExe},
                                {"failed.exe", c::kNewExe},
                                {"config.bak", c::kOldConfig},
                                {"tempini.bak", c::kOldTemp},
                                {"result.txt", c::kResult}};
const Listing kReplacedGame = {{"Launcher.exe", c::kNewExe},
                               {"LoginTemp.ini", c::kEditedTemp},
                               {"started.txt", c::kProof},
                               {kJobEntry, c::kDirectory}};

std::vector<UpdateCase> Cases() {
  const std::string boxText = "等待旧登录器退出超时，未修改旧文件";
  return {
      {.Name = "UpdateWithConfigurationAndTemporarySettings",
       .Scenario = "commit-and-exit",
       .ExitCode = 0,
       .AtReady = "ready",
       .WhileProven = "starting",
       .Final = "success",
       .Detail = kSuccessDetail,
       .JobFiles = kReplacedJob,
       .GameFiles = kReplacedGame,
       .Running = "v2"},
      {.Name = "FirstInstall",
       .Setup = {.Target = TargetBefore::Absent, .Config = false, .TempSettings = false},
       .Scenario = "commit-and-exit",
       .ExitCode = 0,
       .AtReady = "ready",
       .WhileProven = "starting",
       .Final = "success",
       .Detail = kSuccessDetail,
       .JobFiles = {{"LoginUpdateWorker.exe", c::kWorker},
                    {"job.ini", c::kJobIni},
                    {"result.txt", c::kResult}},
       .GameFiles = {{"Launcher.exe", c::kNewExe},
                     {"LoginTemp.ini", c::kCreatedTemp},
                     {"started.txt", c::kProof},
                     {kJobEntry, c::kDirectory}},
       .Running = "v2"},
      // Nothing to replace: the payload stays, the rest of the update runs.
      {.Name = "SameDigests",
       .Setup = {.Target = TargetBefore::SameAsNew},
       .Scenario = "commit-and-exit",
       .ExitCode = 0,
       .AtReady = "ready",
       .WhileProven = "starting",
       .Final = "success",
       .Detail = kSuccessDetail,
       .JobFiles = {{"LoginUpdateWorker.exe", c::kWorker},
                    {"job.ini", c::kJobIni},
                    {"payload.exe", c::kNewExe},
                    {"config.bak", c::kOldConfig},
                    {"tempini.bak", c::kOldTemp},
                    {"result.txt", c::kResult}},
       .GameFiles = kReplacedGame,
       .Running = "v2"},
      // The new launcher writes its own configuration and exits with 3: all
      // three files go back, and the old launcher runs again.
      {.Name = "NewLauncherExitsEarly",
       .Setup = {.New = NewLauncher::WritesConfigAndExits},
       .Scenario = "commit-and-exit",
       .AtReady = "ready",
       .WhileProven = "starting",
       .Final = "failed",
       .Detail = "新登录器提前退出，退出码：00000003",
       .JobFiles = kRolledBackJob,
       .GameFiles = {{"Launcher.exe", c::kOldExe},
                     {"Config.ini", c::kOldConfig},
                     {"LoginTemp.ini", c::kOldTemp},
                     {"started.txt", c::kProof},
                     {kJobEntry, c::kDirectory}},
       .Running = "v1"},
      // Nothing to undo can make up for a restart that fails: both exit codes are told.
      {.Name = "RestartedOldLauncherExitsEarlyToo",
       .Setup = {.New = NewLauncher::WritesConfigAndExits, .OldExitsWhenRestarted = true},
       .Scenario = "commit-and-exit",
       .AtReady = "ready",
       .Final = "failed",
       .Detail = "新登录器提前退出，退出码：00000003\r\n旧版本重启失败：新登录器提前退出，退出码：0"
                 "0000005",
       .JobFiles = kRolledBackJob,
       .GameFiles = kUntouchedGame},
      // Before the commit no failure is shown, even to an interactive job.
      {.Name = "Abort",
       .Scenario = "abort",
       .Options = "--interactive=1",
       .AtReady = "ready",
       .Final = "failed",
       .Detail = kNotCommitted,
       .JobFiles = kUntouchedJob,
       .GameFiles = kUntouchedGame},
      {.Name = "LauncherExitsWithoutCommit",
       .Scenario = "exit-without-commit",
       .Options = "--interactive=1",
       .AtReady = "ready",
       .Final = "failed",
       .Detail = kNotCommitted,
       .JobFiles = kUntouchedJob,
       .GameFiles = kUntouchedGame},
      {.Name = "LauncherStaysPastParentTimeout",
       .Scenario = "commit-and-stay",
       .Options = "--interactive=1 --parent-timeout=800",
       .AtReady = "ready",
       .AfterCommit = "waiting",
       .Final = "failed",
       .Detail = boxText,
       .Box = true,
       .JobFiles = kUntouchedJob,
       .GameFiles = kUntouchedGame},
      {.Name = "AbortAfterCommit",
       .Scenario = "abort-after-commit",
       .Options = "--interactive=0",
       .AtReady = "ready",
       .AfterCommit = "waiting",
       .Final = "failed",
       .Detail = "更新已取消或等待失败，未修改旧文件",
       .JobFiles = kUntouchedJob,
       .GameFiles = kUntouchedGame},
      {.Name = "AbortEventMissing",
       .Scenario = "commit-and-exit",
       .Options = "--interactive=1 --omit-event=abort",
       .Final = "failed",
       .Detail = OsFailure("打开取消事件", 2),
       .JobFiles = kUntouchedJob,
       .GameFiles = kUntouchedGame},
      {.Name = "TargetChangedAfterItsDigest",
       .Scenario = "commit-and-exit",
       .Options = "--change-target",
       .Final = "failed",
       .Detail = "更新文件在交接前发生变化",
       .JobFiles = kUntouchedJob,
       .GameFiles = {{"Launcher.exe", c::kChangedExe},
                     {"Config.ini", c::kOldConfig},
                     {"LoginTemp.ini", c::kOldTemp},
                     {kJobEntry, c::kDirectory}}},
      // Changed while the worker waits for the launcher's exit: the
      // transaction's own look at it refuses it before anything is replaced.
      {.Name = "PayloadChangedAfterTheCommit",
       .Scenario = "commit-and-exit",
       .Options = "--interactive=0 --change-payload",
       .AtReady = "ready",
       .Final = "failed",
       .Detail = "暂存更新文件校验失败",
       .JobFiles = {{"LoginUpdateWorker.exe", c::kWorker},
                    {"job.ini", c::kJobIni},
                    {"payload.exe", c::kChangedPayload},
                    {"result.txt", c::kResult}},
       .GameFiles = kUntouchedGame},
      // 乗 is 81 5C in code page 936: its second byte is a backslash.
      {.Name = "DirectoriesWithBackslashTrailBytes",
       .Setup = {.GameDir = "游戏乗目录"},
       .Scenario = "commit-and-exit",
       .JobTag = "乗",
       .ExitCode = 0,
       .AtReady = "ready",
       .WhileProven = "starting",
       .Final = "success",
       .Detail = kSuccessDetail,
       .JobFiles = kReplacedJob,
       .GameFiles = kReplacedGame,
       .Running = "v2"},
  };
}

std::string Entry(const Observed& seen, const std::string& key) {
  const auto found = seen.Report.find(key);
  return found == seen.Report.end() ? std::string() : found->second;
}

std::vector<std::string> ImagesRunningUnder(const std::string& directory) {
  std::vector<std::string> images;
  for (const RunningProcess& process : ProcessesUnder(directory))
    images.push_back(process.Image);
  return images;
}

void ExpectFinalResult(const Observed& seen, const std::string& status, const std::string& target,
                       const std::string& detail) {
  ASSERT_TRUE(seen.Final) << "no readable result.txt at the end";
  EXPECT_EQ(seen.Final->Status, status);
  EXPECT_TRUE(IsResultTime(seen.Final->Time)) << seen.Final->Time;
  EXPECT_EQ(seen.Final->Target, target);
  EXPECT_EQ(seen.Final->Detail, detail);
}

class WholeUpdate : public testing::TestWithParam<UpdateCase> {};

TEST_P(WholeUpdate, EndsAsExpected) {
  const UpdateCase& expected = GetParam();
  Game game(expected.Setup);
  LauncherRun run(game, expected.JobTag);
  // The status is read while a started launcher runs its grace period, so
  // the grace must outlast a Wine process start on a loaded machine.
  const std::string options =
      "--config=Config.ini --startup-grace=3000 " +
      (expected.Options.empty() ? std::string("--interactive=0") : expected.Options);
  run.Start(expected.Scenario, options);
  run.Watch();
  const Observed& seen = run.Seen();

  EXPECT_EQ(seen.WorkerExit, std::optional<std::uint32_t>(expected.ExitCode));
  EXPECT_EQ(seen.LauncherExit, std::optional<std::uint32_t>(0)) << "the launcher's own run";
  if (expected.AtReady.empty()) {
    EXPECT_EQ(Entry(seen, report::kEndedBeforeReady), "1") << "the worker was ready";
  }
  EXPECT_EQ(Entry(seen, report::kReady), expected.AtReady);
  EXPECT_EQ(Entry(seen, report::kAfterCommit), expected.AfterCommit);
  EXPECT_EQ(seen.WhileProven, expected.WhileProven);
  ExpectFinalResult(seen, expected.Final, game.Target(), expected.Detail);

  EXPECT_EQ(seen.BoxSeen, expected.Box);
  if (expected.Box) {
    EXPECT_EQ(seen.BoxCaption, "登录器更新");
    EXPECT_EQ(seen.BoxText, "登录器更新未完成：\r\n" + expected.Detail +
                                "\r\n\r\n恢复文件与结果：" + run.JobDir());
    EXPECT_EQ(seen.StatusAtBox, "failed");
    EXPECT_TRUE(seen.LockAtBox) << "the lock was gone while the box was shown";
  }

  game.KnowContent(ReadSharedFile(run.JobDir() + "\\job.ini").value_or(""), c::kJobIni);
  EXPECT_EQ(Sha256Hex(ReadSharedFile(run.JobDir() + "\\job.ini").value_or("")),
            Entry(seen, report::kJobIniDigest))
      << "job.ini is not as the launcher wrote it";
  EXPECT_EQ(game.ListingOf(run.JobDir()), expected.JobFiles) << "job directory";
  EXPECT_EQ(game.ListingOf(game.Dir(), run.JobName()), expected.GameFiles) << "game directory";

  if (expected.Running.empty()) {
    EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{});
  } else {
    EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{game.Target()});
    auto proof = ReadProof(game.Dir());
    EXPECT_EQ(proof["version"], expected.Running);
    EXPECT_EQ(proof["command"], "\"" + game.Target() + "\" 1");
    EXPECT_EQ(proof["directory"], game.Dir());
  }
}

INSTANTIATE_TEST_SUITE_P(Scenarios, WholeUpdate, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<UpdateCase>& info) {
                           return std::string(info.param.Name);
                         });

// A scanner reads the configuration, sharing reads only, from before the
// update until 1.5 s after the launcher answered: the worker's move aside is
// held off and tried again until it lets go, and the update succeeds.
TEST(Scanner, HoldingTheConfigurationForAMomentOnlyDelaysTheUpdate) {
  Game game({});
  LauncherRun run(game, "scan");
  OwnedHandle scanner(::CreateFileA((game.Dir() + "\\Config.ini").c_str(), GENERIC_READ,
                                    FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                                    nullptr));
  ASSERT_NE(scanner.Get(), INVALID_HANDLE_VALUE);
  run.Start("commit-and-exit", "--config=Config.ini --startup-grace=3000 --interactive=0");
  ASSERT_TRUE(run.AwaitReport(report::kAnswer, 30000)) << "the launcher never answered";
  ::Sleep(1500);
  scanner.Close();
  run.Watch();
  EXPECT_EQ(run.Seen().WorkerExit, std::optional<std::uint32_t>(0));
  ExpectFinalResult(run.Seen(), "success", game.Target(), kSuccessDetail);
  game.KnowContent(ReadSharedFile(run.JobDir() + "\\job.ini").value_or(""), c::kJobIni);
  EXPECT_EQ(game.ListingOf(run.JobDir()), kReplacedJob);
  EXPECT_EQ(game.ListingOf(game.Dir(), run.JobName()), kReplacedGame);
}

// Both answers stand before the worker's first wait: abort wins, nothing changes.
TEST(HandOffAnswers, AbortAndCommitTogetherCancelTheUpdate) {
  Game game({});
  LauncherRun run(game, "both");
  run.Start("abort-and-commit", "--config=Config.ini --interactive=1");
  run.Watch();
  EXPECT_EQ(run.Seen().WorkerExit, std::optional<std::uint32_t>(1));
  ExpectFinalResult(run.Seen(), "failed", game.Target(), kNotCommitted);
  EXPECT_FALSE(run.Seen().BoxSeen) << "nothing was committed";
  game.KnowContent(ReadSharedFile(run.JobDir() + "\\job.ini").value_or(""), c::kJobIni);
  EXPECT_EQ(game.ListingOf(run.JobDir()), kUntouchedJob);
  EXPECT_EQ(game.ListingOf(game.Dir(), run.JobName()), kUntouchedGame);
  EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{});
}

// The lock keeps a second update of the same target out before it signals
// anything; the first goes on holding it and ends by its own rules.
TEST(UpdateLock, SecondWorkerFailsWithSharingViolationWhileTheFirstHoldsIt) {
  Game game({});
  LauncherRun first(game, "first");
  first.Start("never-answer", "--config=Config.ini --interactive=1");
  ASSERT_TRUE(first.AwaitReport(report::kReady, 30000)) << "the first worker was never ready";

  LauncherRun second(game, "second");
  second.Start("commit-and-exit", "--config=Config.ini --interactive=1");
  second.Watch();
  EXPECT_EQ(second.Seen().WorkerExit, std::optional<std::uint32_t>(1));
  EXPECT_EQ(Entry(second.Seen(), report::kEndedBeforeReady), "1");
  ExpectFinalResult(second.Seen(), "failed", game.Target(), OsFailure("获取独占更新锁", 32));
  EXPECT_FALSE(second.Seen().BoxSeen);

  // The first worker still waits for its launcher's answer.
  EXPECT_EQ(CurrentStatus(first.JobDir()), "ready");
  EXPECT_TRUE(FileExists(game.Lock())) << "the first worker's lock is gone";
  // Not even a reader that shares everything gets in while the worker runs.
  for (const DWORD access : {DWORD{GENERIC_READ}, DWORD{GENERIC_WRITE}}) {
    const OwnedHandle opened(::CreateFileA(game.Lock().c_str(), access,
                                           FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                           nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    const DWORD error = ::GetLastError();
    EXPECT_EQ(opened.Get(), INVALID_HANDLE_VALUE) << "access " << access;
    EXPECT_EQ(error, DWORD{ERROR_SHARING_VIOLATION}) << "access " << access;
  }
  first.KillLauncher();
  first.Watch();
  EXPECT_EQ(first.Seen().WorkerExit, std::optional<std::uint32_t>(1));
  ExpectFinalResult(first.Seen(), "failed", game.Target(), kNotCommitted);
  EXPECT_FALSE(first.Seen().BoxSeen);

  game.KnowContent(ReadSharedFile(first.JobDir() + "\\job.ini").value_or(""), c::kJobIni);
  game.KnowContent(ReadSharedFile(second.JobDir() + "\\job.ini").value_or(""), c::kJobIni);
  EXPECT_EQ(game.ListingOf(first.JobDir()), kUntouchedJob);
  EXPECT_EQ(game.ListingOf(second.JobDir()), kUntouchedJob);
  Listing game_files = kUntouchedGame;
  game_files.erase(kJobEntry);
  game_files[first.JobName()] = c::kDirectory;
  game_files[second.JobName()] = c::kDirectory;
  EXPECT_EQ(game.ListingOf(game.Dir()), game_files) << "the lock file must be gone";
  EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{});
}

}  // namespace
