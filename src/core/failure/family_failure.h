// The scopes that catch the failure family, with the standard library's own
// failures counted as members of it.
#pragma once

#include <exception>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "failure/errors.h"

namespace lu {

// Runs `step`; the message of a failure it raised, or nothing when it
// succeeded. Failures that are not exceptions pass through. Taking the message
// allocates nothing, so that a scope that catches a failure still runs on
// when memory has run out.
template <typename Step>
std::optional<std::string> FamilyFailureOf(Step&& step) {
  try {
    std::forward<Step>(step)();
    return std::nullopt;
  } catch (EFailure& failure) {
    return failure.TakeMessage();
  } catch (const std::bad_alloc&) {
    return EOutOfMemory().TakeMessage();
  } catch (const std::length_error&) {
    // A request for more memory than a string or vector can ever hold.
    return EOutOfMemory().TakeMessage();
  } catch (const std::exception& failure) {
    try {
      return std::string(failure.what());
    } catch (const std::bad_alloc&) {
      return EOutOfMemory().TakeMessage();
    }
  }
}

}  // namespace lu
