/*
 * Turns a signed release manifest into checked values and verifies its signature with CNG.
 * Verification and parsing are separate calls, and parsing does not look at the signature, so a
 * caller must run VerifyManifestSignature on the same text before it believes anything
 * ParseReleaseManifest returns. The parser is strict: it gathers the lines into a map, settles
 * which keys are there, and only then converts each value. Times become FILETIME counts, so they
 * compare directly with the system clock. CNG handles and the loaded bcrypt.dll are held by
 * objects whose order of destruction matters.
 */
#include "trust/release_manifest.h"

#include <cstdio>
#include <map>
#include <vector>

#include "failure/check_os.h"
#include "launcher_context.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"
#include "trust/byte_digest.h"
#include "trust/ecdsa_signature.h"
#include "trust/system_library.h"

namespace lu::launcher {

namespace {

constexpr std::uint64_t kTicksPerSecond = 10000000;

constexpr char kSignAgain[] = "（请用当前的 publisher/sign-release.sh 重新签名这一版本）";
// Days from 1601-01-01 to 1970-01-01.
constexpr std::int64_t kDaysFrom1601To1970 = 134774;

[[noreturn]] void RefuseManifest(const std::string& why) {
  throw ELauncher(TFailureKind::Untrusted, "发布清单无法识别：" + why);
}

bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f');
}

// Takes plain digits only: no sign, no blanks and no leading zero, so each number has one spelling
// ("0" passes, "007" does not). `maxDigits` also guards the sum: 16 digits stay below 10^16, far
// inside 64 bits, while a bound of 20 could overflow.
std::optional<std::uint64_t> DecimalOf(const std::string& text, std::size_t maxDigits) {
  if (text.empty() || text.size() > maxDigits || (text.size() > 1 && text[0] == '0'))
    return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : text) {
    if (c < '0' || c > '9')
      return std::nullopt;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return value;
}

// Days since 1970-01-01 of a proleptic Gregorian date (H. Hinnant's
// days_from_civil).
std::int64_t DaysFromCivil(std::int64_t year, unsigned month, unsigned day) {
  // January and February count as the end of the previous year, which puts the leap day last and
  // keeps the month formula free of leap years.
  year -= month <= 2 ? 1 : 0;
  const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
  const auto yearOfEra = static_cast<unsigned>(year - era * 400);
  // March becomes month 0 and February month 11; adding -3 to the unsigned month wraps round to
  // the right value. For 1970-01-01 the year is 1969, the era 4, yearOfEra 369 and dayOfYear 306,
  // so dayOfEra is 135080 and the result 584388 + 135080 - 719468 = 0.
  const unsigned dayOfYear = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<std::int64_t>(dayOfEra) - 719468;
}

bool IsLeapYear(unsigned year) {
  return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

// A line end closes a line and does not open another: "a=1\n" gives one line. An empty line in
// between is kept as an empty string, which the parser then refuses for its missing "=".
std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    std::size_t end = text.find('\n', at);
    if (end == std::string::npos)
      end = text.size();
    std::string line = text.substr(at, end - at);
    if (!line.empty() && line.back() == '\r')
      line.pop_back();
    lines.push_back(std::move(line));
    at = end + 1;
  }
  return lines;
}

// For CNG calls whose failure says nothing about the manifest: they are reported as System, not as
// Untrusted.
void CheckStatus(NtStatus status, const char* call) {
  if (status == win::STATUS_SUCCESS)
    return;
  char code[16];
  std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
  throw ELauncher(TFailureKind::System,
                  std::string("验证发布清单签名：") + call + " 失败（状态 " + code + "）");
}

// CNG handles, each released by its own call with the address it was opened
// through.
class TCngAlgorithm {
 public:
  // The address of the close function is taken before the provider is opened, so a failed lookup
  // cannot leave an open handle behind. A handle still 0 was never opened and is not closed.
  TCngAlgorithm(TrustPlatform& trust, Proc close) : trust_(trust), close_(close) {}
  TCngAlgorithm(const TCngAlgorithm&) = delete;
  TCngAlgorithm& operator=(const TCngAlgorithm&) = delete;
  ~TCngAlgorithm() {
    if (handle_ != 0)
      trust_.BCryptCloseAlgorithmProvider(close_, handle_, 0);
  }
  Handle& Out() { return handle_; }
  Handle Get() const { return handle_; }

 private:
  TrustPlatform& trust_;
  Proc close_;
  Handle handle_ = 0;
};

class TCngKey {
 public:
  TCngKey(TrustPlatform& trust, Proc destroy) : trust_(trust), destroy_(destroy) {}
  TCngKey(const TCngKey&) = delete;
  TCngKey& operator=(const TCngKey&) = delete;
  ~TCngKey() {
    if (handle_ != 0)
      trust_.BCryptDestroyKey(destroy_, handle_);
  }
  Handle& Out() { return handle_; }
  Handle Get() const { return handle_; }

 private:
  TrustPlatform& trust_;
  Proc destroy_;
  Handle handle_ = 0;
};

// Writes the lowest byte first, whatever the machine's byte order: 32 becomes 20 00 00 00.
void PutLe32(std::string& bytes, Dword value) {
  for (int i = 0; i < 4; ++i)
    bytes += static_cast<char>((value >> (8 * i)) & 0xFF);
}

}  // namespace

std::optional<std::uint64_t> ParseUtcTime(const std::string& text) {
  // YYYY-MM-DDTHH:MM:SSZ
  if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' ||
      text[16] != ':' || text[19] != 'Z') {
    return std::nullopt;
  }
  // Reads digits only, so a sign or blank inside a field fails. The longest field has four digits,
  // which cannot overflow.
  const auto field = [&](std::size_t at, std::size_t length) -> std::optional<unsigned> {
    unsigned value = 0;
    for (std::size_t i = at; i < at + length; ++i) {
      if (text[i] < '0' || text[i] > '9')
        return std::nullopt;
      value = value * 10 + static_cast<unsigned>(text[i] - '0');
    }
    return value;
  };
  const auto year = field(0, 4);
  const auto month = field(5, 2);
  const auto day = field(8, 2);
  const auto hour = field(11, 2);
  const auto minute = field(14, 2);
  const auto second = field(17, 2);
  if (!year || !month || !day || !hour || !minute || !second)
    return std::nullopt;
  static constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be in range before it indexes kDays below. Years before 1601 would give a
  // negative day count, and a leap second (60) is not accepted.
  if (*year < 1601 || *month < 1 || *month > 12 || *day < 1 || *hour > 23 || *minute > 59 ||
      *second > 59) {
    return std::nullopt;
  }
  const unsigned monthDays = kDays[*month - 1] + (*month == 2 && IsLeapYear(*year) ? 1 : 0);
  if (*day > monthDays)
    return std::nullopt;
  // 1970-01-01T00:00:00Z gives 0 + 134774 days, or 11644473600 seconds, or 116444736000000000
  // ticks. The largest year, 9999, comes to about 2.65 * 10^18 ticks, which fits in 64 bits.
  const std::int64_t days = DaysFromCivil(*year, *month, *day) + kDaysFrom1601To1970;
  const auto seconds =
      static_cast<std::uint64_t>(days) * 86400 + *hour * 3600ULL + *minute * 60ULL + *second;
  return seconds * kTicksPerSecond;
}

std::string ShownText(std::string_view text) {
  std::string shown;
  for (const char c : text) {
    // Without the cast, bytes from 0x80 up would be negative where char is signed and would be
    // escaped as control bytes. They pass unchanged, so multibyte text stays readable.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < 0x20 || byte == 0x7F) {
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\x%02X", static_cast<unsigned>(byte));
      shown += escaped;
    } else {
      shown += c;
    }
  }
  return shown;
}

TReleaseManifest ParseReleaseManifest(const std::string& text) {
  static const char* const kKeys[] = {"format", "product", "version", "size",
                                      "sha256", "issued",  "expires"};
  std::map<std::string, std::string> values;
  for (const std::string& line : LinesOf(text)) {
    // The first "=" splits the line, so a value may contain more of them. Nothing is trimmed:
    // "size =1" has the unknown key "size ".
    const std::size_t equals = line.find('=');
    if (equals == std::string::npos)
      RefuseManifest("行中没有“=”：" + ShownText(line));
    const std::string key = line.substr(0, equals);
    bool known = false;
    for (const char* name : kKeys)
      known = known || key == name;
    if (!known)
      RefuseManifest("未知的键：" + ShownText(key));
    // emplace leaves an existing entry alone and reports it, so a repeated key is refused instead
    // of one of its values winning silently.
    if (!values.emplace(key, line.substr(equals + 1)).second)
      RefuseManifest("键重复：" + key);
  }
  // An older format has no issue time; said before the missing key is.
  if (values.count("format") != 0 && values["format"] != kManifestFormat)
    RefuseManifest("格式不是 " + std::string(kManifestFormat) + "：" + ShownText(values["format"]) +
                   kSignAgain);
  // Once this loop has passed, each `values[...]` below finds an entry and never inserts an empty
  // one.
  for (const char* name : kKeys) {
    if (values.count(name) == 0)
      RefuseManifest(std::string("缺少键：") + name +
                     (std::string_view(name) == "issued" ? kSignAgain : ""));
  }

  TReleaseManifest manifest;
  manifest.Product = values["product"];
  if (manifest.Product.empty())
    RefuseManifest("产品名为空");
  const auto version = ParseFileVersion(values["version"]);
  if (!version)
    RefuseManifest("版本无效：" + ShownText(values["version"]));
  manifest.Version = *version;
  // An exe of more than 2^53 bytes is no launcher; 16 digits bound it.
  const auto size = DecimalOf(values["size"], 16);
  if (!size)
    RefuseManifest("大小无效：" + ShownText(values["size"]));
  manifest.Size = *size;
  const std::string& digest = values["sha256"];
  bool hex = digest.size() == 64;
  for (const char c : digest)
    hex = hex && IsHexDigit(c);
  if (!hex)
    RefuseManifest("SHA-256 无效：" + ShownText(digest));
  // Brings the digest to one case: "a3" and "A3" in the manifest give the same Sha256.
  for (const char c : digest)
    manifest.Sha256 += static_cast<char>(c >= 'a' && c <= 'f' ? c - 'a' + 'A' : c);
  const auto issued = ParseUtcTime(values["issued"]);
  if (!issued)
    RefuseManifest("签发时间无效（应为 YYYY-MM-DDTHH:MM:SSZ）：" + ShownText(values["issued"]));
  const auto expires = ParseUtcTime(values["expires"]);
  if (!expires)
    RefuseManifest("过期时间无效（应为 YYYY-MM-DDTHH:MM:SSZ）：" + ShownText(values["expires"]));
  // Besides refusing an empty period, this keeps Expires - Issued positive; TReleaseCheck::Run
  // subtracts the two as unsigned numbers, which would otherwise wrap to a huge lifetime.
  if (*expires <= *issued)
    RefuseManifest("过期时间 " + values["expires"] + " 不晚于签发时间 " + values["issued"]);
  manifest.Issued = *issued;
  manifest.Expires = *expires;
  manifest.IssuedText = values["issued"];
  manifest.ExpiresText = values["expires"];
  return manifest;
}

namespace {

// The publisher's key imported into CNG, with the provider it was imported
// through; CNG refuses a point that is not on the curve.
class TImportedKey {
 public:
  TImportedKey(Context& ctx, const std::string& publicKey)
      : trust_(TrustOf(ctx)),
        bcrypt_(ctx.Os, trust_, "bcrypt.dll"),
        algorithm_(trust_, bcrypt_.Function("BCryptCloseAlgorithmProvider")),
        key_(trust_, bcrypt_.Function("BCryptDestroyKey")) {
    CheckStatus(trust_.BCryptOpenAlgorithmProvider(bcrypt_.Function("BCryptOpenAlgorithmProvider"),
                                                   algorithm_.Out(), u"ECDSA_P256", 0),
                "BCryptOpenAlgorithmProvider");
    // BCRYPT_ECCKEY_BLOB: the magic, the size of a coordinate, then X and Y.
    std::string blob;
    // The two numbers make an 8-byte header; with the 64 bytes of X and Y the blob has 72 bytes.
    PutLe32(blob, win::BCRYPT_ECDSA_PUBLIC_P256_MAGIC);
    PutLe32(blob, static_cast<Dword>(kP256FieldSize));
    blob += publicKey;
    const NtStatus status = trust_.BCryptImportKeyPair(
        bcrypt_.Function("BCryptImportKeyPair"), algorithm_.Get(), u"ECCPUBLICBLOB", key_.Out(),
        blob.data(), static_cast<Dword>(blob.size()), 0);
    // CNG's answer to a bad point is the fault of the key the caller gave, hence Argument; other
    // failures of the import fall through to CheckStatus as System.
    if (status == win::STATUS_INVALID_PARAMETER)
      throw ELauncher(TFailureKind::Argument, std::string("参数无效：") + kNotAP256Key);
    CheckStatus(status, "BCryptImportKeyPair");
  }

  // Hands back the raw status, because the caller must tell a wrong signature from other answers.
  NtStatus Verify(const std::string& digest, const std::string& raw) const {
    return trust_.BCryptVerifySignature(bcrypt_.Function("BCryptVerifySignature"), key_.Get(),
                                        digest.data(), static_cast<Dword>(digest.size()),
                                        raw.data(), static_cast<Dword>(raw.size()), 0);
  }

 private:
  // The order of these members matters. The library comes first because the two handles look up
  // their closing functions in it, and in reverse order the key is destroyed first, then the
  // provider, then the library.
  TrustPlatform& trust_;
  TSystemLibrary bcrypt_;
  TCngAlgorithm algorithm_;
  TCngKey key_;
};

}  // namespace

void CheckPublisherKey(Context& ctx, const std::string& publicKey) {
  // Constructing the key is the whole check: it throws when the import fails, and otherwise the
  // key is released at once.
  const TImportedKey key(ctx, publicKey);
}

void VerifyManifestSignature(Context& ctx, const std::string& text, const std::string& signatureDer,
                             const std::string& publicKey) {
  // CNG takes r and s as plain fixed-size numbers, not as the DER that openssl writes. A signature
  // that does not convert is refused before CNG is loaded for it.
  const std::optional<std::string> raw = RawEcdsaP256Signature(signatureDer);
  if (!raw)
    throw ELauncher(TFailureKind::Untrusted,
                    "发布清单的签名格式无效（应为 openssl 写出的 DER 格式 ECDSA P-256 签名）");
  // The digest covers the text exactly as given, so even changing LF to CR LF after signing
  // invalidates the signature.
  const std::string digest = Sha256OfBytes(ctx, text);
  const TImportedKey key(ctx, publicKey);
  const NtStatus status = key.Verify(digest, *raw);
  if (status == win::STATUS_INVALID_SIGNATURE)
    throw ELauncher(TFailureKind::Untrusted,
                    "发布清单的签名无效：不是发布者公钥所对应私钥的签名，或清单在签名后被改动");
  // Any other answer is no proof either: CNG says an r or s out of range is
  // an invalid parameter.
  if (status != win::STATUS_SUCCESS) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", static_cast<unsigned>(status));
    throw ELauncher(
        TFailureKind::Untrusted,
        std::string("发布清单的签名无效：BCryptVerifySignature 未接受它（状态 ") + code + "）");
  }
}

}  // namespace lu::launcher
