#include "hand_over.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>

#include "job_preparation.h"
#include "launcher_report.h"
#include "update_support.h"

namespace lu::e2e {
namespace {

// Long enough for every run of the tests; a worker that takes longer is stuck.
constexpr DWORD kWorkerCapMs = 120000;
constexpr DWORD kPollMs = 5;
constexpr int kFailedToStart = 3;

// The three events, created before the worker starts and held while this
// process runs. Commit and abort are manual-reset and not signalled.
struct UpdateEvents {
  OwnedHandle Ready, Commit, Abort;

  UpdateEvents(const std::string& jobName, const std::string& omitted) {
    Ready = Create(jobName, "ready", omitted);
    Commit = Create(jobName, "commit", omitted);
    Abort = Create(jobName, "abort", omitted);
  }

  static OwnedHandle Create(const std::string& jobName, const std::string& kind,
                            const std::string& omitted) {
    if (kind == omitted)
      return OwnedHandle();
    const std::string name = UpdateEventName(jobName, kind);
    ::SetLastError(ERROR_SUCCESS);
    OwnedHandle event(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    // An event of that name already in use may be signalled: not a fresh job.
    if (!event.Valid() || ::GetLastError() == ERROR_ALREADY_EXISTS)
      throw std::runtime_error("creating the event " + name + " failed with error " +
                               std::to_string(::GetLastError()));
    return event;
  }
};

OwnedHandle StartWorker(const PreparedJob& job) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::string commandLine = "\"" + job.Worker + "\" /run-update";
  if (!::CreateProcessA(job.Worker.c_str(), commandLine.data(), nullptr, nullptr, FALSE, 0, nullptr,
                        job.Dir.c_str(), &startup, &info))
    throw std::runtime_error("starting \"" + job.Worker + "\" failed with error " +
                             std::to_string(::GetLastError()));
  const OwnedHandle thread(info.hThread);
  return OwnedHandle(info.hProcess);
}

// Gives the test program its own handle to the worker, so that it can read
// the worker's exit code however soon the worker ends. 0 without an owner.
std::uintptr_t ShareWithOwner(const OwnedHandle& worker) {
  char id[16] = {};
  const DWORD length = ::GetEnvironmentVariableA(kOwnerVariable, id, sizeof id);
  if (length == 0 || length >= sizeof id)
    return 0;
  const OwnedHandle owner(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, std::strtoul(id, nullptr, 10)));
  HANDLE shared = nullptr;
  if (!owner.Valid() ||
      !::DuplicateHandle(::GetCurrentProcess(), worker.Get(), owner.Get(), &shared,
                         SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE, FALSE, 0))
    return 0;
  return reinterpret_cast<std::uintptr_t>(shared);
}

std::string ExitCodeOf(const OwnedHandle& process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process.Get(), &code);
  return std::to_string(code);
}

// True when the worker set "ready"; false when it ended first.
bool WaitForReady(const UpdateEvents& events, const OwnedHandle& worker) {
  if (!events.Ready.Valid()) {
    ::WaitForSingleObject(worker.Get(), kWorkerCapMs);
    return false;
  }
  const HANDLE handles[] = {events.Ready.Get(), worker.Get()};
  return ::WaitForMultipleObjects(2, handles, FALSE, kWorkerCapMs) == WAIT_OBJECT_0;
}

// After the commit the worker records its next status and, while this
// process runs, waits: once the directory shows a new "result.txt" it is safe
// to read.
void RecordStatusAfterCommit(const PreparedJob& job, const ResultStamp& atReady,
                             const OwnedHandle& worker, const LauncherReport& report) {
  ResultStamp stamp;
  while ((stamp = StampOfResult(job.Dir)) == atReady &&
         ::WaitForSingleObject(worker.Get(), kPollMs) == WAIT_TIMEOUT) {
  }
  const std::optional<ResultRecord> result = CurrentResult(job.Dir);
  report.Record(report::kAfterCommit, result ? result->Status : "");
  report.Record(report::kAfterCommitStamp, stamp.Text());
  report.SayResult(result);
}

void Answer(const LauncherReport& report, const OwnedHandle& event, const std::string& what) {
  if (event.Valid())
    ::SetEvent(event.Get());
  report.Record(report::kAnswer, what);
}

void AwaitWorker(const LauncherReport& report, const OwnedHandle& worker) {
  ::WaitForSingleObject(worker.Get(), kWorkerCapMs);
  report.Record(report::kHelperExit, ExitCodeOf(worker));
}

void PlayScenario(const LauncherOptions& options, const PreparedJob& job,
                  const UpdateEvents& events, const OwnedHandle& worker, const ResultStamp& atReady,
                  const LauncherReport& report) {
  switch (options.Play) {
    case Scenario::CommitAndExit:
      report.Say("I commit the update.");
      Answer(report, events.Commit, "commit");
      if (options.WatchCommit)
        RecordStatusAfterCommit(job, atReady, worker, report);
      report.Say("I exit now, so that my exe can be replaced.");
      return;
    case Scenario::Abort:
      report.Say("I cancel the update.");
      Answer(report, events.Abort, "abort");
      AwaitWorker(report, worker);
      return;
    case Scenario::ExitWithoutCommit:
      report.Say("I exit without committing.");
      report.Record(report::kAnswer, "none");
      return;
    case Scenario::CommitAndStay:
      report.Say("I commit the update, but I keep running.");
      Answer(report, events.Commit, "commit");
      RecordStatusAfterCommit(job, atReady, worker, report);
      AwaitWorker(report, worker);
      return;
    case Scenario::AbortAfterCommit:
      report.Say("I commit the update, then I change my mind and cancel it.");
      Answer(report, events.Commit, "commit");
      RecordStatusAfterCommit(job, atReady, worker, report);
      Answer(report, events.Abort, "abort after commit");
      AwaitWorker(report, worker);
      return;
    case Scenario::NeverAnswer:
    case Scenario::Demo:
      report.Record(report::kAnswer, "none, staying");
      AwaitWorker(report, worker);
      return;
  }
}

}  // namespace

int HandOver(const LauncherOptions& options) {
  const LauncherReport report(options.Report, options.Narrate);
  try {
    const PreparedJob job = PrepareJob(options);
    report.Record(report::kJobDir, job.Dir);
    report.Record(report::kJobIniDigest, job.JobIniDigest);
    report.Say(
        "I have downloaded a new version. I put the update helper, the new exe"
        " (payload.exe) and the job description (job.ini) into " +
        job.Dir + ".");
    const UpdateEvents events(options.JobName, options.OmitEvent);
    const OwnedHandle worker = StartWorker(job);
    report.Record(report::kHelperId, std::to_string(::GetProcessId(worker.Get())));
    if (const std::uintptr_t shared = ShareWithOwner(worker))
      report.Record(report::kHelperHandle, std::to_string(shared));
    report.Say("I started the update helper and wait until it is ready.");
    if (!WaitForReady(events, worker)) {
      report.Record(report::kEndedBeforeReady, ExitCodeOf(worker));
      report.Say("The helper ended before it was ready.");
      return 0;
    }
    // The worker sets "ready" only once "result.txt" says so, and then waits
    // for the answer: the file holds still.
    const ResultStamp atReady = StampOfResult(job.Dir);
    const std::optional<ResultRecord> ready = CurrentResult(job.Dir);
    report.Record(report::kReady, ready ? ready->Status : "");
    report.SayResult(ready);
    PlayScenario(options, job, events, worker, atReady, report);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "e2e_launcher: %s\n", failure.what());
    return kFailedToStart;
  }
}

}  // namespace lu::e2e
