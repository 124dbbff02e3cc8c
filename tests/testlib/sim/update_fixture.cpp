#include "testlib/sim/update_fixture.h"

#include <functional>
#include <vector>

#include "failure/errors.h"
#include "platform/win_constants.h"
#include "run/handoff.h"
#include "testlib/pe_image.h"
#include "testlib/sim/job_fixture.h"
#include "transaction/replacement.h"

namespace lu::testlib {

std::size_t CallOrdinal(const std::vector<sim::CallRecord>& log, sim::Op operation,
                        const std::string& argument, std::size_t occurrence) {
  std::size_t ordinal = 0;
  for (const sim::CallRecord& call : log) {
    if (call.Operation != operation)
      continue;
    ++ordinal;
    if (call.Argument == argument && --occurrence == 0)
      return ordinal;
  }
  return 0;
}

UpdateFixture::UpdateFixture(const UpdateSetup& setup)
    : Ctx{Sim, DbcsState::Gbk(), ":"}, Setup(setup) {
  CurrentImage = testlib::PayloadImage(setup.CurrentMarker + " current build");
  PayloadImage =
      setup.SameImage ? CurrentImage : testlib::PayloadImage(setup.PayloadMarker + " new build");

  JobSetup jobSetup;
  TargetDir = jobSetup.TargetDir;
  Target = TargetDir + "\\" + jobSetup.TargetName;
  ConfigPath = TargetDir + "\\" + setup.ConfigName;
  TempSettingsPath = TargetDir + "\\LoginTemp.ini";

  LauncherPid = Sim.AddProcess(Target, LauncherCreated);
  jobSetup.TargetContent = setup.TargetExists ? std::optional(CurrentImage) : std::nullopt;
  jobSetup.PayloadContent = PayloadImage;
  jobSetup.Keys = {
      {"ConfigName", setup.ConfigName},
      {"ParentId", std::to_string(LauncherPid)},
      {"ParentCreatedLow", std::to_string(LauncherCreated.Low)},
      {"ParentCreatedHigh", std::to_string(LauncherCreated.High)},
      {"ParentTimeout", std::to_string(setup.ParentTimeout)},
      {"StartupGrace", std::to_string(setup.StartupGrace)},
  };
  jobSetup.Flushed = setup.LauncherFlushed;
  const WrittenJob written = WriteJob(Sim, jobSetup);
  JobDir = written.JobDir;
  JobIniText = written.IniText;

  if (!setup.ConfigName.empty() && setup.Config)
    Sim.AddFile(ConfigPath, *setup.Config);
  if (setup.TempSettings)
    Sim.AddFile(TempSettingsPath, *setup.TempSettings);

  Job.JobDir = JobDir;
  Job.Target = Target;
  Job.ConfigName = setup.ConfigName;
  Job.PayloadHash = written.PayloadHash;
  Job.TargetHash = written.TargetHash;
  Job.ParentId = LauncherPid;
  Job.ParentCreatedLow = LauncherCreated.Low;
  Job.ParentCreatedHigh = LauncherCreated.High;
  Job.ParentTimeout = setup.ParentTimeout;
  Job.StartupGrace = setup.StartupGrace;
  Job.Interactive = true;

  Sim.CreateEvent(EventName("ready"), true, false);
  Sim.CreateEvent(EventName("commit"), true, false);
  if (setup.AbortEventExists)
    Sim.CreateEvent(EventName("abort"), true, false);

  Sim.OnEventSet(EventName("ready"), [this] { ScheduleLauncher(); });
}

// Actions due at the same instant run as one, in the order commit, abort,
// exit, so that a wait sees them signalled together.
void UpdateFixture::ScheduleLauncher() {
  const std::uint64_t ready = Sim.Now();
  const LauncherScript& script = Setup.Launcher;
  std::map<std::uint64_t, std::vector<std::function<void()>>> due;
  if (script.CommitAfter) {
    due[ready + *script.CommitAfter].push_back([this] { Sim.SetNamedEvent(EventName("commit")); });
  }
  if (script.AbortAfter) {
    due[ready + *script.AbortAfter].push_back([this] { Sim.SetNamedEvent(EventName("abort")); });
  }
  if (script.ExitAfter) {
    due[ready + *script.ExitAfter].push_back([this] { Sim.EndProcess(LauncherPid, 0); });
  }
  for (auto& [time, actions] : due) {
    Sim.At(time, [actions = std::move(actions)] {
      for (const auto& action : actions)
        action();
    });
  }
}

std::string UpdateFixture::EventName(const std::string& kind) const {
  return UpdateEventName(Ctx.Dbcs, JobDir, kind);
}

std::string UpdateFixture::HandOff() {
  RunState run(Sim);
  run.Job = Job;
  std::string message;
  try {
    PerformHandOff(Ctx, run);
  } catch (const EFailure& failure) {
    message = failure.Message();
  }
  Run = HandOffOutcome{run.ExitCode,           run.Committed,          run.ParentProcess.Valid(),
                       run.UpdateLock.Valid(), run.ReadyEvent.Valid(), run.CommitEvent.Valid(),
                       run.AbortEvent.Valid()};
  return message;
}

bool UpdateFixture::Replace(std::string& message) {
  return PerformReplacement(Ctx, Job, message);
}

std::optional<ResultRecord> UpdateFixture::Result() const {
  const auto text = Sim.FileContent(JobDir + "\\result.txt");
  return text ? launcher::ParseResult(*text) : std::nullopt;
}

std::map<std::string, std::string> UpdateFixture::FilesIn(const std::string& directory) const {
  std::map<std::string, std::string> files;
  for (const std::string& name : Sim.NamesIn(directory)) {
    if (name == "result.txt")
      continue;
    if (auto content = Sim.FileContent(directory + "\\" + name))
      files[name] = *content;
  }
  return files;
}

std::vector<sim::ProcessRecord> UpdateFixture::Started() const {
  std::vector<sim::ProcessRecord> started;
  for (const sim::ProcessRecord& process : Sim.Processes()) {
    if (process.StartedByRun)
      started.push_back(process);
  }
  return started;
}

}  // namespace lu::testlib
