// System error texts and SHA-256 through the cryptographic provider: what
// the messages and fingerprints rely on.
#include <gtest/gtest.h>

#include <cstdint>

#include "contract_support.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::contract {
namespace {

using namespace lu::win;

using SystemTexts = PlatformContract;

constexpr Dword kMessageFlags =
    FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS | FORMAT_MESSAGE_ARGUMENT_ARRAY;
// The customer bit: no system message has it.
constexpr Dword kUnknownCode = 0x20001234;

TEST_F(SystemTexts, AKnownCodeHasATextEndingInCrLf) {
  char buffer[256] = {};
  const Dword length = Os().FormatMessageA(kMessageFlags, ERROR_FILE_NOT_FOUND, 0, buffer, 256);
  ASSERT_GT(length, 2u) << ErrorText(Os());
  ASSERT_LT(length, 256u);
  EXPECT_EQ(std::string(buffer + length - 2, 2), "\r\n");
}

TEST_F(SystemTexts, AnUnknownCodeOrATooSmallBufferGivesNoText) {
  char buffer[256] = {};
  EXPECT_EQ(Os().FormatMessageA(kMessageFlags, kUnknownCode, 0, buffer, 256), 0u);
  EXPECT_EQ(Os().FormatMessageA(kMessageFlags, ERROR_FILE_NOT_FOUND, 0, buffer, 4), 0u);
  EXPECT_EQ(Os().GetLastError(), ERROR_INSUFFICIENT_BUFFER);
}

TEST_F(SystemTexts, TheProviderComputesSha256) {
  Handle providerHandle = 0;
  ASSERT_TRUE(Os().CryptAcquireContextA(providerHandle, PROV_RSA_AES, CRYPT_VERIFYCONTEXT))
      << ErrorText(Os());
  ScopedCryptProvider provider(Os(), providerHandle);
  Handle hashHandle = 0;
  ASSERT_TRUE(Os().CryptCreateHash(provider.Get(), CALG_SHA_256, hashHandle)) << ErrorText(Os());
  ScopedCryptHash hash(Os(), hashHandle);
  ASSERT_TRUE(Os().CryptHashData(hash.Get(), "ab", 2));
  ASSERT_TRUE(Os().CryptHashData(hash.Get(), "c", 1));
  std::uint8_t digest[32] = {};
  Dword length = sizeof digest;
  ASSERT_TRUE(Os().CryptGetHashParam(hash.Get(), HP_HASHVAL, digest, length)) << ErrorText(Os());
  ASSERT_EQ(length, 32u);
  std::string hex;
  for (const std::uint8_t byte : digest) {
    hex += "0123456789abcdef"[byte >> 4];
    hex += "0123456789abcdef"[byte & 15];
  }
  EXPECT_EQ(hex, "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
}

TEST_F(SystemTexts, TheProviderRefusesAnUnknownAlgorithm) {
  Handle providerHandle = 0;
  ASSERT_TRUE(Os().CryptAcquireContextA(providerHandle, PROV_RSA_AES, CRYPT_VERIFYCONTEXT));
  ScopedCryptProvider provider(Os(), providerHandle);
  Handle hash = 0;
  EXPECT_FALSE(Os().CryptCreateHash(provider.Get(), 0x7FFF, hash));
  EXPECT_EQ(Os().GetLastError(), NTE_BAD_ALGID);
}

}  // namespace
}  // namespace lu::contract
