// The job record: the job directory and the values of "job.ini".
#pragma once

#include <cstdint>
#include <string>

namespace lu {

struct TLoginUpdateJob {
  std::string JobDir;       // full path, no trailing delimiter
  std::string Target;       // full path of the launcher exe
  std::string ConfigName;   // bare file name beside Target; empty: none
  std::string PayloadHash;  // fingerprint "payload.exe" must have
  std::string TargetHash;   // fingerprint Target must have, "-": must not exist
  std::uint32_t ParentId = 0;
  std::uint32_t ParentCreatedLow = 0;
  std::uint32_t ParentCreatedHigh = 0;
  std::uint32_t ParentTimeout = 0;  // ms
  std::uint32_t StartupGrace = 0;   // ms
  bool Interactive = false;
};

}  // namespace lu
