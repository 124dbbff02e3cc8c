// The publisher's public key as openssl writes it: a P-256 SubjectPublicKeyInfo
// in DER, or the same in PEM ("-----BEGIN PUBLIC KEY-----").
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace lu::launcher {

// The point's coordinates X and Y, 32 bytes each, one after the other; none
// for anything but an uncompressed P-256 key in one of the two forms.
std::optional<std::string> P256PublicKeyOf(std::string_view pemOrDer);

}  // namespace lu::launcher
