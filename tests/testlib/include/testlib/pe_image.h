// A builder of small PE32 i386 executables as bytes. The default image is a
// real, loadable GUI exe with one code section whose entry returns 0; tests
// change its fields, or patch the bytes, to make the images a check refuses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lu::testlib {

inline constexpr std::uint32_t kPeFileAlignment = 0x200;
inline constexpr std::uint32_t kPeSectionAlignment = 0x1000;
// Offsets in the NT header block (signature, COFF header, optional header).
inline constexpr std::size_t kPeOffsetMachine = 4;
inline constexpr std::size_t kPeOffsetNumberOfSections = 6;
inline constexpr std::size_t kPeOffsetSizeOfOptionalHeader = 20;
inline constexpr std::size_t kPeOffsetCharacteristics = 22;
inline constexpr std::size_t kPeOffsetMagic = 24;
inline constexpr std::size_t kPeOffsetEntryPoint = 40;
inline constexpr std::size_t kPeOffsetSizeOfImage = 80;
inline constexpr std::size_t kPeSectionHeaderSize = 40;

struct PeSection {
  std::string Name = ".text";
  std::uint32_t VirtualAddress = kPeSectionAlignment;
  std::string Data;  // raw data; the file holds it padded to the file alignment
  // Unset: where the builder puts Data, and its padded size.
  std::optional<std::uint32_t> PointerToRawData;
  std::optional<std::uint32_t> SizeOfRawData;
  std::uint32_t Characteristics = 0x60000020;  // code, execute, read
};

class PeImage {
 public:
  PeImage();

  std::uint16_t EMagic = 0x5A4D;
  // Also where the NT headers are written; at least 64. Patch the bytes at
  // offset 60 for values that place nothing.
  std::uint32_t ELfanew = 64;
  std::uint32_t Signature = 0x00004550;
  std::uint16_t Machine = 0x014C;
  std::optional<std::uint16_t> NumberOfSections;  // unset: Sections.size()
  std::uint16_t SizeOfOptionalHeader = 224;
  std::uint16_t Characteristics = 0x0103;  // executable, 32-bit, no relocations
  std::uint16_t Magic = 0x010B;
  std::uint32_t AddressOfEntryPoint = kPeSectionAlignment;
  std::optional<std::uint32_t> SizeOfImage;  // unset: end of the last section, aligned
  std::uint16_t Subsystem = 2;               // Windows GUI
  std::vector<PeSection> Sections;

  std::uint32_t SectionTableOffset() const;
  std::string Bytes() const;
};

// A valid image that behaves by `marker` (testlib/image_markers.h) when the
// simulated Windows or the Windows test child starts it.
std::string PayloadImage(const std::string& marker);

// A valid image with `manifest` as its application manifest (resource 24/1)
// in a resource section, then `marker`.
std::string ImageWithManifest(const std::string& manifest, const std::string& marker);
// The manifest of an assembly named `name`, as the helper's is written.
std::string AssemblyManifest(const std::string& name);

void PutLe16(std::string& bytes, std::size_t offset, std::uint16_t value);
void PutLe32(std::string& bytes, std::size_t offset, std::uint32_t value);

}  // namespace lu::testlib
