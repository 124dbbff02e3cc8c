// A whole update on the simulated Windows: the launcher's directory with its
// exe, configuration and temporary settings, the job directory beside it, the
// running launcher with its creation time and its three events, and a script
// by which the launcher answers the ready signal on the virtual clock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "job/job.h"
#include "launcher/status/result_reader.h"
#include "platform/sim/sim_windows.h"
#include "run/run_state.h"
#include "support/context.h"

namespace lu::testlib {

// What the launcher does after the ready signal, in milliseconds after it;
// nullopt: never.
struct LauncherScript {
  std::optional<std::uint64_t> CommitAfter = 10;
  std::optional<std::uint64_t> ExitAfter = 20;
  std::optional<std::uint64_t> AbortAfter;
};

struct UpdateSetup {
  // Behaviour markers (testlib/image_markers.h) of the current launcher exe,
  // as it behaves when restarted, and of the payload.
  std::string CurrentMarker = "<<sim:stay>>";
  std::string PayloadMarker = "<<sim:stay>>";
  bool TargetExists = true;  // false: a first installation, TargetHash "-"
  bool SameImage = false;    // the payload is the current exe itself
  std::string ConfigName = "Config.ini";
  std::optional<std::string> Config = "[Main]\r\nServer=old\r\n";  // nullopt: no file
  std::optional<std::string> TempSettings = "[Settings]\r\nRefreshDesktop=0\r\nKeep=1\r\n";
  std::uint32_t StartupGrace = 2000;
  std::uint32_t ParentTimeout = 120000;
  bool AbortEventExists = true;
  // Whether the launcher flushed the files it has just written into the job
  // directory; a real launcher may not.
  bool LauncherFlushed = false;
  LauncherScript Launcher;
};

// The run state as the hand-off left it, before its handles were released:
// the exit code, the commit, and which of the five handles it held.
struct HandOffOutcome {
  std::int32_t ExitCode = 1;
  bool Committed = false;
  bool ParentProcess = false;
  bool UpdateLock = false;
  bool ReadyEvent = false;
  bool CommitEvent = false;
  bool AbortEvent = false;
};

// "result.txt" as the launcher kit reads it.
using ResultRecord = launcher::TResultRecord;

// Which call of `operation`, counted over all its calls, is the `occurrence`-th
// one with `argument`; 0 when there is none. Read from the call log of a dry
// run, it names the call to fail in a fresh run of the same scenario.
std::size_t CallOrdinal(const std::vector<sim::CallRecord>& log, sim::Op operation,
                        const std::string& argument, std::size_t occurrence = 1);

class UpdateFixture {
 public:
  explicit UpdateFixture(const UpdateSetup& setup = {});

  sim::SimWindows Sim;
  Context Ctx;
  UpdateSetup Setup;
  TLoginUpdateJob Job;  // as LoadJob gives it for the written "job.ini"

  std::string TargetDir;
  std::string Target;
  std::string JobDir;
  std::string ConfigPath;
  std::string TempSettingsPath;
  std::string CurrentImage;  // bytes of Target before the update
  std::string PayloadImage;  // bytes of "payload.exe"
  std::string JobIniText;
  Dword LauncherPid = 0;
  FileTime LauncherCreated{0x01234567, 0x01DB0000};

  std::string EventName(const std::string& kind) const;
  std::string LockPath() const { return Target + ".update.lock"; }

  // The hand-off as RunUpdate runs it, followed by the release of the run
  // state's handles. Returns the failure message, kNoFailure on success; `Run`
  // tells the state as the hand-off left it.
  std::string HandOff();
  HandOffOutcome Run;

  // The transaction alone.
  bool Replace(std::string& message);

  // "result.txt" split into its records; nullopt when there is none.
  std::optional<ResultRecord> Result() const;
  // The files directly in a directory, name to content; "result.txt" is left out.
  std::map<std::string, std::string> FilesIn(const std::string& directory) const;
  // The processes created through CreateProcessA, in order.
  std::vector<sim::ProcessRecord> Started() const;

 private:
  void ScheduleLauncher();
};

}  // namespace lu::testlib
