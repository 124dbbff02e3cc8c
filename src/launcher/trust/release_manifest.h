// The publisher's release manifest: a few "key=value" lines that name the
// product, the version, the new exe's size and SHA-256, the time it was
// signed and the time the release stops being offered, with a detached ECDSA
// P-256 signature over its exact bytes.
//
//   format=login-update-release-2
//   product=<the product name, byte for byte>
//   version=<A.B.C.D>
//   size=<the new exe's size in bytes>
//   sha256=<the new exe's SHA-256, 64 hexadecimal digits>
//   issued=<YYYY-MM-DDTHH:MM:SSZ, UTC>
//   expires=<YYYY-MM-DDTHH:MM:SSZ, UTC>
//
// Lines end with LF or CR LF; every key appears once, in any order, and no
// other key, blank or empty line is allowed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/platform.h"
#include "support/context.h"
#include "trust/version_resource.h"

namespace lu::launcher {

inline constexpr char kManifestFormat[] = "login-update-release-2";
// Larger files are no manifest; the bound keeps a hostile download from
// being read whole.
inline constexpr Dword kMaxManifestSize = 65536;

// The refusal of a publisher key that is not one, whether its bytes or CNG
// tell.
inline constexpr char kNotAP256Key[] =
    "发布者公钥不是 P-256 公钥（应为 openssl 写出的 PEM 或 DER 格式）";

struct TReleaseManifest {
  std::string Product;
  TFileVersion Version;
  std::uint64_t Size = 0;
  std::string Sha256;  // upper case
  // 100-nanosecond intervals since 1601-01-01 UTC, as a FILETIME counts.
  std::uint64_t Issued = 0;
  std::uint64_t Expires = 0;
  std::string IssuedText;  // as the manifest writes them
  std::string ExpiresText;
};

// `text` fit for a message: a control byte or DEL of the input is shown as
// \xNN, so that none cuts a message short or breaks its line.
std::string ShownText(std::string_view text);

// Raises ELauncher (Untrusted) naming what is wrong with the text.
TReleaseManifest ParseReleaseManifest(const std::string& text);

// "YYYY-MM-DDTHH:MM:SSZ" as a FILETIME count; none for another form or a
// date that does not exist.
std::optional<std::uint64_t> ParseUtcTime(const std::string& text);

// Raises ELauncher (Argument) when CNG does not take `publicKey`, the point
// X||Y (publisher_key.h), as a P-256 public key.
void CheckPublisherKey(Context& ctx, const std::string& publicKey);

// Raises ELauncher (Untrusted) unless `signatureDer` is the publisher's
// signature of `text`; `publicKey` is the point X||Y (publisher_key.h).
void VerifyManifestSignature(Context& ctx, const std::string& text, const std::string& signatureDer,
                             const std::string& publicKey);

}  // namespace lu::launcher
