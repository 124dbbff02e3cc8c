// Two workers for one target, from two job directories that one launcher
// prepared beside it and let go at the same instant, round after round: the
// lock lets exactly one get ready, the other fails before it signals
// anything, and the target ends as the winner's answer makes it.
//
// "result.txt" of a worker is read only after that worker ended.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include "../update/update_run.h"
#include "outcome_checks.h"
#include "testlib/win32/e2e_support.h"

namespace {

using namespace lu::e2e;
using namespace lu::testlib;
using namespace lu::e2e::outcome;
namespace c = lu::e2e::content;

constexpr int kRounds = 30;
constexpr DWORD kPollMs = 5;
constexpr DWORD kStartCapMs = 30000;
constexpr DWORD kRunCapMs = 60000;

struct RaceMode {
  const char* Name;
  const char* Scenario;
  const char* Options;
  bool Commits;
  // The winner is committed while the loser may still be on its way: it then
  // meets the winner's lock, or no launcher at all once that has exited.
  bool AtOnce;
};

const RaceMode kModes[] = {
    {"CommitOnceBothEnded", "race-and-commit", "", true, false},
    {"CommitAtOnce", "race-and-commit", "--commit-at-once", true, true},
    {"Abort", "race-and-abort", "", false, false},
};

struct Round {
  int Number;
  RaceMode Mode;
  bool SecondFirst;  // the second job's worker is resumed first
};

std::vector<Round> Rounds() {
  std::vector<Round> rounds;
  for (int number = 0; number < kRounds; ++number)
    rounds.push_back({number, kModes[(number / 2) % 3], number % 2 == 1});
  return rounds;
}

class TwoWorkers : public testing::TestWithParam<Round> {};

TEST_P(TwoWorkers, OneWinsTheLockAndNothingIsLost) {
  const Round& round = GetParam();
  Game game({});
  const std::string jobNames[] = {NewJobName("race-a-"), NewJobName("race-b-")};
  const std::string jobDirs[] = {game.Dir() + "\\" + jobNames[0], game.Dir() + "\\" + jobNames[1]};
  const std::string reportPath = game.Root() + "\\report.txt";
  const std::string commandLine = "\"" + LauncherStandIn() + "\" " + round.Mode.Scenario +
                                  " --helper=" + programs.Worker + " --target=" + game.Target() +
                                  " --payload=" + game.NewExe() + " --job=" + jobNames[0] +
                                  " --second-job=" + jobNames[1] + " --report=" + reportPath +
                                  " --config=Config.ini --startup-grace=300 --interactive=0 " +
                                  round.Mode.Options + (round.SecondFirst ? " --second-first" : "");
  ChildProcess launcher(LauncherStandIn(), commandLine, game.Root());

  // Both handles are recorded while both workers are still suspended.
  const std::string secondHandle = report::Side(true, report::kHelperHandle);
  const DWORD start = ::GetTickCount();
  while (!ReadReport(reportPath).count(secondHandle)) {
    ASSERT_FALSE(launcher.Wait(kPollMs)) << "the launcher ended early: " << commandLine;
    ASSERT_LT(::GetTickCount() - start, kStartCapMs) << "the launcher started no workers";
  }
  const auto handed = ReadReport(reportPath);
  const OwnedHandle workers[] = {
      OwnedHandle(reinterpret_cast<HANDLE>(std::strtoull(
          Entry(handed, report::Side(false, report::kHelperHandle)).c_str(), nullptr, 10))),
      OwnedHandle(reinterpret_cast<HANDLE>(
          std::strtoull(Entry(handed, secondHandle).c_str(), nullptr, 10)))};
  ASSERT_TRUE(workers[0].Valid() && workers[1].Valid()) << "no handles to the workers";

  EXPECT_EQ(launcher.Wait(kRunCapMs), std::optional<std::uint32_t>(0)) << "the launcher's run";
  std::uint32_t exits[2] = {};
  for (int side = 0; side < 2; ++side) {
    ASSERT_EQ(::WaitForSingleObject(workers[side].Get(), kRunCapMs), WAIT_OBJECT_0)
        << "worker " << side << " still runs";
    DWORD code = 0;
    ::GetExitCodeProcess(workers[side].Get(), &code);
    exits[side] = code;
  }
  const auto seen = ReadReport(reportPath);

  const std::string winnerName = Entry(seen, report::kWinner);
  ASSERT_TRUE(winnerName == "first" || winnerName == "second")
      << "not exactly one worker got ready: " << winnerName;
  const bool winner = winnerName == "second";
  const bool loser = !winner;
  EXPECT_EQ(Entry(seen, report::Side(winner, report::kReady)), "ready");
  EXPECT_EQ(Entry(seen, report::Side(loser, report::kReady)), "") << "both got ready";
  if (!round.Mode.AtOnce) {
    EXPECT_EQ(Entry(seen, report::Side(loser, report::kEndedBeforeReady)), "1");
  }

  // The loser fails before "ready": at the lock; or, when the winner had
  // been committed and the launcher had exited before the loser looked, at
  // the launcher's identity; or, when the loser stalled between identity and
  // lock for the winner's whole run, at the events that went with the
  // launcher. A detail that only comes after "ready" is wrong.
  const std::string lockTaken = OsFailure("获取独占更新锁", 32);
  const std::vector<std::string> loserDetails =
      round.Mode.AtOnce
          ? std::vector<std::string>{lockTaken, kLauncherGone, OsFailure("打开旧登录器进程", 87),
                                     OsFailure("打开就绪事件", 2)}
          : std::vector<std::string>{lockTaken};
  EXPECT_EQ(exits[loser], 1u);
  const int loserFailure =
      ExpectResult(CurrentResult(jobDirs[loser]), "failed", game.Target(), loserDetails);
  static const char* const kFailureNames[] = {"the lock", "the identity", "opening the launcher",
                                              "the ready event"};
  std::printf("round %d (%s, %s resumed first): %s won; the other failed at %s\n", round.Number,
              round.Mode.Name, round.SecondFirst ? "second" : "first", winnerName.c_str(),
              loserFailure < 0 ? "?" : kFailureNames[loserFailure]);

  EXPECT_EQ(exits[winner], round.Mode.Commits ? 0u : 1u);
  ExpectResult(CurrentResult(jobDirs[winner]), round.Mode.Commits ? "success" : "failed",
               game.Target(), {round.Mode.Commits ? kSuccessDetail : kNotCommitted});

  for (int side = 0; side < 2; ++side) {
    const std::string jobIni = ReadSharedFile(jobDirs[side] + "\\job.ini").value_or("");
    EXPECT_EQ(Sha256Hex(jobIni), Entry(seen, report::Side(side == 1, report::kJobIniDigest)));
    game.KnowContent(jobIni, c::kJobIni);
  }
  if (round.Mode.Commits) {
    EXPECT_TRUE(AwaitProof(game.Dir(), kProofWaitMs)) << "the new launcher wrote no proof";
  }
  EXPECT_EQ(game.ListingOf(jobDirs[winner]), round.Mode.Commits ? UpdatedJob() : UntouchedJob())
      << "the winner's job directory";
  EXPECT_EQ(game.ListingOf(jobDirs[loser]), UntouchedJob()) << "the loser's job directory";
  Listing gameFiles = round.Mode.Commits ? UpdatedGame() : UntouchedGame();
  gameFiles.erase(kJobEntry);
  gameFiles[jobNames[0]] = c::kDirectory;
  gameFiles[jobNames[1]] = c::kDirectory;
  EXPECT_EQ(game.ListingOf(game.Dir()), gameFiles) << "the game directory, lock file included";

  if (round.Mode.Commits) {
    EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{game.Target()});
    EXPECT_EQ(ReadProof(game.Dir())["version"], "v2");
  } else {
    EXPECT_EQ(ImagesRunningUnder(game.Root()), std::vector<std::string>{});
  }
}

INSTANTIATE_TEST_SUITE_P(Rounds, TwoWorkers, testing::ValuesIn(Rounds()),
                         [](const testing::TestParamInfo<Round>& info) {
                           char name[64];
                           std::snprintf(name, sizeof name, "Round%02d_%s_%sFirst",
                                         info.param.Number, info.param.Mode.Name,
                                         info.param.SecondFirst ? "Second" : "First");
                           return std::string(name);
                         });

}  // namespace
