// What every operation of a run receives: the platform, and the process-wide
// state read once at start-up.
#pragma once

#include <string>

#include "platform/platform.h"
#include "support/dbcs.h"

namespace lu {

class TrustPlatform;

struct Context {
  Platform& Os;
  DbcsState Dbcs;
  // The locale's time separator as the result file writes it.
  std::string TimeSeparator = ":";
  // The launcher's checks of who made the bytes call through this seam; the
  // helper makes none and leaves it null.
  TrustPlatform* Trust = nullptr;
};

}  // namespace lu
