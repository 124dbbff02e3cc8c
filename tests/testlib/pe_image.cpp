#include "testlib/pe_image.h"

#include <algorithm>

namespace lu::testlib {

namespace {

constexpr std::uint32_t kImageBase = 0x00400000;
constexpr std::size_t kCoffEnd = 24;
constexpr std::size_t kDataDirectories = 16;

std::uint32_t AlignUp(std::uint32_t value, std::uint32_t alignment) {
  return (value + alignment - 1) / alignment * alignment;
}

void Grow(std::string& bytes, std::size_t size) {
  if (bytes.size() < size)
    bytes.resize(size, '\0');
}

}  // namespace

void PutLe16(std::string& bytes, std::size_t offset, std::uint16_t value) {
  Grow(bytes, offset + 2);
  bytes[offset] = static_cast<char>(value & 0xFF);
  bytes[offset + 1] = static_cast<char>(value >> 8);
}

void PutLe32(std::string& bytes, std::size_t offset, std::uint32_t value) {
  PutLe16(bytes, offset, static_cast<std::uint16_t>(value & 0xFFFF));
  PutLe16(bytes, offset + 2, static_cast<std::uint16_t>(value >> 16));
}

PeImage::PeImage() {
  PeSection text;
  text.Data = std::string("\x31\xC0\xC3", 3);  // xor eax, eax; ret
  Sections.push_back(text);
}

std::uint32_t PeImage::SectionTableOffset() const {
  return ELfanew + static_cast<std::uint32_t>(kCoffEnd) + SizeOfOptionalHeader;
}

std::string PeImage::Bytes() const {
  const std::uint32_t headersEnd =
      SectionTableOffset() + static_cast<std::uint32_t>(kPeSectionHeaderSize * Sections.size());
  const std::uint32_t sizeOfHeaders = AlignUp(headersEnd, kPeFileAlignment);

  // Raw data one section after another, behind the headers.
  std::vector<std::uint32_t> pointers;
  std::vector<std::uint32_t> rawSizes;
  std::uint32_t fileEnd = sizeOfHeaders;
  std::uint32_t imageEnd = kPeSectionAlignment;
  std::uint32_t sizeOfCode = 0;
  for (const PeSection& section : Sections) {
    const auto dataSize = static_cast<std::uint32_t>(section.Data.size());
    const std::uint32_t padded = AlignUp(dataSize, kPeFileAlignment);
    pointers.push_back(dataSize == 0 ? 0 : fileEnd);
    rawSizes.push_back(padded);
    fileEnd += padded;
    const std::uint32_t virtualSize = std::max(dataSize, 1u);
    imageEnd =
        std::max(imageEnd, AlignUp(section.VirtualAddress + virtualSize, kPeSectionAlignment));
    if (section.Characteristics & 0x20)
      sizeOfCode += padded;
  }

  std::string bytes(fileEnd, '\0');
  PutLe16(bytes, 0, EMagic);
  PutLe32(bytes, 60, ELfanew);

  const std::size_t nt = ELfanew;
  PutLe32(bytes, nt, Signature);
  PutLe16(bytes, nt + kPeOffsetMachine, Machine);
  PutLe16(bytes, nt + kPeOffsetNumberOfSections,
          NumberOfSections.value_or(static_cast<std::uint16_t>(Sections.size())));
  PutLe16(bytes, nt + kPeOffsetSizeOfOptionalHeader, SizeOfOptionalHeader);
  PutLe16(bytes, nt + kPeOffsetCharacteristics, Characteristics);

  const std::size_t opt = nt + kCoffEnd;
  PutLe16(bytes, opt + 0, Magic);
  bytes[opt + 2] = 1;  // linker version
  PutLe32(bytes, opt + 4, sizeOfCode);
  PutLe32(bytes, opt + 16, AddressOfEntryPoint);
  PutLe32(bytes, opt + 20, Sections.empty() ? 0 : Sections.front().VirtualAddress);
  PutLe32(bytes, opt + 28, kImageBase);
  PutLe32(bytes, opt + 32, kPeSectionAlignment);
  PutLe32(bytes, opt + 36, kPeFileAlignment);
  PutLe16(bytes, opt + 40, 4);  // operating system version
  PutLe16(bytes, opt + 48, 4);  // subsystem version
  PutLe32(bytes, opt + 56, SizeOfImage.value_or(imageEnd));
  PutLe32(bytes, opt + 60, sizeOfHeaders);
  PutLe16(bytes, opt + 68, Subsystem);
  PutLe32(bytes, opt + 72, 0x100000);  // stack reserve
  PutLe32(bytes, opt + 76, 0x1000);    // stack commit
  PutLe32(bytes, opt + 80, 0x100000);  // heap reserve
  PutLe32(bytes, opt + 84, 0x1000);    // heap commit
  PutLe32(bytes, opt + 92, kDataDirectories);

  // Written last: a short optional header lets the table overlap its end.
  std::size_t header = SectionTableOffset();
  for (std::size_t i = 0; i < Sections.size(); ++i, header += kPeSectionHeaderSize) {
    const PeSection& section = Sections[i];
    std::copy_n(section.Name.begin(), std::min<std::size_t>(section.Name.size(), 8),
                bytes.begin() + static_cast<std::ptrdiff_t>(header));
    PutLe32(bytes, header + 8, static_cast<std::uint32_t>(section.Data.size()));
    PutLe32(bytes, header + 12, section.VirtualAddress);
    PutLe32(bytes, header + 16, section.SizeOfRawData.value_or(rawSizes[i]));
    PutLe32(bytes, header + 20, section.PointerToRawData.value_or(pointers[i]));
    PutLe32(bytes, header + 36, section.Characteristics);
    std::copy(section.Data.begin(), section.Data.end(),
              bytes.begin() + static_cast<std::ptrdiff_t>(pointers[i]));
  }
  return bytes;
}

std::string ImageWithManifest(const std::string& manifest, const std::string& marker) {
  constexpr std::uint32_t kAddress = 2 * kPeSectionAlignment;
  constexpr std::uint32_t kSubdirectory = 0x80000000;
  constexpr std::size_t kManifestAt = 0x58;
  // Three directory levels (type 24, id 1, a language), each with one entry,
  // then the data entry and the manifest.
  std::string data;
  PutLe16(data, 14, 1);
  PutLe32(data, 16, 24);
  PutLe32(data, 20, kSubdirectory | 0x18);
  PutLe16(data, 0x18 + 14, 1);
  PutLe32(data, 0x28, 1);
  PutLe32(data, 0x2C, kSubdirectory | 0x30);
  PutLe16(data, 0x30 + 14, 1);
  PutLe32(data, 0x40, 0x409);
  PutLe32(data, 0x44, 0x48);
  PutLe32(data, 0x48, kAddress + static_cast<std::uint32_t>(kManifestAt));
  PutLe32(data, 0x4C, static_cast<std::uint32_t>(manifest.size()));
  Grow(data, kManifestAt);
  data += manifest;

  PeImage image;
  PeSection resources;
  resources.Name = ".rsrc";
  resources.VirtualAddress = kAddress;
  resources.Data = data;
  resources.Characteristics = 0x40000040;  // initialized data, read
  image.Sections.push_back(resources);
  std::string bytes = image.Bytes();
  const std::size_t resourceDirectory = image.ELfanew + kCoffEnd + 96 + 8 * 2;
  PutLe32(bytes, resourceDirectory, kAddress);
  PutLe32(bytes, resourceDirectory + 4, static_cast<std::uint32_t>(data.size()));
  return bytes + marker;
}

std::string AssemblyManifest(const std::string& name) {
  return "<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?>\r\n"
         "<assembly xmlns=\"urn:schemas-microsoft-com:asm.v1\" manifestVersion=\"1.0\">\r\n"
         "  <assemblyIdentity version=\"1.0.0.0\" processorArchitecture=\"x86\" name=\"" +
         name + "\" type=\"win32\"/>\r\n</assembly>\r\n";
}

std::string PayloadImage(const std::string& marker) {
  return PeImage().Bytes() + marker;
}

}  // namespace lu::testlib
