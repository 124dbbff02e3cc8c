#include "release_trust.h"

#include <optional>

#include "failure/check_os.h"
#include "integrity/fingerprint.h"
#include "launcher_context.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "publisher_check.h"
#include "publisher_key.h"
#include "release_manifest.h"
#include "support/file_errors.h"
#include "version_resource.h"

namespace lu::launcher {

namespace {

// A signature of openssl's is at most 72 bytes; anything far beyond is no
// signature.
constexpr Dword kMaxSignatureSize = 4096;

[[noreturn]] void Refuse(const std::string& message) {
  throw ELauncher(TFailureKind::Untrusted, message);
}

[[noreturn]] void RefuseArgument(const std::string& what) {
  throw ELauncher(TFailureKind::Argument, "参数无效：" + what);
}

ScopedObject OpenForReading(Platform& os, const std::string& path) {
  const Handle handle = os.CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ,
                                       win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (handle == kInvalidHandle)
    RaiseCannotOpen(os, path, os.GetLastError());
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

// The whole file, refused as `what` when it is larger than `limit`.
std::string ReadSmallFile(Context& ctx, const std::string& path, Dword limit, const char* what) {
  Platform& os = ctx.Os;
  const ScopedObject file = OpenForReading(os, path);
  const std::uint64_t size = SizeOfOpenFile(os, file, path);
  if (size > limit)
    Refuse(std::string(what) + "过大，不是本工具包写出的文件：" + path);
  std::string bytes(static_cast<std::size_t>(size), '\0');
  Dword read = 0;
  CheckOs(os, size == 0 || os.ReadFile(file.Get(), bytes.data(), static_cast<Dword>(size), read),
          "读取文件：", path);
  if (read != size)
    RaiseStreamReadError();
  return bytes;
}

std::uint64_t FileSizeOf(Context& ctx, const std::string& path) {
  return SizeOfOpenFile(ctx.Os, OpenForReading(ctx.Os, path), path);
}

bool Exists(Context& ctx, const std::string& path) {
  return ctx.Os.GetFileAttributesA(path) != win::INVALID_FILE_ATTRIBUTES;
}

// The running launcher's version; none for a first installation.
std::optional<TFileVersion> RunningVersion(Context& ctx, const std::string& runningExe) {
  if (!Exists(ctx, runningExe))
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

void CheckManifest(Context& ctx, const TTrustOptions& options, const std::string& newExe,
                   const std::string& runningExe) {
  if (options.SignaturePath.empty())
    RefuseArgument("给出了发布清单，却没有它的签名");
  if (options.Product.empty())
    RefuseArgument("给出了发布清单，却没有要核对的产品名");
  const std::optional<std::string> key = P256PublicKeyOf(options.PublicKey);
  if (!key)
    RefuseArgument("发布者公钥无效（应为 openssl 写出的 PEM 或 DER 格式 P-256 公钥）");
  const std::string text = ReadSmallFile(ctx, options.ManifestPath, kMaxManifestSize, "发布清单");
  const std::string signature =
      ReadSmallFile(ctx, options.SignaturePath, kMaxSignatureSize, "发布清单的签名");
  // Nothing of the text is believed before its signature is.
  VerifyManifestSignature(ctx, text, signature, *key);
  const TReleaseManifest manifest = ParseReleaseManifest(text);

  if (manifest.Product != options.Product)
    Refuse("发布清单的产品名与启动器的不符：清单为“" + manifest.Product + "”，启动器为“" +
           options.Product + "”");
  FileTime now;
  TrustOf(ctx).GetSystemTimeAsFileTime(now);
  if (((std::uint64_t{now.High} << 32) | now.Low) >= manifest.Expires)
    Refuse("发布清单已于 " + manifest.ExpiresText + " 过期，不再提供这一版本");
  const std::uint64_t size = FileSizeOf(ctx, newExe);
  if (size != manifest.Size)
    Refuse("新版本 EXE 的大小与发布清单不符：清单为 " + std::to_string(manifest.Size) +
           " 字节，文件为 " + std::to_string(size) + " 字节");
  if (!SameFingerprint(FileSha256(ctx, newExe), manifest.Sha256))
    Refuse("新版本 EXE 的 SHA-256 与发布清单不符");
  if (!options.AllowDowngrade) {
    if (const auto running = RunningVersion(ctx, runningExe);
        running && manifest.Version <= *running)
      Refuse("发布清单的版本 " + FileVersionText(manifest.Version) +
             " 不高于正在运行的启动器的版本 " + FileVersionText(*running) + "，拒绝降级");
  }
  const TFileVersion exeVersion = NewExeVersion(ctx, newExe);
  if (exeVersion != manifest.Version)
    Refuse("新版本 EXE 的版本资源 " + FileVersionText(exeVersion) + " 与发布清单的版本 " +
           FileVersionText(manifest.Version) + " 不符");
}

}  // namespace

std::string ReadPublisherKeyFile(Context& ctx, const std::string& path) {
  constexpr Dword kMaxKeyFileSize = 16384;
  return ReadSmallFile(ctx, path, kMaxKeyFileSize, "发布者公钥文件");
}

void CheckRelease(Context& ctx, const TTrustOptions& options, const std::string& newExe,
                  const std::string& runningExe) {
  for (const std::string& pin : options.PinnedSigners) {
    if (pin.size() != kSignerDigestSize)
      RefuseArgument("固定的签名者摘要应为 32 字节的 SHA-256");
  }
  if (!options.PinnedSigners.empty() && !options.SamePublisher)
    RefuseArgument("给出了固定的签名者，却没有要求检查签名者");
  if (!options.ManifestPath.empty())
    CheckManifest(ctx, options, newExe, runningExe);
  if (options.RequireNewerVersion) {
    const TFileVersion exeVersion = NewExeVersion(ctx, newExe);
    if (const auto running = RunningVersion(ctx, runningExe); running && exeVersion <= *running)
      Refuse("新版本 EXE 的版本 " + FileVersionText(exeVersion) + " 不高于正在运行的启动器的版本 " +
             FileVersionText(*running));
  }
  if (options.SamePublisher)
    CheckSamePublisher(ctx, newExe, runningExe, options.PinnedSigners, options.CheckRevocation);
}

}  // namespace lu::launcher
