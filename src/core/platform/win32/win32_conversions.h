// The seam's plain types and the Windows types they stand for, shared by the
// Windows implementations of the seams.
#pragma once

#include <windows.h>

#include "platform/platform.h"

namespace lu {

// The seam carries handles of every kind as one integer; the provider and
// hash handles of CryptoAPI already are integers.
inline HANDLE ToHandle(Handle handle) {
  // A HANDLE is a number the system hands out, not the address of memory.
  return reinterpret_cast<HANDLE>(handle);  // NOLINT(performance-no-int-to-ptr)
}
inline Handle FromHandle(HANDLE handle) {
  return reinterpret_cast<Handle>(handle);
}

inline FileTime FromFileTime(const FILETIME& time) {
  return {time.dwLowDateTime, time.dwHighDateTime};
}

}  // namespace lu
