// What the contract suite needs besides the Platform and the TrustPlatform
// under test: scratch
// directories, events created the way the launcher creates them, and child
// executables. One implementation per build: env/sim and env/win32.
#pragma once

#include <memory>
#include <string>

#include "launcher/trust/platform/trust_platform.h"
#include "platform/platform.h"

namespace lu::contract {

class ContractEnv {
 public:
  virtual ~ContractEnv() = default;

  virtual Platform& Os() = 0;
  virtual TrustPlatform& Trust() = 0;
  // Under Wine, where it departs from Windows; the simulation follows Windows.
  virtual bool IsWine() const = 0;

  // A fresh, empty directory: full path, no trailing backslash.
  virtual std::string NewScratchDirectory() = 0;
  virtual void CreateDirectory(const std::string& path) = 0;
  // Creates an event by name; the environment closes it when it ends.
  virtual Handle CreateEvent(const std::string& name, bool manualReset, bool initialState) = 0;
  // Writes an executable at `path` that behaves by `marker` when started
  // (testlib/image_markers.h).
  virtual void WriteChildImage(const std::string& path, const std::string& marker) = 0;
  virtual Dword CurrentProcessId() = 0;
};

std::unique_ptr<ContractEnv> MakeContractEnv();

}  // namespace lu::contract
