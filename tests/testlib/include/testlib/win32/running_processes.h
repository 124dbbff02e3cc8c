// The processes that run an image from inside a directory tree: what an
// update run left running, found by image path rather than by ancestry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace lu::testlib {

struct RunningProcess {
  std::uint32_t Id = 0;
  std::string Image;  // full path
};

std::vector<RunningProcess> ProcessesUnder(const std::string& directory);

// Ends each of them with TerminateProcess (a process killed from the Unix
// side reports 0 under Wine) and waits until they are gone.
void EndProcessesUnder(const std::string& directory);

}  // namespace lu::testlib
