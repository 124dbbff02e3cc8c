#include "jobs/helper_exe_check.h"

#include <cstdint>
#include <optional>
#include <string_view>

#include "failure/check_os.h"
#include "launcher_failure.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"

namespace lu::launcher {

namespace {

// The helper is a few hundred kilobytes; anything far larger is not it.
constexpr Dword kLargestHelper = 16u << 20;
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kPe32Magic = 0x010B;
// The resource table's entry of the optional header's data directories.
constexpr std::uint32_t kResourceDirectory = 2;
constexpr std::uint32_t kResourceEntryAt = 96 + 8 * kResourceDirectory;
constexpr std::uint32_t kManifestType = 24;
constexpr std::uint32_t kManifestId = 1;
constexpr std::uint32_t kSubdirectory = 0x80000000;

[[noreturn]] void RefuseHelper(const std::string& why, const std::string& path) {
  throw ELauncher(TFailureKind::Argument, "参数无效：" + why + "：" + path);
}

std::string ReadWhole(Context& ctx, const std::string& path) {
  Platform& os = ctx.Os;
  const Handle handle = os.CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ,
                                       win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (handle == kInvalidHandle)
    RefuseHelper(OsFailureMessage(os, "更新程序 EXE 无法读取", os.GetLastError()), path);
  const ScopedObject file = ScopedFile(os, handle);
  Dword high = 0;
  const Dword size = os.GetFileSize(handle, &high);
  if (size == win::INVALID_FILE_SIZE || high != 0 || size > kLargestHelper)
    RefuseHelper("更新程序 EXE 过大或无法读取大小", path);
  std::string bytes(size, '\0');
  Dword read = 0;
  if (size != 0 && !os.ReadFile(handle, bytes.data(), size, read))
    RefuseHelper(OsFailureMessage(os, "更新程序 EXE 无法读取", os.GetLastError()), path);
  if (read != size)
    RefuseHelper("更新程序 EXE 读取不完整", path);
  return bytes;
}

// Bounds-checked little-endian reads of the image's bytes.
class ImageBytes {
 public:
  explicit ImageBytes(std::string_view bytes) : bytes_(bytes) {}

  std::optional<std::uint32_t> Le(std::uint64_t offset, int width) const {
    if (offset + static_cast<std::uint64_t>(width) > bytes_.size())
      return std::nullopt;
    std::uint32_t value = 0;
    for (int i = width - 1; i >= 0; --i)
      value = (value << 8) | static_cast<unsigned char>(bytes_[offset + static_cast<unsigned>(i)]);
    return value;
  }
  std::string_view Span(std::uint64_t offset, std::uint32_t size) const {
    if (offset + size > bytes_.size())
      return {};
    return bytes_.substr(offset, size);
  }

 private:
  std::string_view bytes_;
};

// The sections of a PE32 i386 image, to find the file offset of an address.
class PeLayout {
 public:
  static std::optional<PeLayout> Of(const ImageBytes& image) {
    const auto mz = image.Le(0, 2);
    const auto lfanew = image.Le(60, 4);
    if (!mz || *mz != 0x5A4D || !lfanew)
      return std::nullopt;
    const auto signature = image.Le(*lfanew, 4);
    const auto machine = image.Le(*lfanew + 4, 2);
    const auto sections = image.Le(*lfanew + 6, 2);
    const auto optionalSize = image.Le(*lfanew + 20, 2);
    const std::uint64_t optional = std::uint64_t{*lfanew} + 24;
    const auto magic = image.Le(optional, 2);
    const auto directories = image.Le(optional + 92, 4);
    if (!signature || *signature != 0x00004550 || !machine || *machine != kMachineI386 ||
        !sections || !optionalSize || !magic || *magic != kPe32Magic || !directories)
      return std::nullopt;
    PeLayout layout(image);
    layout.sectionTable_ = optional + *optionalSize;
    layout.sections_ = *sections;
    if (*directories > kResourceDirectory && kResourceEntryAt + 8 <= *optionalSize)
      layout.resourceRva_ = image.Le(optional + kResourceEntryAt, 4).value_or(0);
    return layout;
  }

  std::uint32_t ResourceRva() const { return resourceRva_; }

  std::optional<std::uint64_t> OffsetOf(std::uint32_t rva) const {
    for (std::uint32_t i = 0; i < sections_; ++i) {
      const std::uint64_t header = sectionTable_ + 40ull * i;
      const auto virtualSize = image_.Le(header + 8, 4);
      const auto address = image_.Le(header + 12, 4);
      const auto rawSize = image_.Le(header + 16, 4);
      const auto raw = image_.Le(header + 20, 4);
      if (!virtualSize || !address || !rawSize || !raw)
        return std::nullopt;
      if (rva >= *address && rva - *address < *rawSize)
        return std::uint64_t{*raw} + (rva - *address);
    }
    return std::nullopt;
  }

 private:
  explicit PeLayout(const ImageBytes& image) : image_(image) {}

  const ImageBytes& image_;
  std::uint64_t sectionTable_ = 0;
  std::uint32_t sections_ = 0;
  std::uint32_t resourceRva_ = 0;
};

// The entry of a resource directory with numeric `id`, or with any id when
// none is given; its OffsetToData, relative to the resource section.
std::optional<std::uint32_t> DirectoryEntry(const ImageBytes& image, std::uint64_t base,
                                            std::uint32_t directory,
                                            std::optional<std::uint32_t> id) {
  const auto named = image.Le(base + directory + 12, 2);
  const auto numbered = image.Le(base + directory + 14, 2);
  if (!named || !numbered)
    return std::nullopt;
  for (std::uint32_t i = *named; i < *named + *numbered; ++i) {
    const std::uint64_t entry = base + directory + 16 + 8ull * i;
    const auto name = image.Le(entry, 4);
    const auto data = image.Le(entry + 4, 4);
    if (!name || !data)
      return std::nullopt;
    if (!id || *name == *id)
      return data;
  }
  return std::nullopt;
}

// The bytes of resource 24/1, the application manifest; empty when none.
std::string_view ManifestOf(const ImageBytes& image, const PeLayout& layout) {
  const std::optional<std::uint64_t> base = layout.OffsetOf(layout.ResourceRva());
  if (layout.ResourceRva() == 0 || !base)
    return {};
  const auto types = DirectoryEntry(image, *base, 0, kManifestType);
  if (!types || (*types & kSubdirectory) == 0)
    return {};
  const auto ids = DirectoryEntry(image, *base, *types & ~kSubdirectory, kManifestId);
  if (!ids || (*ids & kSubdirectory) == 0)
    return {};
  // Any language: the helper has one manifest.
  const auto at = DirectoryEntry(image, *base, *ids & ~kSubdirectory, std::nullopt);
  if (!at || (*at & kSubdirectory) != 0)
    return {};
  const auto rva = image.Le(*base + *at, 4);
  const auto size = image.Le(*base + *at + 4, 4);
  if (!rva || !size)
    return {};
  const std::optional<std::uint64_t> offset = layout.OffsetOf(*rva);
  return offset ? image.Span(*offset, *size) : std::string_view();
}

// The assemblyIdentity element's name attribute is the helper's.
bool NamesTheHelper(std::string_view manifest) {
  const std::size_t element = manifest.find("<assemblyIdentity");
  if (element == std::string_view::npos)
    return false;
  const std::size_t end = manifest.find('>', element);
  const std::string_view identity = manifest.substr(element, end - element);
  return identity.find(std::string(" name=\"") + kHelperAssemblyName + "\"") !=
         std::string_view::npos;
}

}  // namespace

void CheckHelperExe(Context& ctx, const std::string& path) {
  const std::string bytes = ReadWhole(ctx, path);
  const ImageBytes image(bytes);
  const std::optional<PeLayout> layout = PeLayout::Of(image);
  if (!layout)
    RefuseHelper("更新程序 EXE 不是 32 位 Windows EXE", path);
  if (!NamesTheHelper(ManifestOf(image, *layout)))
    RefuseHelper(std::string("更新程序 EXE 不是 LoginUpdateWorker.exe（其应用程序清单未标明 ") +
                     kHelperAssemblyName + "）",
                 path);
}

}  // namespace lu::launcher
