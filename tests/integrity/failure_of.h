// The message of a failure, for comparing it with the expected bytes.
#pragma once

#include <string>

#include "failure/errors.h"

namespace lu::test {

inline constexpr const char* kNoFailure = "<no failure>";

// The message of the failure `action` raises, or kNoFailure.
template <class Action>
std::string FailureOf(Action&& action) {
  try {
    action();
  } catch (const EFailure& failure) {
    return failure.Message();
  }
  return kNoFailure;
}

}  // namespace lu::test
