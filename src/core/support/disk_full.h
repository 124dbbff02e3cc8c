// A volume with no room left for what a call was to write.
#pragma once

#include "platform/platform.h"
#include "platform/win_constants.h"

namespace lu {

inline bool IsDiskFullError(Dword error) {
  return error == win::ERROR_DISK_FULL || error == win::ERROR_HANDLE_DISK_FULL;
}

}  // namespace lu
