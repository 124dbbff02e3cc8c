/* The old launcher's side of an update, in C. Returns only when the update
 * was not handed over; the launcher then goes on running as it is. */
#include <stdio.h>

#include "login_update/launcher.h"

int HandOverUpdate(const char* target, const char* new_exe, const char* helper) {
  LU_JOB_OPTIONS_A options = {0};
  LU_ERROR error = {0};
  LU_JOB* job = NULL;
  options.size = sizeof options;
  options.target = target;     /* this launcher's own exe */
  options.new_exe = new_exe;   /* the downloaded new build */
  options.helper_exe = helper; /* LoginUpdateWorker.exe */
  options.config_name = "Config.ini";
  options.interactive = 1;
  if (LuPrepareJobA(&options, &job, &error) != LU_OK) {
    fprintf(stderr, "update refused (%d): %s\n", error.code, error.message);
    return error.code;
  }
  /* Waits until the helper has checked everything and is ready. */
  if (LuHandOver(job, 30000, &error) == LU_OK) {
    /* Save what must be saved, close the windows, then: */
    LuCommitAndExit(job, 0, &error); /* returns only on failure */
  }
  fprintf(stderr, "update not handed over (%d): %s\n", error.code, error.message);
  LuCloseJob(job);
  return error.code;
}
