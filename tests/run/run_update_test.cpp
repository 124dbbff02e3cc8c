#include "run/run_update.h"

#include <gtest/gtest.h>

#include <functional>
#include <new>
#include <optional>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "failure/check_os.h"
#include "platform/scoped_handle.h"
#include "platform/sim/sim_windows.h"
#include "platform/win_constants.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/update_fixture.h"

namespace lu {
namespace {

const std::string kJobDir = "C:\\Game\\.login-update-1";
const std::string kWorker = kJobDir + "\\LoginUpdateWorker.exe";
const std::string kResultTxt = kJobDir + "\\result.txt";
const std::string kResultTmp = kJobDir + "\\result.tmp";

// A machine on which the worker was started from its job directory, as the
// launcher starts it.
class RunFrame : public testing::Test {
 protected:
  RunFrame() {
    sim.AddDirectory(kJobDir);
    sim.SetModuleFileName(kWorker);
    sim.SetCommandLine("\"" + kWorker + "\" /run-update");
  }

  sim::SimWindows sim;
  Context ctx{sim, DbcsState::Gbk(), ":"};
};

struct RefusedLine {
  const char* name;
  std::string line;
};
void PrintTo(const RefusedLine& c, std::ostream* os) {
  *os << c.name;
}

class RefusedCommandLine : public RunFrame, public testing::WithParamInterface<RefusedLine> {};

TEST_P(RefusedCommandLine, EndsWithExitCodeOneAndLeavesNoTrace) {
  testlib::WriteJob(sim);
  const auto before = sim.Files();
  sim.SetCommandLine(GetParam().line);
  EXPECT_EQ(RunUpdate(ctx), 1);
  EXPECT_EQ(sim.Files(), before);
  EXPECT_TRUE(sim.MessageBoxes().empty());
}

INSTANTIATE_TEST_SUITE_P(
    Lines, RefusedCommandLine,
    testing::Values(RefusedLine{"NoArgument", "\"" + kWorker + "\""},
                    RefusedLine{"TwoArguments", "\"" + kWorker + "\" /run-update x"},
                    RefusedLine{"UpperCase", "\"" + kWorker + "\" /RUN-UPDATE"},
                    RefusedLine{"OnlyTheArgument", "/run-update"},
                    RefusedLine{"UnquotedNameWithBlanks", "C:\\Game Files\\w.exe /run-update"}),
    [](const auto& info) { return std::string(info.param.name); });

struct ModulePathCase {
  const char* name;
  std::string path;
  bool callFails;
  bool recordsFailure;  // the job directory was found, so "failed" is written
};
void PrintTo(const ModulePathCase& c, std::ostream* os) {
  *os << c.name;
}

// The worker's own path with a file name that makes it `length` bytes long.
std::string WorkerPathOfLength(std::size_t length) {
  const std::string prefix = kJobDir + "\\";
  return prefix + std::string(length - prefix.size() - 4, 'w') + ".exe";
}

class ModulePath : public RunFrame, public testing::WithParamInterface<ModulePathCase> {};

TEST_P(ModulePath, GivesTheJobDirectoryOnlyWhenComplete) {
  sim.SetModuleFileName(GetParam().path);
  if (GetParam().callFails)
    sim.FailCall(sim::Op::GetModuleFileNameA, 1, win::ERROR_ACCESS_DENIED);
  EXPECT_EQ(RunUpdate(ctx), 1);
  if (GetParam().recordsFailure) {
    EXPECT_TRUE(sim.Exists(kResultTxt));
  } else {
    EXPECT_TRUE(sim.Files().empty()) << testing::PrintToString(sim.Files());
  }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, ModulePath,
    testing::Values(ModulePathCase{"JustFits", WorkerPathOfLength(259), false, true},
                    ModulePathCase{"FillsTheBuffer", WorkerPathOfLength(260), false, false},
                    ModulePathCase{"Longer", WorkerPathOfLength(300), false, false},
                    ModulePathCase{"CallFails", kWorker, true, false}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(RunFrame, RecordsAJobThatDoesNotLoadInItsDirectory) {
  EXPECT_EQ(RunUpdate(ctx), 1);
  EXPECT_EQ(sim.FileContent(kResultTxt),
            "status=failed\r\n"
            "time=2026-12-20 09:05:07\r\n"
            "target=\r\n"
            "detail=更新任务版本无效\r\n");
  EXPECT_TRUE(sim.MessageBoxes().empty());
}

TEST_F(RunFrame, RecordsAConversionFailureWithTheTargetAlreadyRead) {
  testlib::JobSetup setup;
  setup.Keys["ParentId"] = "abc";
  const testlib::WrittenJob job = testlib::WriteJob(sim, setup);
  EXPECT_EQ(RunUpdate(ctx), 1);
  const std::string target = "target=" + job.Target + "\r\n";
  EXPECT_EQ(sim.FileContent(kResultTxt), "status=failed\r\ntime=2026-12-20 09:05:07\r\n" + target +
                                             "detail='abc' is not a valid integer value\r\n");
}

TEST_F(RunFrame, ShowsNoMessageBoxBeforeTheCommit) {
  testlib::WriteJob(sim);  // interactive, but its launcher process does not exist
  EXPECT_EQ(RunUpdate(ctx), 1);
  const std::optional<std::string> result = sim.FileContent(kResultTxt);
  ASSERT_TRUE(result.has_value());
  EXPECT_NE(result->find("\r\ndetail=打开旧登录器进程（错误 "), std::string::npos) << *result;
  EXPECT_TRUE(sim.MessageBoxes().empty());
}

TEST(StartUp, ReadsTheDoubleByteStateAndTheTimeSeparator) {
  sim::SimWindows sim;
  sim.SetTimeSeparator(".");
  const Context gbk = StartUp(sim);
  EXPECT_TRUE(gbk.Dbcs.IsLead(0x81));
  EXPECT_EQ(gbk.TimeSeparator, ".");
  sim.SetDbcsEnabled(false);
  sim.SetTimeSeparator(std::nullopt);
  const Context singleByte = StartUp(sim);
  EXPECT_FALSE(singleByte.Dbcs.IsLead(0x81));
  EXPECT_EQ(singleByte.TimeSeparator, ":");
}

TEST(ProcessEntry, SetsTheErrorModeBeforeAnythingElse) {
  sim::SimWindows sim;
  sim.SetCommandLine("w.exe");
  EXPECT_EQ(ProcessEntry(sim), 1);
  EXPECT_EQ(sim.ErrorMode(), 0x8003u);
  ASSERT_FALSE(sim.CallLog().empty());
  EXPECT_EQ(sim.CallLog().front().Operation, sim::Op::SetErrorMode);
}

// --- After the launcher's commit ------------------------------------------

const std::string kBoxCaption = "登录器更新";
constexpr unsigned kBoxStyle = 0x10010;  // MB_OK | MB_ICONERROR | MB_SETFOREGROUND

std::string BoxText(const std::string& message, const std::string& jobDir) {
  return "登录器更新未完成：\r\n" + message + "\r\n\r\n恢复文件与结果：" + jobDir;
}

// A launcher that commits and then never exits: the run fails after the
// commit when ParentTimeout has passed.
testlib::UpdateSetup LauncherThatStaysAfterCommit() {
  testlib::UpdateSetup setup;
  setup.ParentTimeout = 100;
  setup.Launcher.ExitAfter = std::nullopt;
  return setup;
}

class LauncherRun : public testing::Test {
 protected:
  LauncherRun() : update(LauncherThatStaysAfterCommit()) {
    update.Sim.SetModuleFileName(update.JobDir + "\\LoginUpdateWorker.exe");
    update.Sim.SetCommandLine("\"" + update.JobDir + "\\LoginUpdateWorker.exe\" /run-update");
  }

  void MakeNonInteractive() {
    update.Sim.AddFile(update.JobDir + "\\job.ini", update.JobIniText + "Interactive=0\r\n");
  }

  testlib::UpdateFixture update;
};

TEST_F(LauncherRun, ShowsTheFailureWhileTheLockIsHeldThenReleasesEverything) {
  bool lockWhileShown = false;
  update.Sim.OnMessageBox = [&](const sim::MessageBoxRecord&) {
    lockWhileShown = update.Sim.Exists(update.LockPath());
    return win::IDOK;
  };
  EXPECT_EQ(RunUpdate(update.Ctx), 1);

  const std::string message = "等待旧登录器退出超时，未修改旧文件";
  ASSERT_EQ(update.Sim.MessageBoxes().size(), 1u);
  const sim::MessageBoxRecord& box = update.Sim.MessageBoxes().front();
  EXPECT_EQ(box.Text, BoxText(message, update.JobDir));
  EXPECT_EQ(box.Caption, kBoxCaption);
  EXPECT_EQ(box.Type, kBoxStyle);
  EXPECT_TRUE(lockWhileShown);
  EXPECT_FALSE(update.Sim.Exists(update.LockPath()));
  EXPECT_EQ(update.Sim.OpenHandleCount(), 0u);
  const std::optional<testlib::ResultRecord> result = update.Result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Status, "failed");
  EXPECT_EQ(result->Detail, message);
}

TEST_F(LauncherRun, ReleasesTheLockFirstThenTheEventsAndTheLauncherProcess) {
  EXPECT_EQ(RunUpdate(update.Ctx), 1);
  std::vector<std::string> closed;  // what each close released, after the box
  bool afterBox = false;
  for (const sim::CallRecord& call : update.Sim.CallLog()) {
    if (call.Operation == sim::Op::MessageBoxA)
      afterBox = true;
    if (afterBox && call.Operation == sim::Op::CloseHandle)
      closed.push_back(call.Argument);
  }
  const std::vector<std::string> expected = {
      "file " + update.LockPath(),
      "event " + update.EventName("abort"),
      "event " + update.EventName("commit"),
      "event " + update.EventName("ready"),
      "process " + std::to_string(update.LauncherPid),
  };
  ASSERT_EQ(closed.size(), expected.size()) << testing::PrintToString(closed);
  for (std::size_t i = 0; i < expected.size(); ++i) {
    EXPECT_EQ(closed[i].substr(0, expected[i].size()), expected[i]) << "close " << i;
  }
}

TEST_F(LauncherRun, ShowsNoMessageBoxForANonInteractiveJob) {
  MakeNonInteractive();
  EXPECT_EQ(RunUpdate(update.Ctx), 1);
  EXPECT_TRUE(update.Sim.MessageBoxes().empty());
  const std::optional<testlib::ResultRecord> result = update.Result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Status, "failed");
  EXPECT_EQ(result->Detail, "等待旧登录器退出超时，未修改旧文件");
}

TEST_F(LauncherRun, ShowsTheFailureEvenWhenItCannotBeRecorded) {
  // From the commit on no report can be written: the "waiting" write fails,
  // and so does the "failed" one.
  const std::string temporary = update.JobDir + "\\result.tmp";
  update.Sim.OnEventSet(update.EventName("commit"), [&] { update.Sim.AddDirectory(temporary); });
  EXPECT_EQ(RunUpdate(update.Ctx), 1);
  const std::string message = "Cannot create file \"" + temporary + "\". " +
                              SystemErrorText(update.Sim, win::ERROR_ACCESS_DENIED);
  ASSERT_EQ(update.Sim.MessageBoxes().size(), 1u);
  EXPECT_EQ(update.Sim.MessageBoxes().front().Text, BoxText(message, update.JobDir));
  const std::optional<testlib::ResultRecord> result = update.Result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Status, "ready");
}

// The standard library's failures are failures of the run like any other.
TEST_F(LauncherRun, RecordsAStandardLibraryFailureAsAFailureOfTheRun) {
  const struct {
    const char* Name;
    std::function<void()> Raise;
    std::string Detail;
  } cases[] = {
      {"bad_alloc", [] { throw std::bad_alloc(); }, "Out of memory"},
      {"length_error", [] { throw std::length_error("basic_string::_M_create"); }, "Out of memory"},
      {"out_of_range", [] { throw std::out_of_range("vector::at"); }, "vector::at"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.Name);
    testlib::UpdateFixture run(LauncherThatStaysAfterCommit());
    run.Sim.SetModuleFileName(run.JobDir + "\\LoginUpdateWorker.exe");
    run.Sim.SetCommandLine("\"" + run.JobDir + "\\LoginUpdateWorker.exe\" /run-update");
    run.Sim.OnEventSet(run.EventName("commit"), c.Raise);
    EXPECT_EQ(RunUpdate(run.Ctx), 1);
    const std::optional<testlib::ResultRecord> result = run.Result();
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Status, "failed");
    EXPECT_EQ(result->Detail, c.Detail);
    EXPECT_EQ(run.Sim.OpenHandleCount(), 0u);
  }
}

// Another program holds "result.txt" open for reading without allowing its
// deletion.
void HoldReportOpen(testlib::UpdateFixture& update, std::optional<ScopedObject>& holder) {
  const Handle handle = update.Sim.CreateFileA(update.JobDir + "\\result.txt", win::GENERIC_READ,
                                               win::FILE_SHARE_READ | win::FILE_SHARE_WRITE,
                                               win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  ASSERT_NE(handle, kInvalidHandle);
  holder.emplace(ScopedFile(update.Sim, handle));
}

TEST_F(LauncherRun, FailsAfterTheCommitWhenTheReportCannotBeReplaced) {
  std::optional<ScopedObject> holder;
  update.Sim.OnEventSet(update.EventName("commit"), [&] { HoldReportOpen(update, holder); });
  EXPECT_EQ(RunUpdate(update.Ctx), 1);
  const std::string message =
      "保存更新结果（错误 5：" + SystemErrorText(update.Sim, win::ERROR_ACCESS_DENIED) + "）";
  ASSERT_EQ(update.Sim.MessageBoxes().size(), 1u);
  EXPECT_EQ(update.Sim.MessageBoxes().front().Text, BoxText(message, update.JobDir));
  const std::optional<testlib::ResultRecord> result = update.Result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Status, "ready");
  const std::optional<std::string> pending = update.Sim.FileContent(update.JobDir + "\\result.tmp");
  ASSERT_TRUE(pending.has_value());
  EXPECT_EQ(pending->substr(0, 15), "status=failed\r\n");
  EXPECT_NE(pending->find("\r\ndetail=" + message + "\r\n"), std::string::npos) << *pending;
}

class SuccessfulRun : public testing::Test {
 protected:
  SuccessfulRun() {
    update.Sim.SetModuleFileName(update.JobDir + "\\LoginUpdateWorker.exe");
    update.Sim.SetCommandLine("\"" + update.JobDir + "\\LoginUpdateWorker.exe\" /run-update");
  }

  testlib::UpdateFixture update;
};

TEST_F(SuccessfulRun, EndsWithExitCodeZeroAndNothingHeld) {
  EXPECT_EQ(RunUpdate(update.Ctx), 0);
  const std::optional<testlib::ResultRecord> result = update.Result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Status, "success");
  EXPECT_TRUE(update.Sim.MessageBoxes().empty());
  EXPECT_FALSE(update.Sim.Exists(update.LockPath()));
  EXPECT_EQ(update.Sim.OpenHandleCount(), 0u)
      << testing::PrintToString(update.Sim.OpenHandleDescriptions());
}

TEST_F(SuccessfulRun, KeepsExitCodeZeroWhenTheSuccessReportCannotBeWritten) {
  // During the new launcher's grace period, after "starting" was written.
  std::optional<ScopedObject> holder;
  update.Sim.OnEventSet(update.EventName("commit"), [&] {
    update.Sim.At(update.Sim.Now() + update.Setup.StartupGrace / 2,
                  [&] { HoldReportOpen(update, holder); });
  });
  EXPECT_EQ(RunUpdate(update.Ctx), 0);
  const std::optional<testlib::ResultRecord> result = update.Result();
  ASSERT_TRUE(result.has_value());
  EXPECT_EQ(result->Status, "starting");
  EXPECT_TRUE(update.Sim.MessageBoxes().empty());
}

}  // namespace
}  // namespace lu
