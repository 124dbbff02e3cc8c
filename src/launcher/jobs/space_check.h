// Whether the target's volume has room for an update and its rollback,
// asked before the job directory is made.
#pragma once

#include <cstdint>
#include <string>

#include "support/context.h"

namespace lu::launcher {

struct TSpaceNeed {
  std::string Helper;      // the helper's exe, copied into the job directory
  std::string NewExe;      // becomes "payload.exe"
  std::string Target;      // full path; its volume is the one asked
  std::string ConfigName;  // beside the target; may be empty
};

// The bytes an update writes on the target's volume, the rollback's verified
// copies included: every file counted in whole allocation units.
std::uint64_t RoomNeededFor(Context& ctx, const TSpaceNeed& need);

// Raises ELauncher (Refused) naming how much is missing when the volume's
// free space for the caller is less than RoomNeededFor; a failed query of
// the free space raises through CheckOs.
void CheckRoomForUpdate(Context& ctx, const TSpaceNeed& need);

}  // namespace lu::launcher
