// The command line of the launcher stand-in:
//   e2e_launcher SCENARIO --helper=EXE --target=EXE --payload=EXE --job=NAME
//                [--report=FILE] [--config=NAME] [--parent-timeout=MS]
//                [--startup-grace=MS] [--interactive=0|1] [--omit-event=KIND]
//                [--change-target] [--change-payload] [--watch-commit] [--narrate=NAME]
//                [--suspended] [--pause-at=POINT]
//   e2e_launcher race-and-commit|race-and-abort (the same options)
//                --second-job=NAME [--second-first] [--commit-at-once]
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace lu::e2e {

enum class Scenario {
  CommitAndExit,
  Abort,
  ExitWithoutCommit,
  CommitAndStay,  // past ParentTimeout: stays until the worker has ended
  AbortAfterCommit,
  NeverAnswer,
  // Two workers on one target, from two job directories beside it; the one
  // that gets ready is answered.
  RaceAndCommit,
  RaceAndAbort,
  // Abort and commit both set before the worker starts.
  AbortAndCommit,
};

// Where the launcher stops and waits to be killed, after recording it under
// report::kPaused: once the worker is started, once it is ready, once commit
// is set, once the status after the commit is seen (with WatchCommit).
inline constexpr char kPauseStarted[] = "started";
inline constexpr char kPauseReady[] = "ready";
inline constexpr char kPauseCommit[] = "commit";
inline constexpr char kPauseWaiting[] = "waiting";

struct LauncherOptions {
  Scenario Play = Scenario::CommitAndExit;
  std::string Helper;   // the built worker, copied into the job directory
  std::string Target;   // the launcher exe to replace; need not exist
  std::string Payload;  // the new launcher, copied as "payload.exe"
  std::string JobName;  // the job directory's name, beside the target
  std::string Report;   // where the steps are written; none when empty
  std::string ConfigName;
  std::uint32_t ParentTimeout = 5000;
  std::uint32_t StartupGrace = 400;
  bool Interactive = false;
  std::string OmitEvent;  // "ready", "commit" or "abort": not created
  bool ChangeTarget = false;
  // commit-and-exit: "payload.exe" changes after the commit, before the exit.
  bool ChangePayload = false;
  // commit-and-exit: after the commit, wait for the worker's next status.
  bool WatchCommit = false;
  std::string Narrate;  // when set, plain sentences on standard output, by this name
  // The worker is started suspended and stays so; its thread is handed to the
  // owner (report::kHelperThread), who lets it run.
  bool Suspended = false;
  std::string PauseAt;
  // The races: the second job directory's name; resume its worker first;
  // commit as soon as one is ready rather than once the other has ended.
  std::string SecondJob;
  bool SecondFirst = false;
  bool CommitAtOnce = false;
};

// nullopt with a message on standard error when the command line is wrong.
std::optional<LauncherOptions> ParseLauncherOptions(int argc, char** argv);

}  // namespace lu::e2e
