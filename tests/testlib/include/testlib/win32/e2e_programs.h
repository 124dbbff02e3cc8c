// The programs that an end-to-end test drives, found once by the shared main
// (e2e_main.cpp) from its command line:
//   PROGRAM [PATH-OF-LoginUpdateWorker.exe [PATH-OF-e2e_payload.exe]]
// Relative paths are taken from the working directory, the same under Wine
// and on Windows.
#pragma once

#include <string>

namespace lu::testlib {

struct Programs {
  std::string Worker;   // LoginUpdateWorker.exe unless given
  std::string Payload;  // e2e_payload.exe beside the test program unless given
  std::string Here;     // the test program's own directory

  std::string Beside(const std::string& name) const { return Here + "\\" + name; }
};
extern Programs programs;

}  // namespace lu::testlib
