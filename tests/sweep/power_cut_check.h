// The disks a power cut may leave where a run stopped, every one of them
// checked against the rule that no cut may break: the launcher stays usable,
// nothing of the user's is lost, and the report is whole.
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <vector>

#include "call_sites.h"
#include "scenarios.h"

namespace lu::sweep {

struct PowerCuts {
  // Surviving prefixes of the pending name operations: one per volume in
  // each, every combination of them.
  std::size_t Prefixes = 0;
  std::size_t Disks = 0;                        // each prefix with each way of losing data
  std::map<std::string, std::size_t> Outcomes;  // by kind, violations included
  std::vector<std::string> Violations;
};

// Tries every power cut at the point where the machine's run stopped. The
// reports the run wrote are the ones "result.txt" may show.
PowerCuts CheckPowerCuts(const Scenario& scenario, const testlib::UpdateFixture& machine,
                         const std::vector<ResultWrite>& writes, const std::string& label);

}  // namespace lu::sweep
