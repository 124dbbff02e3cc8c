// What each scenario's run without faults must do, as the rules state it, in
// the words of ActionsOf: written down here rather than read from a run, so
// that a step the helper stops making, or makes out of order, is noticed.
#pragma once

#include <string>
#include <vector>

namespace lu::sweep {

// The actions of the named scenario's run without faults; throws
// std::logic_error for a scenario that has none written down.
std::vector<std::string> ExpectedActions(const std::string& scenario);

}  // namespace lu::sweep
