#include "support/brief_holders.h"

namespace lu {

bool TriedPastBriefHolders(Platform& os, bool (*attempt)(void* context), void* context) {
  for (const Dword pause : kBriefHolderPauses) {
    if (attempt(context))
      return true;
    if (!IsBriefHolderError(os.GetLastError()))
      return false;
    os.Sleep(pause);
  }
  return attempt(context);
}

}  // namespace lu
