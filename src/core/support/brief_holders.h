// Programs that open a file for a moment (a virus scanner, an indexer, a
// launcher reading the result) make a replacing move or a replace of it fail
// while they hold it.
#pragma once

#include "platform/platform.h"
#include "platform/win_constants.h"

namespace lu {

// The pauses between the tries, growing; 2.5 s in all, longer than a
// scanner holds a file it examines.
inline constexpr Dword kBriefHolderPauses[] = {25, 50, 100, 200, 400, 700, 1000};

// The errors of such a holder, after which nothing has changed: access denied
// (any handle open on a destination that is replaced), a sharing violation,
// and a replaced file that could not be removed.
inline bool IsBriefHolderError(Dword error) {
  return error == win::ERROR_ACCESS_DENIED || error == win::ERROR_SHARING_VIOLATION ||
         error == win::ERROR_UNABLE_TO_REMOVE_REPLACED;
}

// Makes the call by `attempt`, which says whether it succeeded, and makes it
// again after each pause while it fails with a holder's error. Any other
// failure ends it at once. On failure the last error is that of the last try.
template <typename Attempt>
bool TriedPastBriefHolders(Platform& os, Attempt&& attempt) {
  for (const Dword pause : kBriefHolderPauses) {
    if (attempt())
      return true;
    if (!IsBriefHolderError(os.GetLastError()))
      return false;
    os.Sleep(pause);
  }
  return attempt();
}

}  // namespace lu
