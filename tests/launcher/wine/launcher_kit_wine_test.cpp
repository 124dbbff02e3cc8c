// The launcher kit under Wine: a launcher built on the kit alone hands real
// updates over to the real helper, and the kit reads what became of them.
//   launcher_kit_wine_tests HELPER PAYLOAD
// HELPER is the built LoginUpdateWorker.exe, PAYLOAD the test payload program,
// both relative to the 32-bit build's directory.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstddef>
#include <functional>
#include <map>
#include <string>

#include "login_update/launcher.hpp"
#include "testlib/image_markers.h"
#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"
#include "testlib/win32/message_box.h"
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

std::wstring Wide(const std::string& ansi) {
  std::wstring wide(ansi.size(), L'\0');
  wide.resize(static_cast<std::size_t>(
      ::MultiByteToWideChar(CP_ACP, 0, ansi.data(), static_cast<int>(ansi.size()), wide.data(),
                            static_cast<int>(wide.size()))));
  return wide;
}

// Ends the process as a crash or a task manager would, and waits for its end.
bool Kill(DWORD processId) {
  const HANDLE process = ::OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, processId);
  if (process == nullptr)
    return false;
  const bool ended =
      ::TerminateProcess(process, 9) && ::WaitForSingleObject(process, 10000) == WAIT_OBJECT_0;
  ::CloseHandle(process);
  return ended;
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

// An interactive helper keeps its lock while its failure box is up; the
// restarted launcher learns of the failure meanwhile, not after the player
// has closed the box.
TEST_F(KitGame, TellsAFailedInteractiveUpdateWhileTheHelpersBoxIsUp) {
  UseNewExe(testlib::MarkerExit(1, 0));
  const auto report = RunLauncher("commit-and-exit", "--interactive");
  ASSERT_EQ(report.at("code"), "0") << (report.count("message") ? report.at("message") : "");
  const DWORD helper = std::stoul(report.at("helper"));
  const auto box = MessageBoxWindow::WaitFor(helper, kSettleMs);
  ASSERT_TRUE(box) << "the helper showed no failure box";

  LU_LAST_UPDATE last{};
  LU_ERROR error{};
  const DWORD asked = ::GetTickCount();
  ASSERT_EQ(LuWaitLastUpdateA(Target.c_str(), 20000, &last, &error), LU_OK) << error.message;
  EXPECT_LT(::GetTickCount() - asked, 5000u) << "waited for the box to be closed";
  EXPECT_EQ(last.state, LU_JOB_FAILED);
  EXPECT_EQ(last.helper_at_work, 1);
  EXPECT_EQ(last.target_exe, LU_TARGET_PREVIOUS_EXE);
  EXPECT_EQ(std::string(last.result.detail).rfind("新登录器提前退出，退出码：00000001", 0), 0u)
      << last.result.detail_utf8;
  LU_LAST_UPDATE_W wide{};
  ASSERT_EQ(LuWaitLastUpdateW(Wide(Target).c_str(), 20000, &wide, &error), LU_OK) << error.message;
  EXPECT_EQ(wide.state, LU_JOB_FAILED);
  EXPECT_EQ(wide.helper_at_work, 1);
  const LU_LAST_UPDATE cpp = login_update::WaitForLastUpdate(Target, 20000);
  EXPECT_EQ(cpp.helper_at_work, 1);
  EXPECT_TRUE(FileExists(Target + ".update.lock")) << "the box was gone before the answer";

  ASSERT_TRUE(box->PressOk(10000));
  const LU_LAST_UPDATE ended = Settled();
  EXPECT_EQ(ended.state, LU_JOB_FAILED);
  EXPECT_EQ(ended.helper_at_work, 0);
}

// Killed in the new exe's grace period: "starting" is the last status and
// the lock went with the helper.
TEST_F(KitGame, ReportsAKilledHelperAsInterruptedNotFailed) {
  const auto report = RunLauncher("commit-and-exit");
  ASSERT_EQ(report.at("code"), "0") << (report.count("message") ? report.at("message") : "");
  const std::string previous = report.at("job") + "\\previous.exe";
  for (DWORD waited = 0; waited < kSettleMs && !FileExists(previous); waited += 20)
    ::Sleep(20);
  ASSERT_TRUE(FileExists(previous)) << "the helper never replaced the exe";
  ::Sleep(500);
  ASSERT_TRUE(Kill(std::stoul(report.at("helper")))) << "the helper could not be ended";

  LU_LAST_UPDATE last{};
  LU_ERROR error{};
  ASSERT_EQ(LuWaitLastUpdateA(Target.c_str(), 10000, &last, &error), LU_OK) << error.message;
  const std::string status = last.result.status;
  ASSERT_TRUE(status == "starting" || status == "replacing") << "killed too late: " << status;
  EXPECT_EQ(last.state, LU_JOB_INTERRUPTED);
  EXPECT_EQ(last.helper_at_work, 0);
  LU_LAST_UPDATE_W wide{};
  ASSERT_EQ(LuGetLastUpdateW(Wide(Target).c_str(), &wide, &error), LU_OK) << error.message;
  EXPECT_EQ(wide.state, LU_JOB_INTERRUPTED);
  EXPECT_EQ(login_update::LastUpdate(Target).state, LU_JOB_INTERRUPTED);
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

// Both examples set interactive: the restarted launcher asks while the box is up.
TEST_F(GuideExamples, TellTheRestartedLauncherOfARollbackWhileTheBoxIsUp) {
  OldExe = ExampleImage("v1");
  WriteFileBytes(Target, OldExe);
  UseNewExe(testlib::MarkerExit(1, 0));
  const auto report = RunLauncher("commit-and-exit", "--interactive");
  const auto answers = Answers();
  EXPECT_EQ(answers.count("c") ? answers.at("c") : "none", std::to_string(LU_JOB_FAILED));
  EXPECT_EQ(answers.count("cpp") ? answers.at("cpp") : "none", "0");
  const auto box = MessageBoxWindow::ShownBy(std::stoul(report.at("helper")));
  ASSERT_TRUE(box) << "the box was closed before the examples answered";
  EXPECT_TRUE(box->PressOk(10000));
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
  ASSERT_TRUE(Kill(std::stoul(report.at("helper")))) << "the helper could not be ended";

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
  options.config_name = "cfg\\Config.ini";
  LU_JOB* job = nullptr;
  LU_ERROR error{};
  EXPECT_EQ(LuPrepareJobA(&options, &job, &error), LU_E_REFUSED);
  EXPECT_EQ(error.code, LU_E_REFUSED);
  EXPECT_EQ(std::string(error.message), "配置文件名必须是独立的本地文件名");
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
  EXPECT_EQ(std::string(error.message), "target：文本含有当前 ANSI 代码页无法表示的字符");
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

// A holder of the target's lock, as a helper at work holds it.
class TargetLock {
 public:
  explicit TargetLock(const std::string& target)
      : handle_(::CreateFileA((target + ".update.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0,
                              nullptr, OPEN_ALWAYS,
                              FILE_FLAG_DELETE_ON_CLOSE | FILE_ATTRIBUTE_HIDDEN, nullptr)) {}
  TargetLock(const TargetLock&) = delete;
  TargetLock& operator=(const TargetLock&) = delete;
  ~TargetLock() { ::CloseHandle(handle_); }

 private:
  HANDLE handle_;
};

struct CRefusal {
  const char* Name;
  std::function<int(LU_ERROR&)> Call;
  int Code;
  std::string Message;
};

// Each refusal names the argument, the limit or the state to fix, with the
// code the guide gives for it, and leaves nothing beside the target.
TEST_F(KitGame, EveryRefusalOfTheCInterfaceSaysWhatToFix) {
  const std::string notAnExe = Dir / "notes.exe";
  WriteFileBytes(notAnExe, "MZ" + std::string(510, '\0'));
  const std::string helper = programs.Worker;
  const auto options = [&](auto change) {
    return [=, this](LU_ERROR& error) {
      LU_JOB_OPTIONS_A given{};
      given.size = sizeof given;
      given.target = Target.c_str();
      given.new_exe = NewExePath.c_str();
      given.helper_exe = helper.c_str();
      change(given);
      LU_JOB* job = nullptr;
      const int code = LuPrepareJobA(&given, &job, &error);
      LuCloseJob(job);
      return code;
    };
  };
  const std::string mistyped = Dir / "lanucher.exe";
  const std::string missingDir = Dir / "missing";
  const std::string inMissingDir = missingDir + "\\launcher.exe";
  const std::string lock = Target + ".update.lock";
  const std::wstring outside = Wide(Target) + L"\x0E01";
  LU_LAST_UPDATE last{};
  LU_RESULT result{};
  int found = 0;
  const std::vector<CRefusal> cases = {
      {"NoOptions",
       [](LU_ERROR& e) {
         LU_JOB* job = nullptr;
         return LuPrepareJobA(nullptr, &job, &e);
       },
       LU_E_ARGUMENT, "参数无效：缺少 options"},
      {"SizeOfNothing", options([](LU_JOB_OPTIONS_A& o) { o.size = 0; }), LU_E_ARGUMENT,
       "参数无效：选项结构的 size 为 0，应为 sizeof(LU_JOB_OPTIONS_A) = " +
           std::to_string(sizeof(LU_JOB_OPTIONS_A))},
      {"InteractiveTwo", options([](LU_JOB_OPTIONS_A& o) { o.interactive = 2; }), LU_E_ARGUMENT,
       "参数无效：interactive 必须是 0 或 1，给出的是 2"},
      {"GraceTooShort", options([](LU_JOB_OPTIONS_A& o) { o.startup_grace_ms = 50; }),
       LU_E_ARGUMENT,
       "参数无效：StartupGrace（startup_grace_ms，--grace）须在 100 到 10000 毫秒之间，给出的是 "
       "50"},
      {"TimeoutTooShort", options([](LU_JOB_OPTIONS_A& o) { o.parent_timeout_ms = 99; }),
       LU_E_ARGUMENT,
       "参数无效：ParentTimeout（parent_timeout_ms，--parent-timeout）须在 100 到 120000 "
       "毫秒之间，给出的是 99"},
      {"MistypedTarget", options([&](LU_JOB_OPTIONS_A& o) { o.target = mistyped.c_str(); }),
       LU_E_ARGUMENT,
       "参数无效：目标 EXE 不存在：" + mistyped +
           "（首次安装须指明 first_install / --first-install）"},
      {"TargetInAMissingDirectory", options([&](LU_JOB_OPTIONS_A& o) {
         o.target = inMissingDir.c_str();
         o.first_install = 1;
       }),
       LU_E_ARGUMENT, "参数无效：目标 EXE 所在的目录不存在：" + missingDir},
      {"NewExeNotAnExe", options([&](LU_JOB_OPTIONS_A& o) { o.new_exe = notAnExe.c_str(); }),
       LU_E_REFUSED,
       "更新文件 DOS/PE 头无效：" + notAnExe + "（更新程序只接受 32 位 Windows EXE）"},
      // The kit would copy and start it: a launcher's exe is no helper.
      {"HelperIsNoHelper", options([&](LU_JOB_OPTIONS_A& o) { o.helper_exe = Target.c_str(); }),
       LU_E_ARGUMENT,
       "参数无效：更新程序 EXE 不是 LoginUpdateWorker.exe（其应用程序清单未标明 "
       "LoginUpdate.Worker）：" +
           Target},
      {"EmptyTarget", [&](LU_ERROR& e) { return LuGetLastUpdateA("", &last, &e); }, LU_E_ARGUMENT,
       "参数无效：target 为空字符串"},
      {"EmptyJobDirectory", [&](LU_ERROR& e) { return LuReadResultA("", &result, &found, &e); },
       LU_E_ARGUMENT, "参数无效：job_dir 为空字符串"},
      {"TargetOutsideTheCodePage",
       [&](LU_ERROR& e) { return LuPruneJobsW(outside.c_str(), 0, nullptr, &e); }, LU_E_CODE_PAGE,
       "target：文本含有当前 ANSI 代码页无法表示的字符"},
      {"CommitBeforeHandOver",
       [&](LU_ERROR& e) {
         LU_JOB* job = nullptr;
         LU_JOB_OPTIONS_A raw{};
         raw.size = sizeof raw;
         raw.target = Target.c_str();
         raw.new_exe = NewExePath.c_str();
         raw.helper_exe = helper.c_str();
         if (LuPrepareJobA(&raw, &job, &e) != LU_OK)
           return -1;
         const int code = LuCommit(job, &e);
         LuCloseJob(job);
         return code;
       },
       LU_E_STATE, "尚未交接：先调用 LuHandOver"},
  };
  const std::vector<CRefusal> whileLocked = {
      {"HandOverWhileAHelperIsAtWork",
       [&](LU_ERROR& e) {
         LU_JOB_OPTIONS_A raw{};
         raw.size = sizeof raw;
         raw.target = Target.c_str();
         raw.new_exe = NewExePath.c_str();
         raw.helper_exe = helper.c_str();
         LU_JOB* job = nullptr;
         if (LuPrepareJobA(&raw, &job, &e) != LU_OK)
           return -1;
         const int code = LuHandOver(job, 30000, &e);
         LuCloseJob(job);
         return code;
       },
       LU_E_BUSY, "此启动器的另一个更新正在进行（更新锁被占用），未交接：" + lock},
      {"PruneWhileAHelperIsAtWork",
       [&](LU_ERROR& e) { return LuPruneJobsA(Target.c_str(), 0, nullptr, &e); }, LU_E_BUSY,
       "此启动器的另一个更新正在进行（更新锁存在），未清理任务目录：" + lock},
      {"WaitLongerThanTheTimeout",
       [&](LU_ERROR& e) { return LuWaitLastUpdateA(Target.c_str(), 200, &last, &e); }, LU_E_TIMEOUT,
       "等待更新程序结束超时（200 毫秒），更新锁仍在：" + lock},
  };
  const auto check = [&](const CRefusal& refusal) {
    SCOPED_TRACE(refusal.Name);
    LU_ERROR error{};
    EXPECT_EQ(refusal.Call(error), refusal.Code);
    EXPECT_EQ(error.code, refusal.Code);
    EXPECT_EQ(std::string(error.message), refusal.Message);
  };
  const std::vector<std::string> before = DirectoryListing(Dir.Path());
  for (const CRefusal& refusal : cases)
    check(refusal);
  {
    const TargetLock held(Target);
    for (const CRefusal& refusal : whileLocked)
      check(refusal);
  }
  // The jobs prepared for the commit before a hand-over and for the helper
  // kept out by the lock are the only additions.
  std::vector<std::string> after = DirectoryListing(Dir.Path());
  after.erase(
      std::remove_if(after.begin(), after.end(),
                     [](const std::string& n) { return n.rfind(".login-update-", 0) == 0; }),
      after.end());
  EXPECT_EQ(after, before);
}

// A launcher that keeps its paths in UTF-16 under a Chinese directory name.
TEST_F(KitGame, TheUtf16FormsAnswerAsTheAnsiOnes) {
  const std::string game = Dir / "游戏";
  ASSERT_TRUE(::CreateDirectoryA(game.c_str(), nullptr));
  Target = game + "\\launcher.exe";
  WriteFileBytes(Target, OldExe);
  const auto report = RunLauncher("commit-and-exit");
  ASSERT_EQ(report.at("code"), "0") << (report.count("message") ? report.at("message") : "");
  LU_LAST_UPDATE_W last{};
  LU_ERROR error{};
  ASSERT_EQ(LuWaitLastUpdateW(Wide(Target).c_str(), 30000, &last, &error), LU_OK) << error.message;
  EXPECT_EQ(last.state, LU_JOB_SUCCEEDED);
  EXPECT_EQ(last.target_exe, LU_TARGET_NEW_EXE);
  EXPECT_EQ(std::wstring(last.job_dir), Wide(report.at("job")));
  const LU_LAST_UPDATE ansi = login_update::LastUpdate(Target);
  EXPECT_EQ(std::wstring(last.result.detail), Wide(ansi.result.detail));
  EXPECT_EQ(std::wstring(last.result.target), Wide(Target));

  LU_RESULT_W result{};
  int found = 0;
  ASSERT_EQ(LuReadResultW(last.job_dir, &result, &found, &error), LU_OK) << error.message;
  EXPECT_EQ(found, 1);
  EXPECT_EQ(std::wstring(result.status), L"success");
  LU_LAST_UPDATE_W now{};
  ASSERT_EQ(LuGetLastUpdateW(Wide(Target).c_str(), &now, &error), LU_OK);
  EXPECT_EQ(std::wstring(now.job_dir), std::wstring(last.job_dir));
  DWORD removed = 9;
  EXPECT_EQ(LuPruneJobsW(Wide(Target).c_str(), 0, &removed, &error), LU_OK) << error.message;
  EXPECT_EQ(removed, 0u) << "the newest update is kept";

  LU_JOB_OPTIONS_W options{};
  const std::wstring target = Wide(Target);
  const std::wstring newExe = Wide(NewExePath);
  const std::wstring helper = Wide(programs.Worker);
  options.size = sizeof options;
  options.target = target.c_str();
  options.new_exe = newExe.c_str();
  options.helper_exe = helper.c_str();
  LU_JOB* job = nullptr;
  ASSERT_EQ(LuPrepareJobW(&options, &job, &error), LU_OK) << error.message;
  wchar_t wideDir[LU_PATH_SIZE] = {};
  char ansiDir[LU_PATH_SIZE] = {};
  EXPECT_EQ(LuGetJobDirectoryW(job, wideDir, LU_PATH_SIZE, &error), LU_OK);
  EXPECT_EQ(LuGetJobDirectoryA(job, ansiDir, sizeof ansiDir, &error), LU_OK);
  EXPECT_EQ(std::wstring(wideDir), Wide(ansiDir));
  EXPECT_EQ(std::wstring(wideDir).rfind(Wide(game), 0), 0u);
  LuCloseJob(job);
  wchar_t message[16] = {};
  EXPECT_EQ(LuAnsiToWide("更新", message, 16, &error), LU_OK);
  EXPECT_EQ(std::wstring(message), L"\x66F4\x65B0");
}

// The size of the options a launcher built against the header before
// first_install and the trust fields passes: up to interactive, padded.
constexpr DWORD kEarlierOptionsSize =
    (offsetof(LU_JOB_OPTIONS_A, first_install) + alignof(LU_JOB_OPTIONS_A) - 1) /
    alignof(LU_JOB_OPTIONS_A) * alignof(LU_JOB_OPTIONS_A);

// Built against the header before first_install, a launcher passes the
// smaller size: its options still work, without a first install.
TEST_F(KitGame, TakesTheOptionsOfTheEarlierSize) {
  LU_JOB_OPTIONS_A options{};
  options.size = kEarlierOptionsSize;
  options.target = Target.c_str();
  options.new_exe = NewExePath.c_str();
  options.helper_exe = programs.Worker.c_str();
  options.first_install = 7;  // beyond the size: never read
  LU_JOB* job = nullptr;
  LU_ERROR error{};
  EXPECT_EQ(LuPrepareJobA(&options, &job, &error), LU_OK) << error.message;
  LuCloseJob(job);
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
      {"LuVerifyReleaseA", [&](LU_ERROR* e) { return LuVerifyReleaseA(nullptr, e); }},
      {"LuVerifyReleaseW", [&](LU_ERROR* e) { return LuVerifyReleaseW(nullptr, e); }},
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
  options.size = kEarlierOptionsSize;
  EXPECT_EQ(LuVerifyReleaseA(&options, &error), LU_E_ARGUMENT);
  EXPECT_STREQ(error.message,
               "参数无效：没有要求任何检查（trust_flags、manifest；--manifest、--newer-only、"
               "--same-publisher）");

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
