/* The first thing a launcher built on the kit does at its start: ask what
 * became of the last update of its own exe. Exits with 0 when the kit could
 * answer, with the kit's error code otherwise. */
#include <stdio.h>
#include <windows.h>

#include "login_update/launcher.h"

int main(void) {
  char own_exe[MAX_PATH];
  LU_LAST_UPDATE last;
  LU_ERROR error = {0};
  const DWORD length = GetModuleFileNameA(NULL, own_exe, sizeof own_exe);
  if (length == 0 || length == sizeof own_exe)
    return 1;
  if (LuGetLastUpdateA(own_exe, &last, &error) != LU_OK) {
    fprintf(stderr, "no answer (%d): %s\n", error.code, error.message);
    return error.code;
  }
  if (last.state == LU_JOB_NONE)
    printf("no update yet\n");
  else
    printf("last update: state %d, job %s\n", last.state, last.job_dir);
  return 0;
}
