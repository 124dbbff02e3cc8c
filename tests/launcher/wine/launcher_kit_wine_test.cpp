// The launcher kit under Wine: a launcher built on the kit alone hands real
// updates over to the real helper, and the kit reads what became of them.
//   launcher_kit_wine_tests HELPER PAYLOAD
// HELPER is the built LoginUpdateWorker.exe, PAYLOAD the test payload program,
// both relative to the 32-bit build's directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <map>
#include <string>

#include "login_update/launcher.hpp"
#include "testlib/image_markers.h"
#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"
#include "testlib/win32/running_processes.h"
#include "testlib/win32/update_support.h"

namespace lu::e2e {

using namespace testlib;
namespace {

std::string KitLauncher() {
  return programs.Beside("kit_launcher.exe");
}

constexpr std::uint32_t kLauncherCapMs = 90000;
constexpr DWORD kSettleMs = 60000;

std::string Image(const std::string& version, const std::string& marker) {
  return ReadFileBytes(programs.Payload) + VersionTag(version) + marker;
}

// A game directory with the running launcher's exe and a new build of it.
class KitGame : public ::testing::Test {
 protected:
  KitGame() {
    WriteFileBytes(Target, OldExe);
    WriteFileBytes(NewExePath, NewExe);
  }
  ~KitGame() override { EndProcessesUnder(Dir.Path()); }

  void UseNewExe(const std::string& marker) {
    NewExe = Image("v2", marker);
    WriteFileBytes(NewExePath, NewExe);
  }

  // Runs kit_launcher in `mode` to its end; its report.
  std::map<std::string, std::string> RunLauncher(const std::string& mode,
                                                 const std::string& extra = "") {
    const std::string report = Dir / "launcher-report.txt";
    const ProcessOutcome outcome =
        RunProcess(KitLauncher(),
                   "\"" + KitLauncher() + "\" " + mode + " \"" + Target + "\" \"" + NewExePath +
                       "\" \"" + programs.Worker + "\" \"" + report + "\" " + extra,
                   Dir.Path(), kLauncherCapMs);
    EXPECT_TRUE(outcome.Ended) << "the launcher did not end";
    return ReadReport(report);
  }

  // Asks the kit until no helper is at work any more.
  LU_LAST_UPDATE Settled() {
    LU_LAST_UPDATE last{};
    for (DWORD waited = 0; waited < kSettleMs; waited += 50) {
      last = login_update::LastUpdate(Target);
      if (last.state != LU_JOB_RUNNING && last.state != LU_JOB_NOT_STARTED)
        break;
      ::Sleep(50);
    }
    return last;
  }

  ScratchDirectory Dir{"kit"};
  std::string Target = FullPath(Dir / "launcher.exe");
  std::string NewExePath = FullPath(Dir / "launcher-v2.exe");
  std::string OldExe = Image("v1", testlib::MarkerStay());
  std::string NewExe = Image("v2", testlib::MarkerStay());
};

TEST_F(KitGame, UpdatesWhenTheLauncherCommitsAndExits) {
  const auto report = RunLauncher("commit-and-exit");
  ASSERT_EQ(report.count("code"), 1u) << report.size();
  EXPECT_EQ(report.at("code"), "0") << (report.count("message") ? report.at("message") : "");
  const LU_LAST_UPDATE last = Settled();
  EXPECT_EQ(last.state, LU_JOB_SUCCEEDED) << last.result.detail_utf8;
  EXPECT_EQ(last.target_exe, LU_TARGET_NEW_EXE);
  EXPECT_EQ(std::string(last.job_dir), report.at("job"));
  EXPECT_EQ(ReadFileBytes(Target), NewExe);
}

TEST_F(KitGame, ReportsTheRollbackWhenTheNewLauncherDiesAtItsStart) {
  UseNewExe(testlib::MarkerExit(1, 0));
  RunLauncher("commit-and-exit");
  const LU_LAST_UPDATE last = Settled();
  EXPECT_EQ(last.state, LU_JOB_FAILED);
  EXPECT_EQ(std::string(last.result.detail).rfind("新登录器提前退出，退出码：00000001", 0), 0u)
      << last.result.detail_utf8;
  EXPECT_EQ(last.target_exe, LU_TARGET_PREVIOUS_EXE) << last.result.detail_utf8;
  EXPECT_TRUE(ReadFileBytes(Target) == OldExe) << "the previous exe is not back";
}

TEST_F(KitGame, LeavesEverythingWhenTheLauncherAborts) {
  const auto report = RunLauncher("abort");
  EXPECT_EQ(report.at("code"), "0");
  const LU_LAST_UPDATE last = Settled();
  EXPECT_EQ(last.state, LU_JOB_FAILED);
  EXPECT_EQ(std::string(last.result.detail), "更新未提交或已取消，未修改旧文件");
  EXPECT_EQ(last.target_exe, LU_TARGET_PREVIOUS_EXE);
}

TEST_F(KitGame, SurfacesTheHelpersRefusalWithItsMessage) {
  const auto report = RunLauncher("commit-and-exit", "--change-target");
  EXPECT_EQ(report.at("code"), std::to_string(LU_E_HELPER_FAILED));
  EXPECT_EQ(report.at("message"), "更新文件在交接前发生变化");
  EXPECT_EQ(Settled().state, LU_JOB_FAILED);
}

TEST_F(KitGame, ReportsAnInterruptedUpdateAfterTheHelperWasKilled) {
  const std::string reportPath = Dir / "launcher-report.txt";
  ChildProcess launcher(KitLauncher(),
                        "\"" + KitLauncher() + "\" stay-ready \"" + Target + "\" \"" + NewExePath +
                            "\" \"" + programs.Worker + "\" \"" + reportPath + "\"",
                        Dir.Path());
  std::map<std::string, std::string> report;
  for (DWORD waited = 0; waited < kSettleMs && !report.count("code"); waited += 50) {
    ::Sleep(50);
    report = ReadReport(reportPath);
  }
  ASSERT_EQ(report["code"], "0") << report["message"];
  const HANDLE helper =
      ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, std::stoul(report.at("helper")));
  ASSERT_NE(helper, nullptr);
  ::TerminateProcess(helper, 9);
  ::WaitForSingleObject(helper, 10000);
  ::CloseHandle(helper);

  const LU_LAST_UPDATE last = Settled();
  EXPECT_EQ(last.state, LU_JOB_INTERRUPTED);
  EXPECT_EQ(std::string(last.result.status), "ready");
  EXPECT_EQ(last.target_exe, LU_TARGET_PREVIOUS_EXE);
}

TEST_F(KitGame, RefusesByTheHelpersRulesBeforeAnythingStarts) {
  const std::vector<std::string> before = DirectoryListing(Dir.Path());
  LU_JOB_OPTIONS_A options{};
  options.size = sizeof options;
  options.target = Target.c_str();
  options.new_exe = NewExePath.c_str();
  options.helper_exe = programs.Worker.c_str();
  options.startup_grace_ms = 50;
  LU_JOB* job = nullptr;
  LU_ERROR error{};
  EXPECT_EQ(LuPrepareJobA(&options, &job, &error), LU_E_REFUSED);
  EXPECT_EQ(error.code, LU_E_REFUSED);
  EXPECT_EQ(std::string(error.message), "更新任务参数无效");
  EXPECT_EQ(job, nullptr);
  EXPECT_EQ(DirectoryListing(Dir.Path()), before);
}

TEST_F(KitGame, RefusesAPathOutsideTheCodePage) {
  const std::wstring target = std::wstring(Target.begin(), Target.end()) + L"\\..\\ก.exe";
  const std::wstring newExe(NewExePath.begin(), NewExePath.end());
  const std::wstring helper(programs.Worker.begin(), programs.Worker.end());
  LU_JOB_OPTIONS_W options{};
  options.size = sizeof options;
  options.target = target.c_str();
  options.new_exe = newExe.c_str();
  options.helper_exe = helper.c_str();
  LU_JOB* job = nullptr;
  LU_ERROR error{};
  EXPECT_EQ(LuPrepareJobW(&options, &job, &error), LU_E_CODE_PAGE);
  EXPECT_EQ(std::string(error.message), "文本含有当前 ANSI 代码页无法表示的字符");
  char ansi[64] = {};
  EXPECT_EQ(LuWideToAnsi(L"Pet\x0151fi", ansi, sizeof ansi, &error), LU_E_CODE_PAGE)
      << "U+0151 has no code of its own in code page 936";
  EXPECT_EQ(LuWideToAnsi(L"游戏", ansi, sizeof ansi, &error), LU_OK);
  EXPECT_EQ(std::string(ansi), "游戏");
}

TEST_F(KitGame, PrunesFinishedJobsAndKeepsTheNewest) {
  std::vector<std::string> jobs;
  for (int i = 0; i < 3; ++i) {
    login_update::JobOptions options;
    options.Target = Target;
    options.NewExe = NewExePath;
    options.HelperExe = programs.Worker;
    jobs.push_back(login_update::Job(options).Directory());
    WriteFileBytes(jobs.back() + "\\result.txt",
                   "status=success\r\ntime=t\r\ntarget=" + Target + "\r\ndetail=d\r\n");
    ::Sleep(20);  // names carry the time to the millisecond
  }
  WriteFileBytes(jobs[1] + "\\notes.txt", "the user's");
  EXPECT_EQ(login_update::PruneJobs(Target, 1), 1u);
  EXPECT_FALSE(FileExists(jobs[0]));
  EXPECT_EQ(DirectoryListing(jobs[1]), std::vector<std::string>{"notes.txt"});
  EXPECT_TRUE(FileExists(jobs[2] + "\\job.ini"));
}

TEST(KitArguments, EveryFunctionRefusesNullWithAMessage) {
  LU_ERROR error{};
  LU_JOB* job = nullptr;
  EXPECT_EQ(LuPrepareJobA(nullptr, &job, &error), LU_E_ARGUMENT);
  EXPECT_STRNE(error.message, "");
  EXPECT_EQ(LuPrepareJobA(nullptr, nullptr, nullptr), LU_E_ARGUMENT);
  EXPECT_EQ(LuHandOver(nullptr, 0, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuCommit(nullptr, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuCommitAndExit(nullptr, 0, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuAbort(nullptr, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuReadResultA(nullptr, nullptr, nullptr, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuGetLastUpdateA(nullptr, nullptr, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuPruneJobsA(nullptr, 0, nullptr, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuAnsiToUtf8(nullptr, nullptr, 0, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuWideToAnsi(L"x", nullptr, 0, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuGetJobDirectoryA(nullptr, nullptr, 0, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuVerifyReleaseA(nullptr, &error), LU_E_ARGUMENT);
  EXPECT_EQ(LuVerifyReleaseW(nullptr, &error), LU_E_ARGUMENT);
  LuCloseJob(nullptr);
  LU_JOB_OPTIONS_A options{};
  EXPECT_EQ(LuPrepareJobA(&options, &job, &error), LU_E_ARGUMENT) << "size 0";
  char small[2] = {};
  EXPECT_EQ(LuAnsiToUtf8("更新", small, sizeof small, &error), LU_E_BUFFER);
}

// The payload program with version resources, from the 32-bit build's
// directory, which is the working directory of both builds' tests.
constexpr char kVersion1[] = "tests\\launcher\\wine\\trust_payload_1_0_0_0.exe";
constexpr char kVersion2[] = "tests\\launcher\\wine\\trust_payload_2_0_0_0.exe";

TEST(KitTrust, ChecksTheVersionsThroughBothStructuresAndTheCppFace) {
  LU_ERROR error{};
  LU_JOB_OPTIONS_A options{};
  options.size = sizeof options;
  options.target = kVersion1;
  options.new_exe = kVersion2;
  options.trust_flags = LU_TRUST_NEWER_VERSION;
  EXPECT_EQ(LuVerifyReleaseA(&options, &error), LU_OK) << error.message;
  options.target = kVersion2;
  options.new_exe = kVersion1;
  EXPECT_EQ(LuVerifyReleaseA(&options, &error), LU_E_UNTRUSTED);
  EXPECT_STREQ(error.message, "新版本 EXE 的版本 1.0.0.0 不高于正在运行的启动器的版本 2.0.0.0");
  options.trust_flags = 0x100;
  EXPECT_EQ(LuVerifyReleaseA(&options, &error), LU_E_ARGUMENT);
  EXPECT_STREQ(error.message, "参数无效：trust_flags 含有未知的标志");
  // A caller built before the trust fields: its structure asks for no check.
  options.size = (offsetof(LU_JOB_OPTIONS_A, trust_flags) + alignof(LU_JOB_OPTIONS_A) - 1) /
                 alignof(LU_JOB_OPTIONS_A) * alignof(LU_JOB_OPTIONS_A);
  EXPECT_EQ(LuVerifyReleaseA(&options, &error), LU_E_ARGUMENT);
  EXPECT_STREQ(error.message, "参数无效：没有要求任何检查（trust_flags、manifest）");

  LU_JOB_OPTIONS_W wide{};
  wide.size = sizeof wide;
  wide.target = L"tests\\launcher\\wine\\trust_payload_1_0_0_0.exe";
  wide.new_exe = L"tests\\launcher\\wine\\trust_payload_2_0_0_0.exe";
  wide.trust_flags = LU_TRUST_NEWER_VERSION;
  EXPECT_EQ(LuVerifyReleaseW(&wide, &error), LU_OK) << error.message;
  wide.trust_flags = LU_TRUST_SAME_PUBLISHER;
  EXPECT_EQ(LuVerifyReleaseW(&wide, &error), LU_E_UNTRUSTED);

  login_update::JobOptions face;
  face.Target = kVersion2;
  face.NewExe = kVersion2;
  face.TrustFlags = LU_TRUST_NEWER_VERSION;
  try {
    login_update::VerifyRelease(face);
    ADD_FAILURE() << "the same version passed";
  } catch (const login_update::Error& refused) {
    EXPECT_EQ(refused.Code(), LU_E_UNTRUSTED);
  }
}

}  // namespace
}  // namespace lu::e2e
