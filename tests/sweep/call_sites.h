// What each platform call of an update run stands for, read from the run's
// call log: the step it belongs to, the errors it can really give there, and
// what its failure must do to the run's outcome. One pass over a log gives the
// run's expected outcome for the faults that were injected into it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/platform.h"
#include "platform/sim/sim_windows.h"
#include "testlib/sim/update_fixture.h"

namespace lu::sweep {

enum class FaultKind {
  Error,       // the call fails with Error
  Timeout,     // a wait times out
  ShortMove,   // ReadFile or WriteFile moves a single byte and succeeds
  LongHolder,  // the call and each try again of it fail with Error: a holder outlasts the tries
  FullVolume,  // the volume of the call's file has no free byte left from the call on
};

// How many times a call is tried past brief holders: the first try and one
// after each pause.
std::size_t TriesPastBriefHolders();

// A fault that a sweep injects into the nth call of an operation, counted
// over the whole run.
struct Fault {
  sim::Op Operation = sim::Op::GetLastError;
  std::size_t Nth = 0;
  Dword Error = 0;
  bool Sticky = false;
  FaultKind Kind = FaultKind::Error;
  std::string Volume;  // FullVolume: its root, "C:\\"
};

std::string Describe(const Fault& fault);
void Inject(sim::SimWindows& sim, const Fault& fault);

// The paths and settings that the calls of a run are read against.
struct RunFacts {
  std::string TargetDir;
  std::string JobDir;
  std::string Target;
  std::string ConfigPath;  // empty without a configuration name
  std::string TempSettingsPath;
  std::string LockPath;
  std::string PayloadPath;
  std::string ResultTmp;
  std::vector<std::string> DirectoryChain;  // the job directory up to its root
  bool ConfigExisted = false;
  std::uint32_t Grace = 0;
};

RunFacts FactsOf(const testlib::UpdateFixture& machine);

enum class SiteKind {
  NotFaulted,   // reports no failure, or a release whose result is not looked at
  Quiet,        // the run ends before it knows where to record anything
  Absorbed,     // the failure changes nothing about the run
  Reported,     // the failure fails the run, or is added to its message
  FinalReport,  // inside the write of "success" or "failed", whose failures are ignored
  Fallback,     // writes the report over "result.txt": a failure leaves the one it stood in for
  SystemText,   // FormatMessageA: the system text of the failure being reported
  ReportPath,   // GetFullPathNameA: the path in the file failure being reported
  ExitCode,     // GetExitCodeProcess: the exit code of a launcher that ended early
};

enum class MessageForm { CheckOs, CannotOpen, CannotCreate, Fixed, StartFailed };

struct Site {
  SiteKind Kind = SiteKind::NotFaulted;
  MessageForm Form = MessageForm::Fixed;
  std::string Text;  // the action, the path or the fixed message
  // What the call can really fail with here: a row of the table, which outlives every reading.
  std::span<const Dword> Codes;
  bool CanTimeOut = false;    // a wait whose result is not already a timeout
  bool CanMoveShort = false;  // a read or write; a short one is harmless when Absorbs
  bool AbsorbsShortMove = false;
  bool MovesWhenNoRoom = false;  // a restore's copy: without room, the backup itself goes back
};

// One attempt to write "result.txt".
struct ResultWrite {
  std::size_t At = 0;
  bool Final = false;  // "success" or "failed"
  std::string Written;
  bool Completed = false;
};

struct Reading {
  std::vector<Site> Sites;  // one per call of the log
  std::optional<std::size_t> FailureAt;
  bool Quiet = false;
  bool InTransaction = false;  // the first failure came after the launcher had gone
  bool LaunchUnclear = false;  // the new launcher's state could not be established
  bool Committed = false;
  bool JobRead = false;          // "job.ini" was read before the failure, so the target is known
  bool TargetInstalled = false;  // the new exe was verified in place before the failure
  std::string Detail;            // the expected message when the run failed
  std::size_t LaterFailures = 0;
  std::optional<std::size_t> FirstLaterFailure;
  // The launcher files whose undoing reported a failure, by the files its
  // failed calls worked on: "exe", "config" or "settings".
  std::set<std::string> UndoFailedFor;
  std::vector<std::size_t> LaterStarts;  // CreateProcessA calls after the failure
  std::vector<ResultWrite> Writes;
  std::vector<std::string> Unexpected;  // calls that failed although nobody made them
};

// A failure that the run did not cause: a file that is not there.
bool IsAbsenceAnswer(const sim::CallRecord& call);

Reading ReadRun(const std::vector<sim::CallRecord>& log, const std::vector<Fault>& faults,
                const RunFacts& facts, const std::vector<sim::ProcessRecord>& started);

// The faults worth injecting at call `index` of a run without them: every
// error of its site, once and from then on, a timeout for a wait whose result
// was not one, and a short transfer for a read or write.
std::vector<Fault> FaultsAt(std::span<const sim::CallRecord> log, const Reading& reading,
                            std::size_t index);
// Those and, where they can happen, a holder that outlasts every try of the
// call, and the volume running full as the call begins.
std::vector<Fault> FurtherFaultsAt(std::span<const sim::CallRecord> log, const Reading& reading,
                                   std::size_t index);

}  // namespace lu::sweep
