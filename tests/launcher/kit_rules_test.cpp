// Rules of the launcher kit that its header, its guide and its own comments
// state, each on the fault that would break it.
#include <gtest/gtest.h>

#include "launcher/jobs/hand_over.h"
#include "launcher/jobs/job_directory.h"
#include "launcher/jobs/job_preparation.h"
#include "launcher/jobs/job_prune.h"
#include "launcher/jobs/job_recovery.h"
#include "launcher/jobs/launcher_identity.h"
#include "launcher/launcher_failure.h"
#include "launcher/status/job_status.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/image_markers.h"
#include "testlib/pe_image.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::JobNameOfDay;
using testlib::LauncherFixture;
using testlib::LauncherSetup;

// --- The target as the job names it -----------------------------------------

struct RelativeCase {
  const char* Name;
  std::string CurrentDirectory;
  std::string Target;
};

class RelativeTarget : public ::testing::TestWithParam<RelativeCase> {};

// A launcher that passes its own exe's name gets a job for the full path,
// not the helper's refusal of a relative one.
TEST_P(RelativeTarget, IsMadeFullBeforeItGoesIntoTheJobFile) {
  LauncherFixture machine;
  machine.Sim.AddDirectory("C:\\Game\\Data");
  machine.Sim.SetCurrentDirectory(GetParam().CurrentDirectory);
  TJobRequest request = machine.Request();
  request.Target = GetParam().Target;
  const TPreparedJob prepared = PrepareJob(machine.Ctx, request);
  EXPECT_EQ(prepared.Job.Target, machine.Target);
  EXPECT_EQ(prepared.Job.JobDir.rfind(machine.GameDir + "\\.login-update-", 0), 0u)
      << prepared.Job.JobDir;
  const std::string text = machine.Sim.FileContent(prepared.Job.JobDir + "\\job.ini").value_or("");
  EXPECT_NE(text.find("\r\nTarget=" + machine.Target + "\r\n"), std::string::npos) << text;
  EXPECT_EQ(LastUpdateOf(machine.Ctx, GetParam().Target).JobDir, prepared.Job.JobDir);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, RelativeTarget,
    ::testing::Values(RelativeCase{"OwnName", "C:\\Game", "launcher.exe"},
                      RelativeCase{"DotPrefix", "C:\\Game", ".\\launcher.exe"},
                      RelativeCase{"FromASubdirectory", "C:\\Game\\Data", "..\\launcher.exe"},
                      RelativeCase{"DriveRelative", "C:\\Game", "\\Game\\launcher.exe"}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The launcher process --------------------------------------------------

// Windows still opens a process that has ended while any handle keeps it,
// as its parent's usually does.
TEST(LauncherProcess, ThatHasEndedIsRefusedAlthoughItCanStillBeOpened) {
  LauncherFixture machine;
  const Dword launcher = machine.Sim.AddProcess("C:\\Game\\launcher.exe", FileTime{1, 0});
  const Handle kept =
      machine.Sim.OpenProcess(win::PROCESS_QUERY_INFORMATION | win::SYNCHRONIZE, false, launcher);
  ASSERT_NE(kept, Handle{0});
  machine.Sim.EndProcess(launcher, 0);
  const auto failure = Caught<ELauncher>([&] { IdentifyLauncher(machine.Ctx, launcher); });
  machine.Sim.CloseHandle(kept);
  ASSERT_TRUE(failure) << "an ended launcher was taken as the parent";
  EXPECT_EQ(failure->Kind(), TFailureKind::State);
  EXPECT_EQ(failure->Message(), "启动器进程 " + std::to_string(launcher) + " 已退出，未准备更新");
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

// --- Which job directories belong to the target ------------------------------

struct ListingCase {
  const char* Name;
  std::string DirectoryName;
  std::string TargetInJob;
  bool Listed;
};

class JobListing : public ::testing::TestWithParam<ListingCase> {};

// The prefix is the helper's, which compares it byte for byte; the target is
// a Windows path, which Windows compares without case.
TEST_P(JobListing, MatchesThePrefixAsTheHelperAndTheTargetAsWindows) {
  LauncherFixture machine;
  const std::string dir = machine.GameDir + "\\" + GetParam().DirectoryName;
  machine.Sim.AddFile(dir + "\\job.ini",
                      "[Update]\r\nVersion=1\r\nTarget=" + GetParam().TargetInJob + "\r\n");
  const std::vector<std::string> expected =
      GetParam().Listed ? std::vector<std::string>{dir} : std::vector<std::string>{};
  EXPECT_EQ(JobDirectoriesOf(machine.Ctx, machine.Target), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, JobListing,
    ::testing::Values(
        ListingCase{"AsTheKitNamesIt", ".login-update-1", "C:\\Game\\launcher.exe", true},
        ListingCase{"TargetInOtherCase", ".login-update-1", "c:\\GAME\\Launcher.EXE", true},
        ListingCase{"PrefixInUpperCase", ".LOGIN-UPDATE-1", "C:\\Game\\launcher.exe", false},
        ListingCase{"PrefixInMixedCase", ".Login-update-1", "C:\\Game\\launcher.exe", false},
        ListingCase{"AnotherTarget", ".login-update-1", "C:\\Game\\launcher.exe.old", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Prune -----------------------------------------------------------------

TEST(PruneFailure, OfAJobFileIsReportedNamingTheFile) {
  LauncherFixture machine;
  const std::string dir = machine.AddJob(JobNameOfDay(1), "success");
  machine.AddJob(JobNameOfDay(2), "success");
  machine.Sim.FailCall(sim::Op::DeleteFileA, 1, win::ERROR_ACCESS_DENIED);
  const auto failure = Caught<EFailure>([&] { PruneJobs(machine.Ctx, machine.Target, 0); });
  ASSERT_TRUE(failure) << "the failed removal was swallowed";
  EXPECT_EQ(failure->Message().rfind("删除任务文件：" + dir + "\\", 0), 0u) << failure->Message();
  EXPECT_NE(failure->Message().find("（错误 5："), std::string::npos) << failure->Message();
}

struct PruneContentCase {
  const char* Name;
  std::function<void(LauncherFixture&, const std::string& dir)> Add;
  bool Removed;
};

class PruneContent : public ::testing::TestWithParam<PruneContentCase> {};

TEST_P(PruneContent, RemovesAJobOfItsOwnFilesAndKeepsOneHoldingAnythingElseWhole) {
  LauncherFixture machine;
  const std::string dir = machine.AddJob(JobNameOfDay(1), "success");
  machine.AddJob(JobNameOfDay(2), "success");
  GetParam().Add(machine, dir);
  const auto before = machine.Sim.NamesIn(dir);
  const TPruneOutcome outcome = PruneJobs(machine.Ctx, machine.Target, 1);
  if (GetParam().Removed) {
    EXPECT_EQ(outcome.Removed, (std::vector<std::string>{dir}));
    EXPECT_FALSE(machine.Sim.Exists(dir));
  } else {
    EXPECT_EQ(outcome.Kept, (std::vector<std::string>{dir}));
    EXPECT_EQ(machine.Sim.NamesIn(dir), before);
  }
}

INSTANTIATE_TEST_SUITE_P(
    Kit, PruneContent,
    ::testing::Values(PruneContentCase{"EveryFileOfARun",
                                       [](LauncherFixture& m, const std::string& dir) {
                                         for (const char* name :
                                              {"failed.exe", "config.bak", "result.tmp",
                                               "tempini.bak.restore", "payload.exe"})
                                           m.Sim.AddFile(dir + "\\" + name, "x");
                                       },
                                       true},
                      PruneContentCase{"AFileOfTheUser",
                                       [](LauncherFixture& m, const std::string& dir) {
                                         m.Sim.AddFile(dir + "\\notes.txt", "the user's");
                                       },
                                       false},
                      PruneContentCase{"ASecondUnknownExe",
                                       [](LauncherFixture& m, const std::string& dir) {
                                         m.Sim.AddFile(dir + "\\tool.exe", "MZ the user's");
                                       },
                                       false},
                      PruneContentCase{"ASubdirectory",
                                       [](LauncherFixture& m, const std::string& dir) {
                                         m.Sim.AddDirectory(dir + "\\saves");
                                       },
                                       false}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The hand-over's wait for "ready" ----------------------------------------

class ReadyWait : public ::testing::Test {
 protected:
  explicit ReadyWait(const LauncherSetup& setup = {.HelperMarker = testlib::MarkerExit(1, 50)})
      : machine(setup) {}

  std::string ResultPath() const { return job.Job.JobDir + "\\result.txt"; }

  LauncherFixture machine;
  TPreparedJob job = machine.Prepare();
};

TEST_F(ReadyWait, AHelperThatGotReadyAndThenEndedCountsAsReady) {
  THandOver handOver(machine.Ctx, job);
  machine.Sim.At(10,
                 [&] { machine.Sim.SetNamedEvent(machine.EventName(job.Job.JobDir, "ready")); });
  // Both have happened by the time the launcher looks.
  machine.Sim.Advance(100);
  ASSERT_FALSE(machine.Sim.FindProcess(handOver.HelperProcessId())->Running);
  EXPECT_NO_THROW(handOver.WaitForReady(5000));
  EXPECT_NO_THROW(handOver.Commit());
}

struct EndedCase {
  const char* Name;
  std::function<void(LauncherFixture&, const std::string& result)> Leave;
};

class HelperEndedFirst : public ReadyWait, public ::testing::WithParamInterface<EndedCase> {};

// Whatever "result.txt" holds or however reading it fails, the launcher
// learns that the helper ended, by the helper's exit code.
TEST_P(HelperEndedFirst, GivesItsExitCodeWithoutAFailedDetail) {
  THandOver handOver(machine.Ctx, job);
  const std::string path = ResultPath();
  machine.Sim.At(40, [&] { GetParam().Leave(machine, path); });
  const auto failure = Caught<ELauncher>([&] { handOver.WaitForReady(5000); });
  ASSERT_TRUE(failure) << "ready although the helper ended";
  EXPECT_EQ(failure->Kind(), TFailureKind::HelperFailed);
  EXPECT_EQ(failure->Message(), "更新程序未就绪即退出，退出码：00000001");
}

INSTANTIATE_TEST_SUITE_P(
    Kit, HelperEndedFirst,
    ::testing::Values(EndedCase{"ResultHeldWithoutSharing",
                                [](LauncherFixture& m, const std::string& path) {
                                  m.Sim.AddFile(path, testlib::ResultText("failed", "held"));
                                  m.Sim.CreateFileA(path, win::GENERIC_READ, 0, win::OPEN_EXISTING,
                                                    win::FILE_ATTRIBUTE_NORMAL);
                                }},
                      EndedCase{"ResultUnreadable",
                                [](LauncherFixture& m, const std::string& path) {
                                  m.Sim.AddFile(path, "status=fai");
                                }},
                      EndedCase{"ResultNotAFailure",
                                [](LauncherFixture& m, const std::string& path) {
                                  m.Sim.AddFile(path, testlib::ResultText("ready", "准备完成"));
                                }}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- Recover ------------------------------------------------------------------

// A job directory of `day` left by a stop inside the replacement of an exe
// whose bytes were `oldImage`: the target is gone and the old exe waits in
// the job as "previous.exe".
std::string StoppedInsideTheReplacement(LauncherFixture& machine, int day,
                                        const std::string& oldImage) {
  const std::string dir = machine.GameDir + "\\" + JobNameOfDay(day);
  machine.Sim.AddFile(dir + "\\job.ini",
                      "[Update]\r\nVersion=1\r\nTarget=" + machine.Target +
                          "\r\nPayloadHash=" + testlib::Sha256Hex(machine.NewImage) +
                          "\r\nTargetHash=" + testlib::Sha256Hex(oldImage) + "\r\n");
  machine.Sim.AddFile(dir + "\\previous.exe", oldImage);
  machine.Sim.AddFile(dir + "\\result.txt", testlib::ResultText("replacing", "正在替换"));
  if (machine.Sim.Exists(machine.Target))
    machine.Sim.RemovePath(machine.Target);
  return dir;
}

TEST(RecoverRule, TakesTheNewestJobThatChangedTheTarget) {
  LauncherFixture machine;
  const std::string older = testlib::PayloadImage("<<sim:stay>> v1");
  StoppedInsideTheReplacement(machine, 1, older);
  const std::string newest = StoppedInsideTheReplacement(machine, 2, machine.OldImage);
  const TRecovery done = RecoverTarget(machine.Ctx, machine.Target);
  EXPECT_EQ(done.JobDir, newest);
  EXPECT_EQ(done.Digest, testlib::Sha256Hex(machine.OldImage));
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
}

// A move that cannot replace: a file that appears at the target while recover
// works is the user's, and stays.
TEST(RecoverRule, MovesTheOldExeInOnlyWhereNothingIs) {
  LauncherFixture machine;
  StoppedInsideTheReplacement(machine, 1, machine.OldImage);
  RecoverTarget(machine.Ctx, machine.Target);
  std::size_t moves = 0;
  for (const sim::CallRecord& call : machine.Sim.CallLog()) {
    if (call.Operation != sim::Op::MoveFileExA)
      continue;
    ++moves;
    EXPECT_EQ(call.MoveFlags & win::MOVEFILE_REPLACE_EXISTING, 0u) << call.Argument;
  }
  EXPECT_EQ(moves, 1u);
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
}

// A power cut at any point of the recovery finds the lock on the disk once
// anything was written: no helper can start on the target meanwhile.
TEST(RecoverRule, HoldsTheTargetsLockWhileItWritesAnything) {
  bool finished = false;
  for (std::size_t cut = 1; !finished && cut < 100; ++cut) {
    LauncherFixture machine;
    const std::string job = StoppedInsideTheReplacement(machine, 1, machine.OldImage);
    machine.Sim.CrashAfterDiskChange(cut);
    try {
      RecoverTarget(machine.Ctx, machine.Target);
      finished = true;
    } catch (const sim::SimCrash&) {
      const bool wrote =
          machine.Sim.Exists(job + "\\previous.exe.restore") || machine.Sim.Exists(machine.Target);
      if (wrote) {
        EXPECT_TRUE(machine.Sim.Exists(machine.Target + ".update.lock"))
            << "no lock at the cut after disk change " << cut;
      }
    }
  }
  EXPECT_TRUE(finished);
}

struct StagingCase {
  const char* Name;
  std::string Left;  // bytes of the staging name an earlier attempt left
};

class LeftStaging : public ::testing::TestWithParam<StagingCase> {};

TEST_P(LeftStaging, DoesNotBlockTheRecovery) {
  LauncherFixture machine;
  const std::string job = StoppedInsideTheReplacement(machine, 1, machine.OldImage);
  machine.Sim.AddFile(job + "\\previous.exe.restore", GetParam().Left);
  const TRecovery done = RecoverTarget(machine.Ctx, machine.Target);
  EXPECT_EQ(done.Source, job + "\\previous.exe");
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
  EXPECT_FALSE(machine.Sim.Exists(job + "\\previous.exe.restore"));
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Kit, LeftStaging,
    ::testing::Values(StagingCase{"Empty", ""}, StagingCase{"CutShort", "MZ half a cop"},
                      StagingCase{"WholeCopy", testlib::PayloadImage("<<sim:stay>> old build")}),
    [](const auto& info) { return std::string(info.param.Name); });

}  // namespace
}  // namespace lu::launcher
