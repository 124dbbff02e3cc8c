// login-update.exe: the launcher's side of an update for a launcher that
// cannot link the library, one subcommand a call.
#pragma once

#include <string>
#include <vector>

#include "support/context.h"

namespace lu::tool {

// The exit codes, as the help lists them.
inline constexpr int kExitOk = 0;
inline constexpr int kExitNo = 1;     // the answer is no: the job fails a check, nothing to recover
inline constexpr int kExitUsage = 2;  // the command line is refused
inline constexpr int kExitFailed = 3;  // the work failed; for hand-over nothing has been committed

struct TToolOutput {
  std::string Out;  // bytes of the ANSI code page, or UTF-8 when OutIsUtf8
  bool OutIsUtf8 = false;
  std::string Err;  // one line, ANSI code page, empty on success
  // Err as it was raised, of one line or several, and its reasons in one
  // line: "NUMBER NAME: English".
  std::string ErrMessage;
  std::string ErrReason;
};

// `arguments` are the words after the program name.
int RunTool(Context& ctx, const std::vector<std::string>& arguments, TToolOutput& output);

}  // namespace lu::tool
