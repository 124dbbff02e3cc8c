#include "integrity/payload_check.h"

#include <cstdint>

#include "failure/errors.h"
#include "platform/scoped_handle.h"
#include "platform/win_constants.h"
#include "support/file_errors.h"

namespace lu {

namespace {

constexpr std::int64_t kMinimumFileSize = 64;
constexpr std::int64_t kLfanewOffset = 60;
constexpr std::int32_t kMinimumLfanew = 64;
constexpr Dword kNtBlockSize = 248;
constexpr Dword kSectionHeaderSize = 40;
constexpr std::int64_t kCoffEnd = 24;  // signature and COFF file header

constexpr std::uint16_t kDosMagic = 0x5A4D;
constexpr std::uint32_t kPeSignature = 0x00004550;
constexpr std::uint16_t kMachineI386 = 0x014C;
constexpr std::uint16_t kPe32Magic = 0x010B;
constexpr std::uint16_t kMinimumOptionalHeader = 224;
constexpr std::uint16_t kMaximumSections = 96;
constexpr std::uint16_t kExecutableImage = 0x0002;
constexpr std::uint16_t kDll = 0x2000;

std::uint16_t Le16(const unsigned char* p) {
  return static_cast<std::uint16_t>(p[0] | (p[1] << 8));
}

std::uint32_t Le32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
         (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

// Positioned reads on the open payload. Every read must deliver its full
// count; a seek or size query that fails is an input/output error of the same
// kind as a failed read.
class PayloadReader {
 public:
  PayloadReader(Platform& os, Handle file) : os_(os), file_(file) {}

  std::int64_t Size() {
    Dword high = 0;
    // A low half of 0xFFFFFFFF is a valid size; only the last error tells.
    os_.SetLastError(win::ERROR_SUCCESS);
    const Dword low = os_.GetFileSize(file_, &high);
    if (low == win::INVALID_FILE_SIZE && os_.GetLastError() != win::ERROR_SUCCESS) {
      RaiseStreamReadError();
    }
    return static_cast<std::int64_t>((static_cast<std::uint64_t>(high) << 32) | low);
  }

  void Seek(std::int64_t offset) {
    std::int32_t high = static_cast<std::int32_t>(offset >> 32);
    os_.SetLastError(win::ERROR_SUCCESS);
    const Dword low = os_.SetFilePointer(file_, static_cast<std::int32_t>(offset & 0xFFFFFFFF),
                                         &high, win::FILE_BEGIN);
    if (low == win::INVALID_SET_FILE_POINTER && os_.GetLastError() != win::ERROR_SUCCESS) {
      RaiseStreamReadError();
    }
  }

  void Read(void* buffer, Dword count) {
    Dword read = 0;
    const bool ok = os_.ReadFile(file_, buffer, count, read);
    if (!ok || read != count)
      RaiseStreamReadError();
  }

  void ReadAt(std::int64_t offset, void* buffer, Dword count) {
    Seek(offset);
    Read(buffer, count);
  }

 private:
  Platform& os_;
  Handle file_;
};

bool IsPe32I386Exe(const unsigned char* nt) {
  const std::uint16_t numberOfSections = Le16(nt + 6);
  const std::uint16_t characteristics = Le16(nt + 22);
  const std::uint32_t entryPoint = Le32(nt + 40);
  return Le32(nt + 0) == kPeSignature && Le16(nt + 4) == kMachineI386 &&
         Le16(nt + 24) == kPe32Magic && Le16(nt + 20) >= kMinimumOptionalHeader &&
         numberOfSections != 0 && numberOfSections <= kMaximumSections &&
         (characteristics & (kDll | kExecutableImage)) == kExecutableImage && entryPoint != 0 &&
         entryPoint < Le32(nt + 80);
}

}  // namespace

void CheckPayloadExe(Context& ctx, const std::string& path) {
  Platform& os = ctx.Os;
  const Handle fileHandle = os.CreateFileA(path, win::GENERIC_READ, win::FILE_SHARE_READ,
                                           win::OPEN_EXISTING, win::FILE_ATTRIBUTE_NORMAL);
  if (fileHandle == kInvalidHandle)
    RaiseCannotOpen(os, path, os.GetLastError());
  // Held until the end: nobody can write the file, so its size stays put.
  ScopedObject file = ScopedFile(os, fileHandle);
  PayloadReader reader(os, file.Get());

  const std::int64_t fileSize = reader.Size();
  if (fileSize < kMinimumFileSize)
    throw ELoginUpdate("更新文件过短：" + path);

  unsigned char magic[2];
  unsigned char lfanewBytes[4];
  reader.ReadAt(0, magic, sizeof magic);
  reader.ReadAt(kLfanewOffset, lfanewBytes, sizeof lfanewBytes);
  const auto lfanew = static_cast<std::int32_t>(Le32(lfanewBytes));
  if (Le16(magic) != kDosMagic || lfanew < kMinimumLfanew ||
      std::int64_t{lfanew} + kNtBlockSize > fileSize) {
    throw ELoginUpdate("更新文件 DOS/PE 头无效");
  }

  unsigned char nt[kNtBlockSize];
  reader.ReadAt(lfanew, nt, kNtBlockSize);
  if (!IsPe32I386Exe(nt))
    throw ELoginUpdate("更新文件不是有效的 32 位 Windows EXE");

  const std::uint16_t numberOfSections = Le16(nt + 6);
  const std::int64_t tableStart = std::int64_t{lfanew} + kCoffEnd + Le16(nt + 20);
  const std::int64_t tableEnd = tableStart + std::int64_t{kSectionHeaderSize} * numberOfSections;
  if (tableEnd > fileSize)
    throw ELoginUpdate("更新文件节表已截断");

  reader.Seek(tableStart);
  for (std::uint16_t i = 0; i < numberOfSections; ++i) {
    unsigned char section[kSectionHeaderSize];
    reader.Read(section, kSectionHeaderSize);
    const std::uint32_t sizeOfRawData = Le32(section + 16);
    const std::uint32_t pointerToRawData = Le32(section + 20);
    if (sizeOfRawData != 0 &&
        std::int64_t{pointerToRawData} + std::int64_t{sizeOfRawData} > fileSize) {
      throw ELoginUpdate("更新文件节区数据已截断");
    }
  }
}

}  // namespace lu
