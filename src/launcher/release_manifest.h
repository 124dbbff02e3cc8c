// The publisher's release manifest: a few "key=value" lines that name the
// product, the version, the new exe's size and SHA-256 and the time the
// release stops being offered, with a detached ECDSA P-256 signature over
// its exact bytes.
//
//   format=login-update-release-1
//   product=<the product name, byte for byte>
//   version=<A.B.C.D>
//   size=<the new exe's size in bytes>
//   sha256=<the new exe's SHA-256, 64 hexadecimal digits>
//   expires=<YYYY-MM-DDTHH:MM:SSZ, UTC>
//
// Lines end with LF or CR LF; every key appears once, in any order, and no
// other key, blank or empty line is allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/platform.h"
#include "support/context.h"
#include "version_resource.h"

namespace lu::launcher {

inline constexpr char kManifestFormat[] = "login-update-release-1";
// Larger files are no manifest; the bound keeps a hostile download from
// being read whole.
inline constexpr Dword kMaxManifestSize = 65536;

struct TReleaseManifest {
  std::string Product;
  TFileVersion Version;
  std::uint64_t Size = 0;
  std::string Sha256;  // upper case
  // 100-nanosecond intervals since 1601-01-01 UTC, as a FILETIME counts.
  std::uint64_t Expires = 0;
  std::string ExpiresText;  // as the manifest writes it
};

// Raises ELauncher (Untrusted) naming what is wrong with the text.
TReleaseManifest ParseReleaseManifest(const std::string& text);

// "YYYY-MM-DDTHH:MM:SSZ" as a FILETIME count; none for another form or a
// date that does not exist.
std::optional<std::uint64_t> ParseUtcTime(const std::string& text);

// Raises ELauncher (Untrusted) unless `signatureDer` is the publisher's
// signature of `text`; `publicKey` is the point X||Y (publisher_key.h).
void VerifyManifestSignature(Context& ctx, const std::string& text, const std::string& signatureDer,
                             const std::string& publicKey);

}  // namespace lu::launcher
