// The launcher's side of the hand-off: the three events, the helper's start,
// the wait for "ready", and the answer.
#pragma once

#include <string>

#include "jobs/job_preparation.h"
#include "platform/scoped_handle.h"
#include "support/context.h"

namespace lu::launcher {

// Counted by the helper from its ready signal.
inline constexpr Dword kCommitWindowMs = 30000;

class THandOver {
 public:
  // Creates the events (manual reset, not signalled) and starts the helper.
  // Raises ELauncher (System, State) or a failure of the core's family.
  THandOver(Context& ctx, const TPreparedJob& job);

  // Returns once the helper is ready. Raises ELauncher (HelperFailed) with the
  // detail of "result.txt" when the helper ended first, and (Timeout) after
  // `timeoutMs`, having set abort so that the helper gives up untouched.
  void WaitForReady(Dword timeoutMs);
  // After Commit the caller must end its process within ParentTimeout.
  void Commit();
  // Before or after Commit; once is enough.
  void Abort();
  // Commits and ends the process with `exitCode`; returns only by raising.
  void CommitAndExit(unsigned exitCode);

  Handle HelperProcess() const { return helper_.Get(); }
  Dword HelperProcessId() const { return helperId_; }

 private:
  ScopedObject CreateHandOffEvent(const std::string& kind);
  ScopedObject StartHelper(const TPreparedJob& job);

  Context& ctx_;
  TLoginUpdateJob job_;
  ScopedObject readyEvent_;
  ScopedObject commitEvent_;
  ScopedObject abortEvent_;
  Dword helperId_ = 0;  // before helper_, which sets it
  ScopedObject helper_;
  bool ready_ = false;
  bool ended_ = false;  // the helper ended before ready
  bool committed_ = false;
  bool aborted_ = false;
};

}  // namespace lu::launcher
