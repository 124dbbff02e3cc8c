// A launcher killed with TerminateProcess at each point of its side of the
// hand-off, where it pauses and says so: what the worker makes of it, its
// exit code, its last result, both directories by content, the lock, and what
// runs at the end.
//
// "result.txt" is read only after the worker ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "../update/update_run.h"
#include "outcome_checks.h"

namespace {

using namespace lu::e2e;
using namespace lu::testlib;
using namespace lu::e2e::outcome;
namespace c = lu::e2e::content;

constexpr std::uint32_t kPauseCapMs = 30000;
constexpr DWORD kGoneCapMs = 10000;

// Under Wine a killed process stays open to OpenProcess for about half a
// second after TerminateProcess, the wait and the last handle of this
// program: something of the test bed still holds it.
bool AwaitIdNamesNoProcess(DWORD id) {
  const DWORD start = ::GetTickCount();
  while (::GetTickCount() - start < kGoneCapMs) {
    const OwnedHandle process(::OpenProcess(SYNCHRONIZE, FALSE, id));
    if (!process.Valid())
      return true;
    ::Sleep(5);
  }
  return false;
}

struct KillCase {
  const char* Name = {};
  std::string Options = {};  // further launcher options; each names its pause point
  bool Suspended = false;    // the worker waits, suspended, until the launcher is gone
  // This program keeps the killed launcher's process object; else the worker
  // runs once the launcher's id names no process.
  bool HoldLauncher = false;
  // The outcome.
  std::uint32_t ExitCode = 1;
  std::vector<std::string> Details = {};  // the last detail is one of them
  bool Updated = false;  // both directories as after a successful update, else untouched
  std::string AfterCommit = {};
};

std::vector<KillCase> Cases() {
  const std::string openFailed = OsFailure("打开旧登录器进程", 87);
  return {
      // Nothing holds the launcher's process any more: its id names none.
      {.Name = "BeforeTheWorkerOpensIt",
       .Options = "--suspended --pause-at=started",
       .Suspended = true,
       .Details = {openFailed}},
      {.Name = "BeforeTheWorkerOpensItWhileItsProcessIsHeld",
       .Options = "--suspended --pause-at=started",
       .Suspended = true,
       .HoldLauncher = true,
       .Details = {kLauncherGone}},
      // Somewhere before "ready", wherever the worker is when the kill lands:
      // whatever it met, it changed nothing.
      {.Name = "AsSoonAsTheWorkerRuns",
       .Options = "--pause-at=started",
       .Details = {openFailed, kLauncherGone, OsFailure("打开就绪事件", 2),
                   OsFailure("打开提交事件", 2), OsFailure("打开取消事件", 2), kNotCommitted}},
      {.Name = "AtReady", .Options = "--pause-at=ready", .Details = {kNotCommitted}},
      // The commit wins over the launcher's exit in the first wait.
      {.Name = "RightAfterCommit",
       .Options = "--pause-at=commit",
       .ExitCode = 0,
       .Details = {kSuccessDetail},
       .Updated = true},
      {.Name = "WhileTheWorkerWaitsForItsExit",
       .Options = "--watch-commit --pause-at=waiting",
       .ExitCode = 0,
       .Details = {kSuccessDetail},
       .Updated = true,
       .AfterCommit = "waiting"},
  };
}

class LauncherKilled : public testing::TestWithParam<KillCase> {};

TEST_P(LauncherKilled, WorkerEndsByWhatItLastSaw) {
  const KillCase& expected = GetParam();
  Game game({});
  LauncherRun run(game, "kill");
  // Interactive, so that a box shown where none is due would be seen.
  run.Start("commit-and-exit",
            "--config=Config.ini --startup-grace=300 --interactive=1 --parent-timeout=10000 " +
                expected.Options);
  ASSERT_TRUE(run.AwaitReport(report::kPaused, kPauseCapMs)) << "the launcher never paused";

  OwnedHandle held;
  if (expected.HoldLauncher) {
    held = OwnedHandle(::OpenProcess(SYNCHRONIZE, FALSE, run.LauncherId()));
    ASSERT_TRUE(held.Valid()) << "OpenProcess failed with error " << ::GetLastError();
  }
  const DWORD launcherId = run.LauncherId();
  run.KillLauncher();
  if (expected.Suspended) {
    if (!expected.HoldLauncher) {
      ASSERT_TRUE(AwaitIdNamesNoProcess(launcherId)) << "the killed launcher can still be opened";
    }
    const OwnedHandle thread(reinterpret_cast<HANDLE>(
        std::strtoull(Entry(run.Report(), report::kHelperThread).c_str(), nullptr, 10)));
    ASSERT_NE(::ResumeThread(thread.Get()), static_cast<DWORD>(-1))
        << "ResumeThread failed with error " << ::GetLastError();
  }
  run.Watch();
  const Observed& seen = run.Seen();

  EXPECT_EQ(seen.WorkerExit, std::optional<std::uint32_t>(expected.ExitCode));
  const int found = ExpectResult(seen.Final, expected.ExitCode == 0 ? "success" : "failed",
                                 game.Target(), expected.Details);
  if (expected.Details.size() > 1)
    std::printf("%s: detail %d of the allowed ones\n", expected.Name, found);
  EXPECT_EQ(Entry(seen.Report, report::kAfterCommit), expected.AfterCommit);
  EXPECT_FALSE(seen.BoxSeen) << seen.BoxText;

  if (expected.Updated) {
    EXPECT_TRUE(AwaitProof(game.Dir(), kProofWaitMs)) << "the new launcher wrote no proof";
  }
  game.KnowContent(ReadSharedFile(run.JobDir() + "\\job.ini").value_or(""), c::kJobIni);
  EXPECT_EQ(game.ListingOf(run.JobDir()), expected.Updated ? UpdatedJob() : UntouchedJob())
      << "job directory";
  EXPECT_EQ(game.ListingOf(game.Dir(), run.JobName()),
            expected.Updated ? UpdatedGame() : UntouchedGame())
      << "game directory, lock file included";
  if (expected.Updated) {
    EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{game.Target()});
    EXPECT_EQ(ReadProof(game.Dir())["version"], "v2");
  } else {
    EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(KillPoints, LauncherKilled, testing::ValuesIn(Cases()),
                         [](const testing::TestParamInfo<KillCase>& info) {
                           return std::string(info.param.Name);
                         });

}  // namespace
