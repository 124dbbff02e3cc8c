// Rules of login-update.exe that its help and the guide state, each on the
// fault that would break it.
#include <gtest/gtest.h>

#include "launcher/ansi_text.h"
#include "launcher/status/job_status.h"
#include "platform/sim/sim_windows.h"
#include "testlib/image_markers.h"
#include "testlib/json_check.h"
#include "testlib/sim/launcher_fixture.h"
#include "tool/console_output.h"
#include "tool/status_text.h"
#include "tool/tool.h"

namespace lu::tool {
namespace {

using testlib::LauncherFixture;
using testlib::LauncherSetup;

struct ToolRun {
  int Code = -1;
  TToolOutput Output;
};

std::vector<std::string> HandOverWords(const LauncherFixture& machine,
                                       const std::vector<std::string>& extra) {
  std::vector<std::string> words = {"hand-over",    "--target", machine.Target, "--payload",
                                    machine.NewExe, "--helper", machine.Helper};
  words.insert(words.end(), extra.begin(), extra.end());
  return words;
}

// The tool's machine: the launcher that runs it, and a helper that gets
// ready once started.
class ToolMachine {
 public:
  explicit ToolMachine(const LauncherSetup& setup = {}) : machine(setup) {
    launcher = machine.Sim.AddProcess(machine.Target, FileTime{1, 0});
    machine.Sim.SetParentProcessId(machine.Sim.GetCurrentProcessId(), launcher);
  }

  ToolRun Run(const std::vector<std::string>& words) {
    ToolRun run;
    run.Code = RunTool(machine.Ctx, words, run.Output);
    return run;
  }

  // Sets the job's "ready" 100 ms after the tool began to wait.
  void HelperGetsReady() {
    machine.Sim.At(machine.Sim.Now() + 100, [this] {
      const std::string dir = JobDir();
      if (!dir.empty())
        machine.Sim.SetNamedEvent(machine.EventName(dir, "ready"));
    });
  }

  std::string JobDir() const {
    for (const std::string& name : machine.GameDirNames()) {
      if (name.rfind(".login-update-", 0) == 0)
        return machine.GameDir + "\\" + name;
    }
    return {};
  }

  std::string JobSetting(const std::string& key) const {
    const std::string text = machine.Sim.FileContent(JobDir() + "\\job.ini").value_or("");
    const std::string start = "\r\n" + key + "=";
    const std::size_t at = text.find(start);
    if (at == std::string::npos)
      return "<none>";
    const std::size_t value = at + start.size();
    return text.substr(value, text.find("\r\n", value) - value);
  }

  LauncherFixture machine;
  Dword launcher = 0;
};

// --- hand-over: the job it writes ---------------------------------------------

struct JobFileCase {
  const char* Name;
  std::vector<std::string> Extra;
  std::string Interactive;
  enum class Parent { Launcher, Tool, Named } ParentIs;
};

class HandOverJob : public ::testing::TestWithParam<JobFileCase> {};

// By default the launcher is the tool's parent and the helper shows no
// message box; the options say otherwise.
TEST_P(HandOverJob, NamesTheLauncherAndTheMessageBoxAsTheOptionsSay) {
  ToolMachine tool;
  const Dword named = tool.machine.Sim.AddProcess("C:\\Game\\other.exe", FileTime{2, 0});
  std::vector<std::string> extra = GetParam().Extra;
  for (std::string& word : extra) {
    if (word == "<named>")
      word = std::to_string(named);
  }
  tool.HelperGetsReady();
  const ToolRun run = tool.Run(HandOverWords(tool.machine, extra));
  ASSERT_EQ(run.Code, kExitOk) << run.Output.Err;
  EXPECT_EQ(run.Output.Out, tool.JobDir() + "\r\n");
  EXPECT_EQ(tool.JobSetting("Interactive"), GetParam().Interactive);
  const Dword self = tool.machine.Sim.GetCurrentProcessId();
  const Dword expected = GetParam().ParentIs == JobFileCase::Parent::Launcher ? tool.launcher
                         : GetParam().ParentIs == JobFileCase::Parent::Tool   ? self
                                                                              : named;
  EXPECT_EQ(tool.JobSetting("ParentId"), std::to_string(expected));
}

INSTANTIATE_TEST_SUITE_P(
    Tool, HandOverJob,
    ::testing::Values(
        JobFileCase{"Defaults", {}, "0", JobFileCase::Parent::Launcher},
        JobFileCase{"Interactive", {"--interactive"}, "1", JobFileCase::Parent::Launcher},
        JobFileCase{"Self", {"--self"}, "0", JobFileCase::Parent::Tool},
        JobFileCase{"NamedParent", {"--parent", "<named>"}, "0", JobFileCase::Parent::Named}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- The reason for a failure -------------------------------------------------

TEST(ToolFailure, GoesToStderrOnOneLineWhenTheHelpersDetailHasSeveral) {
  ToolMachine tool({.HelperMarker = testlib::MarkerExit(1, 50)});
  tool.machine.Sim.At(40, [&] {
    tool.machine.Sim.AddFile(tool.JobDir() + "\\result.txt",
                             testlib::ResultText("failed", "第一行\r\n第二行\n第三行\r"));
  });
  const ToolRun run = tool.Run(HandOverWords(tool.machine, {}));
  EXPECT_EQ(run.Code, kExitFailed);
  EXPECT_EQ(run.Output.Out, "");
  EXPECT_EQ(run.Output.Err, "第一行  第二行 第三行 ");
}

TEST(ToolFailure, NamesTheReasonOfEachLineOfTheHelpersDetail) {
  ToolMachine tool({.HelperMarker = testlib::MarkerExit(1, 50)});
  tool.machine.Sim.At(40, [&] {
    tool.machine.Sim.AddFile(
        tool.JobDir() + "\\result.txt",
        testlib::ResultText("failed",
                            "替换后的登录器校验失败\r\n回滚原登录器（错误 5：拒绝访问）"));
  });
  const ToolRun run = tool.Run(HandOverWords(tool.machine, {}));
  EXPECT_EQ(run.Code, kExitFailed);
  EXPECT_EQ(run.Output.ErrReason,
            "43 installed-target-mismatch, 130: The exe in place is not the new one after the "
            "replacement; Could not roll the launcher back (error 5: 拒绝访问)");
  // Without a console the line is the ANSI bytes, the message's as they were.
  EXPECT_EQ(FailureLine(tool.machine.Ctx, run.Output.ErrMessage, run.Output.ErrReason),
            "login-update: " + run.Output.Err + " [reason " + run.Output.ErrReason + "]\r\n");
}

TEST(ToolFailure, OfTheCommandLineIsOneLineWhenAWordHoldsLineEnds) {
  ToolMachine tool;
  const ToolRun run = tool.Run({"status", tool.machine.Target, "--no\r\nsuch"});
  EXPECT_EQ(run.Code, kExitUsage);
  EXPECT_EQ(run.Output.Out, "");
  EXPECT_EQ(run.Output.Err, "命令行有误：未知选项：--no  such（见 login-update status --help）");
}

// --- Numbers -------------------------------------------------------------

struct NumberCase {
  const char* Name;
  std::string Value;
  bool Accepted;
};

class ToolNumber : public ::testing::TestWithParam<NumberCase> {};

// Every option that takes a number takes all of 0 to 4294967295, and
// nothing else.
TEST_P(ToolNumber, IsADecimalFrom0To4294967295) {
  for (const char* option : {"--keep", "--parent"}) {
    ToolMachine tool;
    const std::vector<std::string> words =
        std::string(option) == "--keep"
            ? std::vector<std::string>{"prune", tool.machine.Target, "--keep", GetParam().Value}
            : HandOverWords(tool.machine, {"--parent", GetParam().Value});
    const ToolRun run = tool.Run(words);
    const std::string refusal = "命令行有误：选项 " + std::string(option) +
                                " 的值不是 0 到 4294967295 之间的十进制数：" + GetParam().Value;
    if (GetParam().Accepted) {
      EXPECT_NE(run.Code, kExitUsage) << option << ": " << run.Output.Err;
    } else {
      EXPECT_EQ(run.Code, kExitUsage) << option;
      EXPECT_EQ(run.Output.Err.rfind(refusal, 0), 0u) << option << ": " << run.Output.Err;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(
    Tool, ToolNumber,
    ::testing::Values(NumberCase{"Zero", "0", true}, NumberCase{"Largest", "4294967295", true},
                      NumberCase{"LargestWithLeadingZeros", "0004294967295", true},
                      NumberCase{"JustBelowATenth", "429496729", true},
                      NumberCase{"OneTooMany", "4294967296", false},
                      NumberCase{"TenTimesTooMany", "42949672950", false},
                      NumberCase{"Negative", "-1", false}, NumberCase{"Signed", "+1", false},
                      NumberCase{"Spaced", "1 ", false}, NumberCase{"Hexadecimal", "0x1", false}),
    [](const auto& info) { return std::string(info.param.Name); });

// --- status --json -----------------------------------------------------------

TEST(StatusJson, IsOneValidObjectWithEveryControlCharacterEscaped) {
  LauncherFixture machine;
  std::string detail = "第一行\r\n第二行\t\"引号\"\\";
  for (char c = 1; c < 0x20; ++c)
    detail += c;
  detail += '\x7f';
  const std::string job = machine.AddJob(".login-update-1", "failed", detail);
  launcher::TLastUpdate status = launcher::JobStatusOf(machine.Ctx, machine.Target, job);
  status.LaterUnchanged = {machine.GameDir + "\\.login-update-2\t"};
  const std::string json = StatusJson(machine.Ctx, machine.Target, status);
  testlib::TJsonReader reader(json);
  ASSERT_EQ(reader.Fault(), std::nullopt) << json;
  EXPECT_EQ(json.substr(json.size() - 3), "}\r\n");
  EXPECT_EQ(reader.Strings().at("state"), "failed");
  EXPECT_EQ(reader.Strings().at("job_dir"), job);
  EXPECT_NE(json.find("\\u000d\\u000a"), std::string::npos) << json;
  EXPECT_EQ(reader.Strings().at("result.detail"), launcher::AnsiToUtf8(machine.Ctx, detail));
}

}  // namespace
}  // namespace lu::tool
