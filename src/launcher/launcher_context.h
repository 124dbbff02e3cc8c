// The context of the core's operations for a launcher: the platform with the
// code page and the time separator read from it once.
#pragma once

#include "platform/platform.h"
#include "reporting/result_file.h"
#include "support/context.h"

namespace lu::launcher {

inline Context MakeContext(Platform& os) {
  return Context{os, DbcsState::Read(os), ReadTimeSeparator(os)};
}

}  // namespace lu::launcher
