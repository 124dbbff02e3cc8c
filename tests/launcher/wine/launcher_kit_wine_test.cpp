// The launcher kit under Wine: a launcher built on the kit alone hands real
// updates over to the real helper, and the kit reads what became of them.
//   launcher_kit_wine_tests HELPER PAYLOAD
// HELPER is the built LoginUpdateWorker.exe, PAYLOAD the test payload program,
// both relative to the 32-bit build's directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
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
  EXPECT_EQ(last.state, LU_JOB_UNCHANGED);
  EXPECT_EQ(std::string(last.result.detail), "更新未提交或已取消，未修改旧文件");
  EXPECT_EQ(last.target_exe, LU_TARGET_PREVIOUS_EXE);
}

TEST_F(KitGame, SurfacesTheHelpersRefusalWithItsMessage) {
  const auto report = RunLauncher("commit-and-exit", "--change-target");
  EXPECT_EQ(report.at("code"), std::to_string(LU_E_HELPER_FAILED));
  EXPECT_EQ(report.at("message"), "更新文件在交接前发生变化");
  EXPECT_EQ(Settled().state, LU_JOB_UNCHANGED);
}

// The sequence that once made the good update look failed: the refused job
// is newer, and its own digests call the new exe the previous one.
TEST_F(KitGame, AGoodUpdateStaysTheAnswerAfterAHandOverRefusedByTheLock) {
  const auto good = RunLauncher("commit-and-exit");
  ASSERT_EQ(good.at("code"), "0") << (good.count("message") ? good.at("message") : "");
  ASSERT_EQ(Settled().state, LU_JOB_SUCCEEDED);
  WriteFileBytes(NewExePath, Image("v3", testlib::MarkerStay()));

  const auto refused = RunLauncher("commit-and-exit", "--hold-lock");
  EXPECT_EQ(refused.at("code"), std::to_string(LU_E_BUSY));
  EXPECT_EQ(refused.at("message"),
            "此启动器的另一个更新正在进行（更新锁被占用），未交接：" + Target + ".update.lock");
  LU_RESULT result{};
  int found = 0;
  LU_ERROR error{};
  ASSERT_EQ(LuReadResultA(refused.at("job").c_str(), &result, &found, &error), LU_OK);
  EXPECT_EQ(std::string(result.status), "failed") << "the helper was not refused by the lock";

  const LU_LAST_UPDATE last = login_update::LastUpdate(Target);
  EXPECT_EQ(last.state, LU_JOB_SUCCEEDED) << last.result.detail_utf8;
  EXPECT_EQ(std::string(last.job_dir), good.at("job"));
  EXPECT_EQ(last.target_exe, LU_TARGET_NEW_EXE);
  EXPECT_TRUE(ReadFileBytes(Target) == NewExe) << "the new exe is not in place";
}

// The guide's examples, run as the new launcher runs them: at its start,
// while the helper still watches it and holds the lock.
class GuideExamples : public KitGame {
 protected:
  static std::string ExampleImage(const std::string& version) {
    return ReadFileBytes(FullPath("example_launcher.exe")) + VersionTag(version);
  }

  // The answers the examples gave: the C one's state and the C++ one's verdict.
  std::map<std::string, std::string> Answers() {
    const std::string path = Dir / "example-report.txt";
    for (DWORD waited = 0; waited < kSettleMs && !FileExists(path); waited += 50)
      ::Sleep(50);
    return ReadReport(path);
  }
};

TEST_F(GuideExamples, TellTheNewLauncherOfAGoodUpdate) {
  NewExe = ExampleImage("v2");
  WriteFileBytes(NewExePath, NewExe);
  RunLauncher("commit-and-exit");
  const auto answers = Answers();
  EXPECT_EQ(answers.count("c") ? answers.at("c") : "none", std::to_string(LU_JOB_SUCCEEDED));
  EXPECT_EQ(answers.count("cpp") ? answers.at("cpp") : "none", "1");
  EXPECT_TRUE(ReadFileBytes(Target) == NewExe);
}

TEST_F(GuideExamples, TellTheRestartedLauncherOfARollback) {
  OldExe = ExampleImage("v1");
  WriteFileBytes(Target, OldExe);
  UseNewExe(testlib::MarkerExit(1, 0));
  RunLauncher("commit-and-exit");
  const auto answers = Answers();
  EXPECT_EQ(answers.count("c") ? answers.at("c") : "none", std::to_string(LU_JOB_FAILED));
  EXPECT_EQ(answers.count("cpp") ? answers.at("cpp") : "none", "0");
  EXPECT_TRUE(ReadFileBytes(Target) == OldExe) << "the previous exe is not back";
}

TEST_F(KitGame, ReportsNothingChangedAfterTheHelperWasKilledAtReady) {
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
  EXPECT_EQ(last.state, LU_JOB_UNCHANGED);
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
  }
  // Oldest first, as the kit orders them: by name, which may carry the same
  // millisecond for all three.
  std::sort(jobs.begin(), jobs.end());
  WriteFileBytes(jobs[1] + "\\notes.txt", "the user's");
  EXPECT_EQ(login_update::PruneJobs(Target, 1), 1u);
  EXPECT_FALSE(FileExists(jobs[0]));
  // Left as it is: nothing of it is removed when anything else is in it.
  EXPECT_EQ(DirectoryListing(jobs[1]),
            (std::vector<std::string>{"LoginUpdateWorker.exe", "job.ini", "notes.txt",
                                      "payload.exe", "result.txt"}));
  EXPECT_TRUE(FileExists(jobs[2] + "\\job.ini"));
}

TEST(KitArguments, EveryFunctionRefusesNullWithAMessage) {
  LU_JOB* job = nullptr;
  LU_RESULT result{};
  LU_LAST_UPDATE last{};
  char buffer[16] = {};
  int found = 0;
  DWORD count = 0;
  struct Call {
    const char* Name;
    std::function<int(LU_ERROR*)> Make;
  };
  const Call calls[] = {
      {"LuPrepareJobA", [&](LU_ERROR* e) { return LuPrepareJobA(nullptr, &job, e); }},
      {"LuPrepareJobW", [&](LU_ERROR* e) { return LuPrepareJobW(nullptr, &job, e); }},
      {"LuGetJobDirectoryA",
       [&](LU_ERROR* e) { return LuGetJobDirectoryA(nullptr, buffer, sizeof buffer, e); }},
      {"LuHandOver", [&](LU_ERROR* e) { return LuHandOver(nullptr, 0, e); }},
      {"LuGetHelperProcessId",
       [&](LU_ERROR* e) { return LuGetHelperProcessId(nullptr, &count, e); }},
      {"LuCommit", [&](LU_ERROR* e) { return LuCommit(nullptr, e); }},
      {"LuCommitAndExit", [&](LU_ERROR* e) { return LuCommitAndExit(nullptr, 0, e); }},
      {"LuAbort", [&](LU_ERROR* e) { return LuAbort(nullptr, e); }},
      {"LuReadResultA", [&](LU_ERROR* e) { return LuReadResultA(nullptr, &result, &found, e); }},
      {"LuReadResultA result",
       [&](LU_ERROR* e) { return LuReadResultA("C:\\", nullptr, &found, e); }},
      {"LuGetLastUpdateA", [&](LU_ERROR* e) { return LuGetLastUpdateA(nullptr, &last, e); }},
      {"LuGetLastUpdateA last",
       [&](LU_ERROR* e) { return LuGetLastUpdateA("C:\\x.exe", nullptr, e); }},
      {"LuWaitLastUpdateA", [&](LU_ERROR* e) { return LuWaitLastUpdateA(nullptr, 0, &last, e); }},
      {"LuPruneJobsA", [&](LU_ERROR* e) { return LuPruneJobsA(nullptr, 0, &count, e); }},
      {"LuAnsiToUtf8",
       [&](LU_ERROR* e) { return LuAnsiToUtf8(nullptr, buffer, sizeof buffer, e); }},
      {"LuAnsiToUtf8 buffer", [&](LU_ERROR* e) { return LuAnsiToUtf8("x", nullptr, 0, e); }},
      {"LuWideToAnsi",
       [&](LU_ERROR* e) { return LuWideToAnsi(nullptr, buffer, sizeof buffer, e); }},
      {"LuWideToAnsi buffer", [&](LU_ERROR* e) { return LuWideToAnsi(L"x", nullptr, 0, e); }},
  };
  for (const Call& call : calls) {
    // Each call gets its own error, so that no message is left from another.
    LU_ERROR error{};
    EXPECT_EQ(call.Make(&error), LU_E_ARGUMENT) << call.Name;
    EXPECT_EQ(error.code, LU_E_ARGUMENT) << call.Name;
    EXPECT_EQ(std::string(error.message).rfind("参数无效：", 0), 0u)
        << call.Name << ": " << error.message;
    EXPECT_EQ(call.Make(nullptr), LU_E_ARGUMENT) << call.Name << " without an error";
  }
  LU_ERROR error{};
  LuCloseJob(nullptr);
  LU_JOB_OPTIONS_A options{};
  EXPECT_EQ(LuPrepareJobA(&options, &job, &error), LU_E_ARGUMENT) << "size 0";
  char small[2] = {};
  EXPECT_EQ(LuAnsiToUtf8("更新", small, sizeof small, &error), LU_E_BUFFER);
}

}  // namespace
}  // namespace lu::e2e
