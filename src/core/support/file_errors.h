// The failures of the file services, with their fixed texts.
#pragma once

#include <string>

#include "platform/platform.h"

namespace lu {

// "Cannot open file "<full path>". <system text>" for the open's error code.
[[noreturn]] void RaiseCannotOpen(Platform& os, const std::string& path, Dword code);
// "Cannot create file "<full path>". <system text>".
[[noreturn]] void RaiseCannotCreate(Platform& os, const std::string& path, Dword code);
[[noreturn]] void RaiseStreamReadError();
[[noreturn]] void RaiseStreamWriteError();

}  // namespace lu
