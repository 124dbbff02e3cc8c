/*
 * Turns a version into four 16-bit parts, from text or from an exe's version resource, so that
 * versions from either source compare part by part. Text that does not fit the form gives none. An
 * exe gives none when it carries no version that can be compared, and raises when Windows fails to
 * read it.
 */
#include "trust/version_resource.h"

#include <cstring>
#include <vector>

#include "failure/check_os.h"
#include "launcher_context.h"
#include "launcher_failure.h"
#include "platform/win_constants.h"
#include "trust/system_library.h"

namespace lu::launcher {

namespace {

// Enough for 65535, and it caps value at 99999, so the sum in ParseFileVersion cannot overflow 32
// bits.
constexpr std::size_t kMaxPartDigits = 5;
static_assert(sizeof(FixedFileInfo) == 52, "VS_FIXEDFILEINFO is 13 DWORDs");

[[noreturn]] void RaiseUnreadable(Platform& os, const std::string& path) {
  throw ELauncher(TFailureKind::System,
                  OsFailureMessage(os, "读取版本资源：" + path, os.GetLastError()));
}

}  // namespace

std::optional<TFileVersion> ParseFileVersion(const std::string& text) {
  TFileVersion version;
  std::size_t part = 0;
  std::size_t at = 0;
  // Each pass reads one part and then needs the end or a dot with room for another part. "1.2"
  // gives 1, 2, 0, 0; "1." fails on a part without digits, "1.2.3.4.5" on the fourth dot, and
  // "123456" on its sixth digit, which is no dot.
  for (;;) {
    std::size_t digits = 0;
    std::uint32_t value = 0;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < kMaxPartDigits) {
      value = value * 10 + static_cast<std::uint32_t>(text[at] - '0');
      ++at;
      ++digits;
    }
    if (digits == 0 || value > 0xFFFF)
      return std::nullopt;
    version.Parts[part++] = static_cast<std::uint16_t>(value);
    if (at == text.size())
      return version;
    if (text[at] != '.' || part == version.Parts.size())
      return std::nullopt;
    ++at;
  }
}

std::string FileVersionText(const TFileVersion& version) {
  const auto& p = version.Parts;
  return std::to_string(p[0]) + "." + std::to_string(p[1]) + "." + std::to_string(p[2]) + "." +
         std::to_string(p[3]);
}

std::optional<TFileVersion> FileVersionOf(Context& ctx, const std::string& path) {
  Platform& os = ctx.Os;
  TrustPlatform& trust = TrustOf(ctx);
  const TSystemLibrary library(os, trust, "version.dll");
  const Dword size =
      trust.GetFileVersionInfoSizeA(library.Function("GetFileVersionInfoSizeA"), path);
  if (size == 0) {
    const Dword code = os.GetLastError();
    if (code == win::ERROR_RESOURCE_TYPE_NOT_FOUND || code == win::ERROR_RESOURCE_DATA_NOT_FOUND)
      return std::nullopt;
    // RaiseUnreadable takes the code from the last error, so the one read above is put back first.
    os.SetLastError(code);
    RaiseUnreadable(os, path);
  }
  std::vector<unsigned char> block(size);
  if (!trust.GetFileVersionInfoA(library.Function("GetFileVersionInfoA"), path, size, block.data()))
    RaiseUnreadable(os, path);
  const void* value = nullptr;
  unsigned length = 0;
  FixedFileInfo fixed;
  // A resource without the fixed part, or with another signature, holds no
  // version this check can compare.
  if (!trust.VerQueryValueA(library.Function("VerQueryValueA"), block.data(), "\\", value,
                            length) ||
      !value || length < sizeof fixed) {
    return std::nullopt;
  }
  // The value points into block; copying it out avoids relying on its alignment there.
  std::memcpy(&fixed, value, sizeof fixed);
  if (fixed.Signature != win::VS_FFI_SIGNATURE)
    return std::nullopt;
  // Each DWORD holds two parts, the high word first: an MS of 0x00010002 gives 1 and 2.
  return TFileVersion{{static_cast<std::uint16_t>(fixed.FileVersionMS >> 16),
                       static_cast<std::uint16_t>(fixed.FileVersionMS & 0xFFFF),
                       static_cast<std::uint16_t>(fixed.FileVersionLS >> 16),
                       static_cast<std::uint16_t>(fixed.FileVersionLS & 0xFFFF)}};
}

}  // namespace lu::launcher
