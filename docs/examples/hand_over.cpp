// The old launcher's side of an update, in C++. Returns only when the update
// was not handed over; the launcher then goes on running as it is.
#include <cstdio>
#include <string>

#include "login_update/launcher.hpp"

int HandOverUpdateCpp(const std::string& target, const std::string& newExe,
                      const std::string& helper) {
  try {
    login_update::JobOptions options;
    options.Target = target;     // this launcher's own exe
    options.NewExe = newExe;     // the downloaded new build
    options.HelperExe = helper;  // LoginUpdateWorker.exe
    options.ConfigName = "Config.ini";
    options.Interactive = true;      // a message box when the update fails
    login_update::Job job(options);  // refused here when the helper would refuse it
    job.HandOver(30000);             // returns once the helper is ready
    // Save what must be saved, close the windows, then:
    job.CommitAndExit(0);
  } catch (const login_update::Error& failure) {
    std::fprintf(stderr, "update not handed over (%d): %s\n", failure.Code(), failure.what());
    return failure.Code();
  }
}

// The new launcher, started with "1": was the update that started it good?
// The helper answers once this start has passed StartupGrace: wait longer.
// A failure is told while the helper's box is still up (helper_at_work).
bool LastUpdateSucceeded(const std::string& ownExe) {
  try {
    const LU_LAST_UPDATE last = login_update::WaitForLastUpdate(ownExe, 15000);
    if (last.state == LU_JOB_SUCCEEDED && last.target_exe == LU_TARGET_NEW_EXE) {
      if (!last.helper_at_work)  // its lock would keep pruning out
        login_update::PruneJobs(ownExe, 3);
      return true;
    }
    return last.state == LU_JOB_NONE;
  } catch (const login_update::Error&) {
    return false;
  }
}
