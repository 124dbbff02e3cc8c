#include <windows.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "testlib/win32/e2e_programs.h"
#include "testlib/win32/e2e_support.h"
#include "testlib/win32/update_support.h"

namespace lu::testlib {

Programs programs;

}  // namespace lu::testlib

int main(int argc, char** argv) {
  using namespace lu::testlib;
  testing::InitGoogleTest(&argc, argv);
  if (argc > 3) {
    std::fprintf(stderr, "usage: %s [PATH-OF-LoginUpdateWorker.exe [PATH-OF-e2e_payload.exe]]\n",
                 argv[0]);
    return 2;
  }
  const std::string self = OwnImagePath();
  programs.Here = self.substr(0, self.rfind('\\'));
  programs.Worker = FullPath(argc >= 2 ? argv[1] : "LoginUpdateWorker.exe");
  programs.Payload = argc == 3 ? FullPath(argv[2]) : programs.Beside("e2e_payload.exe");
  // Launchers that stay alive end with this program.
  ::SetEnvironmentVariableA(kOwnerVariable, std::to_string(::GetCurrentProcessId()).c_str());
  return RUN_ALL_TESTS();
}
