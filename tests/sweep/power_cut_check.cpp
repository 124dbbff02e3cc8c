#include "sweep/power_cut_check.h"

#include <optional>
#include <set>

#include "testlib/sim/job_fixture.h"

namespace lu::sweep {

namespace {

using Files = std::map<std::string, std::string>;
using Content = std::optional<std::string>;  // nullopt: no such file

constexpr sim::DataLoss kLosses[] = {sim::DataLoss::LastDurableBytes,
                                     sim::DataLoss::ZerosWhereUnflushed};

std::string Describe(sim::DataLoss loss) {
  return loss == sim::DataLoss::LastDurableBytes ? "unflushed bytes back to the durable ones"
                                                 : "zeros where unflushed";
}

Content At(const Files& files, const std::string& path) {
  const auto found = files.find(path);
  return found == files.end() ? std::nullopt : Content(found->second);
}

// What a power cut may leave of each file the run only reads, on the machine
// as the launcher left it: the run cannot be blamed for the launcher's
// unflushed bytes, only for making them worse.
std::map<std::string, std::set<Content>> ReadOnlyFilesAfterACut(const Scenario& scenario) {
  const auto machine = MachineFor(scenario);
  std::map<std::string, std::set<Content>> possible;
  for (std::size_t kept = 0; kept <= machine->Sim.PendingNameOperations(); ++kept) {
    for (const sim::DataLoss loss : kLosses) {
      const Files disk = machine->Sim.FilesAfterPowerCut(kept, loss);
      for (const std::string& path : ReadOnlyJobFilesOf(*machine))
        possible[path].insert(At(disk, path));
    }
  }
  return possible;
}

class CutCheck {
 public:
  CutCheck(const testlib::UpdateFixture& machine, const std::set<std::string>& reports,
           const std::map<std::string, std::set<Content>>& launcherFiles, const Files& disk,
           std::string label, PowerCuts& cuts)
      : machine_(machine),
        reports_(reports),
        launcherFiles_(launcherFiles),
        disk_(disk),
        label_(std::move(label)),
        cuts_(cuts) {}

  void Run() {
    CheckTarget();
    CheckKept("the old exe", machine_.Setup.TargetExists, machine_.CurrentImage,
              {machine_.Target, machine_.JobDir + "\\previous.exe"});
    const testlib::UpdateSetup& setup = machine_.Setup;
    CheckKept("the configuration", !setup.ConfigName.empty() && setup.Config.has_value(),
              setup.Config.value_or(""), {machine_.ConfigPath, machine_.JobDir + "\\config.bak"});
    CheckKept("\"LoginTemp.ini\"", setup.TempSettings.has_value(), setup.TempSettings.value_or(""),
              {machine_.TempSettingsPath, machine_.JobDir + "\\tempini.bak"});
    for (const auto& [path, possible] : launcherFiles_) {
      if (!possible.count(At(disk_, path)))
        Violation("a file the run only reads changed:", path);
    }
    CheckResult();
  }

 private:
  void Outcome(const std::string& kind) { ++cuts_.Outcomes[kind]; }

  void Violation(const std::string& kind, const std::string& detail = "") {
    Outcome("violation: " + kind);
    cuts_.Violations.push_back(label_ + ": " + kind + (detail.empty() ? "" : " " + detail));
  }

  void CheckTarget() {
    const Content target = At(disk_, machine_.Target);
    if (!target) {
      if (machine_.Setup.TargetExists)
        Violation("the target is missing");
      else
        Outcome("target: still absent");
    } else if (machine_.Setup.TargetExists && *target == machine_.CurrentImage) {
      Outcome("target: the old exe");
    } else if (*target == machine_.PayloadImage) {
      Outcome("target: the new exe");
    } else if (target->find_first_not_of('\0') == std::string::npos) {
      Violation("the target is empty or all zeros",
                "(" + std::to_string(target->size()) + " bytes)");
    } else {
      Violation("the target is torn", "(" + std::to_string(target->size()) + " bytes)");
    }
  }

  void CheckKept(const std::string& what, bool existed, const std::string& original,
                 std::initializer_list<std::string> names) {
    if (!existed)
      return;
    for (const std::string& name : names) {
      if (At(disk_, name) == original)
        return;
    }
    Violation(what + " is lost");
  }

  void CheckResult() {
    const Content result = At(disk_, machine_.JobDir + "\\result.txt");
    if (!result) {
      Outcome("result.txt: absent");
      return;
    }
    if (!reports_.count(*result)) {
      Violation("\"result.txt\" is not a whole report of the run",
                "(" + std::to_string(result->size()) + " bytes)");
      return;
    }
    Outcome("result.txt: " + testlib::ParseResult(*result)->Status);
  }

  const testlib::UpdateFixture& machine_;
  const std::set<std::string>& reports_;
  const std::map<std::string, std::set<Content>>& launcherFiles_;
  const Files& disk_;
  std::string label_;
  PowerCuts& cuts_;
};

}  // namespace

PowerCuts CheckPowerCuts(const Scenario& scenario, const testlib::UpdateFixture& machine,
                         const std::vector<ResultWrite>& writes, const std::string& label) {
  std::set<std::string> reports;
  for (const ResultWrite& write : writes) {
    if (testlib::ParseResult(write.Written))
      reports.insert(write.Written);
  }
  const auto launcherFiles = ReadOnlyFilesAfterACut(scenario);
  PowerCuts cuts;
  const std::size_t pending = machine.Sim.PendingNameOperations();
  for (std::size_t kept = 0; kept <= pending; ++kept) {
    ++cuts.Prefixes;
    for (const sim::DataLoss loss : kLosses) {
      ++cuts.Disks;
      const Files disk = machine.Sim.FilesAfterPowerCut(kept, loss);
      CutCheck(machine, reports, launcherFiles, disk,
               label + ", power cut keeping " + std::to_string(kept) + " of " +
                   std::to_string(pending) + " pending name operations, " + Describe(loss),
               cuts)
          .Run();
    }
  }
  return cuts;
}

}  // namespace lu::sweep
