#include "testlib/sim/signing_key.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>

#include <stdexcept>

namespace lu::testlib {

namespace {

void Require(bool ok, const char* what) {
  if (!ok)
    throw std::runtime_error(std::string("libcrypto: ") + what);
}

std::string BioText(BIO* bio) {
  char* data = nullptr;
  const long size = BIO_get_mem_data(bio, &data);
  std::string text(data, static_cast<std::size_t>(size));
  BIO_free(bio);
  return text;
}

std::string Digest(const std::string& bytes) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned size = 0;
  Require(EVP_Digest(bytes.data(), bytes.size(), digest, &size, EVP_sha256(), nullptr) == 1,
          "SHA-256");
  return std::string(reinterpret_cast<const char*>(digest), size);
}

}  // namespace

void TestSigningKey::Deleter::operator()(evp_pkey_st* key) const {
  EVP_PKEY_free(key);
}

TestSigningKey::TestSigningKey() : key_(EVP_EC_gen("P-256")) {
  Require(key_ != nullptr, "P-256 key");
}

TestSigningKey::~TestSigningKey() = default;

std::string TestSigningKey::PublicDer() const {
  unsigned char* der = nullptr;
  const int size = i2d_PUBKEY(key_.get(), &der);
  Require(size > 0, "public key DER");
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

std::string TestSigningKey::PublicPem() const {
  BIO* bio = BIO_new(BIO_s_mem());
  Require(bio && PEM_write_bio_PUBKEY(bio, key_.get()) == 1, "public key PEM");
  return BioText(bio);
}

std::string TestSigningKey::PublicKeyDigest() const {
  return Digest(PublicDer());
}

std::string TestSigningKey::Sign(const std::string& bytes) const {
  EVP_MD_CTX* context = EVP_MD_CTX_new();
  std::size_t size = 0;
  std::string signature;
  bool ok = context &&
            EVP_DigestSignInit(context, nullptr, EVP_sha256(), nullptr, key_.get()) == 1 &&
            EVP_DigestSign(context, nullptr, &size,
                           reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
  if (ok) {
    signature.resize(size);
    ok = EVP_DigestSign(context, reinterpret_cast<unsigned char*>(signature.data()), &size,
                        reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size()) == 1;
    signature.resize(size);
  }
  EVP_MD_CTX_free(context);
  Require(ok, "ECDSA signature");
  return signature;
}

std::string TestSigningKey::Certificate(const std::string& commonName, long serial) const {
  X509* cert = X509_new();
  Require(cert != nullptr, "certificate");
  X509_set_version(cert, 2);
  ASN1_INTEGER_set(X509_get_serialNumber(cert), serial);
  X509_gmtime_adj(X509_getm_notBefore(cert), 0);
  X509_gmtime_adj(X509_getm_notAfter(cert), 365L * 24 * 3600);
  X509_set_pubkey(cert, key_.get());
  X509_NAME* name = X509_get_subject_name(cert);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                             reinterpret_cast<const unsigned char*>(commonName.c_str()), -1, -1, 0);
  X509_set_issuer_name(cert, name);
  const bool signedOk = X509_sign(cert, key_.get(), EVP_sha256()) > 0;
  unsigned char* der = nullptr;
  const int size = signedOk ? i2d_X509(cert, &der) : 0;
  X509_free(cert);
  Require(size > 0, "certificate DER");
  std::string bytes(reinterpret_cast<const char*>(der), static_cast<std::size_t>(size));
  OPENSSL_free(der);
  return bytes;
}

std::string TestRelease::Text() const {
  return "format=" + Format + "\nproduct=" + Product + "\nversion=" + Version + "\nsize=" + Size +
         "\nsha256=" + Sha256 + "\nissued=" + Issued + "\nexpires=" + Expires + "\n";
}

}  // namespace lu::testlib
