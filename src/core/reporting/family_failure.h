// The scopes that catch the failure family, with the standard library's
// memory exhaustion counted as one of it.
#pragma once

#include <new>
#include <optional>
#include <string>
#include <utility>

#include "reporting/errors.h"

namespace lu {

// Runs `step`; the message of a failure of the family it raised, or nothing
// when it succeeded. Every other failure passes through.
template <typename Step>
std::optional<std::string> FamilyFailureOf(Step&& step) {
  try {
    std::forward<Step>(step)();
    return std::nullopt;
  } catch (const EFailure& failure) {
    return failure.Message();
  } catch (const std::bad_alloc&) {
    return EOutOfMemory().Message();
  }
}

}  // namespace lu
