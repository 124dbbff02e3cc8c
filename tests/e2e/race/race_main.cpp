#include <windows.h>

#include <gtest/gtest.h>

#include "update_run.h"

int main(int argc, char** argv) {
  using namespace lu::e2e;
  testing::InitGoogleTest(&argc, argv);
  // The launcher and the payload are built beside this program.
  const std::string self = OwnImagePath();
  const std::string here = self.substr(0, self.rfind('\\'));
  programs.Worker = FullPath(argc == 2 ? argv[1] : "LoginUpdateWorker.exe");
  programs.Launcher = here + "\\e2e_launcher.exe";
  programs.Payload = here + "\\e2e_payload.exe";
  // Launchers that stay alive end with this program.
  ::SetEnvironmentVariableA(kOwnerVariable, std::to_string(::GetCurrentProcessId()).c_str());
  return RUN_ALL_TESTS();
}
