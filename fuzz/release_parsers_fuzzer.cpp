// What a hostile download hands the launcher kit before any signature is
// believed, on any bytes: the DER signature, the public key, a signer's
// certificate, the manifest text, versions and times. A signature that
// parses encodes back to exactly its input, so the parser takes strict DER
// only; every other parse either refuses or gives values in range.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_check.h"
#include "launcher/launcher_failure.h"
#include "launcher/trust/ecdsa_signature.h"
#include "launcher/trust/publisher_check.h"
#include "launcher/trust/publisher_key.h"
#include "launcher/trust/release_manifest.h"
#include "launcher/trust/version_resource.h"

namespace {

using lu::fuzz::Require;

std::string DerInteger(std::string_view field) {
  while (field.size() > 1 && field[0] == '\0')
    field.remove_prefix(1);
  std::string value(field);
  if (static_cast<unsigned char>(value[0]) & 0x80)
    value.insert(value.begin(), '\0');
  return std::string{'\x02', static_cast<char>(value.size())} + value;
}

void CheckSignature(std::string_view der) {
  const std::optional<std::string> raw = lu::launcher::RawEcdsaP256Signature(der);
  if (!raw)
    return;
  Require(raw->size() == 64, "r and s are 32 bytes each");
  const std::string body = DerInteger(std::string_view(*raw).substr(0, 32)) +
                           DerInteger(std::string_view(*raw).substr(32));
  Require(std::string{'\x30', static_cast<char>(body.size())} + body == der,
          "an accepted signature is its own strict DER");
}

void CheckManifest(const std::string& text) {
  try {
    const lu::launcher::TReleaseManifest manifest = lu::launcher::ParseReleaseManifest(text);
    Require(!manifest.Product.empty(), "a product name");
    Require(manifest.Sha256.size() == 64 &&
                manifest.Sha256.find_first_not_of("0123456789ABCDEF") == std::string::npos,
            "64 upper-case hexadecimal digits");
    Require(lu::launcher::ParseUtcTime(manifest.ExpiresText) == manifest.Expires,
            "the expiry is its text's");
  } catch (const lu::launcher::ELauncher& refused) {
    Require(refused.Kind() == lu::launcher::TFailureKind::Untrusted, "refused as untrusted");
  }
}

void CheckVersion(const std::string& text) {
  const auto version = lu::launcher::ParseFileVersion(text);
  if (version)
    Require(lu::launcher::ParseFileVersion(lu::launcher::FileVersionText(*version)) == version,
            "a version reads back from its text");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  CheckSignature(bytes);
  if (const auto key = lu::launcher::P256PublicKeyOf(bytes))
    Require(key->size() == 64, "X and Y are 32 bytes each");
  if (const auto spki = lu::launcher::SubjectPublicKeyInfoOf(bytes))
    Require(bytes.find(*spki) != std::string::npos, "the key info is a part of the certificate");
  CheckManifest(bytes);
  CheckVersion(bytes);
  lu::launcher::ParseUtcTime(bytes);
  return 0;
}
