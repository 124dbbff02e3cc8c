// Forcing a file's bytes to disk before a step relies on them.
#pragma once

#include <string>
#include <string_view>

#include "platform/platform.h"

namespace lu {

// Opens the file for writing, as a flush requires, flushes it and closes it
// again; a failed open or flush raises through CheckOs with its own action.
void FlushFileToDisk(Platform& os, const std::string& path, std::string_view openAction,
                     std::string_view flushAction);

}  // namespace lu
