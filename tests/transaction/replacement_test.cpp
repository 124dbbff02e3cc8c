#include "transaction/replacement.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "failure/check_os.h"
#include "platform/win_constants.h"
#include "testlib/image_markers.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/update_fixture.h"

namespace lu {
namespace {

using testlib::CallOrdinal;
using testlib::MarkerExit;
using testlib::MarkerWrite;
using testlib::Sha256Hex;
using testlib::UpdateFixture;
using testlib::UpdateSetup;

// File name to a token naming its content (see Content below).
using Files = std::map<std::string, std::string>;

constexpr char kSuccessDetail[] = "新进程通过存活检查；旧文件和配置仍保留在此目录";
constexpr char kExitedWithOne[] = "新登录器提前退出，退出码：00000001";
constexpr Dword kDenied = win::ERROR_ACCESS_DENIED;
constexpr char kThirdProgram[] = "a third program";

void ReplacePayload(UpdateFixture& fx) {
  fx.Sim.RemovePath(fx.JobDir + "\\payload.exe");
  fx.Sim.AddFile(fx.JobDir + "\\payload.exe", kThirdProgram);
}

// A call to fail: the `Occurrence`-th call of `Operation` on `Argument` (with
// "{job}", "{dir}" and "{target}" standing for the job directory, the target
// directory and the target), found in a dry run of the same scenario; or,
// with no argument, simply the `Occurrence`-th call of the operation.
struct Fault {
  sim::Op Operation = sim::Op::GetLastError;
  std::string Argument;
  std::size_t Occurrence = 1;
  Dword Error = kDenied;
  bool Sticky = false;
};

struct Launch {
  bool Running;
  Dword ExitCode;
};
const Launch kStays{true, 0};
const Launch kExitsWithOne{false, 1};

struct ReplacementCase {
  std::string Name;
  UpdateSetup Setup;
  std::function<void(UpdateFixture&)> Before;
  std::vector<Fault> Faults;
  bool Returns = false;
  // The returned message; "{job}" and friends are expanded, and "@os(N):action"
  // at the start of a line stands for the operating-system failure message.
  std::vector<std::string> MessageLines;
  std::string Status = "failed";  // of "result.txt"; empty: there is none
  Files TargetAfter;
  Files JobAfter;
  std::vector<Launch> Started;

  ReplacementCase& With(std::function<void(UpdateSetup&)> change) {
    change(Setup);
    return *this;
  }
  ReplacementCase& Arrange(std::function<void(UpdateFixture&)> before) {
    Before = std::move(before);
    return *this;
  }
  ReplacementCase& Failing(Fault fault) {
    Faults.push_back(std::move(fault));
    return *this;
  }
  ReplacementCase& Succeeds(std::string status = "success") {
    Returns = true;
    Status = std::move(status);
    return *this;
  }
  ReplacementCase& NoResult() {
    Status.clear();
    return *this;
  }
  // The report that stays when the failed one finds no room.
  ReplacementCase& Keeps(std::string status) {
    Status = std::move(status);
    return *this;
  }
  ReplacementCase& Message(std::vector<std::string> lines) {
    MessageLines = std::move(lines);
    return *this;
  }
  ReplacementCase& Leaves(Files target, Files job) {
    TargetAfter = std::move(target);
    JobAfter = std::move(job);
    return *this;
  }
  ReplacementCase& Starts(std::vector<Launch> started) {
    Started = std::move(started);
    return *this;
  }
};

ReplacementCase Scenario(std::string name) {
  ReplacementCase scenario;
  scenario.Name = std::move(name);
  return scenario;
}

// What the disk holds when every change was undone, and after a success.
const Files kTargetAsBefore = {
    {"launcher.exe", "current"}, {"Config.ini", "config"}, {"LoginTemp.ini", "temp"}};
const Files kTargetUpdated = {{"launcher.exe", "payload"}, {"LoginTemp.ini", "tempEdited"}};
const Files kJobUpdated = {
    {"previous.exe", "current"}, {"config.bak", "config"}, {"tempini.bak", "temp"}};
const Files kJobRolledBack = {{"previous.exe", "current"},
                              {"failed.exe", "payload"},
                              {"config.bak", "config"},
                              {"tempini.bak", "temp"}};

void PrintTo(const ReplacementCase& c, std::ostream* os) {
  *os << c.Name;
}

// What the scenario tables share: their names expanded, their messages and
// their files.
class ReplacementChecks : public ::testing::Test {
 protected:
  static std::string Expand(const UpdateFixture& fx, std::string text) {
    const std::pair<std::string, std::string> names[] = {
        {"{job}", fx.JobDir}, {"{dir}", fx.TargetDir}, {"{target}", fx.Target}};
    for (const auto& [name, value] : names) {
      for (std::size_t at; (at = text.find(name)) != std::string::npos;)
        text.replace(at, name.size(), value);
    }
    return text;
  }

  static std::string Content(const UpdateFixture& fx, const std::string& token) {
    if (token == "current")
      return fx.CurrentImage;
    if (token == "payload")
      return fx.PayloadImage;
    if (token == "third")
      return kThirdProgram;
    if (token == "config")
      return *fx.Setup.Config;
    if (token == "temp")
      return *fx.Setup.TempSettings;
    if (token == "tempEdited")
      return "[Settings]\r\nRefreshDesktop=1\r\nKeep=1\r\n\r\n";
    if (token.rfind("written:", 0) == 0)
      return "written by " + token.substr(8);
    ADD_FAILURE() << "unknown content token " << token;
    return {};
  }

  static std::string ExpectedMessage(UpdateFixture& fx, const ReplacementCase& c) {
    std::string message;
    for (const std::string& line : c.MessageLines) {
      if (!message.empty())
        message += "\r\n";
      std::string text = Expand(fx, line);
      if (text.rfind("@os(", 0) == 0) {
        const std::size_t close = text.find("):");
        const Dword code = static_cast<Dword>(std::stoul(text.substr(4, close - 4)));
        text = OsFailureMessage(fx.Sim, text.substr(close + 2), code);
      }
      message += text;
    }
    return message;
  }

  static void InjectFaults(UpdateFixture& fx, const ReplacementCase& c) {
    std::vector<sim::CallRecord> dryLog;
    for (const Fault& fault : c.Faults) {
      std::size_t nth = fault.Occurrence;
      if (!fault.Argument.empty()) {
        if (dryLog.empty()) {
          UpdateFixture dry(c.Setup);
          if (c.Before)
            c.Before(dry);
          std::string ignored;
          PerformReplacement(dry.Ctx, dry.Job, ignored);
          dryLog = dry.Sim.CallLog();
        }
        nth = CallOrdinal(dryLog, fault.Operation, Expand(fx, fault.Argument), fault.Occurrence);
        ASSERT_NE(nth, 0u) << "the dry run makes no such call: " << fault.Operation << " "
                           << fault.Argument;
      }
      fx.Sim.FailCall(fault.Operation, nth, fault.Error, fault.Sticky);
    }
  }

  void ExpectFiles(const UpdateFixture& fx, const std::string& directory, const Files& expected,
                   bool isJobDir) {
    auto actual = fx.FilesIn(directory);
    std::map<std::string, std::string> want;
    for (const auto& [name, token] : expected) {
      if (token == "*" && actual.count(name)) {
        want[name] = actual[name];
      } else {
        want[name] = Content(fx, token);
      }
    }
    if (isJobDir)
      want["job.ini"] = fx.JobIniText;
    EXPECT_EQ(actual, want) << "in " << directory;
  }
};

class Replacement : public ReplacementChecks,
                    public ::testing::WithParamInterface<ReplacementCase> {};

TEST_P(Replacement, EndsWithItsOutcomeTheFilesAndTheLaunchersOfTheScenario) {
  const ReplacementCase& c = GetParam();
  UpdateFixture fx(c.Setup);
  if (c.Before)
    c.Before(fx);
  InjectFaults(fx, c);
  if (HasFatalFailure())
    return;

  std::string message = "left over";
  const bool returned = fx.Replace(message);

  EXPECT_EQ(returned, c.Returns);
  const std::string expected = ExpectedMessage(fx, c);
  EXPECT_EQ(message, expected);
  const auto result = fx.Result();
  if (c.Status.empty()) {
    EXPECT_FALSE(result.has_value());
  } else {
    ASSERT_TRUE(result.has_value());
    EXPECT_EQ(result->Status, c.Status);
    if (c.Status == "failed") {
      EXPECT_EQ(result->Detail, expected);
    }
    if (c.Status == "success") {
      EXPECT_EQ(result->Detail, kSuccessDetail);
    }
    EXPECT_EQ(result->Target, fx.Target);
  }
  ExpectFiles(fx, fx.TargetDir, c.TargetAfter, false);
  ExpectFiles(fx, fx.JobDir, c.JobAfter, true);

  const auto started = fx.Started();
  ASSERT_EQ(started.size(), c.Started.size());
  for (std::size_t i = 0; i < started.size(); ++i) {
    EXPECT_EQ(started[i].CommandLine, "\"" + fx.Target + "\" 1") << "start " << i;
    EXPECT_EQ(started[i].CurrentDirectory, fx.TargetDir) << "start " << i;
    EXPECT_EQ(started[i].Running, c.Started[i].Running) << "start " << i;
    if (!c.Started[i].Running) {
      EXPECT_EQ(started[i].ExitCode, c.Started[i].ExitCode);
    }
  }
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Scenarios, Replacement,
    ::testing::Values(
        Scenario("Succeeds").Succeeds().Leaves(kTargetUpdated, kJobUpdated).Starts({kStays}),
        Scenario("FirstInstallationSucceeds")
            .With([](UpdateSetup& s) { s.TargetExists = false; })
            .Succeeds()
            .Leaves(kTargetUpdated, {{"config.bak", "config"}, {"tempini.bak", "temp"}})
            .Starts({kStays}),
        Scenario("SuccessThatCannotBeRecordedStillCounts")
            .Failing({sim::Op::MoveFileExA, "{job}\\result.tmp", 3, win::ERROR_DISK_FULL})
            .Succeeds("starting")
            .Leaves(kTargetUpdated, {{"previous.exe", "current"},
                                     {"config.bak", "config"},
                                     {"tempini.bak", "temp"},
                                     {"result.tmp", "*"}})
            .Starts({kStays}),
        // Failures before the replacement: nothing to undo, nothing restarted.
        Scenario("TargetChangedAfterThePreparation")
            .Arrange([](UpdateFixture& fx) {
              fx.Sim.RemovePath(fx.Target);
              fx.Sim.AddFile(fx.Target, "a third program");
            })
            .Message({"目标登录器在准备后发生变化，请重新执行更新"})
            .Leaves(
                {{"launcher.exe", "third"}, {"Config.ini", "config"}, {"LoginTemp.ini", "temp"}},
                {{"payload.exe", "payload"}}),
        // The transaction's own checks, each against what the hand-off saw.
        Scenario("JobDirectoryBecameAReparsePointAfterTheHandOff")
            .Arrange([](UpdateFixture& fx) {
              fx.Sim.SetAttributes(
                  fx.TargetDir, win::FILE_ATTRIBUTE_DIRECTORY | win::FILE_ATTRIBUTE_REPARSE_POINT);
            })
            .Message({"更新目录不支持重解析点：{dir}"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"}}),
        Scenario("PayloadChangedAfterTheHandOff")
            .Arrange(ReplacePayload)
            .Message({"暂存更新文件校验失败"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "third"}}),
        Scenario("PayloadOfTheJobsDigestThatIsNoExe")
            .Arrange([](UpdateFixture& fx) {
              ReplacePayload(fx);
              fx.Job.PayloadHash = Sha256Hex(kThirdProgram);
            })
            .Message({"更新文件过短：{job}\\payload.exe"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "third"}}),
        // Changed while "replacing" waits for a brief reader of the result:
        // the replace installs it, and only the check after it can tell.
        Scenario("PayloadChangedJustBeforeTheReplaceIsFoundInstalled")
            .Arrange([](UpdateFixture& fx) { fx.Sim.At(10, [&fx] { ReplacePayload(fx); }); })
            .Failing({sim::Op::MoveFileExA, "{job}\\result.tmp", 1, kDenied})
            .Message({"替换后的登录器校验失败", "目标已被其他程序修改，旧版本保留于恢复目录"})
            .Leaves(
                {{"launcher.exe", "third"}, {"Config.ini", "config"}, {"LoginTemp.ini", "temp"}},
                {{"previous.exe", "current"}, {"tempini.bak", "temp"}}),
        Scenario("TargetThatAppearedBeforeTheFirstInstallationIsNotOverwritten")
            .With([](UpdateSetup& s) { s.TargetExists = false; })
            .Arrange([](UpdateFixture& fx) {
              fx.Sim.At(10, [&fx] { fx.Sim.AddFile(fx.Target, kThirdProgram); });
            })
            .Failing({sim::Op::MoveFileExA, "{job}\\result.tmp", 1, kDenied})
            .Message({"@os(183):安装登录器", "目标已被其他程序修改，未覆盖该文件"})
            .Leaves(
                {{"launcher.exe", "third"}, {"Config.ini", "config"}, {"LoginTemp.ini", "temp"}},
                {{"payload.exe", "payload"}, {"tempini.bak", "temp"}}),
        Scenario("ReplacingCannotBeRecorded")
            .Failing({sim::Op::MoveFileExA, "{job}\\result.tmp", 1, win::ERROR_DISK_FULL})
            .Message({"@os(112):保存更新结果"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"}, {"tempini.bak", "temp"}}),
        Scenario("FailureThatCannotBeRecordedIsStillReturned")
            .Failing({sim::Op::MoveFileExA, "", 1, kDenied, true})
            .Message({"@os(5):保存更新结果"})
            .NoResult()
            .Leaves(kTargetAsBefore,
                    {{"payload.exe", "payload"}, {"tempini.bak", "temp"}, {"result.tmp", "*"}}),
        Scenario("PayloadCannotBeFlushed")
            .Failing({sim::Op::FlushFileBuffers, "{job}\\payload.exe"})
            .Message({"@os(5):刷新更新文件"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"}, {"tempini.bak", "temp"}}),
        // The replace call itself fails.
        Scenario("ReplaceFailsBeforeRenamingAnything")
            .Failing({sim::Op::ReplaceFileA, "", 1, win::ERROR_UNABLE_TO_REMOVE_REPLACED, true})
            .Message({"@os(1175):替换登录器并保存旧版本"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"}, {"tempini.bak", "temp"}}),
        // A scanner has the launcher open for a moment: the replace waits for it.
        Scenario("ReplaceWaitsForABriefHolderOfTheTarget")
            .Arrange([](UpdateFixture& fx) {
              const Handle holder =
                  fx.Sim.CreateFileA(fx.Target, win::GENERIC_READ, win::FILE_SHARE_READ,
                                     win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
              ASSERT_NE(holder, kInvalidHandle);
              fx.Sim.At(300, [&sim = fx.Sim, holder] { sim.CloseHandle(holder); });
            })
            .Succeeds()
            .Leaves(kTargetUpdated, kJobUpdated)
            .Starts({kStays}),
        Scenario("ReplaceFailsAfterRenamingTheTargetToTheBackup")
            .Failing({sim::Op::ReplaceFileA, "", 1, win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2})
            .Message({"@os(1177):替换登录器并保存旧版本"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"},
                                      {"previous.exe", "current"},
                                      {"tempini.bak", "temp"}}),
        Scenario("FirstInstallationWaitsForABriefHolderOfThePayload")
            .With([](UpdateSetup& s) { s.TargetExists = false; })
            .Failing({sim::Op::MoveFileExA, "{job}\\payload.exe", 1, win::ERROR_SHARING_VIOLATION})
            .Succeeds()
            .Leaves(kTargetUpdated, {{"config.bak", "config"}, {"tempini.bak", "temp"}})
            .Starts({kStays}),
        // The replace stopped half way and no copy of the old exe can be made:
        // "previous.exe" itself fills the empty place.
        Scenario("HalfWayReplaceWithoutACopyIsFilledByThePreviousExe")
            .Failing({sim::Op::ReplaceFileA, "", 1, win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2})
            .Failing({sim::Op::CopyFileA, "", 2, kDenied, true})
            .Message({"@os(1177):替换登录器并保存旧版本"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"}, {"tempini.bak", "temp"}}),
        Scenario("HalfWayReplaceWithItsCopyHeldIsFilledByThePreviousExe")
            .Failing({sim::Op::ReplaceFileA, "", 1, win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2})
            .Failing({sim::Op::CopyFileA, "", 2, win::ERROR_SHARING_VIOLATION, true})
            .Message({"@os(1177):替换登录器并保存旧版本"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"}, {"tempini.bak", "temp"}}),
        Scenario("ReplaceFailsKeepingBothNames")
            .Failing({sim::Op::ReplaceFileA, "", 1, win::ERROR_UNABLE_TO_MOVE_REPLACEMENT})
            .Message({"@os(1176):替换登录器并保存旧版本"})
            .Leaves(kTargetAsBefore, {{"payload.exe", "payload"}, {"tempini.bak", "temp"}}),
        Scenario("InstalledExeCannotBeVerified")
            .Failing({sim::Op::GetFileAttributesA, "{target}", 2})
            .Message({"@os(5):读取文件状态：{target}"})
            .Leaves(kTargetAsBefore, {{"previous.exe", "current"},
                                      {"failed.exe", "payload"},
                                      {"tempini.bak", "temp"}}),
        // Failures after the installation: undone, and the previous launcher restarted.
        Scenario("ConfigCannotBeMovedAside")
            .Failing({sim::Op::MoveFileExA, "{dir}\\Config.ini", 1, win::ERROR_WRITE_FAULT})
            .Message({"@os(29):保存旧配置"})
            .Leaves(kTargetAsBefore, {{"previous.exe", "current"},
                                      {"failed.exe", "payload"},
                                      {"tempini.bak", "temp"}})
            .Starts({kStays}),
        Scenario("SettingsCannotBeCommitted")
            .Failing({sim::Op::MoveFileExA, "{job}\\tempini.new", 1, win::ERROR_DISK_FULL})
            .Message({"@os(112):提交临时配置"})
            .Leaves(kTargetAsBefore, {{"previous.exe", "current"},
                                      {"failed.exe", "payload"},
                                      {"config.bak", "config"},
                                      {"tempini.bak", "temp"},
                                      {"tempini.new", "tempEdited"}})
            .Starts({kStays}),
        // Too large to hold in memory: refused as unreadable, and undone.
        Scenario("SettingsTooLargeToLoadAreUndone")
            .Arrange([](UpdateFixture& fx) {
              fx.Sim.SetReportedSize(fx.TempSettingsPath, 0x80000000ull);
            })
            .Message({"Stream read error"})
            .Leaves(kTargetAsBefore, {{"previous.exe", "current"},
                                      {"failed.exe", "payload"},
                                      {"config.bak", "config"},
                                      {"tempini.bak", "temp"},
                                      {"tempini.new", "temp"}})
            .Starts({kStays}),
        Scenario("StartingCannotBeRecorded")
            .Failing({sim::Op::MoveFileExA, "{job}\\result.tmp", 2, win::ERROR_DISK_FULL})
            .Message({"@os(112):保存更新结果"})
            .Leaves(kTargetAsBefore, kJobRolledBack)
            .Starts({kStays}),
        Scenario("NewLauncherCannotBeCreated")
            .Failing({sim::Op::CreateProcessA, "", 1})
            .Arrange([](UpdateFixture& fx) { fx.Sim.SetSystemText(kDenied, "拒绝访问。"); })
            .Message({"启动失败（5）：拒绝访问。"})
            .Leaves(kTargetAsBefore, kJobRolledBack)
            .Starts({kStays}),
        Scenario("NewLauncherExitsEarly")
            .With([](UpdateSetup& s) { s.PayloadMarker = MarkerExit(1, 100); })
            .Message({kExitedWithOne})
            .Leaves(kTargetAsBefore, kJobRolledBack)
            .Starts({kExitsWithOne, kStays}),
        Scenario("NewLauncherExitsEarlyWithoutConfigName")
            .With([](UpdateSetup& s) {
              s.PayloadMarker = MarkerExit(1, 100);
              s.ConfigName.clear();
            })
            .Message({kExitedWithOne})
            .Leaves(
                {{"launcher.exe", "current"}, {"LoginTemp.ini", "temp"}},
                {{"previous.exe", "current"}, {"failed.exe", "payload"}, {"tempini.bak", "temp"}})
            .Starts({kExitsWithOne, kStays}),
        Scenario("RestartedLauncherExitsEarlyToo")
            .With([](UpdateSetup& s) {
              s.PayloadMarker = MarkerExit(1, 100);
              s.CurrentMarker = MarkerExit(3, 50);
            })
            .Message({kExitedWithOne, "旧版本重启失败：新登录器提前退出，退出码：00000003"})
            .Leaves(kTargetAsBefore, kJobRolledBack)
            .Starts({kExitsWithOne, {false, 3}}),
        Scenario("WaitOnTheRestartedLauncherFails")
            .With([](UpdateSetup& s) { s.PayloadMarker = MarkerExit(1, 100); })
            .Failing({sim::Op::WaitForSingleObject, "", 2, win::ERROR_INVALID_HANDLE})
            .Message({kExitedWithOne, "已启动新登录器，但无法确认其进程状态；请检查恢复目录"})
            .Leaves(kTargetAsBefore, kJobRolledBack)
            .Starts({kExitsWithOne, kStays}),
        // No restart after the new launcher ended.
        // The rollback's replace stops half way, the new exe already under its
        // backup name: the verified copy is moved into the empty place, and
        // nothing is restarted after a rollback that reported a failure.
        Scenario("RollbackReplaceStoppedHalfWayIsFinishedByTheMove")
            .With([](UpdateSetup& s) { s.PayloadMarker = MarkerExit(1, 100); })
            .Failing({sim::Op::ReplaceFileA, "", 2, win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2})
            .Message({kExitedWithOne, "@os(1177):回滚原登录器", "原登录器已由恢复副本移回原位"})
            .Leaves(kTargetAsBefore, kJobRolledBack)
            .Starts({kExitsWithOne}),
        Scenario("RollbackReplaceStoppedHalfWayIsFinishedPastABriefHolder")
            .With([](UpdateSetup& s) { s.PayloadMarker = MarkerExit(1, 100); })
            .Failing({sim::Op::ReplaceFileA, "", 2, win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2})
            .Failing({sim::Op::MoveFileExA, "", 7, win::ERROR_SHARING_VIOLATION})
            .Message({kExitedWithOne, "@os(1177):回滚原登录器", "原登录器已由恢复副本移回原位"})
            .Leaves(kTargetAsBefore, kJobRolledBack)
            .Starts({kExitsWithOne}),
        Scenario("RollbackErrorPreventsTheRestart")
            .With([](UpdateSetup& s) { s.PayloadMarker = MarkerExit(1, 100); })
            .Failing({sim::Op::CopyFileA, "{job}\\tempini.bak", 1, win::ERROR_FILE_NOT_FOUND})
            .Message({kExitedWithOne, "@os(2):暂存文件：{job}\\tempini.bak.restore"})
            .Leaves({{"launcher.exe", "current"},
                     {"Config.ini", "config"},
                     {"LoginTemp.ini", "tempEdited"}},
                    kJobRolledBack)
            .Starts({kExitsWithOne}),
        Scenario("TargetOverwrittenByTheNewLauncherIsKeptAndNotRestarted")
            .With([](UpdateSetup& s) { s.PayloadMarker = MarkerWrite("launcher.exe", 100, 1); })
            .Message({kExitedWithOne, "目标已被其他程序修改，旧版本保留于恢复目录"})
            .Leaves({{"launcher.exe", "written:launcher.exe"},
                     {"Config.ini", "config"},
                     {"LoginTemp.ini", "temp"}},
                    kJobUpdated)
            .Starts({kExitsWithOne}),
        Scenario("SameExeIsStartedOnceMore")
            .With([](UpdateSetup& s) {
              s.SameImage = true;
              s.CurrentMarker = MarkerExit(1, 100);
            })
            .Message({kExitedWithOne, std::string("旧版本重启失败：") + kExitedWithOne})
            .Leaves(kTargetAsBefore,
                    {{"payload.exe", "payload"}, {"config.bak", "config"}, {"tempini.bak", "temp"}})
            .Starts({kExitsWithOne, kExitsWithOne}),
        Scenario("SameExeThatChangedItselfIsNotRestarted")
            .With([](UpdateSetup& s) {
              s.SameImage = true;
              s.CurrentMarker = MarkerWrite("launcher.exe", 100, 1);
            })
            .Message({kExitedWithOne})
            .Leaves({{"launcher.exe", "written:launcher.exe"},
                     {"Config.ini", "config"},
                     {"LoginTemp.ini", "temp"}},
                    {{"payload.exe", "payload"}, {"config.bak", "config"}, {"tempini.bak", "temp"}})
            .Starts({kExitsWithOne}),
        Scenario("FirstInstallationIsTakenOutWithWhatItWrote")
            .With([](UpdateSetup& s) {
              s.TargetExists = false;
              s.Config.reset();
              s.TempSettings.reset();
              s.PayloadMarker = MarkerWrite("Config.ini", 100, 1);
            })
            .Message({kExitedWithOne})
            .Leaves({}, {{"failed.exe", "payload"}, {"failed-config.bak", "written:Config.ini"}})
            .Starts({kExitsWithOne}),
        // A flush needs the payload writable; the replace does not care.
        Scenario("ReadOnlyPayloadIsInstalledAllTheSame")
            .Arrange([](UpdateFixture& fx) {
              fx.Sim.SetAttributes(fx.JobDir + "\\payload.exe", win::FILE_ATTRIBUTE_READONLY);
            })
            .Succeeds()
            .Leaves(kTargetUpdated, kJobUpdated)
            .Starts({kStays}),
        // The disk runs full while the new launcher runs: a backup goes back
        // by itself where its copy finds no room ("LoginTemp.ini" and the
        // exe); the failed report finds no room and "starting" stays. The
        // edited settings it replaces give the configuration's copy its room.
        Scenario("RollbackOnAFullDiskMovesTheBackupsBack")
            .With([](UpdateSetup& s) { s.PayloadMarker = MarkerExit(1, 100); })
            .Arrange([](UpdateFixture& fx) {
              fx.Sim.At(50, [&fx] { fx.Sim.SetFreeSpace("C:\\", 0); });
            })
            .Message({kExitedWithOne})
            .Keeps("starting")
            .Leaves(kTargetAsBefore, {{"failed.exe", "payload"}, {"config.bak", "config"}})
            .Starts({kExitsWithOne, kStays}),
        // A large "LoginTemp.ini" takes the last room: its edited copy does
        // not fit, the rollback needs no room, and the failed report finds
        // none: "replacing" stays.
        Scenario("SettingsCopyWithoutRoomIsUndoneWithoutRoom")
            .With([](UpdateSetup& s) {
              s.TempSettings = "[Settings]\r\nKeep=" +
                               std::string(3 * sim::SimWindows::kAllocationUnit - 20, 'k') + "\r\n";
            })
            .Arrange([](UpdateFixture& fx) {
              fx.Sim.SetFreeSpace("C:\\", 4 * sim::SimWindows::kAllocationUnit);
            })
            .Message({"@os(112):暂存文件：{job}\\tempini.new"})
            .Keeps("replacing")
            .Leaves(kTargetAsBefore, {{"failed.exe", "payload"}, {"tempini.bak", "temp"}})
            .Starts({kStays}),
        // The new launcher's state is unknown: everything stays as it is.
        Scenario("WaitOnTheNewLauncherFails")
            .Failing({sim::Op::WaitForSingleObject, "", 1, win::ERROR_INVALID_HANDLE})
            .Message({"已启动新登录器，但无法确认其进程状态；请检查恢复目录",
                      "新进程状态不明确，保留现场，未执行在线回滚。"})
            .Leaves(kTargetUpdated, kJobUpdated)
            .Starts({kStays})),
    [](const auto& info) { return info.param.Name; });

// A scanner has a file of the update open: each call that it makes fail is
// tried again for longer than it holds the file, and one that never lets go
// fails the update as it always did.
struct HolderCase {
  std::string Name;
  std::string File;  // "{job}", "{dir}" and "{target}" expanded
  Dword Share = win::FILE_SHARE_READ;
  std::optional<std::uint64_t> HeldFor = 1500;  // nullopt: never let go
  bool InRollback = false;                // opened once the new launcher runs, which then exits
  std::vector<std::string> MessageLines;  // empty: the update succeeds
};
void PrintTo(const HolderCase& c, std::ostream* os) {
  *os << c.Name;
}

class BriefHolder : public ReplacementChecks, public ::testing::WithParamInterface<HolderCase> {};

TEST_P(BriefHolder, IsWaitedOutButOneThatStaysFailsTheUpdate) {
  const HolderCase& c = GetParam();
  UpdateSetup setup;
  if (c.InRollback)
    setup.PayloadMarker = MarkerExit(1, 100);
  UpdateFixture fx(setup);
  const std::string path = Expand(fx, c.File);
  Handle holder = kInvalidHandle;
  const auto hold = [&] {
    holder = fx.Sim.CreateFileA(path, win::GENERIC_READ, c.Share, win::OPEN_EXISTING,
                                win::FILE_ATTRIBUTE_NORMAL);
    ASSERT_NE(holder, kInvalidHandle) << path;
    if (c.HeldFor)
      fx.Sim.At(fx.Sim.Now() + *c.HeldFor, [&] { fx.Sim.CloseHandle(holder); });
  };
  if (c.InRollback) {
    fx.Sim.At(50, hold);
  } else {
    hold();
  }

  std::string message;
  const bool returned = fx.Replace(message);
  ReplacementCase expected = Scenario(c.Name).Message(c.MessageLines);
  EXPECT_EQ(message, ExpectedMessage(fx, expected));
  EXPECT_EQ(returned, c.MessageLines.empty());
  if (c.MessageLines.empty()) {
    ExpectFiles(fx, fx.TargetDir, kTargetUpdated, false);
  } else if (c.HeldFor || !c.InRollback) {
    ExpectFiles(fx, fx.TargetDir, kTargetAsBefore, false);
  }
  if (!c.HeldFor)
    fx.Sim.CloseHandle(holder);
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

constexpr Dword kShareAll = win::FILE_SHARE_READ | win::FILE_SHARE_WRITE | win::FILE_SHARE_DELETE;

HolderCase Holder(std::string name, std::string file, Dword share = win::FILE_SHARE_READ) {
  HolderCase c;
  c.Name = std::move(name);
  c.File = std::move(file);
  c.Share = share;
  return c;
}
HolderCase NeverLetsGo(HolderCase c, std::vector<std::string> message) {
  c.HeldFor.reset();
  c.MessageLines = std::move(message);
  return c;
}
HolderCase WhileRollingBack(HolderCase c) {
  c.InRollback = true;
  c.MessageLines = {kExitedWithOne};
  return c;
}

INSTANTIATE_TEST_SUITE_P(
    Files, BriefHolder,
    ::testing::Values(
        Holder("PayloadSharingReads", "{job}\\payload.exe"),
        Holder("PayloadSharingAll", "{job}\\payload.exe", kShareAll),
        Holder("ConfigSharingReads", "{dir}\\Config.ini"),
        Holder("ConfigSharingAll", "{dir}\\Config.ini", kShareAll),
        Holder("SettingsSharingReads", "{dir}\\LoginTemp.ini"),
        Holder("SettingsSharingAll", "{dir}\\LoginTemp.ini", kShareAll),
        Holder("TargetSharingReads", "{target}"), Holder("TargetSharingAll", "{target}", kShareAll),
        WhileRollingBack(Holder("TargetSharingReadsInTheRollback", "{target}")),
        WhileRollingBack(Holder("TargetSharingAllInTheRollback", "{target}", kShareAll)),
        WhileRollingBack(Holder("PreviousExeHeldInTheRollback", "{job}\\previous.exe", 0)),
        WhileRollingBack(Holder("SettingsSharingReadsInTheRollback", "{dir}\\LoginTemp.ini")),
        WhileRollingBack(Holder("SettingsSharingAllInTheRollback", "{dir}\\LoginTemp.ini",
                                kShareAll)),
        NeverLetsGo(Holder("PayloadHeldForGood", "{job}\\payload.exe"), {"@os(32):打开更新文件"}),
        NeverLetsGo(Holder("ConfigHeldForGood", "{dir}\\Config.ini"), {"@os(32):保存旧配置"}),
        NeverLetsGo(Holder("SettingsHeldForGood", "{dir}\\LoginTemp.ini"), {"@os(5):提交临时配置"}),
        NeverLetsGo(Holder("TargetHeldForGood", "{target}"), {"@os(32):替换登录器并保存旧版本"}),
        NeverLetsGo(WhileRollingBack(Holder("PreviousExeHeldForGoodInTheRollback",
                                            "{job}\\previous.exe", 0)),
                    {kExitedWithOne, "@os(32):暂存文件：{job}\\rollback.exe"}),
        NeverLetsGo(WhileRollingBack(Holder("TargetHeldForGoodInTheRollback", "{target}")),
                    {kExitedWithOne, "@os(32):回滚原登录器"})),
    [](const auto& info) { return info.param.Name; });

// Every rename returns only once it is on disk: a power cut must not undo it
// behind a later step. Both an update and its rollback move the configuration.
TEST(ReplacementMoves, AreAllWriteThrough) {
  for (const bool exitsEarly : {false, true}) {
    UpdateSetup setup;
    if (exitsEarly)
      setup.PayloadMarker = MarkerExit(1, 100);
    UpdateFixture fx(setup);
    std::string message;
    fx.Replace(message);
    std::set<std::string> moved;
    for (const sim::CallRecord& call : fx.Sim.CallLog()) {
      if (call.Operation != sim::Op::MoveFileExA)
        continue;
      moved.insert(call.Argument);
      EXPECT_NE(call.MoveFlags & win::MOVEFILE_WRITE_THROUGH, 0u)
          << call.Argument << (exitsEarly ? " in the rollback" : " in the update");
    }
    EXPECT_TRUE(moved.count(fx.ConfigPath)) << "the configuration was not moved";
  }
}

// The launcher may not have flushed "payload.exe"; a power cut just after it
// was renamed onto the target, keeping that rename, must not leave an empty or
// zeroed launcher.
TEST(ReplacementPowerCut, TheTargetIsWholeRightAfterTheInstallation) {
  for (const bool firstInstall : {false, true}) {
    UpdateSetup setup;
    setup.TargetExists = !firstInstall;
    UpdateFixture dry(setup);
    std::string message;
    ASSERT_TRUE(dry.Replace(message)) << message;
    const sim::Op installCall = firstInstall ? sim::Op::MoveFileExA : sim::Op::ReplaceFileA;
    const std::string installArgument = firstInstall ? dry.JobDir + "\\payload.exe" : dry.Target;
    std::size_t changes = 0;
    for (const sim::CallRecord& call : dry.Sim.CallLog()) {
      changes += call.DiskChanges;
      if (call.Operation == installCall && call.Argument == installArgument)
        break;
    }

    UpdateFixture fx(setup);
    fx.Sim.CrashAfterDiskChange(changes);
    EXPECT_THROW(fx.Replace(message), sim::SimCrash);
    for (const auto loss : {sim::DataLoss::LastDurableBytes, sim::DataLoss::ZerosWhereUnflushed}) {
      const auto disk = fx.Sim.FilesAfterPowerCut(fx.Sim.PendingNameOperations(), loss);
      const auto target = disk.find(fx.Target);
      ASSERT_NE(target, disk.end()) << "first install " << firstInstall;
      EXPECT_EQ(target->second, fx.PayloadImage) << "first install " << firstInstall;
    }
  }
}

}  // namespace
}  // namespace lu
