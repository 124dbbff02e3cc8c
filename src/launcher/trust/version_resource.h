// The file version of an exe's version resource (VS_FIXEDFILEINFO), read
// through version.dll, and the text form "A.B.C.D" of release manifests.
#pragma once

#include <array>
#include <compare>
#include <cstdint>
#include <optional>
#include <string>

#include "support/context.h"

namespace lu::launcher {

struct TFileVersion {
  std::array<std::uint16_t, 4> Parts{};
  auto operator<=>(const TFileVersion&) const = default;
};

// "A.B.C.D": one to four decimal parts of 0 to 65535, the missing ones 0.
std::optional<TFileVersion> ParseFileVersion(const std::string& text);
std::string FileVersionText(const TFileVersion& version);

// None when the file has no version resource; raises ELauncher (System)
// when it cannot be read.
std::optional<TFileVersion> FileVersionOf(Context& ctx, const std::string& path);

}  // namespace lu::launcher
