/* The new launcher, started with "1", asks what became of the last update. */
#include <stdio.h>

#include "login_update/launcher.h"

void CheckLastUpdate(const char* own_exe) {
  LU_LAST_UPDATE last;
  LU_ERROR error = {0};
  DWORD removed = 0;
  if (LuGetLastUpdateA(own_exe, &last, &error) != LU_OK)
    return;
  switch (last.state) {
    case LU_JOB_RUNNING: /* the helper still watches this process start: ask again */
      break;
    case LU_JOB_SUCCEEDED:
      LuPruneJobsA(own_exe, 3, &removed, &error); /* keep the three newest */
      break;
    case LU_JOB_FAILED:
      printf("The update failed:\n%s\n", last.result.detail_utf8);
      break;
    case LU_JOB_INTERRUPTED:
      printf("The update stopped at \"%s\"; the files in %s help to repair it.\n",
             last.result.status, last.job_dir);
      break;
  }
}
