// The launcher library's failures: members of the one family, each with the
// kind that the C interface reports as its code.
#pragma once

#include <string>

#include "failure/errors.h"

namespace lu::launcher {

enum class TFailureKind {
  Argument = 1,      // the caller's input is unusable
  Refused = 2,       // the helper would refuse the job; the helper's own message
  CodePage = 3,      // a text the ANSI code page cannot represent
  System = 4,        // a Windows call failed
  HelperFailed = 5,  // the helper ended before "ready"; the message is its detail
  Timeout = 6,       // the helper did not get ready in time
  State = 7,         // the call does not fit the job's state
  Busy = 8,          // another update of the target is at work
  Untrusted = 10,    // the new exe fails a check of who made it; the message names the check
};

class ELauncher : public EFailure {
 public:
  ELauncher(TFailureKind kind, std::string message) : EFailure(std::move(message)), kind_(kind) {}
  TFailureKind Kind() const { return kind_; }

 private:
  TFailureKind kind_;
};

}  // namespace lu::launcher
