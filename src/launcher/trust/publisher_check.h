// Same publisher: the new exe carries a valid Authenticode signature whose
// signer the launcher accepts, checked by WinVerifyTrust without a window
// and, unless revocation is asked for, without fetching anything.
//
// A signer is known by its public key: the SHA-256 of its certificate's
// SubjectPublicKeyInfo. A certificate renewed with the same key keeps the
// updates going; the names in a certificate are no proof, since any
// authority can issue one with the same subject to someone else.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/context.h"

namespace lu::launcher {

inline constexpr std::size_t kSignerDigestSize = 32;

// The DER of the certificate's SubjectPublicKeyInfo; none when the bytes
// are not a certificate.
std::optional<std::string> SubjectPublicKeyInfoOf(std::string_view certificate);

struct TAuthenticode {
  Dword Result = 0;  // WinVerifyTrust's result; 0 is a valid signature
  // The signer's certificate (DER), when the result is 0.
  std::optional<std::string> Signer;
};

// WinVerifyTrust on `path` through `file`, the caller's handle of it; the
// state is closed again before this returns.
TAuthenticode VerifyAuthenticode(Context& ctx, const std::string& path, Handle file,
                                 bool checkRevocation);

// The SHA-256 of the signer's SubjectPublicKeyInfo, 32 bytes.
std::string SignerKeyDigest(Context& ctx, const std::string& certificate);

// Raises ELauncher (Untrusted) unless `newExe`, open as `newExeFile`, is
// validly signed by one of `pinnedSigners` (32-byte digests) or, when there
// are none, by the signer of `runningExe`.
void CheckSamePublisher(Context& ctx, const std::string& newExe, Handle newExeFile,
                        const std::string& runningExe,
                        const std::vector<std::string>& pinnedSigners, bool checkRevocation);

}  // namespace lu::launcher
