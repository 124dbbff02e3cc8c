// The checks of who made a new exe, as a launcher chooses them: a signed
// release manifest, a newer version resource, the same Authenticode
// publisher. All of them run before any file of the launcher is touched.
//
// One rule for every interface: the options are checked together before
// anything is decided, and a check that is asked for runs or the call is
// refused. Only when no trust option at all is given is nothing checked.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "support/context.h"

namespace lu::launcher {

// A manifest issued up to this far ahead of the machine's clock is taken:
// the publisher's clock and the player's never agree to the second.
inline constexpr std::uint64_t kManifestClockSkewSeconds = 300;
inline constexpr std::uint32_t kDefaultManifestLifetimeDays = 90;
inline constexpr std::uint32_t kLongestManifestLifetimeDays = 3650;

struct TTrustOptions {
  // The signed release manifest and what goes with it. Each is none when
  // not given; given, it must not be empty, and the four go together.
  std::optional<std::string> ManifestPath;
  std::optional<std::string> SignaturePath;  // its detached signature, DER
  // The publisher's P-256 key, PEM or DER: its bytes, or the file that
  // holds them (read once the options passed).
  std::optional<std::string> PublicKey;
  std::optional<std::string> PublicKeyFile;
  std::optional<std::string> Product;  // the product name the manifest must carry
  // The longest span from the manifest's issue to its expiry; 0: the
  // default, otherwise 1 to kLongestManifestLifetimeDays. Only with a
  // manifest.
  std::uint32_t MaxLifetimeDays = 0;
  // The new exe may be older than the running launcher or equal to it; with
  // a manifest or SamePublisher, which otherwise require a newer one.
  bool AllowDowngrade = false;
  // The new exe's version resource must be newer than the running
  // launcher's. Alone it is a guard against mistakes, not a check of who
  // made the exe.
  bool RequireNewerVersion = false;
  // Authenticode: signed by one of PinnedSigners (SHA-256 of the signer's
  // SubjectPublicKeyInfo, 32 bytes each) or, when there are none, by the
  // running launcher's own signer; and newer than it, unless AllowDowngrade.
  bool SamePublisher = false;
  std::vector<std::string> PinnedSigners;
  bool CheckRevocation = false;  // only with SamePublisher

  // Whether any trust option at all is given.
  bool Any() const;
};

// The options checked against each other and their files read, before
// anything is decided: raises ELauncher (Argument) naming the option.
// `firstInstall`: there is no running launcher yet.
class TReleaseCheck {
 public:
  TReleaseCheck(Context& ctx, const TTrustOptions& options, bool firstInstall);

  bool Any() const { return options_.Any(); }

  // Raises ELauncher: Untrusted naming the first check that `newExe` fails,
  // System for a Windows call that failed. `newExe` is held open against
  // writers while it is checked. `recordedDigest`: the SHA-256 that the job
  // recorded for `newExe` (upper-case hex), which the manifest's must be.
  void Run(const std::string& newExe, const std::string& runningExe,
           const std::optional<std::string>& recordedDigest = std::nullopt) const;

 private:
  Context& ctx_;
  TTrustOptions options_;
  bool firstInstall_;
  std::string manifest_;   // the file's bytes
  std::string signature_;  // the file's bytes
  std::string key_;        // the point X||Y
};

// The checks alone, on the new exe as the caller names it: options that
// ask for no check are refused (Argument), and so is a target that is
// absent unless `firstInstall`, or present with it.
void VerifyRelease(Context& ctx, const TTrustOptions& options, const std::string& newExe,
                   const std::string& runningExe, bool firstInstall);

}  // namespace lu::launcher
