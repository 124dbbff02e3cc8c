// The failure that an action raises, caught the one way every test catches it.
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "failure/errors.h"

namespace lu::testlib {

inline constexpr const char* kNoFailure = "<no failure>";

// The failure of type `Failure` (a member of the family) that `action`
// raises, or nothing when it returns; any other exception passes through.
template <class Failure = EFailure, class Action>
std::optional<Failure> Caught(Action&& action) {
  try {
    std::forward<Action>(action)();
  } catch (const Failure& failure) {
    return failure;
  }
  return std::nullopt;
}

// The message of that failure, or kNoFailure.
template <class Failure = EFailure, class Action>
std::string FailureOf(Action&& action) {
  const std::optional<Failure> failure = Caught<Failure>(std::forward<Action>(action));
  return failure ? failure->Message() : kNoFailure;
}

}  // namespace lu::testlib
