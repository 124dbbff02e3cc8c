// SHA-256 of bytes in memory, through the same provider as the file digests.
#pragma once

#include <string>
#include <string_view>

#include "support/context.h"

namespace lu::launcher {

// The 32 bytes of the digest.
std::string Sha256OfBytes(Context& ctx, std::string_view bytes);

}  // namespace lu::launcher
