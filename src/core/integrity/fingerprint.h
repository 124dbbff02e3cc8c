// Fingerprints: 64 uppercase hexadecimal digits of a file's SHA-256, or "-"
// for a path that holds no file.
#pragma once

#include <string>
#include <string_view>

#include "support/context.h"

namespace lu {

inline constexpr std::string_view kAbsentFingerprint = "-";

std::string FileSha256(Context& ctx, const std::string& path);
std::string FileFingerprint(Context& ctx, const std::string& path);
// Equal length and equal bytes once ASCII letters are folded.
bool SameFingerprint(std::string_view a, std::string_view b);

}  // namespace lu
