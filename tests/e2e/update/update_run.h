// One update run as the tests drive it: a game directory with the launcher's
// files, and launchers that hand it over to the real worker. What the run
// shows is collected on the way, at the moments when reading it is safe.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>

#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"
#include "testlib/win32/update_support.h"

namespace lu::e2e {

using namespace testlib;

// The launcher stand-in, beside the test program.
inline std::string LauncherStandIn() {
  return programs.Beside("e2e_launcher.exe");
}

// Names of contents in the listings: a file is shown by what it holds.
namespace content {
inline constexpr char kWorker[] = "worker";
inline constexpr char kJobIni[] = "job.ini as the launcher wrote it";
inline constexpr char kOldExe[] = "old exe";
inline constexpr char kChangedExe[] = "old exe, changed";
inline constexpr char kChangedPayload[] = "new exe, changed";
inline constexpr char kNewExe[] = "new exe";
inline constexpr char kOldConfig[] = "old config";
inline constexpr char kNewConfig[] = "config of the new launcher";
inline constexpr char kOldTemp[] = "old LoginTemp.ini";
inline constexpr char kEditedTemp[] = "LoginTemp.ini, RefreshDesktop=1";
inline constexpr char kCreatedTemp[] = "new LoginTemp.ini";
inline constexpr char kResult[] = "result";  // checked on its own
inline constexpr char kProof[] = "proof";    // checked on its own
inline constexpr char kDirectory[] = "directory";
}  // namespace content

// The job directory's entry in the listing of the game directory.
inline constexpr char kJobEntry[] = "<job>";
using Listing = std::map<std::string, std::string>;

enum class TargetBefore { Old, Absent, SameAsNew };
enum class NewLauncher { Stays, WritesConfigAndExits };

struct GameSetup {
  const char* GameDir = "Game";
  TargetBefore Target = TargetBefore::Old;
  bool Config = true;
  bool TempSettings = true;
  NewLauncher New = NewLauncher::Stays;
  bool OldExitsWhenRestarted = false;  // with exit code 5, at once
};

class Game {
 public:
  explicit Game(const GameSetup& setup);
  Game(const Game&) = delete;
  Game& operator=(const Game&) = delete;
  // Ends whatever the run left running from the scratch directory.
  ~Game();

  const std::string& Root() const { return scratch_.Path(); }
  const std::string& Dir() const { return dir_; }
  const std::string& Target() const { return target_; }
  const std::string& NewExe() const { return newExe_; }  // staged outside the game directory
  std::string Lock() const { return target_ + ".update.lock"; }

  void KnowContent(const std::string& bytes, const std::string& name);
  Listing ListingOf(const std::string& directory, const std::string& jobName = "") const;

 private:
  ScratchDirectory scratch_{"update"};
  std::string dir_;
  std::string target_;
  std::string newExe_;
  std::map<std::string, std::string> names_;  // digest to content name
};

struct Observed {
  std::map<std::string, std::string> Report;  // the launcher's
  std::optional<std::uint32_t> WorkerExit;
  std::optional<std::uint32_t> LauncherExit;
  std::string WhileProven;  // status read while a started launcher ran
  bool BoxSeen = false;
  std::string BoxCaption;
  std::string BoxText;
  std::string StatusAtBox;
  bool LockAtBox = false;
  std::optional<ResultRecord> Final;
};

class LauncherRun {
 public:
  LauncherRun(Game& game, const std::string& jobTag);

  const std::string& JobName() const { return jobName_; }
  const std::string& JobDir() const { return jobDir_; }

  // Starts the launcher with a scenario and further options, and waits until
  // it has handed over its handle to the worker (or ended).
  void Start(const std::string& scenario, const std::string& options);
  // True once the launcher's report holds `key`.
  bool AwaitReport(const std::string& key, std::uint32_t timeoutMs);
  // Until the worker ends: the status while a started launcher proves it
  // runs, and the failure box, which is read and closed.
  void Watch();
  // Ends the launcher as a crash would.
  void KillLauncher();
  // The launcher's report as it stands; safe to read at any time.
  std::map<std::string, std::string> Report() const;
  // 0 once the launcher was killed or never started.
  std::uint32_t LauncherId() const { return launcher_ ? launcher_->Id() : 0; }
  const Observed& Seen() const { return seen_; }

 private:
  Game& game_;
  std::string jobName_;
  std::string jobDir_;
  std::string report_;
  std::optional<ChildProcess> launcher_;
  OwnedHandle worker_;
  std::uint32_t workerId_ = 0;
  Observed seen_;
};

// The CheckOs form with the system's own text for the code.
std::string OsFailure(const std::string& action, std::uint32_t code);

}  // namespace lu::e2e
