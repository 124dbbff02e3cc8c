#include "launcher/jobs/job_preparation.h"

#include <gtest/gtest.h>

#include <functional>

#include "job/job_file.h"
#include "launcher/launcher_failure.h"
#include "platform/win_constants.h"
#include "testlib/failure_of.h"
#include "testlib/pe_image.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/launcher_fixture.h"

namespace lu::launcher {
namespace {

using testlib::Caught;
using testlib::LauncherFixture;

// The exact text pins the file format down to order and line ends, and loading it again shows that
// writer and reader agree. The creation time is split into two 32-bit halves: 31297566 * 2^32 +
// 655598464 = 134422023070000000, a whole number of seconds in the 100 ns units of FILETIME.
TEST(PrepareJob, WritesTheJobFileTheHelperLoadsWithOwnIdentityAndDigests) {
  LauncherFixture machine;
  machine.Sim.SetCurrentProcessId(4242);
  const TPreparedJob prepared = machine.Prepare();
  const TLoginUpdateJob& job = prepared.Job;

  // The simulated process was created at virtual time 0.
  EXPECT_EQ(machine.Sim.FileContent(job.JobDir + "\\job.ini"),
            "[Update]\r\nVersion=1\r\nTarget=C:\\Game\\launcher.exe\r\nConfigName=Config.ini\r\n"
            "PayloadHash=" +
                testlib::Sha256Hex(machine.NewImage) +
                "\r\nTargetHash=" + testlib::Sha256Hex(machine.OldImage) +
                "\r\nParentId=4242\r\nParentCreatedLow=655598464\r\n"
                "ParentCreatedHigh=31297566\r\nParentTimeout=120000\r\nStartupGrace=2000\r\n"
                "Interactive=1\r\n");
  EXPECT_EQ(machine.Sim.FileContent(job.JobDir + "\\payload.exe"), machine.NewImage);
  EXPECT_EQ(machine.Sim.FileContent(prepared.Helper), machine.HelperImage);
  EXPECT_EQ(prepared.Helper, job.JobDir + "\\LoginUpdateWorker.exe");

  TLoginUpdateJob loaded;
  LoadJob(machine.Ctx, job.JobDir, loaded);
  EXPECT_EQ(loaded.ParentId, 4242u);
  EXPECT_EQ(loaded.ParentCreatedLow, 655598464u);
  EXPECT_EQ(loaded.PayloadHash, job.PayloadHash);
  // The streamed text is evaluated only when the comparison fails, so front() is not called on an
  // empty list.
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u) << machine.Sim.OpenHandleDescriptions().front();
}

TEST(PrepareJob, FlushesEveryFileItWrites) {
  LauncherFixture machine;
  const TPreparedJob prepared = machine.Prepare();
  std::vector<std::string> written;
  std::string lastOpened;
  // The log entry of a flush is matched to a file through the latest open for writing. This works
  // only while each file is flushed before the next one is opened for writing.
  for (const sim::CallRecord& call : machine.Sim.CallLog()) {
    if (call.Operation == sim::Op::CreateFileA && (call.Access & win::GENERIC_WRITE))
      lastOpened = call.Argument;
    if (call.Operation == sim::Op::FlushFileBuffers && !call.Failed)
      written.push_back(lastOpened);
  }
  const std::string& dir = prepared.Job.JobDir;
  // The order matters as well: job.ini comes last, so a job file on disk implies that the helper
  // and the payload were flushed before it.
  EXPECT_EQ(written, (std::vector<std::string>{dir + "\\LoginUpdateWorker.exe",
                                               dir + "\\payload.exe", dir + "\\job.ini"}));
}

TEST(PrepareJob, GivesAFirstInstallationTheAbsentTargetDigest) {
  LauncherFixture machine({.TargetExists = false});
  TJobRequest request = machine.Request();
  // The flag has to agree with the disk. The refusal table covers both mismatches: a missing
  // target without the flag, and an existing target with it.
  request.FirstInstall = true;
  EXPECT_EQ(PrepareJob(machine.Ctx, request).Job.TargetHash, "-");
}

TEST(PrepareJob, NamesEveryJobDirectoryApartWithinTheLengthTheRulesAllow) {
  LauncherFixture machine;
  const std::string first = machine.Prepare().Job.JobDir;
  const std::string second = machine.Prepare().Job.JobDir;
  EXPECT_NE(first, second);
  // Same time, same process: only the random part differs.
  EXPECT_EQ(first.substr(0, first.size() - 8), second.substr(0, second.size() - 8));
  // rfind with position 0 can match only at the start, so this is a prefix test.
  EXPECT_EQ(first.rfind("C:\\Game\\.login-update-20261220090507000-", 0), 0u) << first;
  // The difference counts the backslash too, so the name itself may have at most 63 characters.
  EXPECT_LE(first.size() - first.rfind('\\'), 64u);
}

TEST(PrepareJob, TakesAnotherNameWhenTheFirstIsTaken) {
  LauncherFixture machine;
  const std::string taken = machine.Prepare().Job.JobDir;
  // Stands for a name collision: creating the directory reports that it already exists, and
  // PrepareJob must try another name instead of failing.
  machine.Sim.FailCall(sim::Op::CreateDirectoryA, 1, win::ERROR_ALREADY_EXISTS);
  const std::string made = machine.Prepare().Job.JobDir;
  EXPECT_NE(made, taken);
  EXPECT_TRUE(machine.Sim.Exists(made + "\\job.ini"));
}

struct RefusalCase {
  const char* Name;
  // Spoils a valid request and may also add files or directories to the machine. Anything it adds
  // must lie outside C:\Game, because the names there are recorded before it runs and compared
  // afterwards.
  std::function<void(TJobRequest&, sim::SimWindows&)> Change;
  TFailureKind Kind;
  std::string Message;
};

class Refusal : public ::testing::TestWithParam<RefusalCase> {};

// Refused before the helper could see it, in the helper's words where the
// helper's rules decide, and without anything left beside the target.
TEST_P(Refusal, LeavesTheGameDirectoryAsItWas) {
  LauncherFixture machine;
  const std::vector<std::string> before = machine.GameDirNames();
  TJobRequest request = machine.Request();
  GetParam().Change(request, machine.Sim);
  // The exception is kept instead of asserted at once, so the checks for leftovers run even when
  // PrepareJob refuses nothing. The ASSERT_TRUE then guards the accesses to failure.
  const auto failure = Caught<ELauncher>([&] { PrepareJob(machine.Ctx, request); });
  EXPECT_EQ(machine.GameDirNames(), before);
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
  ASSERT_TRUE(failure) << "expected the refusal " << GetParam().Message;
  EXPECT_EQ(failure->Kind(), GetParam().Kind);
  EXPECT_EQ(failure->Message(), GetParam().Message);
}

INSTANTIATE_TEST_SUITE_P(
    Launcher, Refusal,
    ::testing::Values(
        RefusalCase{"TargetNotAnExe",
                    [](TJobRequest& r, auto&) { r.Target = "C:\\Game\\launcher.dat"; },
                    TFailureKind::Refused, "更新目标必须是登录器 EXE"},
        RefusalCase{"TargetWithStream",
                    [](TJobRequest& r, auto&) { r.Target = "C:\\Game\\launcher.exe:alt"; },
                    TFailureKind::Refused, "更新路径无效或超过 Delphi 2007 支持的路径长度"},
        RefusalCase{"ConfigInASubdirectory",
                    [](TJobRequest& r, auto&) { r.ConfigName = "cfg\\Config.ini"; },
                    TFailureKind::Refused, "配置文件名必须是独立的本地文件名"},
        RefusalCase{"GraceTooShort", [](TJobRequest& r, auto&) { r.StartupGrace = 99; },
                    TFailureKind::Argument,
                    "参数无效：StartupGrace（startup_grace_ms，--grace）须在 100 到 10000 "
                    "毫秒之间，给出的是 99"},
        RefusalCase{"TimeoutTooLong", [](TJobRequest& r, auto&) { r.ParentTimeout = 120001; },
                    TFailureKind::Argument,
                    "参数无效：ParentTimeout（parent_timeout_ms，--parent-timeout）须在 100 到 "
                    "120000 毫秒之间，给出的是 120001"},
        RefusalCase{"TargetMissingWithoutFirstInstall",
                    [](TJobRequest& r, auto&) { r.Target = "C:\\Game\\lanucher.exe"; },
                    TFailureKind::Argument,
                    "参数无效：目标 EXE 不存在：C:\\Game\\lanucher.exe（首次安装须指明 "
                    "first_install / --first-install）"},
        RefusalCase{"FirstInstallOverAnExistingTarget",
                    [](TJobRequest& r, auto&) { r.FirstInstall = true; }, TFailureKind::Argument,
                    "参数无效：指明了首次安装，但目标 EXE 已存在：C:\\Game\\launcher.exe"},
        RefusalCase{"TargetInAMissingDirectory",
                    [](TJobRequest& r, auto&) {
                      r.Target = "C:\\Missing\\launcher.exe";
                      // Without the flag, the absent target would already be a reason to refuse;
                      // with it, the missing directory is what decides.
                      r.FirstInstall = true;
                    },
                    TFailureKind::Argument, "参数无效：目标 EXE 所在的目录不存在：C:\\Missing"},
        RefusalCase{
            "TargetPathTooLong",
            [](TJobRequest& r, auto&) { r.Target = "C:\\Game\\" + std::string(236, 'x') + ".exe"; },
            TFailureKind::Argument,
            "参数无效：目标 EXE 的路径长 248 字节，超过上限 247 字节：C:\\Game\\" +
                std::string(236, 'x') + ".exe"},
        RefusalCase{"TargetDirectoryTooLong",
                    [](TJobRequest& r, sim::SimWindows& sim) {
                      // The directory has 3 + 183 = 186 bytes, one over its limit of 185. With
                      // "\l.exe" the target comes to 192 bytes, well under the path limit of 247,
                      // so only the directory rule can refuse it. The case before does the
                      // reverse: 8 + 236 + 4 = 248 bytes in the short directory C:\Game.
                      const std::string dir = "C:\\" + std::string(183, 'd');
                      sim.AddDirectory(dir);
                      r.Target = dir + "\\l.exe";
                    },
                    TFailureKind::Argument,
                    "参数无效：目标 EXE 所在目录的路径长 186 字节，超过上限 185 字节：C:\\" +
                        std::string(183, 'd')},
        RefusalCase{"ConfigNameTrimmedOnReading",
                    [](TJobRequest& r, auto&) { r.ConfigName = "Config.ini "; },
                    TFailureKind::Refused, "配置文件名必须是独立的本地文件名"},
        RefusalCase{"NewExeNotAnExecutable",
                    [](TJobRequest& r, sim::SimWindows& sim) {
                      // With 302 bytes the file gets past the check for length that refuses the
                      // two-byte file in the next case, and fails on its headers instead. The
                      // inner assignment points the request at the same path that is added.
                      sim.AddFile(r.NewExe = "C:\\Downloads\\notes.exe",
                                  "MZ" + std::string(300, '\0'));
                    },
                    TFailureKind::Refused,
                    "更新文件 DOS/PE 头无效：C:\\Downloads\\notes.exe（更新程序只接受 32 位 "
                    "Windows EXE）"},
        RefusalCase{"NewExeTooShortNamedAsTheCallerNamedIt",
                    [](TJobRequest& r, sim::SimWindows& sim) {
                      // The message must give the path from the request, not that of a copy in a
                      // job directory.
                      sim.AddFile(r.NewExe = "C:\\Downloads\\short.exe", "MZ");
                    },
                    TFailureKind::Refused,
                    "更新文件过短：C:\\Downloads\\short.exe（更新程序只接受 32 位 Windows "
                    "EXE）"},
        RefusalCase{"NewExeFor64BitWindows",
                    [](TJobRequest& r, sim::SimWindows& sim) {
                      testlib::PeImage amd64;
                      // Only the machine field differs from the default test image, so the refusal
                      // rests on the processor type and not on a damaged header.
                      amd64.Machine = 0x8664;
                      sim.AddFile(r.NewExe = "C:\\Downloads\\x64.exe", amd64.Bytes());
                    },
                    TFailureKind::Refused,
                    "更新文件不是有效的 32 位 Windows EXE：C:\\Downloads\\x64.exe（更新程序只接受 "
                    "32 位 Windows EXE）"},
        RefusalCase{"NoTarget", [](TJobRequest& r, auto&) { r.Target.clear(); },
                    TFailureKind::Argument, "参数无效：缺少目标 EXE 路径"},
        RefusalCase{"NoNewExe", [](TJobRequest& r, auto&) { r.NewExe = "C:\\Downloads\\none.exe"; },
                    TFailureKind::Argument,
                    "参数无效：新版本 EXE不存在或不是文件：C:\\Downloads\\none.exe"},
        RefusalCase{"HelperIsADirectory", [](TJobRequest& r, auto&) { r.Helper = "C:\\Game"; },
                    TFailureKind::Argument, "参数无效：更新程序 EXE不存在或不是文件：C:\\Game"},
        RefusalCase{"HelperNamedLikeAJobFile",
                    [](TJobRequest& r, sim::SimWindows& sim) {
                      // The job directory stores the new version as payload.exe, and the helper's
                      // copy goes into the same directory, so a helper of that name would collide
                      // with it. The two-byte content does not matter, as the name decides.
                      sim.AddFile(r.Helper = "C:\\Kit\\payload.exe", "MZ");
                    },
                    TFailureKind::Argument,
                    "参数无效：更新程序的文件名与任务目录中的文件重名：payload.exe"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The kit would copy and start whatever file it is given as the helper.
INSTANTIATE_TEST_SUITE_P(
    Helper, Refusal,
    ::testing::Values(RefusalCase{"IsTheLauncherItself",
                                  [](TJobRequest& r, auto&) {
                                    r.Helper = "C:\\Game\\launcher.exe";
                                  },
                                  TFailureKind::Argument,
                                  "参数无效：更新程序 EXE 不是 LoginUpdateWorker.exe"
                                  "（其应用程序清单未标明 LoginUpdate.Worker）："
                                  "C:\\Game\\launcher.exe"},
                      RefusalCase{"OfAnotherAssembly",
                                  [](TJobRequest& r, sim::SimWindows& sim) {
                                    const std::string manifest =
                                        testlib::AssemblyManifest("LoginUpdate.Tool");
                                    sim.AddFile(r.Helper, testlib::ImageWithManifest(manifest, ""));
                                  },
                                  TFailureKind::Argument,
                                  "参数无效：更新程序 EXE 不是 LoginUpdateWorker.exe"
                                  "（其应用程序清单未标明 LoginUpdate.Worker）："
                                  "C:\\Kit\\LoginUpdateWorker.exe"},
                      RefusalCase{"NotAnExe",
                                  [](TJobRequest& r, sim::SimWindows& sim) {
                                    sim.AddFile(r.Helper, "MZ helper <<sim:stay>>");
                                  },
                                  TFailureKind::Argument,
                                  "参数无效：更新程序 EXE 不是 32 位 Windows EXE："
                                  "C:\\Kit\\LoginUpdateWorker.exe"},
                      RefusalCase{"Unreadable",
                                  [](TJobRequest&, sim::SimWindows& sim) {
                                    sim.FailCall(sim::Op::CreateFileA, 1, win::ERROR_ACCESS_DENIED);
                                  },
                                  TFailureKind::Argument,
                                  "参数无效：更新程序 EXE 无法读取（错误 5：拒绝访问。）："
                                  "C:\\Kit\\LoginUpdateWorker.exe"}),
    [](const auto& info) { return std::string(info.param.Name); });

// The helper's own reading of "job.ini" refuses a job only once the job
// directory is made and filled: a file cut short on reading (a scanner, a
// disk fault) must not leave that directory behind.
TEST(PrepareJob, LeavesNoJobDirectoryWhenTheHelpersReadingRefusesTheJobFile) {
  LauncherFixture twin;
  twin.Prepare();
  std::size_t reads = 0;
  for (const sim::CallRecord& call : twin.Sim.CallLog()) {
    if (call.Operation != sim::Op::ReadFile)
      continue;
    ++reads;
    if (call.Argument.ends_with("\\job.ini"))
      break;
  }
  LauncherFixture machine;
  const std::vector<std::string> before = machine.GameDirNames();
  machine.Sim.ShortTransfer(sim::Op::ReadFile, reads, 10);
  const auto failure = Caught<ELauncher>([&] { PrepareJob(machine.Ctx, machine.Request()); });
  ASSERT_TRUE(failure) << "a job file read back cut short was accepted";
  EXPECT_EQ(failure->Kind(), TFailureKind::Refused);
  EXPECT_EQ(failure->Message(), "Stream read error");
  EXPECT_EQ(machine.GameDirNames(), before);
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(PrepareJob, RemovesWhatItMadeWhenACopyFails) {
  LauncherFixture machine;
  const std::vector<std::string> before = machine.GameDirNames();
  // By the second copy the job directory exists and the first copy is in it, so there is something
  // to clean up.
  machine.Sim.FailCall(sim::Op::CopyFileA, 2, win::ERROR_DISK_FULL);
  EXPECT_THROW(PrepareJob(machine.Ctx, machine.Request()), EFailure);
  EXPECT_EQ(machine.GameDirNames(), before);
}

}  // namespace
}  // namespace lu::launcher
