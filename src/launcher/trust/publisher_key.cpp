#include "trust/publisher_key.h"

#include <cstdint>

namespace lu::launcher {

namespace {

// The DER of a SubjectPublicKeyInfo with the algorithm id-ecPublicKey, the
// curve prime256v1 and an uncompressed point (0x04, X, Y) is this prefix and
// the 64 bytes of X and Y: DER has one encoding of each value, so any other
// bytes are another key type, another curve or another point form.
constexpr unsigned char kP256Prefix[] = {0x30, 0x59, 0x30, 0x13, 0x06, 0x07, 0x2A, 0x86, 0x48,
                                         0xCE, 0x3D, 0x02, 0x01, 0x06, 0x08, 0x2A, 0x86, 0x48,
                                         0xCE, 0x3D, 0x03, 0x01, 0x07, 0x03, 0x42, 0x00, 0x04};
constexpr std::size_t kPointSize = 64;

constexpr std::string_view kPemBegin = "-----BEGIN PUBLIC KEY-----";
constexpr std::string_view kPemEnd = "-----END PUBLIC KEY-----";

int Base64Value(char c) {
  if (c >= 'A' && c <= 'Z')
    return c - 'A';
  if (c >= 'a' && c <= 'z')
    return c - 'a' + 26;
  if (c >= '0' && c <= '9')
    return c - '0' + 52;
  if (c == '+')
    return 62;
  if (c == '/')
    return 63;
  return -1;
}

// Base64 with its padding; line breaks and blanks between the characters
// are skipped.
std::optional<std::string> Base64Decode(std::string_view text) {
  std::string digits;
  for (const char c : text) {
    if (c == '\r' || c == '\n' || c == ' ' || c == '\t')
      continue;
    digits += c;
  }
  if (digits.empty() || digits.size() % 4 != 0)
    return std::nullopt;
  std::string bytes;
  for (std::size_t at = 0; at < digits.size(); at += 4) {
    const bool last = at + 4 == digits.size();
    std::uint32_t group = 0;
    int padding = 0;
    for (std::size_t i = 0; i < 4; ++i) {
      const char c = digits[at + i];
      if (c == '=' && last && i >= 2 && (padding > 0 || i == 2 || digits[at + 3] == '=')) {
        ++padding;
        group <<= 6;
        continue;
      }
      const int value = Base64Value(c);
      if (value < 0 || padding > 0)
        return std::nullopt;
      group = (group << 6) | static_cast<std::uint32_t>(value);
    }
    bytes += static_cast<char>(group >> 16);
    if (padding < 2)
      bytes += static_cast<char>((group >> 8) & 0xFF);
    if (padding < 1)
      bytes += static_cast<char>(group & 0xFF);
  }
  return bytes;
}

std::optional<std::string> DerOfPem(std::string_view text) {
  const std::size_t begin = text.find(kPemBegin);
  if (begin == std::string_view::npos)
    return std::nullopt;
  const std::size_t body = begin + kPemBegin.size();
  const std::size_t end = text.find(kPemEnd, body);
  if (end == std::string_view::npos)
    return std::nullopt;
  return Base64Decode(text.substr(body, end - body));
}

}  // namespace

std::optional<std::string> P256PublicKeyOf(std::string_view pemOrDer) {
  std::optional<std::string> der;
  if (pemOrDer.find(kPemBegin) != std::string_view::npos)
    der = DerOfPem(pemOrDer);
  else
    der = std::string(pemOrDer);
  const std::string_view prefix(reinterpret_cast<const char*>(kP256Prefix), sizeof kP256Prefix);
  if (!der || der->size() != prefix.size() + kPointSize || der->compare(0, prefix.size(), prefix))
    return std::nullopt;
  return der->substr(prefix.size());
}

}  // namespace lu::launcher
