// Markers that choose how a test executable behaves when it is started. The
// simulated Windows reads them from the image's bytes; the Windows test child
// reads them from its own file. Appending one to a PE image keeps it valid.
#pragma once

#include <cstdint>
#include <string>

namespace lu::testlib {

inline std::string MarkerStay() {
  return "<<sim:stay>>";
}

inline std::string MarkerExit(std::uint32_t exitCode, std::uint32_t afterMs) {
  return "<<sim:exit " + std::to_string(exitCode) + " " + std::to_string(afterMs) + ">>";
}

// Writes "written by NAME" into NAME in the current directory, then exits.
inline std::string MarkerWrite(const std::string& fileName, std::uint32_t afterMs,
                               std::uint32_t exitCode) {
  return "<<sim:write " + fileName + " " + std::to_string(afterMs) + " " +
         std::to_string(exitCode) + ">>";
}

}  // namespace lu::testlib
