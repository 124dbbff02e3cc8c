// A publisher's P-256 key made by libcrypto for a test, as openssl would
// make it: its public key in DER and PEM, detached signatures over bytes,
// and self-signed certificates that Authenticode signatures can carry.
#pragma once

#include <memory>
#include <string>

struct evp_pkey_st;

namespace lu::testlib {

// A release manifest line by line, as the publisher script writes it, so
// that a case can change one line before it is signed. The simulated clock
// stands between Issued and Expires.
struct TestRelease {
  std::string Product = "GameLauncher";
  std::string Version = "2.0.0.0";
  std::string Size;
  std::string Sha256;
  std::string Issued = "2026-12-19T00:00:00Z";
  std::string Expires = "2027-01-20T00:00:00Z";
  std::string Format = "login-update-release-2";

  std::string Text() const;
};

class TestSigningKey {
 public:
  TestSigningKey();  // a fresh key
  ~TestSigningKey();
  TestSigningKey(const TestSigningKey&) = delete;
  TestSigningKey& operator=(const TestSigningKey&) = delete;

  std::string PublicDer() const;  // SubjectPublicKeyInfo
  std::string PublicPem() const;
  // SHA-256 of the SubjectPublicKeyInfo, 32 bytes.
  std::string PublicKeyDigest() const;
  // ECDSA over SHA-256 of `bytes`, DER, as `openssl dgst -sha256 -sign` writes it.
  std::string Sign(const std::string& bytes) const;
  // A self-signed certificate of the key, DER; another serial number gives
  // another certificate of the same key, as a renewal does.
  std::string Certificate(const std::string& commonName, long serial = 1) const;

 private:
  struct Deleter {
    void operator()(evp_pkey_st* key) const;
  };
  std::unique_ptr<evp_pkey_st, Deleter> key_;
};

}  // namespace lu::testlib
