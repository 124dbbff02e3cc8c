#include "run_check.h"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>

#include "platform/win_constants.h"
#include "run/run_update.h"
#include "testlib/sim/job_fixture.h"

namespace lu::sweep {

namespace {

using Files = std::map<std::string, std::string>;

constexpr char kSuccessDetail[] = "新进程通过存活检查；旧文件和配置仍保留在此目录";

// Waits that may pass in a run: the commit, the launcher's exit, two grace
// periods, and the launcher's script.
std::uint64_t TimeBound(const testlib::UpdateSetup& setup) {
  return 30000 + std::uint64_t{setup.ParentTimeout} + 2 * std::uint64_t{setup.StartupGrace} + 1000;
}

std::optional<testlib::ResultRecord> ParseResult(const std::string& text) {
  return launcher::ParseResult(text);
}

Files WithoutResults(Files files, const std::string& jobDir) {
  files.erase(jobDir + "\\result.txt");
  files.erase(jobDir + "\\result.tmp");
  return files;
}

// The files directly in the target directory, name to content.
Files TargetDirectoryFiles(const Files& files, const std::string& targetDir) {
  Files direct;
  const std::string prefix = targetDir + "\\";
  for (const auto& [path, content] : files) {
    if (path.rfind(prefix, 0) == 0 && path.find('\\', prefix.size()) == std::string::npos)
      direct[path] = content;
  }
  return direct;
}

// "LoginTemp.ini" as the update leaves it: the scenarios' settings file
// rewritten in the dialect with RefreshDesktop=1, or made with that alone.
std::optional<std::string> SettingsAfterUpdate(const std::optional<std::string>& before) {
  const testlib::UpdateSetup defaults;
  if (!before)
    return "[Settings]\r\nRefreshDesktop=1\r\n\r\n";
  if (before == defaults.TempSettings)
    return "[Settings]\r\nRefreshDesktop=1\r\nKeep=1\r\n\r\n";
  return std::nullopt;  // no scenario has other settings: nothing can match
}

std::string Shown(const Files& files) {
  std::string text;
  for (const auto& [path, content] : files)
    text += "\n    " + path + " (" + std::to_string(content.size()) + " bytes)";
  return text;
}

class Checker {
 public:
  Checker(const Scenario& scenario, testlib::UpdateFixture& machine, const Files& initial,
          std::string label, CheckedRun& run)
      : scenario_(scenario),
        machine_(machine),
        sim_(machine.Sim),
        initial_(initial),
        label_(std::move(label)),
        run_(run),
        facts_(FactsOf(machine)) {}

  void Violation(const std::string& what) { run_.Violations.push_back(label_ + ": " + what); }

  const RunFacts& Facts() const { return facts_; }

  // What holds whenever the run has ended, however it ended.
  void CheckEnded() {
    if (sim_.OpenHandleCount() != 0) {
      std::string open;
      for (const std::string& handle : sim_.OpenHandleDescriptions())
        open += "\n    " + handle;
      Violation(std::to_string(sim_.OpenHandleCount()) + " handles left open:" + open);
    }
    if (sim_.Exists(facts_.LockPath))
      Violation("the lock file is still there");
    CheckNothingLost();
    CheckBackupsKept();
    for (const std::string& path : BystandersOf(machine_)) {
      const auto before = initial_.find(path);
      const auto after = run_.FilesAfter.find(path);
      if (after == run_.FilesAfter.end() || before == initial_.end() ||
          after->second != before->second) {
        Violation("the bystander " + path + " was touched");
      }
    }
    if (!run_.Read.Committed) {
      const Files now = WithoutResults(run_.FilesAfter, facts_.JobDir);
      if (now != WithoutResults(initial_, facts_.JobDir)) {
        Violation("before the commit, files changed: now" + Shown(now) + "\n  before" +
                  Shown(initial_));
      }
      if (!machine_.Started().empty())
        Violation("a process was started before the commit");
    }
  }

  // A run that ends by itself leaves an exe under the target's name
  // whenever it proved a copy of the old one that is still there to fill
  // it: only a fault after the last such proof excuses an empty place, and
  // a kill, which CheckEnded judges alone.
  void CheckTargetPresent() {
    if (!machine_.Setup.TargetExists || run_.FilesAfter.count(facts_.Target))
      return;
    const std::string& job = facts_.JobDir;
    const std::vector<std::string> copies =
        Holders(machine_.CurrentImage, {job + "\\previous.exe", job + "\\rollback.exe"});
    std::string hashed;
    std::optional<std::size_t> lastProof;
    std::optional<std::size_t> lastFault;
    for (std::size_t i = 0; i < run_.Log.size(); ++i) {
      const sim::CallRecord& call = run_.Log[i];
      if (call.Operation == sim::Op::CreateFileA && !call.Failed)
        hashed = call.Argument;
      if (call.Operation == sim::Op::CryptGetHashParam && !call.Failed &&
          std::find(copies.begin(), copies.end(), hashed) != copies.end()) {
        lastProof = i;
      }
      if (call.Failed && !IsAbsenceAnswer(call))
        lastFault = i;
    }
    if (lastProof && (!lastFault || *lastFault < *lastProof))
      Violation(
          "the run ended by itself without a file under the target's name, though it "
          "proved a copy of the old exe that nothing kept from going there");
  }

  // What a kill left under the target's name, for the sweep's record; what
  // may not be lost is checked by CheckEnded.
  std::string KilledTarget() const {
    const auto target = run_.FilesAfter.find(facts_.Target);
    if (target == run_.FilesAfter.end()) {
      if (!machine_.Setup.TargetExists)
        return "kill: target still absent";
      const bool renamed = std::any_of(run_.Log.begin(), run_.Log.end(), [&](const auto& call) {
        return call.Operation == sim::Op::ReplaceFileA && call.Argument == facts_.Target;
      });
      return renamed ? kKilledBetweenRenames : "kill: target absent";
    }
    if (machine_.Setup.TargetExists && target->second == machine_.CurrentImage)
      return "kill: target the old exe";
    return target->second == machine_.PayloadImage ? "kill: target the new exe"
                                                   : "kill: target neither exe";
  }

  // Until the run releases it, the lock file stands, the transaction included.
  void CheckLockHeld() {
    bool held = false;
    for (const sim::CallRecord& call : run_.Log) {
      if (call.Operation == sim::Op::CreateFileA && call.Argument == facts_.LockPath &&
          !call.Failed)
        held = true;
      if (call.Operation == sim::Op::CloseHandle && !call.Failed &&
          call.Argument.rfind("file " + facts_.LockPath + " ", 0) == 0) {
        held = false;
      }
    }
    if (held && !sim_.Exists(facts_.LockPath))
      Violation("the lock file is gone while the run still holds it");
  }

  void CheckOutcome(int exitCode) {
    const Reading& read = run_.Read;
    for (const std::string& unexpected : read.Unexpected)
      Violation("unexpected: " + unexpected);
    if (sim_.Now() > TimeBound(scenario_.Setup))
      Violation("virtual time ran to " + std::to_string(sim_.Now()) + " ms");
    const bool failed = read.FailureAt.has_value();
    if (exitCode != (failed ? 1 : 0)) {
      Violation("exit code " + std::to_string(exitCode) + ", expected " +
                std::to_string(failed ? 1 : 0));
    }
    if (read.Quiet) {
      CheckQuiet();
      return;
    }
    CheckResultFile(failed);
    CheckMessageBox(failed);
    CheckStarts(failed);
    if (exitCode == 0)
      CheckSucceeded();
    if (failed && CleanRollback())
      CheckTargetDirectoryAsBefore();
    if (failed && !read.LaunchUnclear)
      CheckUndone();
    // Whether the new launcher runs is unknown: nothing may be pulled away
    // from under it.
    if (read.LaunchUnclear)
      CheckReplaced("with the new launcher's state unknown");
  }

 private:
  // The files among `paths` that hold `original`.
  std::vector<std::string> Holders(const std::string& original,
                                   std::initializer_list<std::string> paths) const {
    std::vector<std::string> holders;
    for (const std::string& path : paths) {
      const auto found = run_.FilesAfter.find(path);
      if (found != run_.FilesAfter.end() && found->second == original)
        holders.push_back(path);
    }
    return holders;
  }

  bool HoldsOriginal(const std::string& original, std::initializer_list<std::string> paths) const {
    return !Holders(original, paths).empty();
  }

  void CheckNothingLost() {
    const std::string& job = facts_.JobDir;
    const testlib::UpdateSetup& setup = machine_.Setup;
    // Each exe is counted by its role: one file cannot stand for both, even
    // when the old and the new exe are the same bytes.
    const std::vector<std::string> oldExe =
        Holders(machine_.CurrentImage, {facts_.Target, job + "\\previous.exe"});
    const std::vector<std::string> newExe =
        Holders(machine_.PayloadImage, {facts_.PayloadPath, facts_.Target, job + "\\failed.exe"});
    const bool bothHeld = std::any_of(oldExe.begin(), oldExe.end(), [&](const std::string& a) {
      return std::any_of(newExe.begin(), newExe.end(),
                         [&](const std::string& b) { return a != b; });
    });
    if (setup.TargetExists && oldExe.empty())
      Violation("the original launcher exe is lost");
    else if (setup.TargetExists && !newExe.empty() && !bothHeld)
      Violation("the old and the new exe are held by one file only");
    if (facts_.ConfigExisted &&
        !HoldsOriginal(*setup.Config, {facts_.ConfigPath, job + "\\config.bak"}))
      Violation("the original configuration is lost");
    if (setup.TempSettings &&
        !HoldsOriginal(*setup.TempSettings, {facts_.TempSettingsPath, job + "\\tempini.bak"})) {
      Violation("the original \"LoginTemp.ini\" is lost");
    }
    if (!HoldsOriginal(machine_.PayloadImage,
                       {facts_.PayloadPath, facts_.Target, job + "\\failed.exe"})) {
      Violation("the new launcher exe is lost");
    }
    if (!HoldsOriginal(machine_.JobIniText, {job + "\\job.ini"}))
      Violation("\"job.ini\" changed");
  }

  // A backup, once made, stays as it was made: every restore works on a
  // copy, unless the copy found no room on the disk, or could not be made
  // for an empty place, and the backup itself went back; CheckNothingLost
  // finds its content there.
  void CheckBackupsKept() {
    const testlib::UpdateSetup& setup = machine_.Setup;
    const std::string& job = facts_.JobDir;
    bool previous = false;
    bool config = false;
    bool settings = false;
    bool settingsCopied = false;
    for (const sim::CallRecord& call : run_.Log) {
      const bool done = !call.Failed;
      // A replace that fails late has already given the old exe its backup name.
      if (call.Operation == sim::Op::ReplaceFileA && call.Argument == facts_.Target && !previous &&
          (done || call.Error == win::ERROR_UNABLE_TO_MOVE_REPLACEMENT_2)) {
        previous = true;
      }
      if (call.Operation == sim::Op::MoveFileExA && call.Argument == facts_.ConfigPath && done &&
          facts_.ConfigExisted) {
        config = true;
      }
      if (call.Operation == sim::Op::CopyFileA && call.Argument == facts_.TempSettingsPath &&
          !settingsCopied) {
        settingsCopied = true;
        settings = done;
      }
    }
    std::set<std::string> givenUp;
    for (const sim::CallRecord& call : run_.Log) {
      if (call.Operation == sim::Op::CopyFileA && call.Failed &&
          (call.Error == win::ERROR_DISK_FULL || call.Error == win::ERROR_HANDLE_DISK_FULL)) {
        givenUp.insert(call.Argument);
      }
      if (call.Operation == sim::Op::MoveFileExA && !call.Failed)
        givenUp.insert(call.Argument);
    }
    const auto kept = [&](bool made, const std::string& path, const std::string& original) {
      if (!made || givenUp.count(path))
        return;
      const auto found = run_.FilesAfter.find(path);
      if (found == run_.FilesAfter.end() || found->second != original)
        Violation("the backup " + path + " was not kept as it was made");
    };
    kept(previous, job + "\\previous.exe", machine_.CurrentImage);
    kept(config, job + "\\config.bak", setup.Config.value_or(""));
    kept(settings, job + "\\tempini.bak", setup.TempSettings.value_or(""));
  }

  void CheckQuiet() {
    if (run_.FilesAfter != initial_)
      Violation("a run that knew no job directory changed files:" + Shown(run_.FilesAfter));
    if (!sim_.MessageBoxes().empty())
      Violation("a run that knew no job directory showed a message box");
  }

  void CheckResultFile(bool failed) {
    const Reading& read = run_.Read;
    const std::optional<std::string> text = sim_.FileContent(facts_.JobDir + "\\result.txt");
    const ResultWrite* last = nullptr;
    std::size_t finals = 0;
    for (const ResultWrite& write : read.Writes) {
      if (write.Completed)
        last = &write;
      if (!write.Final)
        continue;
      ++finals;
      if (!write.Completed)
        continue;
      const auto record = ParseResult(write.Written);
      const std::string status = failed ? "failed" : "success";
      const std::string detail = failed ? read.Detail : kSuccessDetail;
      const std::string target = read.JobRead ? facts_.Target : "";
      if (!record || record->Status != status || record->Detail != detail ||
          record->Target != target) {
        Violation("recorded\n    " + write.Written + "  expected status " + status +
                  " and detail\n    " + detail);
      }
    }
    const std::size_t expectedFinals = !failed ? 1 : read.InTransaction ? 2 : 1;
    if (finals != expectedFinals) {
      Violation(std::to_string(finals) + " final reports attempted, expected " +
                std::to_string(expectedFinals));
    }
    if (!last) {
      if (text)
        Violation("\"result.txt\" exists although no report was completed");
      return;
    }
    if (!text || *text != last->Written)
      Violation("\"result.txt\" is not the last report completed");
    if (!failed) {
      const auto record = ParseResult(last->Written);
      if (!record || (record->Status != "success" && record->Status != "starting"))
        Violation("a successful run's result shows " + (record ? record->Status : "nothing"));
    }
  }

  void CheckMessageBox(bool failed) {
    std::size_t shown = 0;
    std::size_t calls = 0;
    for (const sim::CallRecord& call : run_.Log) {
      if (call.Operation != sim::Op::MessageBoxA)
        continue;
      ++calls;
      shown += call.Failed ? 0 : 1;
    }
    const std::size_t expected = failed && run_.Read.Committed ? 1 : 0;
    if (calls != expected) {
      Violation(std::to_string(calls) + " message boxes, expected " + std::to_string(expected));
      return;
    }
    if (shown == 1) {
      const std::string text =
          "登录器更新未完成：\r\n" + run_.Read.Detail + "\r\n\r\n恢复文件与结果：" + facts_.JobDir;
      if (sim_.MessageBoxes().size() != 1 || sim_.MessageBoxes().front().Text != text)
        Violation("the message box does not show the recorded failure");
    }
  }

  void CheckStarts(bool failed) {
    const Reading& read = run_.Read;
    const std::string commandLine = "\"" + facts_.Target + "\" 1";
    for (const sim::ProcessRecord& process : machine_.Started()) {
      if (process.CommandLine != commandLine || process.CurrentDirectory != facts_.TargetDir)
        Violation("a launcher started as " + process.CommandLine + " in " +
                  process.CurrentDirectory);
    }
    if (read.LaterStarts.size() > 1)
      Violation("the previous launcher was started more than once");
    if (!failed || !read.InTransaction || read.LaunchUnclear) {
      if (!read.LaterStarts.empty())
        Violation("a launcher was started after a failure that allows no restart");
      return;
    }
    const bool earned = machine_.Setup.TargetExists && read.TargetInstalled;
    if (!read.LaterStarts.empty()) {
      if (!earned)
        Violation("the previous launcher was restarted, but nothing was installed to undo");
      if (read.FirstLaterFailure && *read.FirstLaterFailure < read.LaterStarts.front())
        Violation("the previous launcher was restarted after the rollback failed");
    } else if (earned && !read.FirstLaterFailure) {
      Violation("the rollback succeeded, but the previous launcher was not restarted");
    }
  }

  void CheckSucceeded() {
    const testlib::UpdateSetup& setup = machine_.Setup;
    const std::vector<sim::ProcessRecord> started = machine_.Started();
    if (started.size() != 1) {
      Violation(std::to_string(started.size()) + " launchers started in a successful run");
    } else {
      const sim::ProcessRecord& process = started.front();
      if (!process.Running && process.EndedAt < process.StartedAt + setup.StartupGrace)
        Violation("success reported for a launcher that ended within its grace period");
    }
    CheckReplaced("after success");
  }

  // The files as the transaction leaves them once the new launcher was started.
  void CheckReplaced(const std::string& when) {
    const testlib::UpdateSetup& setup = machine_.Setup;
    const std::string& job = facts_.JobDir;
    const Files& files = run_.FilesAfter;
    const auto at = [&](const std::string& path) {
      const auto found = files.find(path);
      return found == files.end() ? std::optional<std::string>() : found->second;
    };
    if (at(facts_.Target) != machine_.PayloadImage)
      Violation(when + " the target is not the new exe");
    if (setup.TargetExists && !setup.SameImage &&
        at(job + "\\previous.exe") != machine_.CurrentImage)
      Violation(when + " \"previous.exe\" is not the original exe");
    if (facts_.ConfigExisted &&
        (at(job + "\\config.bak") != *setup.Config || at(facts_.ConfigPath).has_value())) {
      Violation(when + " the configuration is not in \"config.bak\" alone");
    }
    if (setup.TempSettings && at(job + "\\tempini.bak") != *setup.TempSettings)
      Violation(when + " \"tempini.bak\" is not the original settings");
    const std::optional<std::string> settings = at(facts_.TempSettingsPath);
    if (settings != SettingsAfterUpdate(setup.TempSettings)) {
      Violation(when + " \"LoginTemp.ini\" is not the settings rewritten with RefreshDesktop=1");
    }
  }

  // A rollback that reported nothing (or no rollback at all) must leave the
  // target directory as it was; a restart that failed changes no file.
  bool CleanRollback() const {
    const Reading& read = run_.Read;
    if (read.Quiet || read.LaunchUnclear)
      return false;
    if (read.LaterFailures == 0)
      return true;
    return !read.LaterStarts.empty() && *read.FirstLaterFailure >= read.LaterStarts.front();
  }

  void CheckTargetDirectoryAsBefore() {
    const Files now = TargetDirectoryFiles(run_.FilesAfter, facts_.TargetDir);
    const Files before = TargetDirectoryFiles(initial_, facts_.TargetDir);
    if (now != before) {
      Violation("after a clean rollback the target directory holds" + Shown(now) +
                "\n  instead of" + Shown(before));
    }
  }

  // Each rollback step runs whatever the others did: a launcher file whose
  // step reported nothing is as it was before the run.
  void CheckUndone() {
    const testlib::UpdateSetup& setup = machine_.Setup;
    const std::set<std::string>& failedFor = run_.Read.UndoFailedFor;
    for (const std::string& file : failedFor) {
      if (file.rfind("unknown", 0) == 0)
        Violation("a failure after the first one concerns no launcher file: " + file);
    }
    const auto check = [&](const char* file, const std::string& path,
                           const std::optional<std::string>& before) {
      if (path.empty() || failedFor.count(file))
        return;
      const auto found = run_.FilesAfter.find(path);
      const std::optional<std::string> now =
          found == run_.FilesAfter.end() ? std::nullopt : std::optional(found->second);
      if (now != before)
        Violation(std::string("the ") + file +
                  " file is not as before, and its undoing reported nothing");
    };
    check("exe", facts_.Target,
          setup.TargetExists ? std::optional(machine_.CurrentImage) : std::nullopt);
    check("config", facts_.ConfigPath, facts_.ConfigExisted ? setup.Config : std::nullopt);
    check("settings", facts_.TempSettingsPath, setup.TempSettings);
  }

  const Scenario& scenario_;
  testlib::UpdateFixture& machine_;
  sim::SimWindows& sim_;
  const Files& initial_;
  std::string label_;
  CheckedRun& run_;
  RunFacts facts_;
};

std::string LabelOf(const Scenario& scenario, const std::vector<Fault>& faults) {
  std::string label = scenario.Name;
  for (const Fault& fault : faults)
    label += ", " + Describe(fault);
  return label;
}

}  // namespace

CheckedRun RunWithFaults(const Scenario& scenario, const std::vector<Fault>& faults) {
  CheckedRun run;
  auto machine = MachineFor(scenario);
  const Files initial = machine->Sim.Files();
  for (const Fault& fault : faults)
    Inject(machine->Sim, fault);
  Checker checker(scenario, *machine, initial, LabelOf(scenario, faults), run);
  int exitCode = -1;
  try {
    exitCode = ProcessEntry(machine->Sim);
  } catch (const std::exception& failure) {
    checker.Violation(std::string("the run did not end: ") + failure.what());
    return run;
  }
  run.ExitCode = exitCode;
  run.Log = machine->Sim.CallLog();
  run.FilesAfter = machine->Sim.Files();
  run.Read = ReadRun(machine->Sim.CallLog(), faults, checker.Facts(), machine->Started());
  if (const auto text = machine->Sim.FileContent(machine->JobDir + "\\result.txt"))
    run.Result = ParseResult(*text);
  checker.CheckEnded();
  checker.CheckTargetPresent();
  checker.CheckOutcome(exitCode);
  run.Machine = std::move(machine);
  return run;
}

CheckedRun RunAndCheckEnded(const Scenario& scenario, const std::string& label,
                            const std::function<std::optional<int>(testlib::UpdateFixture&)>& run) {
  CheckedRun checked;
  auto machine = MachineFor(scenario);
  const Files initial = machine->Sim.Files();
  Checker checker(scenario, *machine, initial, scenario.Name + ", " + label, checked);
  const std::optional<int> exitCode = run(*machine);
  if (!exitCode) {
    checker.Violation("the run did not end");
    return checked;
  }
  checked.ExitCode = *exitCode;
  checked.Log = machine->Sim.CallLog();
  checked.FilesAfter = machine->Sim.Files();
  checked.Read = ReadRun(machine->Sim.CallLog(), {}, checker.Facts(), machine->Started());
  if (const auto text = machine->Sim.FileContent(machine->JobDir + "\\result.txt"))
    checked.Result = ParseResult(*text);
  checker.CheckEnded();
  checker.CheckTargetPresent();
  checked.Machine = std::move(machine);
  return checked;
}

CheckedRun RunUntilCrash(const Scenario& scenario, std::size_t diskChange,
                         const std::vector<Fault>& faults) {
  CheckedRun run;
  auto machine = MachineFor(scenario);
  const Files initial = machine->Sim.Files();
  for (const Fault& fault : faults)
    Inject(machine->Sim, fault);
  machine->Sim.CrashAfterDiskChange(diskChange);
  Checker checker(
      scenario, *machine, initial,
      LabelOf(scenario, faults) + ", killed after disk change " + std::to_string(diskChange), run);
  try {
    ProcessEntry(machine->Sim);
  } catch (const sim::SimCrash&) {
  } catch (const std::exception& failure) {
    checker.Violation(std::string("the run did not end: ") + failure.what());
    return run;
  }
  // The final reports ignore every failure, a crash included; the run then
  // returns, but the process was killed all the same.
  if (!machine->Sim.Crashed())
    checker.Violation("the run ended before its crash point");
  // The kill below logs no call, so Log stays the log of the whole run.
  run.Log = machine->Sim.CallLog();
  run.Read = ReadRun(machine->Sim.CallLog(), faults, checker.Facts(), machine->Started());
  run.Cuts = CheckPowerCuts(
      scenario, *machine, run.Read.Writes,
      LabelOf(scenario, faults) + ", after disk change " + std::to_string(diskChange));
  run.Violations.insert(run.Violations.end(), run.Cuts.Violations.begin(),
                        run.Cuts.Violations.end());
  checker.CheckLockHeld();
  machine->Sim.EndRunAsKilled();
  run.FilesAfter = machine->Sim.Files();
  checker.CheckEnded();
  run.KilledTarget = checker.KilledTarget();
  run.Machine = std::move(machine);
  return run;
}

}  // namespace lu::sweep
