#include "transaction/rollback.h"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "failure/check_os.h"
#include "platform/win_constants.h"
#include "testlib/sim/job_fixture.h"
#include "testlib/sim/update_fixture.h"

namespace lu {
namespace {

using testlib::Sha256Hex;
using testlib::UpdateFixture;
using testlib::UpdateSetup;

// File name to a token naming its content (see Content below).
using Files = std::map<std::string, std::string>;

// One row: the recorded state and flags, both directories before and after.
struct RollbackCase {
  std::string Name;
  bool IsFirstInstall = false;
  std::string ConfigName = "Config.ini";
  bool ConfigExisted = true;  // recorded fingerprints: of "config" and "temp", or "-"
  bool TempExisted = true;
  bool TempSettingsCommitted = false;
  bool ConfigMoved = false;
  bool TargetInstalled = false;
  bool TargetReplaced = false;
  bool NoRoom = false;                         // a volume without a free byte
  sim::Op FailedOnce = sim::Op::GetLastError;  // its first call fails with FailedWith
  Dword FailedWith = 0;
  Files TargetBefore, TargetAfter;
  Files JobBefore, JobAfter;
  std::string Errors;

  RollbackCase& FirstInstall() {
    IsFirstInstall = true;
    return *this;
  }
  RollbackCase& NoConfigName() {
    ConfigName.clear();
    return *this;
  }
  RollbackCase& NoConfigBefore() {
    ConfigExisted = false;
    return *this;
  }
  RollbackCase& NoTempBefore() {
    TempExisted = false;
    return *this;
  }
  RollbackCase& Committed() {
    TempSettingsCommitted = true;
    return *this;
  }
  RollbackCase& Moved() {
    ConfigMoved = true;
    return *this;
  }
  RollbackCase& Installed() {
    TargetInstalled = true;
    return *this;
  }
  RollbackCase& Replaced() {
    TargetReplaced = true;
    return *this;
  }
  RollbackCase& FailingOnce(sim::Op operation, Dword error) {
    FailedOnce = operation;
    FailedWith = error;
    return *this;
  }
  RollbackCase& WithoutRoom() {
    NoRoom = true;
    return *this;
  }
  RollbackCase& Target(Files before, Files after) {
    TargetBefore = std::move(before);
    TargetAfter = std::move(after);
    return *this;
  }
  RollbackCase& Job(Files before, Files after) {
    JobBefore = std::move(before);
    JobAfter = std::move(after);
    return *this;
  }
  RollbackCase& Fails(std::string errors) {
    Errors = std::move(errors);
    return *this;
  }
};

RollbackCase Row(std::string name) {
  RollbackCase row;
  row.Name = std::move(name);
  return row;
}

void PrintTo(const RollbackCase& c, std::ostream* os) {
  *os << c.Name;
}

class RollbackScenario : public ::testing::Test {
 protected:
  explicit RollbackScenario(bool firstInstall = false, std::string configName = "Config.ini")
      : fx(MakeSetup(firstInstall, std::move(configName))) {}

  static UpdateSetup MakeSetup(bool firstInstall, std::string configName) {
    UpdateSetup setup;
    setup.TargetExists = !firstInstall;
    setup.ConfigName = std::move(configName);
    return setup;
  }

  std::string Content(const std::string& token) const {
    if (token == "current")
      return fx.CurrentImage;
    if (token == "payload")
      return fx.PayloadImage;
    if (token == "third")
      return "a third program";
    if (token == "config")
      return "[Main]\r\nServer=old\r\n";
    if (token == "configNew")
      return "written by the new launcher";
    if (token == "temp")
      return "[Settings]\r\nRefreshDesktop=0\r\n";
    if (token == "tempEdited")
      return "[Settings]\r\nRefreshDesktop=1\r\n\r\n";
    ADD_FAILURE() << "unknown content token " << token;
    return {};
  }

  // Both directories hold exactly `target` and `job` (besides "job.ini").
  void Arrange(const Files& target, const Files& job) {
    for (const auto& [name, content] : fx.FilesIn(fx.TargetDir))
      fx.Sim.RemovePath(fx.TargetDir + "\\" + name);
    for (const auto& [name, content] : fx.FilesIn(fx.JobDir)) {
      if (name != "job.ini")
        fx.Sim.RemovePath(fx.JobDir + "\\" + name);
    }
    for (const auto& [name, token] : target)
      fx.Sim.AddFile(fx.TargetDir + "\\" + name, Content(token));
    for (const auto& [name, token] : job)
      fx.Sim.AddFile(fx.JobDir + "\\" + name, Content(token));
  }

  void ExpectFiles(const std::string& directory, Files expected, bool isJobDir) {
    std::map<std::string, std::string> want;
    for (const auto& [name, token] : expected)
      want[name] = Content(token);
    if (isJobDir)
      want["job.ini"] = fx.JobIniText;
    EXPECT_EQ(fx.FilesIn(directory), want) << "in " << directory;
  }

  UpdateFixture fx;
};

class RollbackRows : public RollbackScenario, public ::testing::WithParamInterface<RollbackCase> {
 protected:
  RollbackRows() : RollbackScenario(GetParam().IsFirstInstall, GetParam().ConfigName) {}
};

TEST_P(RollbackRows, ActsOnTheFlagsAndOnWhatIsOnDiskNow) {
  const RollbackCase& c = GetParam();
  Arrange(c.TargetBefore, c.JobBefore);
  ReplacementState state = MakeReplacementState(fx.Ctx, fx.Job);
  state.ConfigState = c.ConfigExisted && !c.ConfigName.empty() ? Sha256Hex(Content("config")) : "-";
  state.TempSettingsState = c.TempExisted ? Sha256Hex(Content("temp")) : "-";
  state.TempSettingsCommitted = c.TempSettingsCommitted;
  state.ConfigMoved = c.ConfigMoved;
  state.TargetInstalled = c.TargetInstalled;
  state.TargetReplaced = c.TargetReplaced;
  state.RollbackErrors = "stale";
  if (c.NoRoom)
    fx.Sim.SetFreeSpace("C:\\", 0);
  if (c.FailedWith != 0)
    fx.Sim.FailCall(c.FailedOnce, 1, c.FailedWith);

  RollBack(fx.Ctx, state);

  EXPECT_EQ(state.RollbackErrors, c.Errors);
  ExpectFiles(fx.TargetDir, c.TargetAfter, false);
  ExpectFiles(fx.JobDir, c.JobAfter, true);
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, RollbackRows,
    ::testing::Values(
        // Step A, temporary settings.
        Row("UncommittedSettingsAreLeftAlone")
            .Target({{"LoginTemp.ini", "tempEdited"}}, {{"LoginTemp.ini", "tempEdited"}})
            .Job({{"tempini.bak", "temp"}}, {{"tempini.bak", "temp"}}),
        Row("CommittedSettingsComeBackThroughAFreshCopy")
            .Committed()
            .Target({{"LoginTemp.ini", "tempEdited"}}, {{"LoginTemp.ini", "temp"}})
            .Job({{"tempini.bak", "temp"}}, {{"tempini.bak", "temp"}}),
        Row("SettingsThisUpdateCreatedAreDeleted")
            .NoTempBefore()
            .Committed()
            .Target({{"LoginTemp.ini", "tempEdited"}}, {}),
        Row("NoSettingsBeforeAndNoneNow").NoTempBefore().Committed(),
        // Step B, configuration file.
        Row("MovedConfigIsRestoredOverANewerOne")
            .Moved()
            .Installed()
            .Target({{"Config.ini", "configNew"}}, {{"Config.ini", "config"}})
            .Job({{"config.bak", "config"}}, {{"config.bak", "config"}}),
        Row("MovedConfigIsRestoredWhereNoneIsNow")
            .Moved()
            .Installed()
            .Target({}, {{"Config.ini", "config"}})
            .Job({{"config.bak", "config"}}, {{"config.bak", "config"}}),
        Row("ConfigTheFailedVersionWroteIsMovedAside")
            .NoConfigBefore()
            .Installed()
            .Target({{"Config.ini", "configNew"}}, {})
            .Job({}, {{"failed-config.bak", "configNew"}}),
        Row("NoConfigBeforeAndNoneNow").NoConfigBefore().Installed(),
        Row("ConfigBeforeTheInstallIsNotTheFailedVersions")
            .NoConfigBefore()
            .Target({{"Config.ini", "configNew"}}, {{"Config.ini", "configNew"}}),
        Row("ConfigThatWasNeverMovedIsLeftAlone")
            .Installed()
            .Target({{"Config.ini", "config"}}, {{"Config.ini", "config"}}),
        Row("JobWithoutConfigHasNoConfigStep")
            .NoConfigName()
            .Installed()
            .Target({{"Config.ini", "configNew"}}, {{"Config.ini", "configNew"}}),
        // Step C, the launcher exe, after a first installation.
        Row("FirstInstallNewExeGoesToFailed")
            .FirstInstall()
            .Installed()
            .Replaced()
            .Target({{"launcher.exe", "payload"}}, {})
            .Job({}, {{"failed.exe", "payload"}}),
        Row("FirstInstallNothingInPlace").FirstInstall().Replaced(),
        Row("FirstInstallThirdProgramIsNotOverwritten")
            .FirstInstall()
            .Installed()
            .Replaced()
            .Target({{"launcher.exe", "third"}}, {{"launcher.exe", "third"}})
            .Fails("\r\n目标已被其他程序修改，未覆盖该文件"),
        // Step C, after a replacement of an existing exe.
        Row("PreviousExeStillInPlace")
            .Replaced()
            .Target({{"launcher.exe", "current"}}, {{"launcher.exe", "current"}})
            .Job({{"previous.exe", "current"}, {"payload.exe", "payload"}},
                 {{"previous.exe", "current"}, {"payload.exe", "payload"}}),
        Row("NewExeIsReplacedByACopyOfThePrevious")
            .Installed()
            .Replaced()
            .Target({{"launcher.exe", "payload"}}, {{"launcher.exe", "current"}})
            .Job({{"previous.exe", "current"}},
                 {{"previous.exe", "current"}, {"failed.exe", "payload"}}),
        Row("MissingTargetGetsACopyOfThePrevious")
            .Replaced()
            .Target({}, {{"launcher.exe", "current"}})
            .Job({{"previous.exe", "current"}, {"payload.exe", "payload"}},
                 {{"previous.exe", "current"}, {"payload.exe", "payload"}}),
        Row("ThirdProgramIsNotOverwritten")
            .Installed()
            .Replaced()
            .Target({{"launcher.exe", "third"}}, {{"launcher.exe", "third"}})
            .Job({{"previous.exe", "current"}}, {{"previous.exe", "current"}})
            .Fails("\r\n目标已被其他程序修改，旧版本保留于恢复目录"),
        Row("ChangedPreviousExeIsNeverPutInPlace")
            .Installed()
            .Replaced()
            .Target({{"launcher.exe", "payload"}}, {{"launcher.exe", "payload"}})
            .Job({{"previous.exe", "third"}},
                 {{"previous.exe", "third"}, {"rollback.exe", "third"}})
            .Fails("\r\n暂存文件校验失败，源文件可能正在变化"),
        Row("MissingTargetWithoutACopyGetsThePreviousItself")
            .Replaced()
            .Target({}, {{"launcher.exe", "current"}})
            .Job({{"previous.exe", "current"}, {"rollback.exe", "third"}},
                 {{"rollback.exe", "third"}}),
        Row("MissingTargetWhoseCopyCannotBeMovedGetsThePreviousItself")
            .Replaced()
            .FailingOnce(sim::Op::MoveFileExA, win::ERROR_PATH_NOT_FOUND)
            .Target({}, {{"launcher.exe", "current"}})
            .Job({{"previous.exe", "current"}}, {{"rollback.exe", "current"}}),
        Row("ChangedPreviousExeNeverFillsAnEmptyPlace")
            .Replaced()
            .Target({}, {})
            .Job({{"previous.exe", "third"}},
                 {{"previous.exe", "third"}, {"rollback.exe", "third"}})
            .Fails("\r\n备份文件已变化，未移回该文件"),
        // Without room for a copy, "previous.exe" itself goes back once proved.
        Row("OnAFullDiskTheNewExeIsReplacedByThePreviousItself")
            .Installed()
            .Replaced()
            .WithoutRoom()
            .Target({{"launcher.exe", "payload"}}, {{"launcher.exe", "current"}})
            .Job({{"previous.exe", "current"}}, {{"failed.exe", "payload"}}),
        Row("OnAFullDiskAChangedPreviousExeStaysAndTheNewExeToo")
            .Installed()
            .Replaced()
            .WithoutRoom()
            .Target({{"launcher.exe", "payload"}}, {{"launcher.exe", "payload"}})
            .Job({{"previous.exe", "third"}}, {{"previous.exe", "third"}})
            .Fails("\r\n备份文件已变化，未移回该文件"),
        Row("OnAFullDiskAChangedPreviousExeStaysOutOfAnEmptyPlace")
            .Replaced()
            .WithoutRoom()
            .Target({}, {})
            .Job({{"previous.exe", "third"}}, {{"previous.exe", "third"}})
            .Fails("\r\n备份文件已变化，未移回该文件"),
        Row("TargetNotReplacedIsLeftAlone")
            .Installed()
            .Target({{"launcher.exe", "payload"}}, {{"launcher.exe", "payload"}})
            .Job({{"previous.exe", "current"}}, {{"previous.exe", "current"}})),
    [](const auto& info) { return std::string(info.param.Name); });

// Which steps find their backup missing.
struct FailingSteps {
  const char* Name;
  bool A;
  bool B;
  bool C;
};

void PrintTo(const FailingSteps& f, std::ostream* os) {
  *os << f.Name;
}

class RollbackFailures : public RollbackScenario,
                         public ::testing::WithParamInterface<FailingSteps> {};

TEST_P(RollbackFailures, EachStepFailsAloneAndTheOthersStillRun) {
  const FailingSteps& f = GetParam();
  Files job;
  if (!f.A)
    job["tempini.bak"] = "temp";
  if (!f.B)
    job["config.bak"] = "config";
  if (!f.C)
    job["previous.exe"] = "current";
  Arrange({{"LoginTemp.ini", "tempEdited"}, {"launcher.exe", "payload"}}, job);
  ReplacementState state = MakeReplacementState(fx.Ctx, fx.Job);
  state.ConfigState = Sha256Hex(Content("config"));
  state.TempSettingsState = Sha256Hex(Content("temp"));
  state.TempSettingsCommitted = state.ConfigMoved = true;
  state.TargetInstalled = state.TargetReplaced = true;

  RollBack(fx.Ctx, state);

  const auto missing = [&](const std::string& staged) {
    return "\r\n" + OsFailureMessage(fx.Sim, "暂存文件：" + fx.JobDir + "\\" + staged,
                                     win::ERROR_FILE_NOT_FOUND);
  };
  std::string errors;
  if (f.A)
    errors += missing("tempini.bak.restore");
  if (f.B)
    errors += missing("config.bak.restore");
  if (f.C)
    errors += missing("rollback.exe");
  EXPECT_EQ(state.RollbackErrors, errors);

  Files target = {{"LoginTemp.ini", f.A ? "tempEdited" : "temp"},
                  {"launcher.exe", f.C ? "payload" : "current"}};
  if (!f.B)
    target["Config.ini"] = "config";
  if (!f.C)
    job["failed.exe"] = "payload";
  ExpectFiles(fx.TargetDir, target, false);
  ExpectFiles(fx.JobDir, job, true);
  EXPECT_EQ(fx.Sim.OpenHandleCount(), 0u);
}

INSTANTIATE_TEST_SUITE_P(Missing, RollbackFailures,
                         ::testing::Values(FailingSteps{"SettingsBackup", true, false, false},
                                           FailingSteps{"ConfigBackup", false, true, false},
                                           FailingSteps{"PreviousExe", false, false, true},
                                           FailingSteps{"All", true, true, true}),
                         [](const auto& info) { return std::string(info.param.Name); });

TEST_F(RollbackScenario, FailedRestoreMoveKeepsTheVerifiedCopyAndTheBackup) {
  Arrange({{"Config.ini", "configNew"}}, {{"config.bak", "config"}});
  ReplacementState state = MakeReplacementState(fx.Ctx, fx.Job);
  state.ConfigState = Sha256Hex(Content("config"));
  state.TempSettingsState = "-";
  state.ConfigMoved = state.TargetInstalled = true;
  fx.Sim.FailCall(sim::Op::MoveFileExA, 1, win::ERROR_ACCESS_DENIED, true);

  RollBack(fx.Ctx, state);

  EXPECT_EQ(state.RollbackErrors, "\r\n" + OsFailureMessage(fx.Sim, "恢复配置：" + fx.ConfigPath,
                                                            win::ERROR_ACCESS_DENIED));
  ExpectFiles(fx.TargetDir, {{"Config.ini", "configNew"}}, false);
  ExpectFiles(fx.JobDir, {{"config.bak", "config"}, {"config.bak.restore", "config"}}, true);
}

// A replace that stops half way on a full disk is finished with
// "previous.exe" itself; what lands under the target's name is proved, here
// against another program that writes "previous.exe" while the move waits out
// a brief holder.
TEST_F(RollbackScenario, HalfWayReplaceOnAFullDiskProvesWhatItMovedIntoPlace) {
  for (const bool changed : {false, true}) {
    SCOPED_TRACE(changed ? "changed during the move" : "unchanged");
    UpdateFixture machine;
    machine.Sim.AddFile(machine.Target, machine.PayloadImage);
    machine.Sim.AddFile(machine.JobDir + "\\previous.exe", machine.CurrentImage);
    ReplacementState state = MakeReplacementState(machine.Ctx, machine.Job);
    state.ConfigState = state.TempSettingsState = "-";
    state.TargetReplaced = true;
    machine.Sim.SetFreeSpace("C:\\", 0);
    machine.Sim.FailCall(sim::Op::ReplaceFileA, 1, win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
    machine.Sim.FailCall(sim::Op::MoveFileExA, 1, win::ERROR_SHARING_VIOLATION);
    if (changed) {
      machine.Sim.At(machine.Sim.Now() + 1, [&machine] {
        machine.Sim.AddFile(machine.JobDir + "\\previous.exe", "a third program");
      });
    }

    RollBack(machine.Ctx, state);

    EXPECT_EQ(
        state.RollbackErrors,
        "\r\n" +
            OsFailureMessage(machine.Sim, "回滚原登录器", win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) +
            "\r\n" + (changed ? "移回的文件校验失败" : "原登录器已由恢复副本移回原位"));
    EXPECT_EQ(machine.Sim.FileContent(machine.Target),
              changed ? "a third program" : machine.CurrentImage);
    EXPECT_EQ(machine.Sim.FileContent(machine.JobDir + "\\failed.exe"), machine.PayloadImage);
    EXPECT_EQ(machine.Sim.OpenHandleCount(), 0u);
  }
}

// Whichever way a file goes back, through a fresh copy or, without room, the
// backup itself, it ends with the normal attributes that a copy is given.
TEST_F(RollbackScenario, EveryFileMovedBackHasNormalAttributes) {
  for (const bool room : {true, false}) {
    for (const Dword attributes : {win::FILE_ATTRIBUTE_READONLY, win::FILE_ATTRIBUTE_HIDDEN}) {
      SCOPED_TRACE(std::string(room ? "through a copy" : "without room") + ", attributes " +
                   std::to_string(attributes));
      UpdateFixture machine;
      machine.Sim.RemovePath(machine.ConfigPath);
      machine.Sim.RemovePath(machine.Target);
      machine.Sim.AddFile(machine.JobDir + "\\config.bak", Content("config"), attributes);
      machine.Sim.AddFile(machine.JobDir + "\\previous.exe", machine.CurrentImage, attributes);
      ReplacementState state = MakeReplacementState(machine.Ctx, machine.Job);
      state.ConfigState = Sha256Hex(Content("config"));
      state.TempSettingsState = "-";
      state.ConfigMoved = state.TargetInstalled = state.TargetReplaced = true;
      if (!room)
        machine.Sim.SetFreeSpace("C:\\", 0);

      RollBack(machine.Ctx, state);

      EXPECT_EQ(state.RollbackErrors, "");
      EXPECT_EQ(machine.Sim.FileContent(machine.ConfigPath), Content("config"));
      EXPECT_EQ(machine.Sim.AttributesOf(machine.ConfigPath), win::FILE_ATTRIBUTE_NORMAL);
      EXPECT_EQ(machine.Sim.FileContent(machine.Target), machine.CurrentImage);
      EXPECT_EQ(machine.Sim.AttributesOf(machine.Target), win::FILE_ATTRIBUTE_NORMAL);
      EXPECT_EQ(machine.Sim.Exists(machine.JobDir + "\\config.bak"), room);
    }
  }
}

}  // namespace
}  // namespace lu
