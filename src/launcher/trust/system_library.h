// A DLL of the system loaded from the system directory only, so that a DLL
// of the same name beside the launcher or in a job directory is never loaded
// in its place; released when the holder goes. Failures are read through
// `os`, the calls made through `trust`.
#pragma once

#include <string>

#include "platform/platform.h"
#include "trust/platform/trust_platform.h"

namespace lu::launcher {

class TSystemLibrary {
 public:
  // Raises ELauncher (System) when the DLL cannot be loaded.
  TSystemLibrary(Platform& os, TrustPlatform& trust, const std::string& name);
  TSystemLibrary(const TSystemLibrary&) = delete;
  TSystemLibrary& operator=(const TSystemLibrary&) = delete;
  ~TSystemLibrary();

  // The function's address; raises ELauncher (System) when the DLL lacks it.
  Proc Function(const std::string& name) const;

 private:
  Platform& os_;
  TrustPlatform& trust_;
  std::string name_;
  Handle module_;
};

}  // namespace lu::launcher
