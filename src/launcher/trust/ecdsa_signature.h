// An ECDSA P-256 signature as openssl writes it (DER: a SEQUENCE of the
// INTEGERs r and s) in the form CNG verifies: r and s as 32 big-endian bytes
// each, one after the other.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lu::launcher {

inline constexpr std::size_t kP256FieldSize = 32;

// None unless `der` is exactly one strict DER signature whose r and s are
// positive and fit 32 bytes.
std::optional<std::string> RawEcdsaP256Signature(std::string_view der);

}  // namespace lu::launcher
