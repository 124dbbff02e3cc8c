// Payload images made by changing the small valid PE32 image, each with the
// verdict of the header check: shared by the tests on the simulation and the
// ones on the real file calls under Wine.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

#include "testlib/failure_of.h"
#include "testlib/image_markers.h"
#include "testlib/pe_image.h"

namespace lu::testlib {

inline constexpr const char* kPayloadPasses = kNoFailure;
inline const std::string kPayloadBadDos = "更新文件 DOS/PE 头无效";
inline const std::string kPayloadNotExe = "更新文件不是有效的 32 位 Windows EXE";
inline const std::string kPayloadTableCut = "更新文件节表已截断";
inline const std::string kPayloadDataCut = "更新文件节区数据已截断";

inline std::string PayloadTooShort(const std::string& path) {
  return "更新文件过短：" + path;
}

struct PayloadCase {
  std::string Name;
  std::string Bytes;
  std::string Message;  // kPayloadPasses when the image passes
};

// `path` is where the image will lie: the too-short message names it.
inline std::vector<PayloadCase> PayloadCases(const std::string& path) {
  using testlib::PeImage;
  using testlib::PeSection;
  using testlib::PutLe32;
  constexpr std::size_t kLfanew = 64;  // where the default image has its NT headers

  const auto image = [](const std::function<void(PeImage&)>& change) {
    PeImage pe;
    change(pe);
    return pe.Bytes();
  };
  const auto patched = [](std::size_t offset, std::uint32_t value) {
    std::string bytes = PeImage().Bytes();
    PutLe32(bytes, offset, value);
    return bytes;
  };
  const auto cut = [](std::string bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
  };
  const auto emptySection = [] {
    PeSection section;
    section.Name = ".bss";
    return section;
  };

  PeImage headersOnly;
  headersOnly.Sections[0].Data.clear();  // no raw data
  const std::size_t tableEnd = headersOnly.SectionTableOffset() + testlib::kPeSectionHeaderSize;

  // A larger optional header moves the table: a bad header where a fixed-size
  // optional header would end must not be read.
  PeImage larger;
  larger.SizeOfOptionalHeader = 224 + 40;
  std::string decoy = larger.Bytes();
  PutLe32(decoy, kLfanew + 24 + 224 + 16, 0x10000);  // SizeOfRawData
  PutLe32(decoy, kLfanew + 24 + 224 + 20, 0x200);    // PointerToRawData

  return {
      {"sound image", PeImage().Bytes(), kPayloadPasses},
      {"sound image with a behaviour marker", testlib::PayloadImage(testlib::MarkerStay()),
       kPayloadPasses},
      {"63 bytes", cut(PeImage().Bytes(), 63), PayloadTooShort(path)},
      {"64 zero bytes", std::string(64, '\0'), kPayloadBadDos},
      {"e_magic ZM", image([](PeImage& pe) { pe.EMagic = 0x4D5A; }), kPayloadBadDos},
      {"e_lfanew 63", patched(60, 63), kPayloadBadDos},
      {"e_lfanew with its top bit set", patched(60, 0x80000040), kPayloadBadDos},
      {"NT headers further in", image([](PeImage& pe) { pe.ELfanew = 0x100; }), kPayloadPasses},
      {"NT block ends at the end of the file", cut(PeImage().Bytes(), kLfanew + 248),
       kPayloadTableCut},
      {"NT block one byte past the end", cut(PeImage().Bytes(), kLfanew + 247), kPayloadBadDos},
      {"signature PE\\0\\1", image([](PeImage& pe) { pe.Signature = 0x01004550; }), kPayloadNotExe},
      {"AMD64 machine", image([](PeImage& pe) { pe.Machine = 0x8664; }), kPayloadNotExe},
      {"PE32+ magic", image([](PeImage& pe) { pe.Magic = 0x020B; }), kPayloadNotExe},
      {"optional header 223", image([](PeImage& pe) { pe.SizeOfOptionalHeader = 223; }),
       kPayloadNotExe},
      {"no sections", image([](PeImage& pe) { pe.NumberOfSections = 0; }), kPayloadNotExe},
      {"96 sections", image([&](PeImage& pe) { pe.Sections.resize(96, emptySection()); }),
       kPayloadPasses},
      {"97 sections", image([&](PeImage& pe) { pe.Sections.resize(97, emptySection()); }),
       kPayloadNotExe},
      {"DLL", image([](PeImage& pe) { pe.Characteristics = 0x2102; }), kPayloadNotExe},
      {"not executable", image([](PeImage& pe) { pe.Characteristics = 0x0100; }), kPayloadNotExe},
      {"only the executable flag", image([](PeImage& pe) { pe.Characteristics = 0x0002; }),
       kPayloadPasses},
      {"entry point 0", image([](PeImage& pe) { pe.AddressOfEntryPoint = 0; }), kPayloadNotExe},
      {"entry point at SizeOfImage",
       image([](PeImage& pe) { pe.AddressOfEntryPoint = pe.SizeOfImage.emplace(0x2000); }),
       kPayloadNotExe},
      {"entry point just below SizeOfImage",
       image([](PeImage& pe) { pe.AddressOfEntryPoint = pe.SizeOfImage.emplace(0x2000) - 1; }),
       kPayloadPasses},
      {"entry point and SizeOfImage compared unsigned", image([](PeImage& pe) {
         pe.AddressOfEntryPoint = 0x7FFFFFFF;
         pe.SizeOfImage = 0x80000000;
       }),
       kPayloadPasses},
      {"table ends at the end of the file", cut(headersOnly.Bytes(), tableEnd), kPayloadPasses},
      {"table one byte past the end", cut(headersOnly.Bytes(), tableEnd - 1), kPayloadTableCut},
      {"larger optional header", decoy, kPayloadPasses},
      {"larger optional header, bad section", image([](PeImage& pe) {
         pe.SizeOfOptionalHeader = 224 + 40;
         pe.Sections[0].SizeOfRawData = 0x10000;
       }),
       kPayloadDataCut},
      {"zero raw size, wild pointer", image([](PeImage& pe) {
         pe.Sections[0].SizeOfRawData = 0;
         pe.Sections[0].PointerToRawData = 0xFFFFFFF0;
       }),
       kPayloadPasses},
      {"raw data ends at the end of the file", PeImage().Bytes(), kPayloadPasses},
      {"raw data one byte past the end", cut(PeImage().Bytes(), 0x3FF), kPayloadDataCut},
      {"raw data sum wraps in 32 bits", image([](PeImage& pe) {
         pe.Sections[0].PointerToRawData = 0xFFFFFF00;
         pe.Sections[0].SizeOfRawData = 0x200;
       }),
       kPayloadDataCut},
      {"second section past the end", image([&](PeImage& pe) {
         PeSection data = emptySection();
         data.PointerToRawData = 0x200;
         data.SizeOfRawData = 0x201;
         pe.Sections.push_back(data);
       }),
       kPayloadDataCut},
  };
}

}  // namespace lu::testlib
