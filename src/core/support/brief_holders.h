// Programs that open a file for a moment (a virus scanner, an indexer, a
// launcher reading the result) make a replacing move or a replace of it fail
// while they hold it.
#pragma once

#include <type_traits>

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

// Makes the call by `attempt(context)`, which says whether it succeeded, and
// makes it again after each pause while it fails with a holder's error. Any
// other failure ends it at once. On failure the last error is that of the
// last try. One loop for every caller, so that each adds only its call.
bool TriedPastBriefHolders(Platform& os, bool (*attempt)(void* context), void* context);

template <typename Attempt>
bool TriedPastBriefHolders(Platform& os, Attempt&& attempt) {
  using Call = std::remove_reference_t<Attempt>;
  return TriedPastBriefHolders(
      os, [](void* context) -> bool { return (*static_cast<Call*>(context))(); },
      static_cast<void*>(&attempt));
}

}  // namespace lu
