/* The new launcher, started with "1", asks what became of the last update.
 * The helper watches this start for StartupGrace ms and writes the outcome
 * only then, so the call waits for it: give it more than StartupGrace.
 * After a failed interactive update the answer comes while the helper's box
 * is still up (helper_at_work is 1). Returns the LU_JOB_ state, or -1 when it
 * could not be learnt. */
#include <stdio.h>

#include "login_update/launcher.h"

int CheckLastUpdate(const char* own_exe) {
  LU_LAST_UPDATE last;
  LU_ERROR error = {0};
  DWORD removed = 0;
  if (LuWaitLastUpdateA(own_exe, 15000, &last, &error) != LU_OK) {
    fprintf(stderr, "last update unknown (%d): %s\n", error.code, error.message);
    return -1;
  }
  switch (last.state) {
    case LU_JOB_SUCCEEDED:
      /* A helper still at work holds the lock, which pruning refuses. */
      if (!last.helper_at_work)
        LuPruneJobsA(own_exe, 3, &removed, &error); /* keep the three newest updates */
      break;
    case LU_JOB_FAILED:
      /* With helper_at_work the helper's own box shows the same failure. */
      printf("The update failed:\n%s\n", last.result.detail_utf8);
      break;
    case LU_JOB_INTERRUPTED:
      printf("The update stopped at \"%s\"; the files in %s help to repair it.\n",
             last.result.status, last.job_dir);
      break;
  }
  return last.state;
}
