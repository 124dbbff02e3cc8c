/*
 * Runs the checks a caller asked for on a new exe before it may replace the running one.
 * Constructing a TReleaseCheck settles everything that does not need the exe: it refuses
 * contradictory options, then loads the key, manifest and signature. Run then holds the exe open
 * against writing and applies the manifest checks, the version comparison and the publisher check
 * in that order, throwing at the first that fails. VerifyRelease joins the two steps and first
 * makes sure that the target's presence agrees with `firstInstall`. Mistakes in the options are
 * raised as Argument, a release that does not pass as Untrusted.
 */
#include "trust/release_trust.h"

#include <optional>
#include <stdexcept>

#include "failure/check_os.h"
#include "integrity/fingerprint.h"
#include "launcher_context.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/file_errors.h"
#include "trust/publisher_check.h"
#include "trust/publisher_key.h"
#include "trust/release_manifest.h"
#include "trust/version_resource.h"

namespace lu::launcher {

namespace {

// A signature of openssl's is at most 72 bytes; anything far beyond is no
// signature.
constexpr Dword kMaxSignatureSize = 4096;
constexpr std::uint64_t kTicksPerSecond = 10000000;
// 864000000000 ticks, in the 100-nanosecond unit of FILETIME.
constexpr std::uint64_t kTicksPerDay = 86400 * kTicksPerSecond;

// Each option by its names in the C interface and in the tool.
constexpr char kManifest[] = "manifest（--manifest）";
constexpr char kSignature[] = "manifest_signature（--signature）";
constexpr char kKey[] = "publisher_key（--public-key）";
constexpr char kProduct[] = "product_name（--product）";
constexpr char kLifetime[] = "max_manifest_lifetime_days（--max-lifetime）";
constexpr char kPins[] = "pinned_signers（--pin）";
constexpr char kSamePublisher[] = "LU_TRUST_SAME_PUBLISHER（--same-publisher）";
constexpr char kNewer[] = "LU_TRUST_NEWER_VERSION（--newer-only）";
constexpr char kDowngrade[] = "LU_TRUST_ALLOW_DOWNGRADE（--allow-downgrade）";
constexpr char kRevocation[] = "LU_TRUST_CHECK_REVOCATION（--check-revocation）";
constexpr char kFirstInstall[] = "first_install（--first-install）";

[[noreturn]] void Refuse(const std::string& message) {
  throw ELauncher(TFailureKind::Untrusted, message);
}

[[noreturn]] void RefuseArgument(const std::string& what) {
  throw ELauncher(TFailureKind::Argument, "参数无效：" + what);
}

std::uint64_t Ticks(const FileTime& time) {
  // High is widened before the shift; shifting a 32-bit value by 32 would be undefined. High 1 and
  // Low 0 give 4294967296.
  return (std::uint64_t{time.High} << 32) | time.Low;
}

// The file opened for reading, others may read it but not change it.
// `option` names what the caller gave: a file that cannot be opened is then
// the caller's argument; without it a failure of the system.
ScopedObject OpenDenyingWrites(Context& ctx, const std::string& path, const char* option) {
  Platform& os = ctx.Os;
  // Sharing only reads also denies deletion and renaming, so the path keeps naming this file while
  // the handle is open.
  const Handle handle = os.CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ,
                                       win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (handle == kInvalidHandle) {
    // Taken at once, since later system calls may overwrite the last error.
    const Dword error = os.GetLastError();
    if (option)
      RefuseArgument(OsFailureMessage(os, std::string(option) + " 无法打开：" + path, error));
    RaiseCannotOpen(os, path, error);
  }
  return ScopedFile(os, handle);
}

std::uint64_t SizeOfOpenFile(Platform& os, const ScopedObject& file, const std::string& path) {
  Dword high = 0;
  // INVALID_FILE_SIZE is also the low half of a real size; only the last
  // error tells them apart.
  os.SetLastError(win::ERROR_SUCCESS);
  const Dword low = os.GetFileSize(file.Get(), &high);
  CheckOs(os, low != win::INVALID_FILE_SIZE || os.GetLastError() == win::ERROR_SUCCESS,
          "读取文件大小：", path);
  return (std::uint64_t{high} << 32) | low;
}

// The whole file that the caller named as `option`, refused as `what` when
// it is larger than `limit`.
std::string ReadSmallFile(Context& ctx, const std::string& path, Dword limit, const char* what,
                          const char* option) {
  Platform& os = ctx.Os;
  const ScopedObject file = OpenDenyingWrites(ctx, path, option);
  const std::uint64_t size = SizeOfOpenFile(os, file, path);
  // Checked before the buffer is allocated. It also keeps the size within a Dword, so the cast for
  // ReadFile below loses nothing.
  if (size > limit)
    Refuse(std::string(what) + "过大，不是本工具包写出的文件：" + path);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  Dword read = 0;
  // An empty file is not read at all and comes back as an empty string, which is left to the later
  // checks of key, manifest or signature.
  if (size != 0 && !os.ReadFile(file.Get(), bytes.data(), static_cast<Dword>(size), read))
    RefuseArgument(
        OsFailureMessage(os, std::string(option) + " 无法读取：" + path, os.GetLastError()));
  // ReadFile can succeed with fewer bytes than asked for; a partly read file must not pass for a
  // whole one.
  if (read != size)
    RaiseStreamReadError();
  return bytes;
}

// Whether a file is at `path`: only "not found" is absence; any other
// failure to tell is one of the system, naming the path.
bool IsPresent(Context& ctx, const std::string& path) {
  Platform& os = ctx.Os;
  if (os.GetFileAttributesA(path) != win::INVALID_FILE_ATTRIBUTES)
    return true;
  const Dword error = os.GetLastError();
  if (error == win::ERROR_FILE_NOT_FOUND || error == win::ERROR_PATH_NOT_FOUND)
    return false;
  throw ELauncher(TFailureKind::System, OsFailureMessage(os, "读取文件属性：" + path, error));
}

// The running launcher's version; none for a first installation.
std::optional<TFileVersion> RunningVersion(Context& ctx, const std::string& runningExe,
                                           bool firstInstall) {
  // Only a first installation gives an empty result; a running exe without a version throws below.
  // Callers can therefore take "none" as "nothing to compare with".
  if (firstInstall)
    return std::nullopt;
  const std::optional<TFileVersion> version = FileVersionOf(ctx, runningExe);
  if (!version)
    Refuse("正在运行的启动器没有版本资源，无法比较版本：" + runningExe);
  return version;
}

TFileVersion NewExeVersion(Context& ctx, const std::string& newExe) {
  const std::optional<TFileVersion> version = FileVersionOf(ctx, newExe);
  if (!version)
    Refuse("新版本 EXE 没有版本资源");
  return *version;
}

// A text option: none, or given and not empty.
bool Given(const std::optional<std::string>& option, const char* name) {
  // An option given as an empty text is refused instead of being taken as absent, so a blank
  // setting cannot quietly switch a check off.
  if (option && option->empty())
    RefuseArgument(std::string(name) + " 为空");
  return option.has_value();
}

// Looks at the options alone and opens no file. Later code relies on it: with a manifest path
// there are also a signature path, a product and one form of the key, so those are dereferenced
// without another test.
void CheckOptions(const TTrustOptions& options, bool firstInstall) {
  const bool manifest = Given(options.ManifestPath, kManifest);
  // A mistake of the calling code, not of the user, hence logic_error and not an ELauncher.
  if (options.PublicKey && options.PublicKeyFile)
    throw std::logic_error("a publisher key given twice");
  // From here on the key counts as one option, whether it came as bytes or as a file.
  const std::optional<std::string>& key =
      options.PublicKeyFile ? options.PublicKeyFile : options.PublicKey;
  // Signature, key and product go with the manifest, all or none: a signature alone is refused for
  // the missing manifest, a manifest alone for the missing signature.
  for (const auto& [value, name] : {std::pair{&options.SignaturePath, kSignature},
                                    std::pair{&key, kKey}, std::pair{&options.Product, kProduct}}) {
    const bool given = Given(*value, name);
    if (given && !manifest)
      RefuseArgument(std::string("给出了 ") + name + "，却没有 " + kManifest);
    if (!given && manifest)
      RefuseArgument(std::string("给出了 ") + kManifest + "，却没有 " + name);
  }
  // 0 means that no lifetime was given; Run then uses the default.
  if (options.MaxLifetimeDays != 0 && !manifest)
    RefuseArgument(std::string("给出了 ") + kLifetime + "，却没有 " + kManifest);
  if (options.MaxLifetimeDays > kLongestManifestLifetimeDays)
    RefuseArgument(std::string(kLifetime) + " 须在 1 到 " +
                   std::to_string(kLongestManifestLifetimeDays) + " 天之间，给出的是 " +
                   std::to_string(options.MaxLifetimeDays));
  for (const std::string& pin : options.PinnedSigners) {
    // Pins are the raw digest bytes; the same digest written as 64 hexadecimal digits is refused
    // here.
    if (pin.size() != kSignerDigestSize)
      RefuseArgument("固定的签名者摘要应为 32 字节的 SHA-256");
  }
  if (!options.PinnedSigners.empty() && !options.SamePublisher)
    RefuseArgument(std::string("给出了 ") + kPins + "，却没有 " + kSamePublisher);
  if (options.CheckRevocation && !options.SamePublisher)
    RefuseArgument(std::string("给出了 ") + kRevocation + "，却没有 " + kSamePublisher);
  if (options.AllowDowngrade && options.RequireNewerVersion)
    RefuseArgument(std::string(kDowngrade) + " 与 " + kNewer + " 相互矛盾");
  if (options.AllowDowngrade && !manifest && !options.SamePublisher)
    RefuseArgument(std::string("给出了 ") + kDowngrade + "，却没有要比较版本的检查（" + kManifest +
                   " 或 " + kSamePublisher + "）");
  // Without pins the running exe is the reference for the signer, and a first installation has
  // none.
  if (firstInstall && options.SamePublisher && options.PinnedSigners.empty())
    RefuseArgument(std::string("首次安装时没有正在运行的启动器可比较签名者：") + kSamePublisher +
                   " 须与 " + kPins + " 一起给出（" + kFirstInstall + "）");
}

}  // namespace

bool TTrustOptions::Any() const {
  // Options that only adjust a check count too. CheckOptions refuses them on their own, so for
  // options that passed it, true means that a manifest, the same publisher or a newer version is
  // required.
  return ManifestPath || SignaturePath || PublicKey || PublicKeyFile || Product ||
         MaxLifetimeDays != 0 || AllowDowngrade || RequireNewerVersion || SamePublisher ||
         !PinnedSigners.empty() || CheckRevocation;
}

TReleaseCheck::TReleaseCheck(Context& ctx, const TTrustOptions& options, bool firstInstall)
    : ctx_(ctx), options_(options), firstInstall_(firstInstall) {
  CheckOptions(options, firstInstall);
  if (!options.ManifestPath)
    return;
  constexpr Dword kMaxKeyFileSize = 16384;
  const std::string bytes =
      options.PublicKeyFile
          ? ReadSmallFile(ctx, *options.PublicKeyFile, kMaxKeyFileSize, "发布者公钥文件", kKey)
          : *options.PublicKey;
  const std::optional<std::string> key = P256PublicKeyOf(bytes);
  if (!key)
    RefuseArgument(kNotAP256Key);
  // Asking CNG now reports an unusable key as the caller's argument, before the manifest is read
  // or an exe is examined.
  CheckPublisherKey(ctx, *key);
  key_ = *key;
  // Only read here, not yet verified: Run checks the signature over exactly these bytes before it
  // parses them.
  manifest_ = ReadSmallFile(ctx, *options.ManifestPath, kMaxManifestSize, "发布清单", kManifest);
  signature_ =
      ReadSmallFile(ctx, *options.SignaturePath, kMaxSignatureSize, "发布清单的签名", kSignature);
}

void TReleaseCheck::Run(const std::string& newExe, const std::string& runningExe,
                        const std::optional<std::string>& recordedDigest) const {
  Context& ctx = ctx_;
  // Nothing changes the new exe between one check and the next.
  const ScopedObject held = OpenDenyingWrites(ctx, newExe, nullptr);
  // A same publisher is no proof of a newer build: any exe the key ever
  // signed would pass, an old one among them.
  bool requireNewer =
      options_.RequireNewerVersion || (options_.SamePublisher && !options_.AllowDowngrade);
  if (options_.ManifestPath) {
    // Nothing of the text is believed before its signature is.
    VerifyManifestSignature(ctx, manifest_, signature_, key_);
    const TReleaseManifest manifest = ParseReleaseManifest(manifest_);
    if (manifest.Product != *options_.Product)
      Refuse("发布清单的产品名与启动器的不符：清单为“" + ShownText(manifest.Product) +
             "”，启动器为“" + ShownText(*options_.Product) + "”");
    FileTime clock;
    TrustOf(ctx).GetSystemTimeAsFileTime(clock);
    const std::uint64_t now = Ticks(clock);
    // The tolerance is added to `now` instead of subtracting the times, because for a manifest
    // issued in the past the unsigned difference would wrap.
    if (manifest.Issued > now + kManifestClockSkewSeconds * kTicksPerSecond)
      Refuse("发布清单的签发时间 " + manifest.IssuedText +
             " 晚于本机时钟：本机时钟有误，或清单不可信");
    // The expiry moment itself already counts as expired, and no clock tolerance applies at this
    // end.
    if (now >= manifest.Expires)
      Refuse("发布清单已于 " + manifest.ExpiresText + " 过期，不再提供这一版本");
    const std::uint32_t days =
        options_.MaxLifetimeDays != 0 ? options_.MaxLifetimeDays : kDefaultManifestLifetimeDays;
    // A lifetime of exactly the limit passes. The product is computed in 64 bits: 30 days are
    // 25920000000000 ticks. The subtraction cannot wrap, since the parser refuses a manifest that
    // expires no later than it was issued.
    if (manifest.Expires - manifest.Issued > days * kTicksPerDay)
      Refuse("发布清单的有效期（" + manifest.IssuedText + " 至 " + manifest.ExpiresText +
             "）超过 " + std::to_string(days) + " 天的上限");
    // The size is cheap to compare and spares hashing a file that cannot match.
    const std::uint64_t size = SizeOfOpenFile(ctx.Os, held, newExe);
    if (size != manifest.Size)
      Refuse("新版本 EXE 的大小与发布清单不符：清单为 " + std::to_string(manifest.Size) +
             " 字节，文件为 " + std::to_string(size) + " 字节");
    // A digest the caller has already recorded is used as it stands, and the file is then not
    // hashed again here. The caller must have taken it from this same file.
    const std::string digest = recordedDigest ? *recordedDigest : FileSha256(ctx, newExe);
    if (!SameFingerprint(digest, manifest.Sha256))
      Refuse("新版本 EXE 的 SHA-256 与发布清单不符");
    // An equal version is refused as well, so reinstalling the running version through a manifest
    // needs AllowDowngrade.
    if (!options_.AllowDowngrade) {
      if (const auto running = RunningVersion(ctx, runningExe, firstInstall_);
          running && manifest.Version <= *running)
        Refuse("发布清单的版本 " + FileVersionText(manifest.Version) +
               " 不高于正在运行的启动器的版本 " + FileVersionText(*running) + "，拒绝降级");
    }
    // Applies even when a downgrade is allowed: the signed manifest must describe the version that
    // the exe itself carries.
    const TFileVersion exeVersion = NewExeVersion(ctx, newExe);
    if (exeVersion != manifest.Version)
      Refuse("新版本 EXE 的版本资源 " + FileVersionText(exeVersion) + " 与发布清单的版本 " +
             FileVersionText(manifest.Version) + " 不符");
    // The manifest's version, which is the exe's, was compared unless a
    // downgrade is allowed.
    requireNewer = false;
  }
  if (requireNewer) {
    // Read before the running version, so a new exe without a version resource is refused even on
    // a first installation, where nothing is compared.
    const TFileVersion exeVersion = NewExeVersion(ctx, newExe);
    if (const auto running = RunningVersion(ctx, runningExe, firstInstall_);
        running && exeVersion <= *running)
      Refuse("新版本 EXE 的版本 " + FileVersionText(exeVersion) + " 不高于正在运行的启动器的版本 " +
             FileVersionText(*running));
  }
  // The held handle is passed on, so the signature is judged on the same open file that the checks
  // above kept from changing.
  if (options_.SamePublisher)
    CheckSamePublisher(ctx, newExe, held.Get(), runningExe, options_.PinnedSigners,
                       options_.CheckRevocation);
}

void VerifyRelease(Context& ctx, const TTrustOptions& options, const std::string& newExe,
                   const std::string& runningExe, bool firstInstall) {
  // Constructed first, so contradictory options or an unreadable manifest are reported before the
  // target is looked at.
  const TReleaseCheck check(ctx, options, firstInstall);
  if (!check.Any())
    RefuseArgument(
        "没有要求任何检查（trust_flags、manifest；--manifest、--newer-only、"
        "--same-publisher）");
  // A first installation skips the comparison with the running version. The flag must therefore
  // match what is on disk, or an existing launcher could be replaced by an older one.
  const bool present = IsPresent(ctx, runningExe);
  if (!present && !firstInstall)
    RefuseArgument("目标 EXE 不存在：" + runningExe + "（首次安装须指明 " + kFirstInstall + "）");
  if (present && firstInstall)
    RefuseArgument("指明了首次安装，但目标 EXE 已存在：" + runningExe);
  // No recorded digest is passed, so a manifest check hashes the new exe itself.
  check.Run(newExe, runningExe);
}

}  // namespace lu::launcher
