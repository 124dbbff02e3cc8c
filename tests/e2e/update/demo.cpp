#include "demo.h"

#include <windows.h>

#include <cstdlib>
#include <map>
#include <optional>

#include "e2e_support.h"
#include "job_preparation.h"
#include "launcher_report.h"
#include "running_processes.h"
#include "update_support.h"

namespace lu::e2e {
namespace {

constexpr DWORD kWorkerCapMs = 120000;
constexpr DWORD kPollMs = 1;

void Tell(const std::string& sentence) {
  PrintUtf8(sentence + "\n");
}

std::string Quoted(const std::string& argument) {
  return argument.find(' ') == std::string::npos ? argument : "\"" + argument + "\"";
}

std::string LauncherCommandLine(const LauncherOptions& options, const std::string& report) {
  std::string line = "\"" + OwnImagePath() + "\" commit-and-exit --watch-commit";
  line += " " + Quoted("--helper=" + options.Helper);
  line += " " + Quoted("--target=" + options.Target);
  line += " " + Quoted("--payload=" + options.Payload);
  line += " " + Quoted("--job=" + options.JobName);
  line += " " + Quoted("--report=" + report);
  if (!options.ConfigName.empty())
    line += " " + Quoted("--config=" + options.ConfigName);
  line += " --parent-timeout=" + std::to_string(options.ParentTimeout);
  line += " --startup-grace=" + std::to_string(options.StartupGrace);
  line += " --interactive=0";
  line += " " + Quoted("--narrate=" + (options.Narrate.empty() ? "v1" : options.Narrate));
  return line;
}

std::string Entry(const std::string& report, const std::string& key) {
  const auto entries = ReadReport(report);
  const auto found = entries.find(key);
  return found == entries.end() ? std::string() : found->second;
}

// The launcher hands over its handle to the worker as soon as it started it.
OwnedHandle WaitForWorker(const std::string& report, ChildProcess& launcher) {
  for (;;) {
    const std::string handle = Entry(report, report::kHelperHandle);
    if (!handle.empty())
      return OwnedHandle(reinterpret_cast<HANDLE>(std::strtoull(handle.c_str(), nullptr, 10)));
    if (launcher.Wait(5))
      return OwnedHandle();
  }
}

// Reads "result.txt" only right after the worker has put a new one in place:
// an open handle at the moment of its next write would make that write fail.
// After "starting" only final statuses follow, a failure written twice in a
// row, so from then on it waits for the worker's end.
void TellStatusesAfterHandOver(const std::string& jobDir, const std::string& waitingStamp,
                               const OwnedHandle& worker) {
  std::string stamp = waitingStamp;
  std::string status = "waiting";
  const DWORD start = ::GetTickCount();
  while (::WaitForSingleObject(worker.Get(), kPollMs) == WAIT_TIMEOUT &&
         ::GetTickCount() - start < kWorkerCapMs) {
    const std::string now = StampOfResult(jobDir).Text();
    if (now == stamp || status == "starting")
      continue;
    stamp = now;
    const std::optional<ResultRecord> result = CurrentResult(jobDir);
    status = result ? result->Status : std::string();
    TellResult(result);
  }
  if (StampOfResult(jobDir).Text() != stamp)
    TellResult(CurrentResult(jobDir));
}

void TellWhatRuns(const std::string& target) {
  const std::string directory = DirectoryPart(target);
  const std::vector<RunningProcess> running = ProcessesUnder(directory);
  if (running.empty()) {
    Tell("Now:         no launcher is running.");
    return;
  }
  for (const RunningProcess& process : running)
    Tell("Now:         " + process.Image + " is running (process " + std::to_string(process.Id) +
         ").");
  std::map<std::string, std::string> proof = ReadProof(directory);
  Tell("             It is launcher " + proof["version"] + ", started as " + proof["command"]);
  Tell("             in the folder " + proof["directory"] + ".");
  EndProcessesUnder(directory);
  Tell("             (The demo closes it now.)");
}

}  // namespace

int RunDemo(const LauncherOptions& options) {
  ::SetEnvironmentVariableA(kOwnerVariable, std::to_string(::GetCurrentProcessId()).c_str());
  char temp[MAX_PATH] = {};
  ::GetTempPathA(MAX_PATH, temp);
  const std::string report =
      std::string(temp) + "lu-demo-report-" + std::to_string(::GetCurrentProcessId()) + ".txt";
  ::DeleteFileA(report.c_str());

  ChildProcess launcher(OwnImagePath(), LauncherCommandLine(options, report), FullPath("."));
  const OwnedHandle worker = WaitForWorker(report, launcher);
  if (!worker.Valid()) {
    Tell("The launcher could not start the update helper.");
    return 1;
  }
  launcher.Wait(kWorkerCapMs);
  const std::string jobDir = DirectoryPart(FullPath(options.Target)) + "\\" + options.JobName;
  const std::string waitingStamp = Entry(report, report::kAfterCommitStamp);
  if (!waitingStamp.empty())
    TellStatusesAfterHandOver(jobDir, waitingStamp, worker);
  else
    ::WaitForSingleObject(worker.Get(), kWorkerCapMs);
  DWORD code = 1;
  ::GetExitCodeProcess(worker.Get(), &code);
  Tell("Helper:      finished with exit code " + std::to_string(code) +
       (code == 0 ? " (success)." : " (failure)."));
  TellWhatRuns(FullPath(options.Target));
  ::DeleteFileA(report.c_str());
  return 0;
}

}  // namespace lu::e2e
