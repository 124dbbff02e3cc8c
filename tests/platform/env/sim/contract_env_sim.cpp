// The contract environment on the simulated Windows: scratch directories on
// its C: drive, events made on the test side, and child images made of the
// "MZ" signature and a behaviour marker.
#include <vector>

#include "../../contract_env.h"
#include "platform/sim/sim_windows.h"

namespace lu::contract {
namespace {

constexpr Dword kOwnProcessId = 4242;

class SimContractEnv final : public ContractEnv {
 public:
  SimContractEnv() { sim_.SetCurrentProcessId(kOwnProcessId); }
  ~SimContractEnv() override {
    for (const Handle event : events_)
      sim_.CloseHandle(event);
  }

  Platform& Os() override { return sim_; }
  TrustPlatform& Trust() override { return sim_; }
  bool IsWine() const override { return false; }

  std::string NewScratchDirectory() override {
    const std::string path = "C:\\scratch-" + std::to_string(++scratchCount_);
    sim_.AddDirectory(path);
    return path;
  }

  void CreateDirectory(const std::string& path) override { sim_.AddDirectory(path); }

  Handle CreateEvent(const std::string& name, bool manualReset, bool initialState) override {
    events_.push_back(sim_.CreateEventHandle(name, manualReset, initialState));
    return events_.back();
  }

  void WriteChildImage(const std::string& path, const std::string& marker) override {
    sim_.AddFile(path, std::string("MZ") + std::string(62, '\0') + marker);
  }

  Dword CurrentProcessId() override { return kOwnProcessId; }

 private:
  sim::SimWindows sim_;
  std::vector<Handle> events_;
  int scratchCount_ = 0;
};

}  // namespace

std::unique_ptr<ContractEnv> MakeContractEnv() {
  return std::make_unique<SimContractEnv>();
}

}  // namespace lu::contract
