// The benchmark programs' clock: the performance counter, in milliseconds.
#pragma once

#include <windows.h>

namespace lu::bench {

inline LARGE_INTEGER Now() {
  LARGE_INTEGER now{};
  ::QueryPerformanceCounter(&now);
  return now;
}

inline double MsSince(const LARGE_INTEGER& start) {
  const LARGE_INTEGER now = Now();
  LARGE_INTEGER frequency{};
  ::QueryPerformanceFrequency(&frequency);
  return 1000.0 * static_cast<double>(now.QuadPart - start.QuadPart) /
         static_cast<double>(frequency.QuadPart);
}

}  // namespace lu::bench
