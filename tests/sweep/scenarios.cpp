#include "scenarios.h"

#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "testlib/image_markers.h"

namespace lu::sweep {

namespace {

constexpr char kSuccess[] = "新进程通过存活检查；旧文件和配置仍保留在此目录";
constexpr char kExitedWithOne[] = "新登录器提前退出，退出码：00000001";

Scenario Make(std::string name, void (*change)(testlib::UpdateSetup&), int exitCode,
              std::string status, std::string detail) {
  Scenario scenario{std::move(name), {}, exitCode, std::move(status), std::move(detail)};
  change(scenario.Setup);
  return scenario;
}

std::vector<Scenario> MakeScenarios() {
  using testlib::UpdateSetup;
  return {
      Make(
          "Update", [](UpdateSetup&) {}, 0, "success", kSuccess),
      Make(
          "FirstInstall", [](UpdateSetup& s) { s.TargetExists = false; }, 0, "success", kSuccess),
      Make(
          "SameDigests", [](UpdateSetup& s) { s.SameImage = true; }, 0, "success", kSuccess),
      Make(
          "NoConfiguration", [](UpdateSetup& s) { s.ConfigName = ""; }, 0, "success", kSuccess),
      Make(
          "EarlyExit", [](UpdateSetup& s) { s.PayloadMarker = testlib::MarkerExit(1, 10); }, 1,
          "failed", kExitedWithOne),
      Make(
          "EarlyExitFirstInstall",
          [](UpdateSetup& s) {
            s.TargetExists = false;
            s.PayloadMarker = testlib::MarkerExit(1, 10);
          },
          1, "failed", kExitedWithOne),
      // Neither file existed: the rollback moves the configuration the new
      // launcher wrote aside and deletes the settings file the update made.
      Make(
          "EarlyExitWritesConfiguration",
          [](UpdateSetup& s) {
            s.Config = std::nullopt;
            s.TempSettings = std::nullopt;
            s.PayloadMarker = testlib::MarkerWrite("Config.ini", 10, 1);
          },
          1, "failed", kExitedWithOne),
      // The configuration was moved aside; the rollback puts it back over
      // the one the new launcher wrote in its place.
      Make(
          "EarlyExitWritesOverConfiguration",
          [](UpdateSetup& s) { s.PayloadMarker = testlib::MarkerWrite("Config.ini", 10, 1); }, 1,
          "failed", kExitedWithOne),
      Make(
          "EarlyExitAndRestartEndsEarly",
          [](UpdateSetup& s) {
            s.PayloadMarker = testlib::MarkerExit(1, 10);
            s.CurrentMarker = testlib::MarkerExit(2, 10);
          },
          1, "failed",
          std::string(kExitedWithOne) + "\r\n旧版本重启失败：新登录器提前退出，退出码：00000002"),
      Make(
          "AbortBeforeCommit",
          [](UpdateSetup& s) {
            s.Launcher.CommitAfter = std::nullopt;
            s.Launcher.ExitAfter = std::nullopt;
            s.Launcher.AbortAfter = 5;
          },
          1, "failed", "更新未提交或已取消，未修改旧文件"),
      Make(
          "AbortAfterCommit",
          [](UpdateSetup& s) {
            s.Launcher.ExitAfter = std::nullopt;
            s.Launcher.AbortAfter = 15;
          },
          1, "failed", "更新已取消或等待失败，未修改旧文件"),
  };
}

constexpr char kWorkerName[] = "\\LoginUpdateWorker.exe";

}  // namespace

const std::vector<Scenario>& Scenarios() {
  static const std::vector<Scenario> scenarios = MakeScenarios();
  return scenarios;
}

const std::vector<Scenario>& PowerCutScenarios() {
  static const std::vector<Scenario> scenarios = {
      Make(
          "UpdateLauncherFlushed", [](testlib::UpdateSetup& s) { s.LauncherFlushed = true; }, 0,
          "success", kSuccess),
  };
  return scenarios;
}

std::vector<std::string> NamesOf(std::initializer_list<const std::vector<Scenario>*> lists) {
  std::vector<std::string> names;
  for (const auto* list : lists) {
    for (const Scenario& scenario : *list)
      names.push_back(scenario.Name);
  }
  return names;
}

const Scenario& ScenarioNamed(const std::string& name) {
  for (const auto* list : {&Scenarios(), &PowerCutScenarios()}) {
    for (const Scenario& scenario : *list) {
      if (scenario.Name == name)
        return scenario;
    }
  }
  throw std::logic_error("no scenario " + name);
}

std::vector<std::string> BystandersOf(const testlib::UpdateFixture& machine) {
  return {machine.TargetDir + "\\readme.txt", machine.JobDir + "\\notes.txt"};
}

sim::DeleteBehaviour SweepDeleteBehaviour() {
  const char* value = std::getenv("LU_SWEEP_DELETE");
  if (!value || std::string_view(value) == "until-last-close")
    return sim::DeleteBehaviour::NameUntilLastClose;
  if (std::string_view(value) == "at-once")
    return sim::DeleteBehaviour::NameFreedAtOnce;
  throw std::logic_error(std::string("LU_SWEEP_DELETE is \"") + value +
                         "\", neither \"at-once\" nor \"until-last-close\"");
}

std::string SweepVariant() {
  return SweepDeleteBehaviour() == sim::DeleteBehaviour::NameFreedAtOnce
             ? " (a delete frees the name at once)"
             : "";
}

std::unique_ptr<testlib::UpdateFixture> MachineFor(const Scenario& scenario) {
  auto machine = std::make_unique<testlib::UpdateFixture>(scenario.Setup);
  machine->Sim.SetDeleteBehaviour(SweepDeleteBehaviour());
  for (const std::string& path : BystandersOf(*machine))
    machine->Sim.AddFile(path, "a bystander: " + path);
  const std::string worker = machine->JobDir + kWorkerName;
  const std::string image = "MZ update helper";
  if (scenario.Setup.LauncherFlushed)
    machine->Sim.AddFile(worker, image);
  else
    machine->Sim.AddUnflushedFile(worker, image);
  machine->Sim.SetModuleFileName(worker);
  machine->Sim.SetCommandLine("\"" + worker + "\" /run-update");
  return machine;
}

std::vector<std::string> ReadOnlyJobFilesOf(const testlib::UpdateFixture& machine) {
  return {machine.JobDir + kWorkerName, machine.JobDir + "\\job.ini"};
}

}  // namespace lu::sweep
