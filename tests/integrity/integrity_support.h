// Small helpers shared by the integrity tests on the simulated Windows.
#pragma once

#include <algorithm>
#include <initializer_list>
#include <string>
#include <vector>

#include "platform/sim/sim_windows.h"
#include "testlib/failure_of.h"

namespace lu::testlib {

// The logged calls whose operation is one of `operations`, in call order.
inline std::vector<sim::Op> CallsOf(const sim::SimWindows& sim,
                                    std::initializer_list<sim::Op> operations) {
  std::vector<sim::Op> calls;
  for (const sim::CallRecord& call : sim.CallLog()) {
    if (std::find(operations.begin(), operations.end(), call.Operation) != operations.end()) {
      calls.push_back(call.Operation);
    }
  }
  return calls;
}

inline std::string OpenHandles(const sim::SimWindows& sim) {
  std::string text;
  for (const std::string& handle : sim.OpenHandleDescriptions())
    text += handle + "; ";
  return text;
}

}  // namespace lu::testlib
