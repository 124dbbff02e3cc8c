// The checks of who made a new exe, as a launcher chooses them: a signed
// release manifest, a newer version resource, the same Authenticode
// publisher. All of them run before any file of the launcher is touched.
#pragma once

#include <string>
#include <vector>

#include "support/context.h"

namespace lu::launcher {

struct TTrustOptions {
  // The signed release manifest: checked when ManifestPath is given.
  std::string ManifestPath;
  std::string SignaturePath;  // its detached signature, DER
  std::string PublicKey;      // the publisher's P-256 key, PEM or DER bytes
  std::string Product;        // the product name the manifest must carry
  // The manifest's version may be older than the running launcher's or
  // equal to it.
  bool AllowDowngrade = false;
  // Without a manifest: the new exe's version resource must be newer than
  // the running launcher's.
  bool RequireNewerVersion = false;
  // Authenticode: signed by one of PinnedSigners (SHA-256 of the signer's
  // SubjectPublicKeyInfo, 32 bytes each) or, when there are none, by the
  // running launcher's own signer.
  bool SamePublisher = false;
  std::vector<std::string> PinnedSigners;
  bool CheckRevocation = false;

  bool Any() const { return !ManifestPath.empty() || RequireNewerVersion || SamePublisher; }
};

// The bytes of a key file (PEM or DER), refused when it is larger than any
// key; the key itself is looked at by CheckRelease.
std::string ReadPublisherKeyFile(Context& ctx, const std::string& path);

// Raises ELauncher: Argument for options that cannot be used (a manifest
// without its key, signature or product), Untrusted naming the first check
// that `newExe` fails, System for a Windows call that failed. The running
// launcher is `runningExe`; when no file is there (a first installation)
// there is no version to be newer than.
void CheckRelease(Context& ctx, const TTrustOptions& options, const std::string& newExe,
                  const std::string& runningExe);

}  // namespace lu::launcher
