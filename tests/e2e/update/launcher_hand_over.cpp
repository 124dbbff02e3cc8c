#include "launcher_hand_over.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <functional>
#include <optional>
#include <stdexcept>

#include "launcher/jobs/hand_over.h"
#include "launcher/launcher_context.h"
#include "launcher/launcher_failure.h"
#include "launcher_job.h"
#include "launcher_report.h"
#include "platform/win32/win32_platform.h"
#include "testlib/win32/update_support.h"

namespace lu::e2e {

using namespace testlib;
namespace {

// Long enough for every run of the tests; a worker that takes longer is stuck.
constexpr DWORD kWorkerCapMs = 120000;
constexpr DWORD kPollMs = 5;
constexpr int kFailedToStart = 3;

// The three events, made by hand for a launcher that breaks an obligation on
// purpose (an event left out, the worker started suspended), created before
// the worker starts and held while this process runs.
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
    const std::string name = JobEventName(jobName, kind);
    ::SetLastError(ERROR_SUCCESS);
    OwnedHandle event(::CreateEventA(nullptr, TRUE, FALSE, name.c_str()));
    // An event of that name already in use may be signalled: not a fresh job.
    if (!event.Valid() || ::GetLastError() == ERROR_ALREADY_EXISTS)
      throw std::runtime_error("creating the event " + name + " failed with error " +
                               std::to_string(::GetLastError()));
    return event;
  }
};

struct StartedWorker {
  OwnedHandle Process;
  OwnedHandle Thread;
};

StartedWorker StartWorker(const PreparedJob& job, bool suspended) {
  STARTUPINFOA startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION info{};
  std::string commandLine = "\"" + job.Worker + "\" /run-update";
  if (!::CreateProcessA(job.Worker.c_str(), commandLine.data(), nullptr, nullptr, FALSE,
                        suspended ? CREATE_SUSPENDED : 0, nullptr, job.Dir.c_str(), &startup,
                        &info))
    throw std::runtime_error("starting \"" + job.Worker + "\" failed with error " +
                             std::to_string(::GetLastError()));
  return {OwnedHandle(info.hProcess), OwnedHandle(info.hThread)};
}

// Gives the test program its own handle to the worker (or its thread), so
// that it can read the worker's exit code however soon the worker ends. 0
// without an owner.
std::uintptr_t ShareWithOwner(HANDLE handle, DWORD access) {
  char id[16] = {};
  const DWORD length = ::GetEnvironmentVariableA(kOwnerVariable, id, sizeof id);
  if (length == 0 || length >= sizeof id)
    return 0;
  const OwnedHandle owner(::OpenProcess(PROCESS_DUP_HANDLE, FALSE, std::strtoul(id, nullptr, 10)));
  HANDLE shared = nullptr;
  if (!owner.Valid() ||
      !::DuplicateHandle(::GetCurrentProcess(), handle, owner.Get(), &shared, access, FALSE, 0))
    return 0;
  return reinterpret_cast<std::uintptr_t>(shared);
}

constexpr DWORD kSharedWorkerAccess = SYNCHRONIZE | PROCESS_QUERY_INFORMATION | PROCESS_TERMINATE;

std::string ExitCodeOf(HANDLE process) {
  DWORD code = 0;
  ::GetExitCodeProcess(process, &code);
  return std::to_string(code);
}

// The launcher's two answers, by the kit or by hand.
struct Answers {
  std::function<void()> Commit;
  std::function<void()> Abort;
};

void SetIfMade(const OwnedHandle& event) {
  if (event.Valid())
    ::SetEvent(event.Get());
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
void RecordStatusAfterCommit(const PreparedJob& job, const ResultStamp& atReady, HANDLE worker,
                             const LauncherReport& report) {
  ResultStamp stamp;
  while ((stamp = StampOfResult(job.Dir)) == atReady &&
         ::WaitForSingleObject(worker, kPollMs) == WAIT_TIMEOUT) {
  }
  const std::optional<ResultRecord> result = CurrentResult(job.Dir);
  report.Record(report::kAfterCommit, result ? result->Status : "");
  report.Record(report::kAfterCommitStamp, stamp.Text());
  report.SayResult(result);
}

// Stays at `point` until killed; the cap ends a launcher that nobody kills.
void PauseIfAt(const LauncherOptions& options, const char* point, const LauncherReport& report) {
  if (options.PauseAt != point)
    return;
  report.Record(report::kPaused, point);
  ::Sleep(kWorkerCapMs);
}

void Answer(const LauncherReport& report, const OwnedHandle& event, const std::string& what) {
  SetIfMade(event);
  report.Record(report::kAnswer, what);
}

void Answer(const LauncherReport& report, const std::function<void()>& answer,
            const std::string& what) {
  answer();
  report.Record(report::kAnswer, what);
}

void AwaitWorker(const LauncherReport& report, HANDLE worker) {
  ::WaitForSingleObject(worker, kWorkerCapMs);
  report.Record(report::kHelperExit, ExitCodeOf(worker));
}

void PlayScenario(const LauncherOptions& options, const PreparedJob& job, const Answers& answers,
                  HANDLE worker, const ResultStamp& atReady, const LauncherReport& report) {
  switch (options.Play) {
    case Scenario::CommitAndExit:
      report.Say("I commit the update.");
      Answer(report, answers.Commit, "commit");
      PauseIfAt(options, kPauseCommit, report);
      if (options.WatchCommit) {
        RecordStatusAfterCommit(job, atReady, worker, report);
        PauseIfAt(options, kPauseWaiting, report);
      }
      // The worker waits for this process to end: the change is in place
      // before its transaction looks again.
      if (options.ChangePayload)
        AppendToFile(job.Dir + "\\payload.exe", kPayloadChange);
      report.Say("I exit now, so that my exe can be replaced.");
      return;
    case Scenario::Abort:
      report.Say("I cancel the update.");
      Answer(report, answers.Abort, "abort");
      AwaitWorker(report, worker);
      return;
    case Scenario::ExitWithoutCommit:
      report.Say("I exit without committing.");
      report.Record(report::kAnswer, "none");
      return;
    case Scenario::CommitAndStay:
      report.Say("I commit the update, but I keep running.");
      Answer(report, answers.Commit, "commit");
      RecordStatusAfterCommit(job, atReady, worker, report);
      AwaitWorker(report, worker);
      return;
    case Scenario::AbortAfterCommit:
      report.Say("I commit the update, then I change my mind and cancel it.");
      Answer(report, answers.Commit, "commit");
      RecordStatusAfterCommit(job, atReady, worker, report);
      Answer(report, answers.Abort, "abort after commit");
      AwaitWorker(report, worker);
      return;
    case Scenario::NeverAnswer:
    case Scenario::AbortAndCommit:
    case Scenario::RaceAndCommit:
    case Scenario::RaceAndAbort:
      report.Record(report::kAnswer, "none, staying");
      AwaitWorker(report, worker);
      return;
  }
}

// Two jobs beside one target, their workers let go at the same instant. The
// lock must let only one get ready; the launcher waits until the other has
// ended too (unless told to commit at once), so that both met the old target,
// and then answers the one that is ready.
int RaceTwoWorkers(const LauncherOptions& options, const LauncherReport& report) {
  LauncherOptions secondOptions = options;
  secondOptions.JobName = options.SecondJob;
  const PreparedJob jobs[] = {PrepareJob(options), PrepareJob(secondOptions)};
  const UpdateEvents events[] = {UpdateEvents(options.JobName, ""),
                                 UpdateEvents(options.SecondJob, "")};
  const StartedWorker workers[] = {StartWorker(jobs[0], true), StartWorker(jobs[1], true)};
  for (const bool second : {false, true}) {
    const int side = second ? 1 : 0;
    report.Record(report::Side(second, report::kJobDir), jobs[side].Dir);
    report.Record(report::Side(second, report::kJobIniDigest), jobs[side].JobIniDigest);
    report.Record(report::Side(second, report::kHelperId),
                  std::to_string(::GetProcessId(workers[side].Process.Get())));
    report.Record(report::Side(second, report::kHelperHandle),
                  std::to_string(ShareWithOwner(workers[side].Process.Get(), kSharedWorkerAccess)));
  }
  const int resumeFirst = options.SecondFirst ? 1 : 0;
  ::ResumeThread(workers[resumeFirst].Thread.Get());
  ::ResumeThread(workers[1 - resumeFirst].Thread.Get());

  enum class Side { Running, Ready, Ended };
  Side sides[] = {Side::Running, Side::Running};
  const auto count = [&sides](Side state) {
    return (sides[0] == state ? 1 : 0) + (sides[1] == state ? 1 : 0);
  };
  while (count(Side::Running) > 0 && !(options.CommitAtOnce && count(Side::Ready) > 0)) {
    HANDLE handles[4];
    int owners[4];
    DWORD waited = 0;
    for (int side = 0; side < 2; ++side) {
      if (sides[side] != Side::Running)
        continue;
      owners[waited] = side;
      handles[waited++] = events[side].Ready.Get();
      owners[waited] = side;
      handles[waited++] = workers[side].Process.Get();
    }
    const DWORD result = ::WaitForMultipleObjects(waited, handles, FALSE, kWorkerCapMs);
    if (result >= WAIT_OBJECT_0 + waited) {
      report.Record(report::kWinner, "stuck");
      return 0;
    }
    const int side = owners[result - WAIT_OBJECT_0];
    const bool second = side == 1;
    // The ready event stands before the process in the handles: a worker
    // that set it waits for the answer, and its "result.txt" holds still.
    if (handles[result - WAIT_OBJECT_0] == events[side].Ready.Get()) {
      sides[side] = Side::Ready;
      report.Record(report::Side(second, report::kReady), CurrentStatus(jobs[side].Dir));
    } else {
      sides[side] = Side::Ended;
      report.Record(report::Side(second, report::kEndedBeforeReady),
                    ExitCodeOf(workers[side].Process.Get()));
    }
  }

  if (count(Side::Ready) != 1) {
    report.Record(report::kWinner, count(Side::Ready) == 0 ? "none" : "both");
    for (int side = 0; side < 2; ++side)
      if (sides[side] == Side::Ready)
        ::SetEvent(events[side].Abort.Get());
    return 0;
  }
  const int winner = sides[0] == Side::Ready ? 0 : 1;
  report.Record(report::kWinner, winner == 1 ? "second" : "first");
  if (options.Play == Scenario::RaceAndCommit) {
    Answer(report, events[winner].Commit, "commit");
    return 0;
  }
  Answer(report, events[winner].Abort, "abort");
  ::WaitForSingleObject(workers[winner].Process.Get(), kWorkerCapMs);
  report.Record(report::Side(winner == 1, report::kHelperExit),
                ExitCodeOf(workers[winner].Process.Get()));
  return 0;
}

// Once the worker is ready: what it recorded, then the scenario.
void PlayAfterReady(const LauncherOptions& options, const PreparedJob& job, const Answers& answers,
                    HANDLE worker, const LauncherReport& report) {
  // The worker sets "ready" only once "result.txt" says so, and then waits
  // for the answer: the file holds still.
  const ResultStamp atReady = StampOfResult(job.Dir);
  const std::optional<ResultRecord> ready = CurrentResult(job.Dir);
  report.Record(report::kReady, ready ? ready->Status : "");
  report.SayResult(ready);
  PauseIfAt(options, kPauseReady, report);
  PlayScenario(options, job, answers, worker, atReady, report);
}

// A launcher that keeps every obligation: the kit makes the events, starts
// the worker, waits for it and answers.
int HandOverByKit(const LauncherOptions& options, const PreparedJob& job,
                  const LauncherReport& report) {
  Win32Platform os;
  Context ctx = launcher::MakeContext(os);
  std::optional<launcher::THandOver> handOver;
  try {
    handOver.emplace(ctx, job.Kit);
  } catch (const EFailure& failure) {
    throw std::runtime_error("the launcher kit could not hand over: " + failure.Message());
  }
  const HANDLE worker = reinterpret_cast<HANDLE>(handOver->HelperProcess());
  report.Record(report::kHelperId, std::to_string(handOver->HelperProcessId()));
  if (const std::uintptr_t shared = ShareWithOwner(worker, kSharedWorkerAccess))
    report.Record(report::kHelperHandle, std::to_string(shared));
  PauseIfAt(options, kPauseStarted, report);
  report.Say("I started the update helper and wait until it is ready.");
  try {
    handOver->WaitForReady(kWorkerCapMs);
  } catch (const launcher::ELauncher&) {
    ::WaitForSingleObject(worker, kWorkerCapMs);
    report.Record(report::kEndedBeforeReady, ExitCodeOf(worker));
    report.Say("The helper ended before it was ready.");
    return 0;
  }
  const Answers answers = {[&] { handOver->Commit(); }, [&] { handOver->Abort(); }};
  PlayAfterReady(options, job, answers, worker, report);
  return 0;
}

}  // namespace

int HandOver(const LauncherOptions& options) {
  const LauncherReport report(options.Report, options.Narrate);
  try {
    if (options.Play == Scenario::RaceAndCommit || options.Play == Scenario::RaceAndAbort)
      return RaceTwoWorkers(options, report);
    const PreparedJob job = PrepareJob(options);
    report.Record(report::kJobDir, job.Dir);
    report.Record(report::kJobIniDigest, job.JobIniDigest);
    report.Say(
        "I have downloaded a new version. I put the update helper, the new exe"
        " (payload.exe) and the job description (job.ini) into " +
        job.Dir + ".");
    if (options.OmitEvent.empty() && !options.Suspended && options.Play != Scenario::AbortAndCommit)
      return HandOverByKit(options, job, report);
    const UpdateEvents events(options.JobName, options.OmitEvent);
    if (options.Play == Scenario::AbortAndCommit) {
      // Set before the worker runs, so that its first wait finds both.
      SetIfMade(events.Abort);
      SetIfMade(events.Commit);
    }
    const StartedWorker started = StartWorker(job, options.Suspended);
    const OwnedHandle& worker = started.Process;
    report.Record(report::kHelperId, std::to_string(::GetProcessId(worker.Get())));
    if (options.Suspended)
      report.Record(report::kHelperThread,
                    std::to_string(ShareWithOwner(started.Thread.Get(), THREAD_SUSPEND_RESUME)));
    if (const std::uintptr_t shared = ShareWithOwner(worker.Get(), kSharedWorkerAccess))
      report.Record(report::kHelperHandle, std::to_string(shared));
    PauseIfAt(options, kPauseStarted, report);
    if (options.Play == Scenario::AbortAndCommit) {
      report.Record(report::kAnswer, "abort and commit");
      AwaitWorker(report, worker.Get());
      return 0;
    }
    report.Say("I started the update helper and wait until it is ready.");
    if (!WaitForReady(events, worker)) {
      report.Record(report::kEndedBeforeReady, ExitCodeOf(worker.Get()));
      report.Say("The helper ended before it was ready.");
      return 0;
    }
    const Answers answers = {[&] { SetIfMade(events.Commit); }, [&] { SetIfMade(events.Abort); }};
    PlayAfterReady(options, job, answers, worker.Get(), report);
    return 0;
  } catch (const std::exception& failure) {
    std::fprintf(stderr, "e2e_launcher: %s\n", failure.what());
    return kFailedToStart;
  }
}

}  // namespace lu::e2e
