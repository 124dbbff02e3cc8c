#include "tool/tool.h"

#include <gtest/gtest.h>

#include "launcher/reasons/reason_report.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/pe_image.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/launcher_fixture.h"
#include "testlib/sim/signing_key.h"

namespace lu::tool {
namespace {

using testlib::LauncherFixture;

constexpr char kJob[] = ".login-update-20261220000000000-00000001-00000000";

struct ToolRun {
  int Code = -1;
  TToolOutput Output;
};

ToolRun RunOn(LauncherFixture& machine, const std::vector<std::string>& arguments) {
  ToolRun run;
  run.Code = RunTool(machine.Ctx, arguments, run.Output);
  return run;
}

struct UsageCase {
  const char* Name;
  std::vector<std::string> Arguments;
  std::string Expected;
  int Code = kExitUsage;
  bool Locked = false;  // a helper is at work on the target
};

class RefusedCommandLine : public ::testing::TestWithParam<UsageCase> {};

// The same fault gives the same exit code in every subcommand: 2 for what
// the caller must change in the command line, 1 while another update runs.
TEST_P(RefusedCommandLine, ExitsWithTheFaultsCodeAndOneLineSayingWhatToFix) {
  LauncherFixture machine;
  machine.AddJob(kJob, "success");
  if (GetParam().Locked) {
    machine.Sim.CreateFileA(machine.Target + ".update.lock", win::GENERIC_READ | win::GENERIC_WRITE,
                            0, win::OPEN_ALWAYS, win::FILE_ATTRIBUTE_HIDDEN);
  }
  const auto before = machine.Sim.Files();
  const ToolRun run = RunOn(machine, GetParam().Arguments);
  EXPECT_EQ(run.Code, GetParam().Code);
  EXPECT_EQ(run.Output.Err, GetParam().Expected);
  EXPECT_EQ(run.Output.Out, "");
  EXPECT_EQ(machine.Sim.Files(), before);
  // Every refusal is a message of the table of reasons.
  EXPECT_GT(launcher::reasons::TReasonReport::Of(run.Output.ErrMessage).FirstReason(),
            launcher::reasons::kUnrecognised)
      << run.Output.ErrReason;
}

const std::vector<std::string> kHandOver = {"hand-over",
                                            "--target",
                                            "C:\\Game\\launcher.exe",
                                            "--payload",
                                            "C:\\Downloads\\launcher-v2.exe",
                                            "--helper",
                                            "C:\\Kit\\LoginUpdateWorker.exe"};

std::vector<std::string> HandOverWith(std::vector<std::string> extra) {
  std::vector<std::string> words = kHandOver;
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

const std::string kLongPath = "C:\\Game\\" + std::string(300, 'x') + ".exe";
const std::string kLock = "C:\\Game\\launcher.exe.update.lock";

INSTANTIATE_TEST_SUITE_P(
    Tool, RefusedCommandLine,
    ::testing::Values(
        UsageCase{"NoSubcommand", {}, "命令行有误：缺少子命令（见 login-update --help）"},
        UsageCase{"UnknownSubcommand",
                  {"update"},
                  "命令行有误：未知子命令：update（见 login-update --help）"},
        UsageCase{"UnknownOption", HandOverWith({"--force"}),
                  "命令行有误：未知选项：--force（见 login-update hand-over --help）"},
        UsageCase{"OptionWithoutValue", HandOverWith({"--grace"}),
                  "命令行有误：选项缺少值：--grace（见 login-update hand-over --help）"},
        UsageCase{"OptionTwice", HandOverWith({"--self", "--self"}),
                  "命令行有误：选项重复：--self（见 login-update hand-over --help）"},
        UsageCase{
            "ParentAndSelf", HandOverWith({"--self", "--parent", "12"}),
            "命令行有误：--parent 与 --self 只能给出一个（见 login-update hand-over --help）"},
        UsageCase{"NumberNotDecimal", HandOverWith({"--parent-timeout", "0x10"}),
                  "命令行有误：选项 --parent-timeout 的值不是 0 到 4294967295 之间的十进制数：0x10"
                  "（见 login-update hand-over --help）"},
        UsageCase{"NumberTooLarge", HandOverWith({"--grace", "4294967296"}),
                  "命令行有误：选项 --grace 的值不是 0 到 4294967295 之间的十进制数：4294967296"
                  "（见 login-update hand-over --help）"},
        UsageCase{"MissingHelper",
                  {"hand-over", "--target", "C:\\Game\\launcher.exe", "--payload", "C:\\x.exe"},
                  "命令行有误：缺少选项：--helper（见 login-update hand-over --help）"},
        UsageCase{"OperandOfHandOver", HandOverWith({"now"}),
                  "命令行有误：多余的参数：now（见 login-update hand-over --help）"},
        UsageCase{"StatusWithoutPath",
                  {"status", "--json"},
                  "命令行有误：缺少目标 EXE 或任务目录（见 login-update status --help）"},
        UsageCase{"WaitTooLong",
                  {"status", "C:\\Game\\launcher.exe", "--wait", "601"},
                  "命令行有误：选项 --wait 的值超过 600 秒：601（见 login-update status --help）"},
        UsageCase{"PruneWithoutKeep",
                  {"prune", "C:\\Game\\launcher.exe"},
                  "命令行有误：缺少选项：--keep（见 login-update prune --help）"},
        UsageCase{"VerifyWithoutACheck",
                  {"verify", "--target", "C:\\Game\\launcher.exe", "--payload", "C:\\x.exe"},
                  "参数无效：没有要求任何检查（trust_flags、manifest；--manifest、--newer-only、"
                  "--same-publisher）"},
        UsageCase{
            "ManifestWithoutItsSignature",
            HandOverWith({"--manifest", "C:\\r.txt", "--public-key", "C:\\k.pem", "--product",
                          "Game"}),
            "参数无效：给出了 manifest（--manifest），却没有 manifest_signature（--signature）"},
        UsageCase{
            "DowngradeWithoutManifest", HandOverWith({"--allow-downgrade"}),
            "参数无效：给出了 LU_TRUST_ALLOW_DOWNGRADE（--allow-downgrade），却没有要比较版本的"
            "检查（manifest（--manifest） 或 LU_TRUST_SAME_PUBLISHER（--same-publisher））"},
        UsageCase{"PinWithoutSamePublisher", HandOverWith({"--pin", std::string(64, 'a')}),
                  "参数无效：给出了 pinned_signers（--pin），却没有 LU_TRUST_SAME_PUBLISHER"
                  "（--same-publisher）"},
        UsageCase{"PinNotADigest",
                  HandOverWith({"--same-publisher", "--pin", std::string(64, 'a') + ",abc"}),
                  "命令行有误：--pin 的值应为逗号分隔的 64 位十六进制 SHA-256：abc（见 "
                  "login-update hand-over --help）"},
        UsageCase{"RecoverTwoTargets",
                  {"recover", "C:\\a.exe", "C:\\b.exe"},
                  "命令行有误：多余的参数：C:\\b.exe（见 login-update recover --help）"},
        // An empty argument ends the words, so the next option stood as the value.
        UsageCase{"EmptyTarget",
                  {"hand-over", "--target", "--payload", "C:\\x.exe", "--helper", "C:\\y.exe"},
                  "命令行有误：选项缺少值：--target（见 login-update hand-over --help）"},
        UsageCase{"GraceZero", HandOverWith({"--self", "--grace", "0"}),
                  "参数无效：StartupGrace（startup_grace_ms，--grace）须在 100 到 10000 毫秒之间，"
                  "给出的是 0"},
        UsageCase{"ParentTimeoutTooShort", HandOverWith({"--self", "--parent-timeout", "99"}),
                  "参数无效：ParentTimeout（parent_timeout_ms，--parent-timeout）须在 100 到 "
                  "120000 毫秒之间，给出的是 99"},
        UsageCase{
            "MistypedTarget",
            {"hand-over", "--target", "C:\\Game\\lanucher.exe", "--payload",
             "C:\\Downloads\\launcher-v2.exe", "--helper", "C:\\Kit\\LoginUpdateWorker.exe",
             "--self"},
            "参数无效：目标 EXE 不存在：C:\\Game\\lanucher.exe（首次安装须指明 first_install / "
            "--first-install）"},
        UsageCase{
            "LongPathInHandOver",
            {"hand-over", "--target", kLongPath, "--payload", "C:\\Downloads\\launcher-v2.exe",
             "--helper", "C:\\Kit\\LoginUpdateWorker.exe", "--self"},
            "参数无效：目标路径无法展开为完整路径（过长或不是路径）：" + kLongPath},
        UsageCase{"LongPathInStatus",
                  {"status", kLongPath},
                  "命令行有误：路径无法展开为完整路径：" + kLongPath +
                      "（见 login-update status --help）"},
        UsageCase{"LongPathInCheck",
                  {"check", kLongPath},
                  "命令行有误：路径无法展开为完整路径：" + kLongPath +
                      "（见 login-update check --help）"},
        UsageCase{"LongPathInPrune",
                  {"prune", kLongPath, "--keep", "1"},
                  "参数无效：目标路径无法展开为完整路径（过长或不是路径）：" + kLongPath},
        UsageCase{"LongPathInRecover",
                  {"recover", kLongPath},
                  "参数无效：目标路径无法展开为完整路径（过长或不是路径）：" + kLongPath},
        UsageCase{"CheckOfADirectoryThatIsNoJob",
                  {"check", "C:\\Game"},
                  "不是更新任务目录（没有 job.ini）：C:\\Game"},
        UsageCase{"PruneWhileAHelperIsAtWork",
                  {"prune", "C:\\Game\\launcher.exe", "--keep", "0"},
                  "此启动器的另一个更新正在进行（更新锁存在），未清理任务目录：" + kLock,
                  kExitNo,
                  true},
        UsageCase{"RecoverWhileAHelperIsAtWork",
                  {"recover", "C:\\Game\\launcher.exe"},
                  "此启动器的另一个更新正在进行（更新锁被占用），未做任何改动：" + kLock,
                  kExitNo,
                  true},
        UsageCase{"CheckWhileAHelperIsAtWork",
                  {"check", std::string("C:\\Game\\") + kJob},
                  "此启动器的更新正在进行（更新锁存在），未检查任务：" + kLock,
                  kExitNo,
                  true}),
    [](const auto& info) { return std::string(info.param.Name); });

TEST(ToolHelp, EverySubcommandHasItsUsageAndTheExitCodes) {
  LauncherFixture machine;
  for (const char* command : {"hand-over", "verify", "status", "check", "prune", "recover"}) {
    const ToolRun run = RunOn(machine, {command, "--help"});
    EXPECT_EQ(run.Code, kExitOk) << command;
    EXPECT_EQ(run.Output.Out.rfind(std::string("用法：login-update ") + command, 0), 0u)
        << run.Output.Out;
    EXPECT_NE(run.Output.Out.find("  3  操作失败"), std::string::npos) << command;
  }
  const ToolRun tool = RunOn(machine, {"--help"});
  EXPECT_EQ(tool.Code, kExitOk);
  for (const char* command : {"hand-over", "verify", "status", "check", "prune", "recover"})
    EXPECT_NE(tool.Output.Out.find(std::string("  ") + command + " "), std::string::npos);
  const ToolRun version = RunOn(machine, {"--version"});
  EXPECT_EQ(version.Code, kExitOk);
  EXPECT_EQ(version.Output.Out.rfind("login-update ", 0), 0u);
}

TEST(ToolStatus, TellsTheNewestJobOfATargetAsText) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(
      kJob, "failed", "新登录器提前退出，退出码：0000001A\r\n回滚原登录器（错误 5：）");
  const ToolRun run = RunOn(machine, {"status", machine.Target});
  EXPECT_EQ(run.Code, kExitOk);
  EXPECT_FALSE(run.Output.OutIsUtf8);
  EXPECT_EQ(run.Output.Out,
            "目标：C:\\Game\\launcher.exe\r\n任务目录：" + job +
                "\r\n状态：失败\r\n目标 EXE：旧版本\r\n最后状态：failed\r\n"
                "时间：2026-12-20 09:05:07\r\n"
                "详情：新登录器提前退出，退出码：0000001A\r\n回滚原登录器（错误 5：）\r\n"
                "原因：44 new-launcher-exited, 130: The new launcher exited early with "
                "exit code 0x0000001A; Could not roll the launcher back (error 5: )\r\n");
}

TEST(ToolStatus, TellsANamedJobDirectoryAsOneJsonObjectInUtf8) {
  LauncherFixture machine;
  const std::string older = machine.AddJob(".login-update-1", "success", "引号\"与\\反斜杠");
  machine.AddJob(kJob, "failed");
  const ToolRun run = RunOn(machine, {"status", older + "\\", "--json"});
  EXPECT_EQ(run.Code, kExitOk);
  EXPECT_TRUE(run.Output.OutIsUtf8);
  EXPECT_EQ(run.Output.Out,
            "{\"target\":\"C:\\\\Game\\\\launcher.exe\",\"state\":\"succeeded\","
            "\"job_dir\":\"C:\\\\Game\\\\.login-update-1\",\"target_exe\":\"previous\","
            "\"saved_previous_exe\":null,\"result\":{\"status\":\"success\","
            "\"time\":\"2026-12-20 09:05:07\",\"target\":\"C:\\\\Game\\\\launcher.exe\","
            "\"detail\":\"\xE5\xBC\x95\xE5\x8F\xB7\\\"\xE4\xB8\x8E\\\\\xE5\x8F\x8D\xE6\x96\x9C"
            "\xE6\x9D\xA0\",\"reason\":1,\"reason_name\":\"unrecognised\","
            "\"reason_text\":\"A message this kit does not know: \xE5\xBC\x95\xE5\x8F\xB7\\\""
            "\xE4\xB8\x8E\\\\\xE5\x8F\x8D\xE6\x96\x9C\xE6\x9D\xA0\",\"further_reasons\":[]},"
            "\"later_unchanged\":[],\"helper_at_work\":false}\r\n");
}

// Asked of the target or of the job directory: the same wait.
TEST(ToolStatus, WaitsForTheHelperToLetGoOfTheLockWhenAsked) {
  for (const bool ofTheJob : {false, true}) {
    LauncherFixture machine;
    const std::string job = machine.AddJob(kJob, "starting");
    const std::string lock = machine.Target + ".update.lock";
    machine.Sim.AddFile(lock, "", 0x02);
    machine.Sim.At(machine.Sim.Now() + 2500, [&] {
      machine.Sim.AddFile(job + "\\result.txt", testlib::ResultText("success", "ok"));
      machine.Sim.RemovePath(lock);
    });
    const std::string asked = ofTheJob ? job : machine.Target;
    const ToolRun early = RunOn(machine, {"status", asked, "--wait", "2"});
    EXPECT_EQ(early.Code, kExitFailed) << asked;
    EXPECT_EQ(early.Output.Err, "等待更新程序结束超时（2000 毫秒），更新锁仍在：" + lock);
    const ToolRun run = RunOn(machine, {"status", asked, "--wait", "5"});
    EXPECT_EQ(run.Code, kExitOk) << run.Output.Err;
    EXPECT_NE(run.Output.Out.find("状态：成功\r\n"), std::string::npos) << run.Output.Out;
  }
}

// The helper's failure box holds the lock; the outcome is known already.
TEST(ToolStatus, TellsTheFinalStatusWhileAHelperIsStillAtWork) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(kJob, "failed", "新登录器提前退出");
  machine.Sim.AddFile(machine.Target + ".update.lock", "", 0x02);
  const ToolRun running = RunOn(machine, {"status", machine.Target});
  EXPECT_NE(running.Output.Out.find("状态：进行中"), std::string::npos) << running.Output.Out;
  const ToolRun text = RunOn(machine, {"status", machine.Target, "--wait", "5"});
  EXPECT_EQ(text.Code, kExitOk) << text.Output.Err;
  EXPECT_NE(text.Output.Out.find("状态：失败\r\n"), std::string::npos) << text.Output.Out;
  EXPECT_NE(text.Output.Out.find("更新程序仍在运行（更新锁存在），结果已确定\r\n"),
            std::string::npos)
      << text.Output.Out;
  const ToolRun json = RunOn(machine, {"status", job, "--wait", "5", "--json"});
  EXPECT_EQ(json.Code, kExitOk) << json.Output.Err;
  EXPECT_NE(json.Output.Out.find("\"state\":\"failed\""), std::string::npos) << json.Output.Out;
  EXPECT_NE(json.Output.Out.find(",\"helper_at_work\":true}"), std::string::npos)
      << json.Output.Out;
}

TEST(ToolStatus, RefusesADirectoryThatIsNoJob) {
  LauncherFixture machine;
  const ToolRun run = RunOn(machine, {"status", machine.GameDir});
  EXPECT_EQ(run.Code, kExitUsage);
  EXPECT_EQ(run.Output.Err, "不是更新任务目录（没有可读的 job.ini）：C:\\Game");
}

TEST(ToolCheck, ExitCodeSaysWhetherTheJobPassesTheHelpersRules) {
  LauncherFixture machine;
  const launcher::TPreparedJob prepared = machine.Prepare();
  const ToolRun passes = RunOn(machine, {"check", prepared.Job.JobDir});
  EXPECT_EQ(passes.Code, kExitOk);
  EXPECT_EQ(passes.Output.Out, "任务通过更新程序的检查：" + prepared.Job.JobDir + "\r\n");
  machine.Sim.AddFile(machine.Target, "MZ changed meanwhile");
  const ToolRun fails = RunOn(machine, {"check", prepared.Job.JobDir});
  EXPECT_EQ(fails.Code, kExitNo);
  EXPECT_EQ(fails.Output.Out, "更新文件在交接前发生变化\r\n");
  machine.Sim.AddFile(prepared.Job.JobDir + "\\result.txt", testlib::ResultText("success", ""));
  const ToolRun handedOver = RunOn(machine, {"check", prepared.Job.JobDir});
  EXPECT_EQ(handedOver.Code, kExitNo);
  EXPECT_EQ(handedOver.Output.Out,
            "任务已交给更新程序（最后状态：success），只能检查尚未交接的任务：" +
                prepared.Job.JobDir + "\r\n");
}

TEST(ToolPrune, PrintsWhatItRemoved) {
  LauncherFixture machine;
  const std::string oldest = machine.AddJob(".login-update-1", "success");
  const std::string middle = machine.AddJob(".login-update-2", "failed");
  machine.Sim.AddFile(middle + "\\notes.txt", "the player's");
  machine.AddJob(".login-update-3", "success");
  const ToolRun run = RunOn(machine, {"prune", machine.Target, "--keep", "1"});
  EXPECT_EQ(run.Code, kExitOk);
  EXPECT_EQ(run.Output.Out, "已删除：" + oldest + "\r\n已保留（含有其他文件）：" + middle +
                                "\r\n共删除 1 个任务目录\r\n");
}

TEST(ToolRecover, ReportsWhatItDidOrWhyItDidNothing) {
  LauncherFixture machine;
  const std::string job = machine.AddJob(kJob, "replacing");
  const ToolRun refused = RunOn(machine, {"recover", machine.Target});
  EXPECT_EQ(refused.Code, kExitNo);
  EXPECT_EQ(refused.Output.Out,
            "目标 EXE 存在，无需恢复：" + machine.Target + "，未做任何改动\r\n");
  machine.Sim.RemovePath(machine.Target);
  const ToolRun done = RunOn(machine, {"recover", machine.Target});
  EXPECT_EQ(done.Code, kExitOk);
  EXPECT_EQ(done.Output.Out, "已将 " + job + "\\previous.exe 放回 " + machine.Target +
                                 "，SHA-256 " + testlib::Sha256Hex(machine.OldImage) +
                                 " 已校验\r\n");
  EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.OldImage);
}

class ShellAsParent : public ::testing::TestWithParam<const char*> {};

// system(), popen and "cmd /c" put a shell between the launcher and the
// tool; the shell ends with the tool, long before the launcher does.
TEST_P(ShellAsParent, IsRefusedAsTheLauncherWithWhatToPassInstead) {
  LauncherFixture machine;
  const Dword shell = machine.Sim.AddProcess(std::string("C:\\Windows\\") + GetParam(), {});
  machine.Sim.SetParentProcessId(machine.Sim.GetCurrentProcessId(), shell);
  const auto before = machine.Sim.Files();
  const ToolRun run = RunOn(machine, kHandOver);
  EXPECT_EQ(run.Code, kExitUsage);
  EXPECT_EQ(run.Output.Err, "命令行有误：本工具的父进程 " + std::to_string(shell) + "（" +
                                GetParam() +
                                "）是命令解释器，不是启动器；请用 --parent PID 指明启动器进程，"
                                "或用 --self 让本工具自身作为启动器（见 login-update hand-over "
                                "--help）");
  EXPECT_EQ(machine.Sim.Files(), before);
}

INSTANTIATE_TEST_SUITE_P(Tool, ShellAsParent,
                         ::testing::Values("cmd.exe", "CMD.EXE", "powershell.exe", "pwsh.exe",
                                           "bash.exe"),
                         [](const auto& info) {
                           std::string name = info.param;
                           name.erase(name.find('.'));
                           return name + std::to_string(info.index);
                         });

TEST(ToolHandOver, RefusesAnEndedLauncherBeforePreparingAnything) {
  LauncherFixture machine;
  const Dword ended = machine.Sim.AddProcess("C:\\Game\\launcher.exe", {});
  machine.Sim.EndProcess(ended, 0);
  const auto before = machine.Sim.Files();
  const ToolRun run = RunOn(machine, HandOverWith({"--parent", std::to_string(ended)}));
  EXPECT_EQ(run.Code, kExitFailed);
  EXPECT_EQ(run.Output.Err, "启动器进程 " + std::to_string(ended) + " 不存在或已退出，未准备更新");
  EXPECT_EQ(machine.Sim.Files(), before);
}

// The helper gives up at once when another holds the target's lock.
TEST(ToolHandOver, AHelperKeptOutByTheLockExitsOneSayingAnotherUpdateRuns) {
  LauncherFixture machine({.HelperMarker = "<<sim:exit 1 0>>"});
  machine.Sim.CreateFileA(kLock, win::GENERIC_READ | win::GENERIC_WRITE, 0, win::OPEN_ALWAYS,
                          win::FILE_ATTRIBUTE_HIDDEN);
  const ToolRun run = RunOn(machine, HandOverWith({"--self"}));
  EXPECT_EQ(run.Code, kExitNo);
  EXPECT_EQ(run.Output.Err, "此启动器的另一个更新正在进行（更新锁被占用），未交接：" + kLock);
  for (const sim::CallRecord& call : machine.Sim.CallLog())
    EXPECT_NE(call.Operation, sim::Op::SetEvent);
}

TEST(ToolHandOver, AHelperThatEndsBeforeReadyFailsTheToolAndNothingIsCommitted) {
  LauncherFixture machine({.HelperMarker = "<<sim:exit 1 0>>"});
  const ToolRun run = RunOn(machine, HandOverWith({"--self"}));
  EXPECT_EQ(run.Code, kExitFailed);
  EXPECT_EQ(run.Output.Err, "更新程序未就绪即退出，退出码：00000001");
  EXPECT_EQ(run.Output.Out, "");
  for (const sim::CallRecord& call : machine.Sim.CallLog())
    EXPECT_NE(call.Operation, sim::Op::SetEvent);
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

std::string Versioned(const std::string& what, const std::string& version) {
  return testlib::PayloadImage("<<sim:stay>> " + what + " <<sim:version " + version + ">>");
}

// The running launcher 1.0.0.0 and a download of `version`.
void Versions(LauncherFixture& machine, const std::string& version) {
  machine.Sim.AddFile(machine.Target, machine.OldImage = Versioned("old", "1.0.0.0"));
  machine.Sim.AddFile(machine.NewExe, machine.NewImage = Versioned("new", version));
}

std::vector<std::string> VerifyWith(const LauncherFixture& machine,
                                    std::vector<std::string> extra) {
  std::vector<std::string> words = {"verify", "--target", machine.Target, "--payload",
                                    machine.NewExe};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

TEST(ToolVerify, AnswersYesOrNoAndTouchesNothing) {
  LauncherFixture machine;
  Versions(machine, "2.0.0.0");
  const auto before = machine.Sim.Files();
  const ToolRun newer = RunOn(machine, VerifyWith(machine, {"--newer-only"}));
  EXPECT_EQ(newer.Code, kExitOk);
  EXPECT_EQ(newer.Output.Out, "新版本 EXE 通过了要求的全部检查：" + machine.NewExe + "\r\n");
  const ToolRun unsigned_ = RunOn(machine, VerifyWith(machine, {"--same-publisher"}));
  EXPECT_EQ(unsigned_.Code, kExitNo);
  EXPECT_EQ(unsigned_.Output.Out.rfind("正在运行的启动器 C:\\Game\\launcher.exe 没有", 0), 0u)
      << unsigned_.Output.Out;
  EXPECT_EQ(unsigned_.Output.Err, "");
  EXPECT_EQ(machine.Sim.Files(), before);
  EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
}

TEST(ToolVerify, ChecksASignedManifestWithTheKeyFile) {
  LauncherFixture machine;
  Versions(machine, "2.0.0.0");
  const testlib::TestSigningKey publisher;
  const std::string manifest =
      "format=login-update-release-2\nproduct=Game\nversion=2.0.0.0\nsize=" +
      std::to_string(machine.NewImage.size()) + "\nsha256=" + testlib::Sha256Hex(machine.NewImage) +
      "\nissued=2026-12-19T00:00:00Z\nexpires=2027-01-01T00:00:00Z\n";
  machine.Sim.AddFile("C:\\Downloads\\release.txt", manifest);
  machine.Sim.AddFile("C:\\Downloads\\release.sig", publisher.Sign(manifest));
  machine.Sim.AddFile("C:\\Game\\publisher.pem", publisher.PublicPem());
  const std::vector<std::string> options = {
      "--manifest",   "C:\\Downloads\\release.txt", "--signature", "C:\\Downloads\\release.sig",
      "--public-key", "C:\\Game\\publisher.pem",    "--product"};
  std::vector<std::string> game = options;
  game.push_back("Game");
  EXPECT_EQ(RunOn(machine, VerifyWith(machine, game)).Code, kExitOk);
  std::vector<std::string> other = options;
  other.push_back("Other");
  const ToolRun refused = RunOn(machine, VerifyWith(machine, other));
  EXPECT_EQ(refused.Code, kExitNo);
  EXPECT_EQ(refused.Output.Out.rfind("发布清单的产品名与启动器的不符", 0), 0u);
}

TEST(ToolHandOver, RefusesAnOlderExeBeforePreparingAnything) {
  LauncherFixture machine;
  Versions(machine, "0.9.0.0");
  const auto before = machine.Sim.Files();
  const ToolRun run = RunOn(machine, HandOverWith({"--self", "--newer-only"}));
  EXPECT_EQ(run.Code, kExitFailed);
  EXPECT_EQ(run.Output.Err, "新版本 EXE 的版本 0.9.0.0 不高于正在运行的启动器的版本 1.0.0.0");
  EXPECT_EQ(machine.Sim.Files(), before);
}

}  // namespace
}  // namespace lu::tool
