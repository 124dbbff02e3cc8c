#include "power_cut_check.h"

#include <mutex>
#include <optional>
#include <set>

#include "platform/win_constants.h"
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

// Per volume, how many of its pending name operations a cut keeps.
using Kept = std::map<std::string, std::size_t>;

// Every cut a power failure may make: on each volume, any prefix of its
// pending name operations, independently of the other volumes.
std::vector<Kept> EveryCut(const sim::SimWindows& sim) {
  std::vector<Kept> cuts{Kept{}};
  for (const auto& [volume, pending] : sim.PendingNameOperationsByVolume()) {
    std::vector<Kept> longer;
    for (const Kept& cut : cuts) {
      for (std::size_t kept = 0; kept <= pending; ++kept) {
        longer.push_back(cut);
        longer.back()[volume] = kept;
      }
    }
    cuts = std::move(longer);
  }
  return cuts;
}

std::string Describe(const Kept& cut, const sim::SimWindows& sim) {
  const std::map<std::string, std::size_t> pending = sim.PendingNameOperationsByVolume();
  if (pending.empty())
    return "no pending name operations";
  std::string text;
  for (const auto& [volume, count] : pending) {
    const auto kept = cut.find(volume);
    text += (text.empty() ? "" : ", ") + std::to_string(kept == cut.end() ? 0 : kept->second) +
            " of " + std::to_string(count) + " pending name operations" +
            (pending.size() > 1 ? " on " + volume : "");
  }
  return text;
}

Content At(const Files& files, const std::string& path) {
  const auto found = files.find(path);
  return found == files.end() ? std::nullopt : Content(found->second);
}

// What a power cut may leave of each file the run only reads, on the machine
// as the launcher left it: the run cannot be blamed for the launcher's
// unflushed bytes, only for making them worse.
using PossibleFiles = std::map<std::string, std::set<Content>>;

PossibleFiles ReadOnlyFilesAfterACut(const Scenario& scenario) {
  const auto machine = MachineFor(scenario);
  PossibleFiles possible;
  for (const Kept& cut : EveryCut(machine->Sim)) {
    for (const sim::DataLoss loss : kLosses) {
      const Files disk = machine->Sim.FilesAfterPowerCut(cut, loss);
      for (const std::string& path : ReadOnlyJobFilesOf(*machine))
        possible[path].insert(At(disk, path));
    }
  }
  return possible;
}

// The same for every crash point of a scenario: taken once.
const PossibleFiles& ReadOnlyFilesAfterACutOnce(const Scenario& scenario) {
  static std::mutex mutex;
  static std::map<std::string, PossibleFiles> known;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = known.find(scenario.Name);
  if (found != known.end())
    return found->second;
  return known.emplace(scenario.Name, ReadOnlyFilesAfterACut(scenario)).first->second;
}

class CutCheck {
 public:
  CutCheck(const testlib::UpdateFixture& machine, const std::set<std::string>& reports,
           const PossibleFiles& launcherFiles, const Files& disk, bool targetReplaceBegun,
           std::string label, PowerCuts& cuts)
      : machine_(machine),
        targetReplaceBegun_(targetReplaceBegun),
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
      if (!machine_.Setup.TargetExists)
        Outcome("target: still absent");
      else if (targetReplaceBegun_ && BothExesBesideTheTarget())
        Outcome("target: absent between the renames of a replace, both exes whole beside it");
      else
        Violation("the target is missing");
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

  // The state between ReplaceFileA's two renames, which 1177 reports and which
  // no flush can avoid: the replaced file under the backup name, the
  // replacement under its own.
  bool BothExesBesideTheTarget() const {
    const std::string& job = machine_.JobDir;
    const auto whole = [&](const std::string& image, std::initializer_list<std::string> names) {
      for (const std::string& name : names) {
        if (At(disk_, name) == image)
          return true;
      }
      return false;
    };
    return whole(machine_.CurrentImage, {job + "\\previous.exe", job + "\\rollback.exe"}) &&
           whole(machine_.PayloadImage, {job + "\\payload.exe", job + "\\failed.exe"});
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
    Outcome("result.txt: " + launcher::ParseResult(*result)->Status);
  }

  const testlib::UpdateFixture& machine_;
  bool targetReplaceBegun_;
  const std::set<std::string>& reports_;
  const PossibleFiles& launcherFiles_;
  const Files& disk_;
  std::string label_;
  PowerCuts& cuts_;
};

}  // namespace

PowerCuts CheckPowerCuts(const Scenario& scenario, const testlib::UpdateFixture& machine,
                         const std::vector<ResultWrite>& writes, const std::string& label) {
  std::set<std::string> reports;
  for (const ResultWrite& write : writes) {
    if (launcher::ParseResult(write.Written))
      reports.insert(write.Written);
  }
  const PossibleFiles& launcherFiles = ReadOnlyFilesAfterACutOnce(scenario);
  bool targetReplaceBegun = false;
  for (const sim::CallRecord& call : machine.Sim.CallLog()) {
    // A replace that renamed the target to its backup name, whether it then
    // finished, failed with 1177 or was stopped between its renames.
    targetReplaceBegun |= call.Operation == sim::Op::ReplaceFileA &&
                          call.Argument == machine.Target &&
                          (!call.Failed || call.Error == win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2);
  }
  PowerCuts cuts;
  for (const Kept& cut : EveryCut(machine.Sim)) {
    ++cuts.Prefixes;
    for (const sim::DataLoss loss : kLosses) {
      ++cuts.Disks;
      const Files disk = machine.Sim.FilesAfterPowerCut(cut, loss);
      CutCheck(machine, reports, launcherFiles, disk, targetReplaceBegun,
               label + ", power cut keeping " + Describe(cut, machine.Sim) + ", " + Describe(loss),
               cuts)
          .Run();
    }
  }
  return cuts;
}

}  // namespace lu::sweep
