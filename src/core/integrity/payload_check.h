#pragma once

#include <string>

#include "support/context.h"

namespace lu {

// Raises unless the file is, by its headers, a sound PE32 i386 executable
// that is not a DLL and whose headers, section table and section data lie
// inside the file.
void CheckPayloadExe(Context& ctx, const std::string& path);

}  // namespace lu
