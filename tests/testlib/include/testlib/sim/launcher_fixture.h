// A launcher's machine on the simulated Windows: the game directory with the
// running launcher's exe, a new build and the helper, as the launcher kit
// finds them before an update.
#pragma once

#include <optional>
#include <string>

#include "launcher/jobs/job_preparation.h"
#include "platform/sim/sim_windows.h"
#include "support/context.h"

namespace lu::testlib {

struct LauncherSetup {
  bool TargetExists = true;
  std::string HelperMarker = "<<sim:stay>>";  // how the helper's copy behaves when started
};

class LauncherFixture {
 public:
  explicit LauncherFixture(const LauncherSetup& setup = {});

  sim::SimWindows Sim;
  Context Ctx;

  const std::string GameDir = "C:\\Game";
  const std::string Target = "C:\\Game\\launcher.exe";
  const std::string NewExe = "C:\\Downloads\\launcher-v2.exe";
  const std::string Helper = "C:\\Kit\\LoginUpdateWorker.exe";
  std::string OldImage;
  std::string NewImage;
  std::string HelperImage;

  launcher::TJobRequest Request() const;
  // The job prepared from Request(); fails the test when it is refused.
  launcher::TPreparedJob Prepare();
  std::string EventName(const std::string& jobDir, const std::string& kind) const;

  // A finished or stopped job directory beside the target as an update run
  // leaves it, named `name`, with a "result.txt" of `status` (none when empty).
  std::string AddJob(const std::string& name, const std::string& status,
                     const std::string& detail = "detail");
  // A job directory as the kit prepares it ("job.ini", the helper's copy,
  // "payload.exe"), for a launcher process `parent` (0: none), and a
  // "result.txt" of `status` (none when empty): a job whose helper never got
  // to the launcher's files.
  std::string AddPreparedJob(const std::string& name, const std::string& status,
                             const std::string& detail = "detail", Dword parent = 0,
                             FileTime parentCreated = {});
  // The names in the game directory, sorted.
  std::vector<std::string> GameDirNames() const { return Sim.NamesIn(GameDir); }
};

// A job directory's name as the kit makes it, of a day in December 2026:
// a later day sorts as a newer job.
std::string JobNameOfDay(int day);

// A "result.txt" text of the four records.
std::string ResultText(const std::string& status, const std::string& detail,
                       const std::string& target = "C:\\Game\\launcher.exe");

}  // namespace lu::testlib
