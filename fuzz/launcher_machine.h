// The launcher's machine on the simulated Windows for the fuzz targets of the
// launcher's side: the game directory with the launcher's exe, a new build,
// and the path of one job directory beside it, which a target fills from its
// input. A program builds it once and resets it after each input
// (TResetWhenDone): building it takes longer than most inputs.
#pragma once

#include <string>

#include "integrity/fingerprint.h"
#include "launcher/launcher_context.h"
#include "platform/sim/sim_windows.h"
#include "support/context.h"

namespace lu::fuzz {

class TLauncherMachine {
 public:
  TLauncherMachine() : Ctx(launcher::MakeContext(Sim, Sim)) {
    Reset();
    OldExeHash = FileSha256(Ctx, Target);
    NewExeHash = FileSha256(Ctx, NewExePath);
  }

  // The machine as it was built, whatever an input did to it: the context
  // and the digests hold nothing the simulation's reset changes.
  void Reset() {
    Sim.Reset();
    Sim.AddDirectory(GameDir);
    Sim.AddFile(Target, OldExe);
    Sim.AddFile(NewExePath, NewExe);
  }

  // job.ini as the kit writes it, for the target and both digests.
  std::string JobFile() const {
    return "[Update]\r\nVersion=1\r\nTarget=" + Target +
           "\r\nConfigName=\r\nPayloadHash=" + NewExeHash + "\r\nTargetHash=" + OldExeHash + "\r\n";
  }

  sim::SimWindows Sim;
  Context Ctx;

  const std::string GameDir = "C:\\Game";
  const std::string Target = "C:\\Game\\launcher.exe";
  const std::string NewExePath = "C:\\Downloads\\launcher-v2.exe";
  const std::string JobDir = "C:\\Game\\.login-update-20261220090507000-00000010-00000000";
  const std::string OldExe = "MZ old launcher";
  const std::string NewExe = "MZ new launcher";
  std::string OldExeHash;
  std::string NewExeHash;
};

}  // namespace lu::fuzz
