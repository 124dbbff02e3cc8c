// The parsers of what a hostile download can hand the kit: signatures,
// keys, certificates, manifests, versions and times.
#include <openssl/bn.h>
#include <openssl/ec.h>

#include <gtest/gtest.h>

#include "launcher/launcher_failure.h"
#include "launcher/trust/ecdsa_signature.h"
#include "launcher/trust/publisher_check.h"
#include "launcher/trust/publisher_key.h"
#include "launcher/trust/release_manifest.h"
#include "launcher/trust/version_resource.h"
#include "testlib/failure_of.h"
#include "testlib/sim/signing_key.h"

namespace lu::launcher {
namespace {

using testlib::TestSigningKey;

std::string Bytes(std::initializer_list<int> values) {
  std::string bytes;
  for (const int value : values)
    bytes += static_cast<char>(value);
  return bytes;
}

// r and s of a DER signature as libcrypto reads them, each 32 bytes.
std::string RawByLibcrypto(const std::string& der) {
  const auto* in = reinterpret_cast<const unsigned char*>(der.data());
  ECDSA_SIG* signature = d2i_ECDSA_SIG(nullptr, &in, static_cast<long>(der.size()));
  if (!signature)
    return {};
  std::string raw(64, '\0');
  BN_bn2binpad(ECDSA_SIG_get0_r(signature), reinterpret_cast<unsigned char*>(raw.data()), 32);
  BN_bn2binpad(ECDSA_SIG_get0_s(signature), reinterpret_cast<unsigned char*>(raw.data()) + 32, 32);
  ECDSA_SIG_free(signature);
  return raw;
}

TEST(EcdsaSignature, GivesRAndSAsLibcryptoReadsThemForManySignatures) {
  const TestSigningKey key;
  // About half of all r and s need a leading zero byte, and one in 256 is a
  // byte shorter: enough signatures meet every length.
  for (int i = 0; i < 300; ++i) {
    const std::string der = key.Sign("message " + std::to_string(i));
    const std::optional<std::string> raw = RawEcdsaP256Signature(der);
    ASSERT_TRUE(raw) << i;
    EXPECT_EQ(*raw, RawByLibcrypto(der)) << i;
  }
}

TEST(EcdsaSignature, RefusesEveryNonStrictOrMalformedEncoding) {
  const std::string r32(32, '\x11');
  const std::string high32 = "\x80" + std::string(31, '\x22');
  const auto integer = [](const std::string& value) {
    return Bytes({0x02, static_cast<int>(value.size())}) + value;
  };
  const auto sequence = [](const std::string& content) {
    return Bytes({0x30, static_cast<int>(content.size())}) + content;
  };
  const std::string zero(1, '\0');
  const std::string good = sequence(integer(r32) + integer(zero + high32));
  ASSERT_TRUE(RawEcdsaP256Signature(good));
  EXPECT_EQ(RawEcdsaP256Signature(sequence(integer("\x05") + integer("\x07")))->substr(31, 1),
            "\x05");

  const std::vector<std::pair<const char*, std::string>> refused = {
      {"empty", ""},
      {"trailing byte", good + zero},
      {"truncated", good.substr(0, good.size() - 1)},
      {"not a sequence", "\x31" + good.substr(1)},
      {"one integer", sequence(integer(r32))},
      {"three integers", sequence(integer(r32) + integer(r32) + integer(r32))},
      {"negative", sequence(integer(high32) + integer(r32))},
      {"needless leading zero", sequence(integer(zero + std::string(31, '\x11')) + integer(r32))},
      {"zero", sequence(integer(zero) + integer(r32))},
      {"empty integer", sequence(integer("") + integer(r32))},
      {"33 value bytes", sequence(integer("\x01" + r32) + integer(r32))},
      {"long form below 128", Bytes({0x30, 0x81, 0x44}) + integer(r32) + integer(r32)},
      {"indefinite length", Bytes({0x30, 0x80}) + integer(r32) + integer(r32) + Bytes({0, 0})},
      {"inner length past the end", sequence(Bytes({0x02, 0x40}) + r32)},
      {"raw r and s", r32 + r32},
  };
  for (const auto& [name, der] : refused)
    EXPECT_FALSE(RawEcdsaP256Signature(der)) << name;
}

TEST(PublisherKey, ReadsTheKeyAsOpensslWritesItAndNothingElse) {
  const TestSigningKey key;
  const std::string der = key.PublicDer();
  const std::optional<std::string> point = P256PublicKeyOf(der);
  ASSERT_TRUE(point);
  EXPECT_EQ(*point, der.substr(der.size() - 64));
  EXPECT_EQ(P256PublicKeyOf(key.PublicPem()), point);
  EXPECT_EQ(P256PublicKeyOf("\r\n" + key.PublicPem() + "\r\n"), point);

  std::string compressed = der;
  compressed[26] = 0x02;
  std::string otherCurve = der;
  otherCurve[22] = 0x08;
  std::string pem = key.PublicPem();
  pem[pem.find('\n') + 5] = '*';
  const std::vector<std::pair<const char*, std::string>> refused = {
      {"empty", ""},
      {"truncated DER", der.substr(0, der.size() - 1)},
      {"DER with a trailing byte", der + std::string(1, '\0')},
      {"compressed point", compressed},
      {"another curve", otherCurve},
      {"bad base64", pem},
      {"no end line", key.PublicPem().substr(0, 60)},
      {"private key marker", "-----BEGIN EC PRIVATE KEY-----\nAAAA\n-----END EC PRIVATE KEY-----"},
  };
  for (const auto& [name, text] : refused)
    EXPECT_FALSE(P256PublicKeyOf(text)) << name;
}

TEST(SignerKey, IsTheDigestOfTheCertificatesPublicKey) {
  const TestSigningKey key;
  const std::string certificate = key.Certificate("Game Co");
  EXPECT_EQ(SubjectPublicKeyInfoOf(certificate), key.PublicDer());
  EXPECT_FALSE(SubjectPublicKeyInfoOf(certificate.substr(0, certificate.size() - 1)));
  EXPECT_FALSE(SubjectPublicKeyInfoOf(key.PublicDer()));
}

std::string Manifest(const std::string& replacedLine = "", const std::string& by = "") {
  std::string text =
      "format=login-update-release-2\nproduct=Game\nversion=2.1\nsize=4096\nsha256=" +
      std::string(64, 'a') + "\nissued=2027-01-01T00:00:00Z\nexpires=2027-02-28T23:59:59Z\n";
  if (!replacedLine.empty())
    text.replace(text.find(replacedLine), replacedLine.size(), by);
  return text;
}

TEST(ReleaseManifestText, ReadsEveryField) {
  const TReleaseManifest manifest = ParseReleaseManifest(Manifest());
  EXPECT_EQ(manifest.Product, "Game");
  EXPECT_EQ(FileVersionText(manifest.Version), "2.1.0.0");
  EXPECT_EQ(manifest.Size, 4096u);
  EXPECT_EQ(manifest.Sha256, std::string(64, 'A'));
  EXPECT_EQ(manifest.Issued, *ParseUtcTime("2027-01-01T00:00:00Z"));
  EXPECT_EQ(manifest.Expires, *ParseUtcTime("2027-02-28T23:59:59Z"));
  // The last line needs no line end.
  EXPECT_NO_THROW(ParseReleaseManifest(Manifest().substr(0, Manifest().size() - 1)));
}

TEST(ReleaseManifestText, RefusesWhatIsNotExactlyTheFormat) {
  const std::vector<std::tuple<const char*, std::string, std::string>> refused = {
      {"missing key", Manifest("size=4096\n", ""), "缺少键：size"},
      {"duplicate key", Manifest("size=4096\n", "size=4096\nsize=4096\n"), "键重复：size"},
      {"unknown key", Manifest("size=4096\n", "size=4096\nSize=1\n"), "未知的键：Size"},
      {"blank around a key", Manifest("size=", "size ="), "未知的键：size "},
      {"empty line", Manifest("size=4096\n", "size=4096\n\n"), "行中没有“=”："},
      {"other format", Manifest("release-2", "release-3"),
       "格式不是 login-update-release-2：login-update-release-3（请用当前的"},
      {"former format without its issue time",
       [] {
         std::string text = Manifest("issued=2027-01-01T00:00:00Z\n", "");
         return text.replace(text.find("release-2"), 9, "release-1");
       }(),
       "格式不是 login-update-release-2：login-update-release-1（请用当前的"},
      {"no issue time", Manifest("issued=2027-01-01T00:00:00Z\n", ""),
       "缺少键：issued（请用当前的 publisher/sign-release.sh 重新签名这一版本）"},
      {"issue time not UTC", Manifest("00:00:00Z", "00:00:00"), "签发时间无效"},
      {"expiry at the issue time", Manifest("2027-02-28T23:59:59Z", "2027-01-01T00:00:00Z"),
       "过期时间 2027-01-01T00:00:00Z 不晚于签发时间 2027-01-01T00:00:00Z"},
      {"control byte in a key", Manifest("size=4096\n", "size=4096\nsi\x01ze=1\n"),
       "未知的键：si\\x01ze"},
      {"empty product", Manifest("product=Game", "product="), "产品名为空"},
      {"five version parts", Manifest("version=2.1", "version=2.1.0.0.0"), "版本无效"},
      {"version part too large", Manifest("version=2.1", "version=2.65536"), "版本无效"},
      {"signed size", Manifest("size=4096", "size=-1"), "大小无效"},
      {"size with a leading zero", Manifest("size=4096", "size=04096"), "大小无效"},
      {"short digest", Manifest("sha256=a", "sha256="), "SHA-256 无效"},
      {"non-hex digest", Manifest("sha256=a", "sha256=g"), "SHA-256 无效"},
      {"local time", Manifest("59:59Z", "59:59"), "过期时间无效"},
      {"no such day", Manifest("02-28", "02-29"), "过期时间无效"},
  };
  for (const auto& [name, text, message] : refused) {
    const auto failure = testlib::Caught<ELauncher>([&] { ParseReleaseManifest(text); });
    ASSERT_TRUE(failure) << name;
    EXPECT_EQ(failure->Kind(), TFailureKind::Untrusted) << name;
    EXPECT_EQ(failure->Message().rfind("发布清单无法识别：" + message, 0), 0u)
        << name << ": " << failure->Message();
  }
}

TEST(UtcTime, CountsAsAFileTimeDoes) {
  EXPECT_EQ(ParseUtcTime("1601-01-01T00:00:00Z"), 0u);
  EXPECT_EQ(ParseUtcTime("1970-01-01T00:00:00Z"), 116444736000000000u);
  EXPECT_EQ(*ParseUtcTime("2024-03-01T00:00:00Z") - *ParseUtcTime("2024-02-28T00:00:00Z"),
            std::uint64_t{2} * 86400 * 10000000);
  for (const char* text : {"2023-02-29T00:00:00Z", "2027-13-01T00:00:00Z", "2027-01-01T24:00:00Z",
                           "2027-01-01 00:00:00Z", "1600-12-31T23:59:59Z", "2027-1-01T00:00:00Z"})
    EXPECT_FALSE(ParseUtcTime(text)) << text;
}

TEST(FileVersionText, ComparesPartByPart) {
  EXPECT_LT(*ParseFileVersion("1.9"), *ParseFileVersion("1.10"));
  EXPECT_LT(*ParseFileVersion("1.65535.65535.65535"), *ParseFileVersion("2"));
  EXPECT_EQ(*ParseFileVersion("3"), *ParseFileVersion("3.0.0.0"));
  for (const char* text : {"", "1.", ".1", "1..2", "1.2.3.4.5", "a", "1.2a", "65536", "1 .2"})
    EXPECT_FALSE(ParseFileVersion(text)) << text;
}

}  // namespace
}  // namespace lu::launcher
